#pragma once

#include <string>
#include <utility>

namespace tarnbell {

// What a look-up in the secret store found.
struct KeychainLookup {
    enum class Kind {
        password,     // the stored text
        missing,      // no such item
        unavailable,  // anything else: access refused, no data, data that is not UTF-8
    };

    Kind kind = Kind::missing;
    std::string password;  // only for Kind::password

    static KeychainLookup found(std::string password) {
        return KeychainLookup{Kind::password, std::move(password)};
    }
    static KeychainLookup missing() { return KeychainLookup{Kind::missing, {}}; }
    static KeychainLookup unavailable() { return KeychainLookup{Kind::unavailable, {}}; }

    friend bool operator==(const KeychainLookup&, const KeychainLookup&) = default;
};

// The system's store of secrets as the core sees it: generic password items named by a
// service and an account. The platform implements it over the desktop's secret service; the
// core's Keychain keeps its logic (cache, former service, forgetting) above it.
//
// Implementations never throw, never write a password anywhere but into the store, and never
// put one into a message of their own. Calls may block (the store may be another process) but
// must come back: an implementation bounds every call with a time-out.
class SecretStore {
  public:
    // The longest one call may take by default (an unlock prompt the user answers included).
    static constexpr double DEFAULT_CALL_BOUND_SECONDS = 60;

    virtual ~SecretStore() = default;

    // The password of the item for the service and account (an empty account: any item of
    // the service). May ask the user to unlock the store.
    virtual KeychainLookup read(const std::string& service, const std::string& account) = 0;
    // Stores the password as the item for the service and account, replacing the one there.
    virtual bool write(const std::string& service, const std::string& account,
                       const std::string& password) = 0;
    // Deletes every item of the service, whatever its account; whether none is left (nothing
    // to delete counts as deleted).
    virtual bool deleteService(const std::string& service) = 0;
    // Whether an item exists for the service and account. Never asks the user anything, never
    // unlocks and never reads the secret itself.
    virtual bool hasItem(const std::string& service, const std::string& account) = 0;
    // The longest one call of this store takes: whoever waits for an answer waits this long
    // before taking the store's silence for a failure.
    virtual double callBoundSeconds() const { return DEFAULT_CALL_BOUND_SECONDS; }
};

// The store before the application installs one: nothing is stored and nothing can be.
class NoSecretStore : public SecretStore {
  public:
    KeychainLookup read(const std::string&, const std::string&) override {
        return KeychainLookup::unavailable();
    }
    bool write(const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    // Nothing is stored, so nothing is left.
    bool deleteService(const std::string&) override { return true; }
    bool hasItem(const std::string&, const std::string&) override { return false; }
};

}  // namespace tarnbell
