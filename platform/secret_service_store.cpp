#include "platform/secret_service_store.h"

#include <libsecret/secret.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnbell {

namespace {

// Items are matched on the two attributes alone, whatever schema name wrote them.
const SecretSchema* passwordSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.tarnbell.AccountPassword";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Runs one call to the Secret Service on a thread of its own and waits for it at most
// `seconds`; past that the caller gets `failure` and the call is left to end on its own. An
// unlock prompt that is still open stays open for the user (dismissing it from here has brought
// the keyring daemon down), and what it ends with is dropped. So no prompt nobody answers and no
// service that never replies can hold the caller for ever.
template <typename T>
T runBounded(double seconds, T failure, std::function<T()> work) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work = std::move(work)] {
            T result = work();
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->result = std::move(result);
            }
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return failure;
    }
    const auto limit =
        std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
        return failure;
    }
    return std::move(*shared->result);
}

// The attributes of an item. To search, an empty or absent account is left out, to match any
// account; to write, the account is always there. The table borrows the texts, which outlive it.
class Attributes {
  public:
    enum class Use { search, write };

    Attributes(const std::string& service, const std::string* account, Use use = Use::search)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        if (account && (use == Use::write || !account->empty())) {
            g_hash_table_insert(table_, const_cast<char*>("account"),
                                const_cast<char*>(account->c_str()));
        }
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* table() const { return table_; }

  private:
    GHashTable* table_;
};

struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() { g_clear_error(&error); }
};

struct ServiceRef {
    SecretService* service = nullptr;
    ~ServiceRef() { g_clear_object(&service); }
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ValueRef {
    SecretValue* value = nullptr;
    ~ValueRef() {
        if (value) {
            secret_value_unref(value);
        }
    }
};

// The shared connection to the Secret Service, or none when there is no session bus or no
// service on it. `openSession` readies the encrypted session that secrets travel in.
bool connect(ServiceRef& ref, bool openSession) {
    ErrorBox error;
    ref.service = secret_service_get_sync(
        openSession ? SECRET_SERVICE_OPEN_SESSION : SECRET_SERVICE_NONE, nullptr, &error.error);
    return ref.service != nullptr && error.error == nullptr;
}

KeychainLookup readNow(const std::string& service, const std::string& account) {
    ServiceRef secrets;
    if (!connect(secrets, true)) {
        return KeychainLookup::unavailable();
    }
    const Attributes attributes(service, &account);
    ErrorBox error;
    ItemList found;
    found.items = secret_service_search_sync(
        secrets.service, passwordSchema(), attributes.table(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error.error);
    if (error.error) {
        return KeychainLookup::unavailable();
    }
    if (!found.items) {
        return KeychainLookup::missing();
    }
    SecretItem* item = SECRET_ITEM(found.items->data);
    // Still locked: the user declined to unlock, or nobody answered in time.
    if (secret_item_get_locked(item)) {
        return KeychainLookup::unavailable();
    }
    ValueRef secret;
    secret.value = secret_item_get_secret(item);
    if (!secret.value) {
        return KeychainLookup::unavailable();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.value, &length);
    if (!bytes || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        return KeychainLookup::unavailable();
    }
    return KeychainLookup::found(std::string(bytes, length));
}

bool writeNow(const std::string& service, const std::string& account, const std::string& password) {
    ServiceRef secrets;
    if (!connect(secrets, true)) {
        return false;
    }
    const Attributes attributes(service, &account, Attributes::Use::write);
    const std::string label = service + " (" + account + ")";
    ValueRef value;
    value.value =
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    ErrorBox error;
    // An item with the same attributes is replaced, so a second save updates the first.
    const gboolean stored = secret_service_store_sync(
        secrets.service, passwordSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
        label.c_str(), value.value, nullptr, &error.error);
    return stored && error.error == nullptr;
}

bool deleteNow(const std::string& service) {
    ServiceRef secrets;
    if (!connect(secrets, false)) {
        return false;
    }
    const Attributes attributes(service, nullptr);
    ErrorBox searchError;
    ItemList found;
    // Locked items are unlocked first: every item of the service goes, not just the open ones.
    found.items = secret_service_search_sync(
        secrets.service, passwordSchema(), attributes.table(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
        &searchError.error);
    bool deleted = true;
    for (GList* at = found.items; at != nullptr; at = at->next) {
        ErrorBox error;
        deleted = secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error.error) && deleted;
    }
    return deleted;
}

bool hasItemNow(const std::string& service, const std::string& account) {
    ServiceRef secrets;
    // No session and no unlocking: the search sees locked items without prompting and without
    // loading any secret.
    if (!connect(secrets, false)) {
        return false;
    }
    const Attributes attributes(service, &account);
    ErrorBox error;
    ItemList found;
    found.items = secret_service_search_sync(secrets.service, passwordSchema(), attributes.table(),
                                             SECRET_SEARCH_NONE, nullptr, &error.error);
    return error.error == nullptr && found.items != nullptr;
}

}  // namespace

SecretServiceStore::SecretServiceStore(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

// Each call's texts are copied into its thread, which may outlive the call.

KeychainLookup SecretServiceStore::read(const std::string& service, const std::string& account) {
    return runBounded<KeychainLookup>(timeoutSeconds_, KeychainLookup::unavailable(),
                                      [service, account]() { return readNow(service, account); });
}

bool SecretServiceStore::write(const std::string& service, const std::string& account,
                               const std::string& password) {
    // Written as given or not at all: text that is not UTF-8 (a NUL byte included) is refused.
    if (!g_utf8_validate(password.data(), static_cast<gssize>(password.size()), nullptr)) {
        return false;
    }
    return runBounded<bool>(timeoutSeconds_, false, [service, account, password]() {
        return writeNow(service, account, password);
    });
}

void SecretServiceStore::deleteService(const std::string& service) {
    runBounded<bool>(timeoutSeconds_, false, [service]() { return deleteNow(service); });
}

bool SecretServiceStore::hasItem(const std::string& service, const std::string& account) {
    return runBounded<bool>(timeoutSeconds_, false,
                            [service, account]() { return hasItemNow(service, account); });
}

}  // namespace tarnbell
