#include "platform/secret_service_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/run_context.h"

namespace tarnbell {

namespace {

// Beyond this a time-out stands for "wait for ever" and stays representable.
constexpr double LONGEST_WAIT_SECONDS = 1e9;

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

// The attributes of an item. To search, an empty or absent account is left out, to match any
// account; to write, the account is always there. The texts are the table's own copies, kept
// as long as the call that uses them.
class Attributes {
  public:
    enum class Use { search, write };

    Attributes(std::string service, const std::string* account, Use use = Use::search)
        : service_(std::move(service)),
          account_(account ? *account : std::string()),
          table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"),
                            const_cast<char*>(service_.c_str()));
        if (account && (use == Use::write || !account->empty())) {
            g_hash_table_insert(table_, const_cast<char*>("account"),
                                const_cast<char*>(account_.c_str()));
        }
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* table() const { return table_; }

  private:
    const std::string service_;
    const std::string account_;
    GHashTable* table_;
};

struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() { g_clear_error(&error); }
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

// A step of a call that runs when an asynchronous libsecret or GDBus operation completes: the
// operation's callback data is the step, which is run once and freed.
using Step = std::function<void(GObject*, GAsyncResult*)>;

void runStep(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Step> step(static_cast<Step*>(data));
    (*step)(source, result);
}

gpointer stepData(Step step) {
    return new Step(std::move(step));
}

// What a call answers, handed from the worker thread to the caller, who may have stopped
// waiting for it: then it is dropped with the last reference.
template <typename T>
class Answer {
  public:
    void give(T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_ = std::move(value);
        }
        ready_.notify_all();
    }

    std::optional<T> waitFor(double seconds) {
        const double bounded = seconds > 0 ? std::min(seconds, LONGEST_WAIT_SECONDS) : 0.0;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, std::chrono::duration<double>(bounded),
                             [this] { return value_.has_value(); })) {
            return std::nullopt;
        }
        return std::move(value_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
};

KeychainLookup lookupIn(const ItemList& found) {
    if (!found.items) {
        return KeychainLookup::missing();
    }
    SecretItem* item = SECRET_ITEM(found.items->data);
    // Still locked: the user declined to unlock, or the unlock failed.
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

}  // namespace

// The store's thread: a GLib main context of its own, where every libsecret call the store makes
// is started and completes, and the store's own Secret Service proxy (made on first use, and
// again after a failure). All but post() and requestStop() run on that thread alone.
//
// At the stop the loop ends and the thread returns without cancelling anything: cancelling a
// call that waits on a prompt dismisses the prompt, which has brought the keyring daemon down.
// What a call still running completes with is then queued on this context, which nobody runs
// any more, so none of the store's code runs again; it is dropped.
class SecretServiceStore::Worker {
  public:
    // Called with the service, or with none when there is no bus or no service on it.
    using Ready = std::function<void(SecretService*)>;

    Worker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
    ~Worker() {
        g_main_loop_unref(loop_);
        // Jobs that never ran go with the context, and release what they hold.
        g_main_context_unref(context_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The thread's body: serves calls until the store stops.
    void run() {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    }

    // From any thread: runs `job` on the worker thread soon; false once the store stops.
    bool post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return false;
        }
        attach(std::move(job));
        return true;
    }

    // From the store's destructor: no new calls, and run() returns soon.
    void requestStop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        attach([this] { stop(); });
    }

    // Runs `ready` with the Secret Service, with a session for secrets to travel in when
    // `withSession`.
    void withService(bool withSession, Ready ready) {
        Ready next = [this, withSession, ready = std::move(ready)](SecretService* service) {
            if (!service || !withSession) {
                ready(service);
                return;
            }
            ensureSession(service, ready);
        };
        if (service_) {
            next(service_);
            return;
        }
        waiting_.push_back(std::move(next));
        if (waiting_.size() == 1) {
            openService();
        }
    }

    // After a call failed on it, or another daemon took over: the next call makes a new proxy
    // (and session).
    void forget(gpointer service) {
        if (service && service == static_cast<gpointer>(service_)) {
            g_signal_handlers_disconnect_by_data(service_, this);
            g_clear_object(&service_);
        }
    }

  private:
    static gboolean runJob(gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }
    static void dropJob(gpointer data) { delete static_cast<std::function<void()>*>(data); }

    // Lets go of the proxy (a call still running holds a reference of its own), then ends the
    // loop once what that queued here has run: the proxy's bus subscriptions release their data
    // on this context.
    void stop() {
        forget(service_);
        attach([this] { g_main_loop_quit(loop_); }, G_PRIORITY_LOW);
    }

    static void ownerChanged(GObject* service, GParamSpec*, gpointer self) {
        static_cast<Worker*>(self)->forget(service);
    }

    void attach(std::function<void()> job, int priority = G_PRIORITY_DEFAULT_IDLE) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, priority);
        g_source_set_callback(source, &Worker::runJob, new std::function<void()>(std::move(job)),
                              &Worker::dropJob);
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    // A proxy of the store's own rather than the process's shared one, so that it follows this
    // context and goes with the store.
    void openService() {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, runStep,
                            stepData([this](GObject*, GAsyncResult* result) {
                                ErrorBox error;
                                SecretService* opened =
                                    secret_service_open_finish(result, &error.error);
                                if (opened) {
                                    service_ = opened;
                                    // Another daemon took the service's name (the keyring
                                    // restarted): the session is gone with the old one.
                                    g_signal_connect(service_, "notify::g-name-owner",
                                                     G_CALLBACK(&Worker::ownerChanged), this);
                                }
                                std::vector<Ready> waiting;
                                waiting.swap(waiting_);
                                for (const Ready& ready : waiting) {
                                    ready(opened);
                                }
                            }));
    }

    void ensureSession(SecretService* service, const Ready& ready) {
        secret_service_ensure_session(
            service, nullptr, runStep,
            stepData([this, ready](GObject* source, GAsyncResult* result) {
                ErrorBox error;
                if (!secret_service_ensure_session_finish(SECRET_SERVICE(source), result,
                                                          &error.error)) {
                    forget(source);
                    ready(nullptr);
                    return;
                }
                ready(SECRET_SERVICE(source));
            }));
    }

    GMainContext* context_;
    GMainLoop* loop_;

    std::mutex mutex_;
    bool stopping_ = false;  // under mutex_

    SecretService* service_ = nullptr;
    std::vector<Ready> waiting_;  // calls waiting for the proxy
};

SecretServiceStore::SecretServiceStore(double timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds),
      worker_(std::make_shared<Worker>()),
      thread_("secret-store", std::weak_ptr<RunContext>()) {
    if (!thread_.startThread("secret-store", [worker = worker_] { worker->run(); })) {
        // No thread to be had: every call answers a failure at once.
        worker_.reset();
    }
}

SecretServiceStore::~SecretServiceStore() {
    if (worker_) {
        worker_->requestStop();
    }
    thread_.stop();
}

template <typename T>
T SecretServiceStore::ask(T failure, std::function<void(Worker&, std::function<void(T)>)> start) {
    if (!worker_) {
        return failure;
    }
    auto answer = std::make_shared<Answer<T>>();
    Worker* worker = worker_.get();
    const bool posted = worker_->post([worker, answer, start = std::move(start)] {
        start(*worker, [answer](T value) { answer->give(std::move(value)); });
    });
    if (!posted) {
        return failure;
    }
    return answer->waitFor(timeoutSeconds_).value_or(std::move(failure));
}

// Each call's texts are copied into it, as it may outlive the caller's wait.

KeychainLookup SecretServiceStore::read(const std::string& service, const std::string& account) {
    auto attributes = std::make_shared<Attributes>(service, &account);
    return ask<KeychainLookup>(
        KeychainLookup::unavailable(),
        [attributes](Worker& worker, std::function<void(KeychainLookup)> done) {
            worker.withService(true, [&worker, attributes, done](SecretService* secrets) {
                if (!secrets) {
                    done(KeychainLookup::unavailable());
                    return;
                }
                secret_service_search(
                    secrets, passwordSchema(), attributes->table(),
                    static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK |
                                                   SECRET_SEARCH_LOAD_SECRETS),
                    nullptr, runStep,
                    stepData([&worker, attributes, done](GObject* source, GAsyncResult* result) {
                        ErrorBox error;
                        ItemList found;
                        found.items = secret_service_search_finish(SECRET_SERVICE(source), result,
                                                                   &error.error);
                        if (error.error) {
                            worker.forget(source);
                            done(KeychainLookup::unavailable());
                            return;
                        }
                        KeychainLookup lookup = lookupIn(found);
                        if (lookup.kind == KeychainLookup::Kind::unavailable) {
                            // Perhaps a session the service no longer knows: the next call
                            // opens a new one.
                            worker.forget(source);
                        }
                        done(std::move(lookup));
                    }));
            });
        });
}

bool SecretServiceStore::write(const std::string& service, const std::string& account,
                               const std::string& password) {
    // Written as given or not at all: text that is not UTF-8 (a NUL byte included) is refused.
    if (!g_utf8_validate(password.data(), static_cast<gssize>(password.size()), nullptr)) {
        return false;
    }
    auto attributes = std::make_shared<Attributes>(service, &account, Attributes::Use::write);
    auto value = std::make_shared<ValueRef>();
    value->value =
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    const std::string label = service + " (" + account + ")";
    return ask<bool>(false, [attributes, value, label](Worker& worker,
                                                       std::function<void(bool)> done) {
        worker.withService(true, [&worker, attributes, value, label, done](SecretService* secrets) {
            if (!secrets) {
                done(false);
                return;
            }
            // An item with the same attributes is replaced, so a second save updates the first.
            secret_service_store(
                secrets, passwordSchema(), attributes->table(), SECRET_COLLECTION_DEFAULT,
                label.c_str(), value->value, nullptr, runStep,
                stepData([&worker, attributes, value, done](GObject* source, GAsyncResult* result) {
                    ErrorBox error;
                    const gboolean stored =
                        secret_service_store_finish(SECRET_SERVICE(source), result, &error.error);
                    if (error.error) {
                        worker.forget(source);
                    }
                    done(stored && error.error == nullptr);
                }));
        });
    });
}

namespace {

// Deletes the listed items one after the other, from `at` on; `done` learns whether all went.
void deleteItems(std::shared_ptr<ItemList> found, GList* at, bool allDeleted,
                 std::function<void(bool)> done) {
    if (!at) {
        done(allDeleted);
        return;
    }
    secret_item_delete(
        SECRET_ITEM(at->data), nullptr, runStep,
        stepData([found, at, allDeleted, done](GObject* source, GAsyncResult* result) {
            ErrorBox error;
            const bool deleted =
                secret_item_delete_finish(SECRET_ITEM(source), result, &error.error);
            deleteItems(found, at->next, deleted && allDeleted, done);
        }));
}

}  // namespace

bool SecretServiceStore::deleteService(const std::string& service) {
    auto attributes = std::make_shared<Attributes>(service, nullptr);
    return ask<bool>(false, [attributes](Worker& worker, std::function<void(bool)> done) {
        worker.withService(false, [attributes, done](SecretService* secrets) {
            if (!secrets) {
                done(false);
                return;
            }
            // Locked items are unlocked first: every item of the service goes, not just the
            // open ones.
            secret_service_search(
                secrets, passwordSchema(), attributes->table(),
                static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
                runStep, stepData([attributes, done](GObject* source, GAsyncResult* result) {
                    ErrorBox error;
                    auto found = std::make_shared<ItemList>();
                    found->items =
                        secret_service_search_finish(SECRET_SERVICE(source), result, &error.error);
                    GList* first = found->items;
                    deleteItems(std::move(found), first, error.error == nullptr, done);
                }));
        });
    });
}

bool SecretServiceStore::hasItem(const std::string& service, const std::string& account) {
    auto attributes = std::make_shared<Attributes>(service, &account);
    return ask<bool>(false, [attributes](Worker& worker, std::function<void(bool)> done) {
        // No session and no unlocking: the search sees locked items without prompting and
        // without loading any secret.
        worker.withService(false, [&worker, attributes, done](SecretService* secrets) {
            if (!secrets) {
                done(false);
                return;
            }
            secret_service_search(
                secrets, passwordSchema(), attributes->table(), SECRET_SEARCH_NONE, nullptr,
                runStep,
                stepData([&worker, attributes, done](GObject* source, GAsyncResult* result) {
                    ErrorBox error;
                    ItemList found;
                    found.items =
                        secret_service_search_finish(SECRET_SERVICE(source), result, &error.error);
                    if (error.error) {
                        worker.forget(source);
                    }
                    done(error.error == nullptr && found.items != nullptr);
                }));
        });
    });
}

}  // namespace tarnbell
