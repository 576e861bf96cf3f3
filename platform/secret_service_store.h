#pragma once

#include <string>

#include "core/grab/secret_store.h"

namespace tarnbell {

// The secret store over the desktop's Secret Service (gnome-keyring, KWallet and the like), by
// libsecret. A password is an item with the attributes "service" and "account", written to
// the default collection; items of another program's schema with the same two attributes are
// found too, which is how the former product's items are read.
//
// Every call is bounded by `timeoutSeconds`: past it the call answers as a failure and is left
// to end on its own thread (an unlock prompt stays open for the user; a password it then yields
// is dropped, and a write it then completes is stored after all). Reading, writing and deleting
// may ask the user to unlock the keyring; the presence check never does. The store keeps no
// state of its own.
class SecretServiceStore : public SecretStore {
  public:
    static constexpr double DEFAULT_TIMEOUT_SECONDS = 60;

    explicit SecretServiceStore(double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);

    KeychainLookup read(const std::string& service, const std::string& account) override;
    bool write(const std::string& service, const std::string& account,
               const std::string& password) override;
    void deleteService(const std::string& service) override;
    bool hasItem(const std::string& service, const std::string& account) override;

  private:
    double timeoutSeconds_;
};

}  // namespace tarnbell
