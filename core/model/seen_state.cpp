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

// Whether reading a member loses something: it is there but not a list, or some of its
// members have no text reading.
bool readingDrops(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.find(key);
    if (member == nullptr) {
        return false;
    }
    const JSONValue::Array* array = member->arrayValue();
    return array == nullptr || !std::all_of(array->begin(), array->end(), [](const JSONValue& m) {
               return m.asString().has_value();
           });
}

// The damaged file last set aside, under the seen-state lock: one met again as it was (the
// write that should have replaced it failed) is neither copied nor told of a second time.
RecoveryCopies& recoveryCopies() {
    static RecoveryCopies copies;
    return copies;
}

// The file as read, whether it may be replaced (not when it is there but could not be read, as
// it may hold keys that come back once it can, nor a damaged one whose bytes could not be set
// aside), and what the user must be told, once no lock is held.
struct ReadState {
    SeenStateFile file;
    bool replaceable = true;
    std::optional<std::string> notice;
};

// The text for a file that waiting will not make readable, the first time it is met for its
// path and kind of failure: openings seen before may be announced again while it is in the way.
std::optional<std::string> lastingFailureNotice(const FileContents& contents,
                                                const std::string& path) {
    if (!contents.tooLarge() && !contents.notAFile()) {
        return std::nullopt;
    }
    static std::mutex lock;
    static std::set<std::pair<std::string, int>> told;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!told.emplace(path, contents.error).second) {
            return std::nullopt;
        }
    }
    return "The file of openings already seen, " + path + ", " +
           (contents.tooLarge()
                ? "is larger than " + std::to_string(MAX_SEEN_FILE_BYTES / (1024 * 1024)) +
                      " MB, far more than it ever holds"
                : std::string("is not an ordinary file (it is a folder, a device, a pipe or a "
                              "loop of links)")) +
           ", so it was not read and is left as it is. Openings may be announced again until it "
           "is moved away.";
}

// Reads the file; a writer (`forReplacing`) first sets aside what its write would lose.
ReadState readFile(bool forReplacing) {
    Paths::ensureDirs();
    const std::string path = Paths::stateFile();
    // A hosted test process never touches the production folder, not even with a copy.
    const bool mayWrite = !(Paths::underTest() && Paths::isProduction(path));
    FileContents contents = readFileContents(path, MAX_SEEN_FILE_BYTES);
    if (!contents.bytes) {
        // The writer never writes more than the reader takes, so a larger file is none it wrote:
        // moved aside whole, it no longer keeps every later opening from being remembered.
        if (forReplacing && contents.tooLarge() && mayWrite) {
            if (std::optional<std::string> aside = moveAsideForRecovery(path)) {
                return ReadState{{}, true, SeenState::tooLargeFileNotice(*aside)};
            }
        }
        // A load leaves a file too large to the writer that follows it.
        std::optional<std::string> notice;
        if (forReplacing || !contents.tooLarge()) {
            notice = lastingFailureNotice(contents, path);
        }
        return ReadState{{}, contents.missing(), std::move(notice)};
    }
    std::optional<JSONValue> parsed = JSONReader::parse(std::string_view(*contents.bytes));
    const bool object = parsed && parsed->objectPairs() != nullptr;
    ReadState read;
    if (object) {
        read.file = SeenStateFile{textList(*parsed, "keys"), textList(*parsed, "opened")};
    }
    const bool whole = object && !readingDrops(*parsed, "keys") && !readingDrops(*parsed, "opened");
    if (whole || !forReplacing || recoveryCopies().kept(path, contents.bytes)) {
        return read;
    }
    // What the reading lost is kept before the write replaces it.
    std::optional<std::string> copy;
    if (mayWrite) {
        copy = recoveryCopies().keep(path, *contents.bytes);
    }
    read.replaceable = copy.has_value();
    if (copy) {
        read.notice = SeenState::damagedFileNotice(*copy);
    }
    return read;
}

void tell(const std::optional<std::string>& notice) {
    if (notice) {
        SettingsStore::shared()->notify(*notice);
    }
}

SeenStateFile readFile() {
    ReadState read = readFile(false);
    tell(read.notice);
    return std::move(read.file);
}

// The text to write: never larger than the reader takes. Should the keys ever need more, the
// opened keys are kept first (a booking page already opened is not offered again), then their
// seen keys, then the other seen keys in their order, as many as fit.
std::string fittedText(const SeenStateFile& file, size_t limit) {
    // Every key takes at least its bytes and two quotes; more than the limit by that count
    // cannot fit, which spares printing it whole.
    size_t least = 0;
    for (const std::vector<std::string>* list : {&file.keys, &file.opened}) {
        for (const std::string& key : *list) {
            least += key.size() + 2;
        }
    }
    if (least <= limit) {
        std::string text = file.text();
        if (text.size() <= limit) {
            return text;
        }
    }
    // Each key costs its quoted text and at most six bytes more (indent, comma, line break),
    // each list at most five for its brackets, and the rest of the object 28.
    constexpr size_t FRAME = 28 + 5 + 5;
    size_t left = limit > FRAME ? limit - FRAME : 0;
    const auto fits = [&left](const std::string& key) {
        const size_t cost = PrettyJSON::quote(key).size() + 6;
        if (cost > left) {
            return false;
        }
        left -= cost;
        return true;
    };
    SeenStateFile kept;
    for (const std::string& key : file.opened) {
        if (!fits(key)) {
            break;
        }
        kept.opened.push_back(key);
    }
    const std::set<std::string> openedKept(kept.opened.begin(), kept.opened.end());
    std::vector<bool> chosen(file.keys.size(), false);
    bool full = false;
    for (size_t i = 0; i < file.keys.size() && !full; ++i) {
        if (openedKept.count(file.keys[i]) > 0) {
            full = !fits(file.keys[i]);
            chosen[i] = !full;
        }
    }
    for (size_t i = 0; i < file.keys.size() && !full; ++i) {
        if (!chosen[i]) {
            full = !fits(file.keys[i]);
            chosen[i] = !full;
        }
    }
    for (size_t i = 0; i < file.keys.size(); ++i) {
        if (chosen[i]) {
            kept.keys.push_back(file.keys[i]);
        }
    }
    return kept.text();
}

void writeFile(const SeenStateFile& file) {
    Paths::ensureDirs();
    // a failed write is not reported
    writeFileAtomically(fittedText(file, MAX_SEEN_FILE_BYTES), Paths::stateFile());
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
    std::optional<std::string> notice;
    {
        std::lock_guard<std::mutex> guard(seenStateLock());
        ReadState read = readFile(true);
        notice = std::move(read.notice);
        if (read.replaceable) {
            std::vector<std::string>& kept = read.file.*list;
            kept.insert(kept.end(), given.begin(), given.end());
            kept = sortedUnique(std::move(kept));
            writeFile(read.file);
        }
    }
    tell(notice);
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
    std::optional<std::string> notice;
    {
        std::lock_guard<std::mutex> guard(seenStateLock());
        ReadState current = readFile(true);
        notice = std::move(current.notice);
        if (current.replaceable) {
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
    }
    tell(notice);
}

std::string damagedFileNotice(const std::string& copy) {
    return "The file of openings already seen could not be read in full, so openings seen "
           "before may be announced again. The file as it was is kept as " +
           copy + ".";
}

std::string tooLargeFileNotice(const std::string& aside) {
    return "The file of openings already seen was larger than " +
           std::to_string(MAX_SEEN_FILE_BYTES / (1024 * 1024)) +
           " MB, far more than it ever holds, so it was not read and openings seen before may "
           "be announced again. It is kept as " +
           aside + ".";
}

void markOpened(const std::vector<std::string>& keys) {
    addKeys(&SeenStateFile::opened, keys);
}

void addSeen(const std::vector<std::string>& keys) {
    addKeys(&SeenStateFile::keys, keys);
}

}  // namespace SeenState

}  // namespace tarnbell
