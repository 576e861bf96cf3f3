#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/base/task_runner.h"
#include "core/grab/secret_store.h"

namespace tarnbell {

// The secret store over the desktop's Secret Service (gnome-keyring, KWallet and the like), by
// libsecret. A password is an item with the attributes "service" and "account", written to
// the default collection; items of another program's schema with the same two attributes are
// found too, which is how the former product's items are read.
//
// The store talks to the service from one thread of its own ("secret-store"), running a GLib
// main context of its own, with libsecret's asynchronous calls. Every call is bounded by
// `timeoutSeconds`: past it the caller is answered with a failure and the call goes on, never
// cancelled (an unlock prompt stays open for the user: dismissing it from here has brought the
// keyring daemon down); a password it then yields is dropped, and a write it then completes is
// stored after all. Reading, writing and deleting may ask the user to unlock the keyring; the
// presence check never does.
//
// Destroying the store ends its thread's loop and joins the thread. A call still running then
// is abandoned, as when the process quits: what it completes with is never handled, and no code
// of the store runs after it is gone.
class SecretServiceStore : public SecretStore {
  public:
    static constexpr double DEFAULT_TIMEOUT_SECONDS = DEFAULT_CALL_BOUND_SECONDS;

    explicit SecretServiceStore(double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);
    ~SecretServiceStore() override;

    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    KeychainLookup read(const std::string& service, const std::string& account) override;
    bool write(const std::string& service, const std::string& account,
               const std::string& password) override;
    bool deleteService(const std::string& service) override;
    bool hasItem(const std::string& service, const std::string& account) override;
    double callBoundSeconds() const override { return timeoutSeconds_; }

  private:
    class Worker;

    // Starts a call on the worker thread and waits for its answer at most the time-out;
    // `failure` when none came by then or the call could not start.
    template <typename T>
    T ask(T failure, std::function<void(Worker&, std::function<void(T)>)> start);

    double timeoutSeconds_;
    std::shared_ptr<Worker> worker_;
    TaskRunner thread_;
};

}  // namespace tarnbell
