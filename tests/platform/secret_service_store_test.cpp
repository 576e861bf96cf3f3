#include "platform/secret_service_store.h"

#include "core/grab/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hang_limit.h"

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

    // The process that serves the Secret Service on this bus. The bus starts a new daemon on
    // demand, so only the same process before and after shows that none was brought down.
    static guint32 daemonPid() {
        GDBusConnection* connection = bus();
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(connection);
        guint32 pid = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &pid);
            g_variant_unref(reply);
        }
        return pid;
    }

    // Stops the keyring daemon of this private bus and lets the bus start a new one, which
    // reads the same keyring from disk, locked, and unlocks it.
    static void restartDaemon() {
        const guint32 old = daemonPid();
        ASSERT_NE(old, 0u);
        ASSERT_EQ(::kill(static_cast<pid_t>(old), SIGTERM), 0);
        // The daemon lets go of its name as it exits, which a busy machine can take a while over.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::HANG_MS);
        while (hasOwner() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(hasOwner());
        // libsecret's shared proxy, used by the helpers here, belongs to the old daemon.
        secret_service_disconnect();
        unlock();  // the first call starts the new daemon
        ASSERT_NE(daemonPid(), old);
    }

    static bool hasOwner() {
        GDBusConnection* connection = bus();
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        g_object_unref(connection);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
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

// A peer on the session bus, served from a thread with a GLib context of its own: it owns
// `name` and answers (or not) what `serve` sets up on its connection. Every call it gets is
// recorded by member name.
class BusPeer {
  public:
    using Serve = std::function<guint(GDBusConnection*, BusPeer*)>;  // a registration, or 0

    BusPeer(std::string name, Serve serve) : name_(std::move(name)), serve_(std::move(serve)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ready_ || failed_; });
    }
    ~BusPeer() {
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
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    bool ready() const { return ready_; }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void record(const std::string& member) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(member);
    }

  private:
    void run() {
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
        const guint registration = connection ? serve_(connection, this) : 0;
        bool owned = false;
        if (registration != 0) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName",
                g_variant_new("(su)", name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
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
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_clear_error(&error);
        g_main_context_pop_thread_default(context_);
    }

    const std::string name_;
    const Serve serve_;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool failed_ = false;
    std::vector<std::string> calls_;
};

// Stands in for the desktop's password prompter (the keyring asks it on the bus to show an
// unlock dialog): it records every call and shows a dialog that nobody attends to.
class SilentPrompter : public BusPeer {
  public:
    SilentPrompter() : BusPeer("org.gnome.keyring.SystemPrompter", &SilentPrompter::serve) {}

  private:
    static constexpr const char* INTERFACE_XML =
        "<node><interface name='org.gnome.keyring.internal.Prompter'>"
        "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
        "<method name='PerformPrompt'><arg type='o' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='s' direction='in'/></method>"
        "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
        "</interface></node>";

    static guint serve(GDBusConnection* connection, BusPeer* peer) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
        if (!node) {
            return 0;
        }
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<BusPeer*>(self)->record(method);
                // Every call is acknowledged, as a prompter does while its dialog shows; the
                // answer that would follow (a call back to the keyring) never comes.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        const guint registration =
            g_dbus_connection_register_object(connection, "/org/gnome/keyring/Prompter",
                                              node->interfaces[0], &vtable, peer, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        return registration;
    }
};

// Stands in for a Secret Service that has hung: it holds the service's name and never answers
// any call.
class UnansweringSecretService : public BusPeer {
  public:
    UnansweringSecretService()
        : BusPeer("org.freedesktop.secrets", &UnansweringSecretService::serve) {}

  private:
    static guint serve(GDBusConnection* connection, BusPeer* peer) {
        return g_dbus_connection_add_filter(
            connection,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
               gpointer self) -> GDBusMessage* {
                if (incoming &&
                    g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    static_cast<BusPeer*>(self)->record(g_dbus_message_get_member(message));
                    g_object_unref(message);  // swallowed: no reply ever goes back
                    return nullptr;
                }
                return message;
            },
            peer, nullptr);
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many threads of this process bear the name: the store's own thread is "secret-store".
int threadsNamed(const std::string& name) {
    int count = 0;
    GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
    if (!tasks) {
        ADD_FAILURE() << "no /proc/self/task";
        return -1;
    }
    for (const gchar* id = g_dir_read_name(tasks); id != nullptr; id = g_dir_read_name(tasks)) {
        gchar* path = g_build_filename("/proc/self/task", id, "comm", nullptr);
        gchar* comm = nullptr;
        if (g_file_get_contents(path, &comm, nullptr, nullptr)) {
            count += g_strchomp(comm) == name ? 1 : 0;
            g_free(comm);
        }
        g_free(path);
    }
    g_dir_close(tasks);
    return count;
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

    EXPECT_TRUE(store.deleteService(SERVICE));
    EXPECT_TRUE(Keyring::accounts(SERVICE).empty());
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::missing());
    EXPECT_EQ(store.read(OTHER_SERVICE, EMAIL), KeychainLookup::found("kept"));

    EXPECT_TRUE(store.deleteService("No-Such-Service"));  // nothing to delete is no failure
    EXPECT_EQ(store.read(OTHER_SERVICE, EMAIL), KeychainLookup::found("kept"));
}

TEST_F(SecretServiceStoreTest, ALockedKeyringIsCheckedWithoutPromptingAndAnUnansweredUnlockEnds) {
    ASSERT_TRUE(store.write(SERVICE, EMAIL, "locked away"));
    const guint32 daemon = Keyring::daemonPid();
    ASSERT_NE(daemon, 0u);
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
        const int storeThreads = threadsNamed("secret-store");
        auto impatient = std::make_unique<SecretServiceStore>(1);
        const auto read = std::chrono::steady_clock::now();
        EXPECT_EQ(impatient->read(SERVICE, EMAIL), KeychainLookup::unavailable());
        EXPECT_GE(secondsSince(read), 0.9);
        EXPECT_LT(secondsSince(read), 8.0);
        const std::vector<std::string> calls = prompter.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "BeginPrompting"), calls.end());

        // The open prompt holds up nothing else the store is asked meanwhile.
        const auto meanwhile = std::chrono::steady_clock::now();
        EXPECT_TRUE(impatient->hasItem(SERVICE, EMAIL));
        EXPECT_LT(secondsSince(meanwhile), 5.0);

        // The store goes at once with its thread, the prompt still open: it is left to the
        // keyring, never dismissed.
        const auto destroyed = std::chrono::steady_clock::now();
        impatient.reset();
        EXPECT_LT(secondsSince(destroyed), 5.0);
        EXPECT_EQ(threadsNamed("secret-store"), storeThreads);
        EXPECT_TRUE(store.hasItem(SERVICE, EMAIL));
        const std::vector<std::string> after = prompter.calls();
        EXPECT_EQ(std::find(after.begin(), after.end(), "StopPrompting"), after.end());
        EXPECT_TRUE(Keyring::locked());
    }
    Keyring::unlock();
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("locked away"));
    EXPECT_EQ(Keyring::daemonPid(), daemon);
}

TEST_F(SecretServiceStoreTest, AfterTheKeyringDaemonRestartsTheFirstReadFindsThePassword) {
    ASSERT_TRUE(store.write(SERVICE, EMAIL, "kept on disk"));
    // The store's session is with this daemon.
    ASSERT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("kept on disk"));
    Keyring::restartDaemon();
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("kept on disk"));
    EXPECT_TRUE(store.write(SERVICE, EMAIL, "after the restart"));
    EXPECT_EQ(store.read(SERVICE, EMAIL), KeychainLookup::found("after the restart"));
}

TEST_F(SecretServiceStoreTest, CallsFromSeveralThreadsAtOnceEachGetTheirOwnAnswer) {
    // The store is new: the first calls all wait for its connection to the service together.
    std::vector<std::thread> callers;
    std::mutex mutex;
    std::vector<std::string> wrong;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            const std::string account = "camper" + std::to_string(i) + "@example.com";
            const std::string password = "password " + std::to_string(i);
            const bool ok = store.write(SERVICE, account, password) &&
                            store.read(SERVICE, account) == KeychainLookup::found(password) &&
                            store.hasItem(SERVICE, account);
            if (!ok) {
                std::lock_guard<std::mutex> lock(mutex);
                wrong.push_back(account);
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of the callers got a wrong answer";
    EXPECT_EQ(Keyring::accounts(SERVICE).size(), 4u);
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
    Keyring::storeForeign(std::string(Keychain::SERVICE_LEGACY), EMAIL, "from before");
    EXPECT_TRUE(keychain.hasPassword(EMAIL, SERVICE));
    EXPECT_EQ(keychain.read(EMAIL, SERVICE), "from before");

    EXPECT_TRUE(keychain.save(EMAIL, "changed", SERVICE));
    EXPECT_EQ(SecretServiceStore(10).read(SERVICE, EMAIL), KeychainLookup::found("changed"));
    EXPECT_EQ(keychain.read(EMAIL, SERVICE), "changed");

    keychain.forget(SERVICE);
    EXPECT_TRUE(Keyring::accounts(SERVICE).empty());
    EXPECT_TRUE(Keyring::accounts(std::string(Keychain::SERVICE_LEGACY)).empty());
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
    EXPECT_FALSE(store.deleteService(SERVICE)) << "nothing could be deleted";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

// Run by its own ctest entry, on a private bus where a stand-in that never answers holds the
// Secret Service's name: every call is answered with the time-out's failure, and the store,
// with calls still waiting on the service, goes at once and takes its thread with it.
TEST(UnansweringSecretService, EveryCallEndsAtTheTimeOutAndTheStoreStillGoesAtOnce) {
    if (std::getenv("TARNBELL_UNANSWERING_SECRET_SERVICE") == nullptr) {
        GTEST_SKIP() << "needs a private session bus of its own (ctest runs it in one)";
    }
    UnansweringSecretService hung;
    ASSERT_TRUE(hung.ready());
    auto store = std::make_unique<SecretServiceStore>(1);

    const struct {
        const char* name;
        std::function<bool(SecretServiceStore&)> failed;
    } calls[] = {
        {"read",
         [](SecretServiceStore& s) {
             return s.read(SERVICE, EMAIL) == KeychainLookup::unavailable();
         }},
        {"write", [](SecretServiceStore& s) { return !s.write(SERVICE, EMAIL, "never stored"); }},
        {"hasItem", [](SecretServiceStore& s) { return !s.hasItem(SERVICE, EMAIL); }},
        {"deleteService", [](SecretServiceStore& s) { return !s.deleteService(SERVICE); }},
    };
    for (const auto& call : calls) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(call.failed(*store)) << call.name;
        EXPECT_GE(secondsSince(start), 0.9) << call.name;
        EXPECT_LT(secondsSince(start), 8.0) << call.name;
    }
    // The store did reach the stand-in, which kept its questions unanswered.
    EXPECT_FALSE(hung.calls().empty());
    EXPECT_EQ(threadsNamed("secret-store"), 1);

    const auto destroyed = std::chrono::steady_clock::now();
    store.reset();
    EXPECT_LT(secondsSince(destroyed), 5.0);
    EXPECT_EQ(threadsNamed("secret-store"), 0);
}

}  // namespace
}  // namespace tarnbell
