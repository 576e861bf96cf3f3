#pragma once

// The desktop's secret store for a whole-application run: gnome-keyring's Secret Service on the
// run's private session bus, with a login keyring of its own (in a folder of its own, unlocked by
// a throw-away password), so that the application keeps an account's password where it keeps it
// on a desktop and nothing of the user's own keyring is touched.

#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace tarnbell::testing {

class PrivateKeyring {
  public:
    // Starts the keyring on the session bus this process's environment names and waits until it
    // serves "org.freedesktop.secrets"; `folder` holds its files.
    explicit PrivateKeyring(const std::string& folder);
    bool serving() const { return serving_; }

    // The secrets, as text, of the stored items whose attributes include all of `attributes`,
    // read as any client of the Secret Service reads them.
    std::vector<QString> secrets(const std::vector<std::pair<QString, QString>>& attributes) const;

  private:
    std::unique_ptr<ChildProcess> daemon_;
    bool serving_ = false;
};

}  // namespace tarnbell::testing
