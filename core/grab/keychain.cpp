/*
 * Looks up, stores and deletes passwords by service and email, with a cache in front of a
 * replaceable secret store. Reads, writes and deletions call the store while holding the cache
 * lock, so cache and store change together. Items under the legacy service still count for the
 * current one: a read falls back to them and forget deletes them too. The free functions at the
 * end forward to one shared session, which has just an empty stand-by store until installStore is
 * called.
 */
#include "core/grab/keychain.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarnbell {

namespace {

const std::string& currentService() {
    static const std::string name(Keychain::SERVICE);
    return name;
}

const std::string& legacyService() {
    static const std::string name(Keychain::SERVICE_LEGACY);
    return name;
}

}  // namespace

KeychainSession::KeychainSession(std::shared_ptr<SecretStore> store)
    : store_(store ? std::move(store) : std::make_shared<NoSecretStore>()) {}

KeychainSession& KeychainSession::shared() {
    static KeychainSession session(std::make_shared<NoSecretStore>());
    return session;
}

// The cached answers came from the previous store, so they are dropped together with it.
void KeychainSession::setStore(std::shared_ptr<SecretStore> store) {
    cache_.with([&](std::map<Item, KeychainLookup>& cache) {
        cache.clear();
        store_.set(store ? std::move(store) : std::make_shared<NoSecretStore>());
    });
}

void KeychainSession::setLogSink(LogSink sink) {
    logSink_.set(std::move(sink));
}

std::shared_ptr<SecretStore> KeychainSession::store() const {
    return store_.get();
}

// Calls a local copy of the sink. read and save call this after leaving the cache lock, and their
// lines name the service but neither the email nor the password.
void KeychainSession::diagnose(const std::string& text) const {
    if (LogSink sink = logSink_.get()) {
        sink(LogLine(text, LogKind::diagnostic));
    }
}

// Returns nullopt for an empty email, a missing item and a refused one alike; of these, just a
// fresh refusal leaves a log line.
std::optional<std::string> KeychainSession::read(const std::string& email,
                                                 const std::string& service) {
    if (email.empty()) {
        return std::nullopt;
    }
    const std::shared_ptr<SecretStore> secrets = store();
    bool refused = false;
    std::optional<std::string> password =
        cache_.with([&](std::map<Item, KeychainLookup>& cache) -> std::optional<std::string> {
            const Item item{service, email};
            auto cached = cache.find(item);
            if (cached == cache.end()) {
                KeychainLookup answer = secrets->read(service, email);
                // The fallback is for a missing item, not for a refused one. Its answer is cached
                // under the current service, while the stored item stays where it is.
                if (answer.kind == KeychainLookup::Kind::missing && service == currentService()) {
                    answer = secrets->read(legacyService(), email);
                }
                // Set only when the store was really asked, so a refusal answered from the cache
                // is not logged again.
                refused = answer.kind == KeychainLookup::Kind::unavailable;
                // Every answer is kept, so a missing or refused item is not asked for again.
                cached = cache.insert_or_assign(item, std::move(answer)).first;
            }
            if (cached->second.kind != KeychainLookup::Kind::password) {
                return std::nullopt;
            }
            return cached->second.password;
        });
    if (refused) {
        diagnose("keychain | read | service=" + service +
                 " | result=unavailable | next=ask_again_after_retry");
    }
    return password;
}

// Writes to the store first and caches the password only on success, so a failed save leaves the
// earlier cached answer in place. A success also replaces a cached "missing", and the next read
// finds the new password.
bool KeychainSession::save(const std::string& email, const std::string& password,
                           const std::string& service) {
    const std::shared_ptr<SecretStore> secrets = store();
    const bool stored = cache_.with([&](std::map<Item, KeychainLookup>& cache) {
        if (!secrets->write(service, email, password)) {
            return false;
        }
        cache.insert_or_assign(Item{service, email}, KeychainLookup::found(password));
        return true;
    });
    if (!stored) {
        diagnose("keychain | save | service=" + service + " | result=failed");
    }
    return stored;
}

bool KeychainSession::forget(const std::string& service) {
    const std::shared_ptr<SecretStore> secrets = store();
    return cache_.with([&](std::map<Item, KeychainLookup>& cache) {
        std::vector<std::string> deleted{service};
        bool allDeleted = secrets->deleteService(service);
        // Without this, the next read would find the old password again through the legacy
        // fallback.
        if (service == currentService()) {
            // The call stands to the left of &&, so the legacy items are deleted even when the
            // first deletion failed.
            allDeleted = secrets->deleteService(legacyService()) && allDeleted;
            deleted.push_back(legacyService());
        }
        // Runs whatever the deletions returned, so after a failure the next read asks the store
        // again.
        std::erase_if(cache, [&](const auto& entry) {
            return std::find(deleted.begin(), deleted.end(), entry.first.service) != deleted.end();
        });
        return allDeleted;
    });
}

double KeychainSession::callBoundSeconds() const {
    return store()->callBoundSeconds();
}

// Asks the store directly and leaves the cache alone, so it neither uses a remembered refusal nor
// creates one. It applies the same legacy fallback as read.
bool KeychainSession::hasPassword(const std::string& email, const std::string& service) {
    if (email.empty()) {
        return false;
    }
    const std::shared_ptr<SecretStore> secrets = store();
    if (secrets->hasItem(service, email)) {
        return true;
    }
    return service == currentService() && secrets->hasItem(legacyService(), email);
}

// Forgets a cached refusal or "missing" for the current service, so the next read asks the store
// once more. A cached password is kept.
void KeychainSession::retryDeniedRead(const std::string& email) {
    cache_.with([&](std::map<Item, KeychainLookup>& cache) {
        auto cached = cache.find(Item{currentService(), email});
        if (cached != cache.end() && cached->second.kind != KeychainLookup::Kind::password) {
            cache.erase(cached);
        }
    });
}

namespace Keychain {

std::optional<std::string> read(const std::string& email, const std::string& service) {
    return KeychainSession::shared().read(email, service);
}

bool save(const std::string& email, const std::string& password, const std::string& service) {
    return KeychainSession::shared().save(email, password, service);
}

bool forget(const std::string& service) {
    return KeychainSession::shared().forget(service);
}

double callBoundSeconds() {
    return KeychainSession::shared().callBoundSeconds();
}

bool hasPassword(const std::string& email, const std::string& service) {
    return KeychainSession::shared().hasPassword(email, service);
}

void retryDeniedRead(const std::string& email) {
    KeychainSession::shared().retryDeniedRead(email);
}

void installStore(std::shared_ptr<SecretStore> store) {
    KeychainSession::shared().setStore(std::move(store));
}

}  // namespace Keychain

}  // namespace tarnbell
