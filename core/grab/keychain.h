#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/locks.h"
#include "core/grab/secret_store.h"
#include "core/model/log_line.h"

namespace tarnbell {

// The account password's place in the secret store, with a cache of every answer per service
// and e-mail address: a missing or refused item is not asked for again until a save, a forget
// or retryDeniedRead(). Read, save, forget and retry hold the cache's lock for their whole
// length, store calls included, so they never interleave; hasPassword takes no lock.
//
// The password leaves these calls only as the result of a read: no log line, message or
// error text of theirs carries it.
class KeychainSession {
  public:
    struct Item {
        std::string service;
        std::string email;
        friend auto operator<=>(const Item&, const Item&) = default;
    };
    using LogSink = std::function<void(const LogLine&)>;

    explicit KeychainSession(std::shared_ptr<SecretStore> store);

    // The one session the running system uses; its store is NoSecretStore until the
    // application installs the platform's (Keychain::installStore).
    static KeychainSession& shared();

    // Replaces the store and forgets every cached answer.
    void setStore(std::shared_ptr<SecretStore> store);
    // Where the session's diagnostic lines go (none: nowhere).
    void setLogSink(LogSink sink);

    std::optional<std::string> read(const std::string& email, const std::string& service);
    bool save(const std::string& email, const std::string& password, const std::string& service);
    bool forget(const std::string& service);
    bool hasPassword(const std::string& email, const std::string& service);
    void retryDeniedRead(const std::string& email);
    // The longest one call of the store takes.
    double callBoundSeconds() const;

  private:
    std::shared_ptr<SecretStore> store() const;
    void diagnose(const std::string& text) const;

    Locked<std::map<Item, KeychainLookup>> cache_;
    Locked<std::shared_ptr<SecretStore>> store_;
    Locked<LogSink> logSink_;
};

// The user's Recreation.gov password, a generic password whose account is the e-mail address
// saved in the settings ("account_email").
namespace Keychain {

inline constexpr std::string_view SERVICE = "TarnbellUSA-RecGov";
// The former product's service: read as a fallback, deleted with the current one.
inline constexpr std::string_view SERVICE_LEGACY = "Larchmere-RecGov";

// The password, or none (an empty e-mail address: none without asking). A password stored
// only under the former service is found too, and remembered under this one.
std::optional<std::string> read(const std::string& email,
                                const std::string& service = std::string(Keychain::SERVICE));
// Stores the password (adding or replacing the item); whether it was stored. The former
// service is never written.
bool save(const std::string& email, const std::string& password,
          const std::string& service = std::string(Keychain::SERVICE));
// Deletes every password of the service (and of the former service with the current one);
// whether none is left.
bool forget(const std::string& service = std::string(Keychain::SERVICE));
// The longest one call of the installed store takes.
double callBoundSeconds();
// Whether a password is stored, asked without any user interface and without the cache.
bool hasPassword(const std::string& email,
                 const std::string& service = std::string(Keychain::SERVICE));
// Lets the next read of the current service ask the store again, unless it found a password.
void retryDeniedRead(const std::string& email);

// The secret store of the running system, installed once at start.
void installStore(std::shared_ptr<SecretStore> store);

}  // namespace Keychain

}  // namespace tarnbell
