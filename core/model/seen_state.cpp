#include "core/model/seen_state.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "core/base/json_reader.h"
#include "core/base/json_value.h"
#include "core/base/paths.h"
#include "core/base/pretty_json.h"
#include "core/model/settings_store.h"

namespace tarnbell {

namespace {

// Serialises the read-modify-write of the two writers; the loads go without it, which is safe
// because the file is only ever replaced whole.
std::mutex& seenStateLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string> sortedUnique(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

std::vector<std::string> textList(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.find(key);
    if (member == nullptr) {
        return {};
    }
    return member->asStringArray().value_or(std::vector<std::string>{});
}

// The file as read, and whether it may be replaced: not when it is there but could not be read
// (it may hold keys that come back once it can), and a damaged one only once its bytes are set
// aside.
struct ReadState {
    SeenStateFile file;
    bool replaceable = true;
};

// Tells the user, once per file and kind of failure, of a file that waiting will not make
// readable: openings seen before may be announced again while it is in the way.
void tellLastingFailure(const FileContents& contents, const std::string& path) {
    if (!contents.tooLarge() && !contents.notAFile()) {
        return;
    }
    static std::mutex lock;
    static std::set<std::pair<std::string, int>> told;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!told.emplace(path, contents.error).second) {
            return;
        }
    }
    SettingsStore::shared()->notify(
        "The file of openings already seen, " + path + ", " +
        (contents.tooLarge()
             ? std::string("is larger than 4 MB, far more than it ever holds")
             : std::string("is not an ordinary file (it is a folder, a device, a pipe or a loop "
                           "of links)")) +
        ", so it was not read and is left as it is. Openings may be announced again until it "
        "is moved away.");
}

ReadState readFile(bool forReplacing) {
    Paths::ensureDirs();
    const std::string path = Paths::stateFile();
    FileContents contents = readFileContents(path, MAX_STATE_FILE_BYTES);
    if (!contents.bytes) {
        tellLastingFailure(contents, path);
        return ReadState{{}, contents.missing()};
    }
    std::optional<JSONValue> parsed = JSONReader::parse(std::string_view(*contents.bytes));
    if (!parsed || parsed->objectPairs() == nullptr) {
        return ReadState{{}, forReplacing && keepRecoveryCopy(*contents.bytes, path).has_value()};
    }
    return ReadState{SeenStateFile{textList(*parsed, "keys"), textList(*parsed, "opened")}, true};
}

SeenStateFile readFile() {
    return readFile(false).file;
}

void writeFile(const SeenStateFile& file) {
    Paths::ensureDirs();
    writeFileAtomically(file.text(), Paths::stateFile());  // a failed write is not reported
}

std::set<std::string> asSet(const std::vector<std::string>& texts) {
    return std::set<std::string>(texts.begin(), texts.end());
}

// Adds the non-empty keys to one list of the file, kept sorted and without repeats; no keys,
// no write.
void addKeys(std::vector<std::string> SeenStateFile::*list, const std::vector<std::string>& keys) {
    std::vector<std::string> given;
    for (const std::string& key : keys) {
        if (!key.empty()) {
            given.push_back(key);
        }
    }
    if (given.empty()) {
        return;
    }
    std::lock_guard<std::mutex> guard(seenStateLock());
    ReadState read = readFile(true);
    if (!read.replaceable) {
        return;
    }
    std::vector<std::string>& kept = read.file.*list;
    kept.insert(kept.end(), given.begin(), given.end());
    kept = sortedUnique(std::move(kept));
    writeFile(read.file);
}

}  // namespace

std::string SeenStateFile::text() const {
    auto array = [](const std::vector<std::string>& texts) {
        JSONValue::Array out;
        out.reserve(texts.size());
        for (const std::string& text : texts) {
            out.emplace_back(text);
        }
        return JSONValue(std::move(out));
    };
    return PrettyJSON::object({{"keys", array(keys)}, {"opened", array(opened)}});
}

namespace SeenState {

std::set<std::string> loadSeen() {
    return asSet(readFile().keys);
}

std::set<std::string> loadOpened() {
    return asSet(readFile().opened);
}

void saveSeen(const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> guard(seenStateLock());
    const ReadState current = readFile(true);
    if (!current.replaceable) {
        return;
    }
    SeenStateFile next;
    next.keys = sortedUnique(keys);
    for (const std::string& key : current.file.opened) {
        if (std::binary_search(next.keys.begin(), next.keys.end(), key)) {
            next.opened.push_back(key);
        }
    }
    next.opened = sortedUnique(std::move(next.opened));
    writeFile(next);
}

void markOpened(const std::vector<std::string>& keys) {
    addKeys(&SeenStateFile::opened, keys);
}

void addSeen(const std::vector<std::string>& keys) {
    addKeys(&SeenStateFile::keys, keys);
}

}  // namespace SeenState

}  // namespace tarnbell
