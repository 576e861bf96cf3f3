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
// The writers below never replace a file that is there but could not be read. One whose
// reading loses something is first copied as "seen_openings.json.recovery-<UUID>", and one
// larger than is ever read (MAX_SEEN_FILE_BYTES) moved aside under such a name; the user is told
// once, through the settings store's notices. What they write always reads back: should the
// keys need more than the reader takes, the opened keys are kept first, then their seen keys,
// then the other seen keys in order, as many as fit.
//
// Stores the complete set of keys now seen; an opened mark survives only for a key still seen.
void saveSeen(const std::vector<std::string>& keys);
// Adds keys to the opened ones, leaving the seen keys as they are. Empty texts are ignored;
// with none left the file is not touched.
void markOpened(const std::vector<std::string>& keys);
// Adds keys to the seen ones (no duplicates, kept sorted), leaving the opened keys as they are.
// Empty texts are ignored; with none left the file is not touched.
void addSeen(const std::vector<std::string>& keys);

// What the user is told of a file whose reading lost something, naming its copy, and of one
// too large to read, naming where it now is.
std::string damagedFileNotice(const std::string& copy);
std::string tooLargeFileNotice(const std::string& aside);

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
