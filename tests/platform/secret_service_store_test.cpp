#include "platform/secret_service_store.h"

#include "core/grab/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnbell {
namespace {

const std::string SERVICE = "TarnbellUSA-RecGov";
const std::string OTHER_SERVICE = "Larchmere-RecGov";
const std::string EMAIL = "camper@example.com";

// Talks to the keyring over plain D-Bus and libsecret, beside the store under test, to set up
// what the store should find and to look at what it left behind.
struct Keyring {
    // Items of another program: the same two attributes under a schema name of its own.
    static void storeForeign(const std::string& service, const std::string& account,
                             const std::string& bytes) {
        SecretSchema schema{};
        schema.name = "com.example.Former";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"),
                            const_cast<char*>(account.c_str()));
        SecretValue* value =
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
        GError* error = nullptr;
        const gboolean stored =
            secret_service_store_sync(nullptr, &schema, attributes, SECRET_COLLECTION_DEFAULT,
                                      "former item", value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        ASSERT_TRUE(stored) << (error ? error->message : "");
        g_clear_error(&error);
    }

    // The items whose attributes include these, whatever schema wrote them.
    static std::vector<std::string> accounts(const std::string& service) {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        GError* error = nullptr;
        GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL,
                                                  nullptr, &error);
        g_hash_table_unref(attributes);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        std::vector<std::string> found;
        for (GList* at = items; at != nullptr; at = at->next) {
            GHashTable* its = secret_item_get_attributes(SECRET_ITEM(at->data));
            const char* account = static_cast<const char*>(g_hash_table_lookup(its, "account"));
            found.push_back(account ? account : "<none>");
            g_hash_table_unref(its);
        }
        g_list_free_full(items, g_object_unref);
        std::sort(found.begin(), found.end());
        return found;
    }

    static void clear(const std::string& service) {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        secret_service_clear_sync(nullptr, nullptr, attributes, nullptr, nullptr);
        g_hash_table_unref(attributes);
    }

    static GDBusConnection* bus() {
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        EXPECT_NE(connection, nullptr);
        return connection;
    }

    static GVariant* call(const char* path, const char* interface, const char* method,
                          GVariant* parameters) {
        GDBusConnection* connection = bus();
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.secrets", path, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(connection);
        return reply;
    }

    static std::string defaultCollection() {
        GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                               "ReadAlias", g_variant_new("(s)", "default"));
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        std::string out = path;
        g_variant_unref(reply);
        return out;
    }

    static bool locked() {
        const std::string path = defaultCollection();
        GVariant* reply =
            call(path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        const bool isLocked = g_variant_get_boolean(boxed);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return isLocked;
    }

    // Locking needs no prompt. Unlocking without one is what the keyring's own login step
    // does: the collection is handed its password over gnome-keyring's private interface,
    // inside a plain (unencrypted) session, which stays on this private bus.
    static void lock() {
        const std::string path = defaultCollection();
        const gchar* paths[] = {path.c_str(), nullptr};
        GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                               g_variant_new("(^ao)", paths));
        g_variant_unref(reply);
        ASSERT_TRUE(locked());
    }
    static void unlock() {
        const char* password = std::getenv("TARNBELL_TEST_KEYRING_PASSWORD");
        ASSERT_NE(password, nullptr);
        GVariant* opened =
            call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                 g_variant_new("(sv)", "plain", g_variant_new_string("")));
        ASSERT_NE(opened, nullptr);
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
            "text/plain");
        const std::string path = defaultCollection();
        GVariant* reply = call(
            "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
            "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path.c_str(), secret));
        if (reply) {
            g_variant_unref(reply);
        }
        GVariant* closed =
            call(session, "org.freedesktop.Secret.Session", "Close", g_variant_new("()"));
        if (closed) {
            g_variant_unref(closed);
        }
        g_variant_unref(output);
        g_variant_unref(opened);
        ASSERT_FALSE(locked());
    }
};

// Stands in for the desktop's password prompter (the keyring asks it on the bus to show an
// unlock dialog): it records every call and shows a dialog that nobody attends to.
class SilentPrompter {
  public:
    SilentPrompter() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ready_ || failed_; });
    }
    ~SilentPrompter() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    SilentPrompter(const SilentPrompter&) = delete;
    SilentPrompter& operator=(const SilentPrompter&) = delete;

    bool ready() const { return ready_; }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    static constexpr const char* INTERFACE_XML =
        "<node><interface name='org.gnome.keyring.internal.Prompter'>"
        "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
        "<method name='PerformPrompt'><arg type='o' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='s' direction='in'/></method>"
        "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
        "</interface></node>";

    void serve() {
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* connection = address
                                          ? g_dbus_connection_new_for_address_sync(
                                                address,
                                                static_cast<GDBusConnectionFlags>(
                                                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                nullptr, nullptr, &error)
                                          : nullptr;
        g_free(address);
        GDBusNodeInfo* node =
            connection ? g_dbus_node_info_new_for_xml(INTERFACE_XML, &error) : nullptr;
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
                auto* prompter = static_cast<SilentPrompter*>(self);
                {
                    std::lock_guard<std::mutex> lock(prompter->mutex_);
                    prompter->calls_.push_back(method);
                }
                // Every call is acknowledged, as a prompter does while its dialog shows; the
                // answer that would follow (a call back to the keyring) never comes.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        guint registration = node ? g_dbus_connection_register_object(
                                        connection, "/org/gnome/keyring/Prompter",
                                        node->interfaces[0], &vtable, this, nullptr, &error)
                                  : 0;
        bool owned = false;
        if (registration != 0) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 0u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                owned = result == 1;  // the primary owner
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_ = owned;
            failed_ = !owned;
        }
        changed_.notify_all();
        if (owned) {
            g_main_loop_run(loop_);
        }
        if (registration != 0) {
            g_dbus_connection_unregister_object(connection, registration);
        }
        if (node) {
            g_dbus_node_info_unref(node);
        }
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_clear_error(&error);
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool failed_ = false;
    std::vector<std::string> calls_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class SecretServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // These tests write to and delete from the keyring, so they run only against the
        // private one that with_keyring.sh starts, never against a user's own.
        ASSERT_NE(std::getenv("TARNBELL_PRIVATE_KEYRING"), nullptr)
            << "run through tests/platform/with_keyring.sh (ctest does), which starts a keyring "
               "of its own";
        Keyring::clear(SERVICE);
        Keyring::clear(OTHER_SERVICE);
    }
    SecretServiceStore store{10};
};

TEST_F(SecretServiceStoreTest, WritesReadsAndReplacesOneItemPerServiceAndAccount) {
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::missing());
    EXPECT_FALSE(store.hasItem(SERVICE, EMAIL));

    ASSERT_TRUE(store.write(SERVICE, EMAIL, "first"));
    EXPECT_TRUE(store.hasItem(SERVICE, EMAIL));
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("first"));

    ASSERT_TRUE(store.write(SERVICE, EMAIL, "second"));
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("second"));
    EXPECT_EQ(Keyring::accounts(SERVICE), std::vector<std::string>{EMAIL});

    // Another account or another service is another item.
    EXPECT_EQ(store.read(SERVICE, "other@example.com"), KeychainLookup::missing());
    EXPECT_EQ(store.read(OTHER_SERVICE, EMAIL), KeychainLookup::missing());
    EXPECT_FALSE(store.hasItem(OTHER_SERVICE, EMAIL));
    ASSERT_TRUE(store.write(SERVICE, "other@example.com", "third"));
    EXPECT_EQ(store.read(SERVICE, "other@example.com"), KeychainLookup::found("third"));
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("second"));
}

TEST_F(SecretServiceStoreTest, PasswordsAreTextAsGivenOrNothing) {
    const std::string unicode = "p\xC3\xA4ss w\xC3\xB6rd \xE2\x9C\x93 \"'\\";
    ASSERT_TRUE(store.write(SERVICE, EMAIL, unicode));
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found(unicode));

    // Not UTF-8, or with a NUL byte inside: refused, and the stored one stays.
    EXPECT_FALSE(store.write(SERVICE, EMAIL, "bad \xFF byte"));
    EXPECT_FALSE(store.write(SERVICE, EMAIL, std::string("nul\0inside", 10)));
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found(unicode));

    // Another program's item whose secret is not text reads as unavailable, not as a password.
    Keyring::storeForeign(OTHER_SERVICE, EMAIL, "\xFF\xFE\x00\x01");
    EXPECT_EQ(store.read(OTHER_SERVICE, EMAIL), KeychainLookup::unavailable());
    EXPECT_TRUE(store.hasItem(OTHER_SERVICE, EMAIL));
}

TEST_F(SecretServiceStoreTest, FindsItemsThatAnotherProgramWroteWithTheSameAttributes) {
    Keyring::storeForeign(OTHER_SERVICE, EMAIL, "from before");
    EXPECT_TRUE(store.hasItem(OTHER_SERVICE, EMAIL));
    EXPECT_EQ(store.read(OTHER_SERVICE, EMAIL), KeychainLookup::found("from before"));
    EXPECT_EQ(store.read(OTHER_SERVICE, "other@example.com"), KeychainLookup::missing());
}

TEST_F(SecretServiceStoreTest, DeletingAServiceTakesEveryAccountAndNothingElse) {
    ASSERT_TRUE(store.write(SERVICE, EMAIL, "one"));
    ASSERT_TRUE(store.write(SERVICE, "other@example.com", "two"));
    Keyring::storeForeign(SERVICE, "former@example.com", "three");
    ASSERT_TRUE(store.write(OTHER_SERVICE, EMAIL, "kept"));
    ASSERT_EQ(Keyring::accounts(SERVICE).size(), 3u);

    store.deleteService(SERVICE);
    EXPECT_TRUE(Keyring::accounts(SERVICE).empty());
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::missing());
    EXPECT_EQ(store.read(OTHER_SERVICE, EMAIL), KeychainLookup::found("kept"));

    store.deleteService("No-Such-Service");  // nothing to delete is no failure
    EXPECT_EQ(store.read(OTHER_SERVICE, EMAIL), KeychainLookup::found("kept"));
}

TEST_F(SecretServiceStoreTest, ALockedKeyringIsCheckedWithoutPromptingAndAnUnansweredUnlockEnds) {
    ASSERT_TRUE(store.write(SERVICE, EMAIL, "locked away"));
    Keyring::lock();
    {
        SilentPrompter prompter;
        ASSERT_TRUE(prompter.ready());

        // The presence check sees the locked item and asks the user nothing.
        const auto checked = std::chrono::steady_clock::now();
        EXPECT_TRUE(store.hasItem(SERVICE, EMAIL));
        EXPECT_FALSE(store.hasItem(SERVICE, "other@example.com"));
        EXPECT_LT(secondsSince(checked), 5.0);
        EXPECT_TRUE(prompter.calls().empty());
        EXPECT_TRUE(Keyring::locked());

        // A read asks for the unlock; nobody answers, and the store's time-out ends it as a
        // failure instead of waiting for ever.
        SecretServiceStore impatient(1);
        const auto read = std::chrono::steady_clock::now();
        EXPECT_EQ(impatient.read(SERVICE, EMAIL), KeychainLookup::unavailable());
        EXPECT_GE(secondsSince(read), 0.9);
        EXPECT_LT(secondsSince(read), 8.0);
        const std::vector<std::string> calls = prompter.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "BeginPrompting"), calls.end());
        EXPECT_TRUE(Keyring::locked());
    }
    Keyring::unlock();
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("locked away"));
}

TEST_F(SecretServiceStoreTest, WithoutAPrompterALockedItemReadsAsUnavailable) {
    ASSERT_TRUE(store.write(SERVICE, EMAIL, "locked away"));
    Keyring::lock();
    // The keyring's own prompter cannot open a window here and fails: the unlock is refused.
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::unavailable());
    EXPECT_TRUE(store.hasItem(SERVICE, EMAIL));
    Keyring::unlock();
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("locked away"));
}

TEST_F(SecretServiceStoreTest, TheAccountPasswordKeepsItsPlaceThroughTheKeychainSession) {
    KeychainSession keychain(std::make_shared<SecretServiceStore>(10));
    // The former product's item, as it left it.
    Keyring::storeForeign(std::string(Keychain::serviceLegacy), EMAIL, "from before");
    EXPECT_TRUE(keychain.hasPassword(EMAIL, SERVICE));
    EXPECT_EQ(keychain.read(EMAIL, SERVICE), "from before");

    EXPECT_TRUE(keychain.save(EMAIL, "changed", SERVICE));
    EXPECT_EQ(SecretServiceStore(10).read(SERVICE, EMAIL), KeychainLookup::found("changed"));
    EXPECT_EQ(keychain.read(EMAIL, SERVICE), "changed");

    keychain.forget(SERVICE);
    EXPECT_TRUE(Keyring::accounts(SERVICE).empty());
    EXPECT_TRUE(Keyring::accounts(std::string(Keychain::serviceLegacy)).empty());
    EXPECT_FALSE(keychain.hasPassword(EMAIL, SERVICE));
    EXPECT_EQ(keychain.read(EMAIL, SERVICE), std::nullopt);
}

// Run by its own ctest entry, with a session bus address that nobody listens on: a desktop
// without a Secret Service. Every call fails at once and quietly.
TEST(WithoutASecretService, EveryCallAnswersFailure) {
    if (std::getenv("TARNBELL_NO_SECRET_SERVICE") == nullptr) {
        GTEST_SKIP() << "needs a session bus address with nobody behind it (ctest sets one)";
    }
    SecretServiceStore store(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::unavailable());
    EXPECT_FALSE(store.write(SERVICE, EMAIL, "nowhere"));
    EXPECT_FALSE(store.hasItem(SERVICE, EMAIL));
    store.deleteService(SERVICE);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

}  // namespace
}  // namespace tarnbell
