#pragma once

#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnbell {

// The contents of "seen_openings.json": night keys ("campgroundID|siteID|YYYY-MM-DD") seen open
// across the watches of one launch, and those whose booking page was opened.
struct SeenStateFile {
    std::vector<std::string> keys;
    std::vector<std::string> opened;

    // The file's text: "keys" then "opened", as printed by PrettyJSON::object.
    std::string text() const;

    friend bool operator==(const SeenStateFile&, const SeenStateFile&) = default;
};

namespace SeenState {

// The file's keys / opened keys; empty when the file is missing or unreadable. No lock.
std::set<std::string> loadSeen();
std::set<std::string> loadOpened();
// The two writers below never replace a file that is there but could not be read, and set a
// damaged one aside as "seen_openings.json.recovery-<UUID>" before replacing it.
//
// Stores the complete set of keys now seen; an opened mark survives only for a key still seen.
void saveSeen(const std::vector<std::string>& keys);
// Adds keys to the opened ones, leaving the seen keys as they are. Empty texts are ignored;
// with none left the file is not touched.
void markOpened(const std::vector<std::string>& keys);
// Adds keys to the seen ones (no duplicates, kept sorted), leaving the opened keys as they are.
// Empty texts are ignored; with none left the file is not touched.
void addSeen(const std::vector<std::string>& keys);

// The same for any other sequence of texts (a set, for example).
template <class Range>
requires(!std::is_convertible_v<const Range&, const std::vector<std::string>&>) void saveSeen(
    const Range& keys) {
    saveSeen(std::vector<std::string>(std::begin(keys), std::end(keys)));
}
template <class Range>
requires(!std::is_convertible_v<const Range&, const std::vector<std::string>&>) void markOpened(
    const Range& keys) {
    markOpened(std::vector<std::string>(std::begin(keys), std::end(keys)));
}

}  // namespace SeenState

inline std::set<std::string> loadSeen() {
    return SeenState::loadSeen();
}
inline std::set<std::string> loadOpened() {
    return SeenState::loadOpened();
}
template <class Range>
void saveSeen(const Range& keys) {
    SeenState::saveSeen(keys);
}
inline void saveSeen(const std::vector<std::string>& keys) {
    SeenState::saveSeen(keys);
}
template <class Range>
void markOpened(const Range& keys) {
    SeenState::markOpened(keys);
}
inline void markOpened(const std::vector<std::string>& keys) {
    SeenState::markOpened(keys);
}

}  // namespace tarnbell
