/*
 * Loads the campground list from its JSON resource and answers lookups by ID and by display name.
 * The shared catalog is built once, from a memory-mapped file where possible and otherwise from
 * text; both ways go through the same decoder, and content that fails to decode yields an empty
 * catalog. The lookup tables hold views and pointers into one immutable document, which must
 * therefore live as long as they do.
 */
#include "core/model/campground_catalog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/asset_locator.h"
#include "core/base/json_fields.h"
#include "core/base/json_reader.h"

namespace tarnbell {

namespace {

// Gives entries() something with static lifetime to refer to when there is no document.
const std::vector<CampgroundCatalogEntry>& noEntries() {
    static const std::vector<CampgroundCatalogEntry> empty;
    return empty;
}

}  // namespace

// The keys here must stay the same as those decode reads, or a written catalog could not be read
// back.
JSONValue toJSON(const CampgroundCatalogEntry& entry) {
    JSONValue::Object object;
    object.set("id", JSONValue(entry.id));
    object.set("name", JSONValue(entry.name));
    object.set("display_name", JSONValue(entry.displayName));
    object.set("location", JSONValue(entry.location));
    object.set("area", JSONValue(entry.area));
    return object;
}

JSONValue toJSON(const CampgroundCatalogDocument& document) {
    JSONValue::Array campgrounds;
    campgrounds.reserve(document.campgrounds.size());
    for (const CampgroundCatalogEntry& entry : document.campgrounds)
        campgrounds.push_back(toJSON(entry));
    JSONValue::Object object;
    object.set("source", JSONValue(document.source));
    object.set("last_updated", JSONValue(document.lastUpdated));
    object.set("campgrounds", JSONValue(std::move(campgrounds)));
    return object;
}

std::variant<CampgroundCatalogDocument, JSONDataError> CampgroundCatalog::decode(
    std::string_view text) {
    std::optional<JSONValue> json = JSONReader::parse(text);
    if (!json)
        return JSONDataError{"the catalog is not JSON"};

    JSONFields fields(*json);
    CampgroundCatalogDocument document;
    document.source = fields.text("source");
    document.lastUpdated = fields.text("last_updated");
    // This return comes ahead of the objectPairs() result being used without a null test, so a
    // root that is not an object must have been reported by now.
    if (fields.error())
        return *fields.error();
    JSONValue* list = json->objectPairs()->find("campgrounds");
    JSONValue::Array* items = list ? list->arrayValue() : nullptr;
    if (items == nullptr)
        return JSONDataError{list ? "expected a list for \"campgrounds\""
                                  : "missing key \"campgrounds\""};

    // The tree is read once, so its texts are moved into the entries rather than copied.
    document.campgrounds.reserve(items->size());
    for (JSONValue& item : *items) {
        JSONFields entryFields(item);
        CampgroundCatalogEntry entry;
        entry.id = entryFields.takeText("id");
        entry.name = entryFields.takeText("name");
        entry.displayName = entryFields.takeText("display_name");
        entry.location = entryFields.takeText("location");
        entry.area = entryFields.takeText("area");
        // One faulty entry rejects the whole document; no partial list is returned.
        if (entryFields.error())
            return *entryFields.error();
        document.campgrounds.push_back(std::move(entry));
    }
    return document;
}

CampgroundCatalog CampgroundCatalog::fromText(const std::optional<std::string>& text) {
    if (!text)
        return CampgroundCatalog(std::nullopt);
    auto decoded = decode(*text);
    if (auto* document = std::get_if<CampgroundCatalogDocument>(&decoded))
        return CampgroundCatalog(std::move(*document));
    // An unreadable catalog is simply absent: the built-in and custom campgrounds still work.
    return CampgroundCatalog(std::nullopt);
}

CampgroundCatalog::CampgroundCatalog(std::optional<CampgroundCatalogDocument> document) {
    if (!document)
        return;
    // Held by shared pointer so that copying or moving the catalog leaves the entries where they
    // are. The views and pointers in both tables then stay valid, short strings stored inside
    // their objects included.
    document_ = std::make_shared<const CampgroundCatalogDocument>(std::move(*document));
    const auto& entries = document_->campgrounds;
    byID_.reserve(entries.size());
    byDisplayName_.reserve(entries.size());
    // Later entries replace earlier ones under the same key.
    for (const CampgroundCatalogEntry& entry : entries) {
        // For two entries with the same ID, the table keeps the first one's key view and points to
        // the second entry. Both live in document_, and entries() still lists both.
        byID_.insert_or_assign(std::string_view(entry.id), &entry);
        byDisplayName_.insert_or_assign(std::string_view(entry.displayName), &entry);
    }
}

namespace {

// The catalog decoded straight from the resource file mapped into memory, its pages brought in
// with the mapping in one call: a launch pays a page fault for every page it first touches,
// and copying the megabyte into a string would touch each page twice. None when the file is not
// there or cannot be mapped (the caller then reads it as text).
std::optional<CampgroundCatalog> fromMappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    // A mapping of length zero is an error in mmap, so an empty file is turned away here together
    // with anything that is not a regular file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // The mapping stays valid after its descriptor is closed, so the descriptor can be released
    // right away whether or not the call succeeded.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        return std::nullopt;
    }
    // Decoding reads straight from the mapping and must finish before munmap. Nothing in the
    // decoded result may point into the mapped bytes, since the catalog outlives them.
    auto decoded =
        CampgroundCatalog::decode(std::string_view(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    if (auto* document = std::get_if<CampgroundCatalogDocument>(&decoded)) {
        return CampgroundCatalog(std::move(*document));
    }
    // An empty catalog, not none: the file was mapped but did not decode, so shared() accepts this
    // result and does not read the file again as text.
    return CampgroundCatalog(std::nullopt);
}

}  // namespace

const CampgroundCatalog& CampgroundCatalog::shared() {
    // Runs on the first call only, and C++ makes other threads wait for it to finish. Later
    // changes to the file are not seen by this process.
    static const CampgroundCatalog catalog = [] {
        if (const std::optional<std::string> path = AssetLocator::find("campgrounds.json")) {
            if (std::optional<CampgroundCatalog> mapped = fromMappedFile(*path)) {
                return std::move(*mapped);
            }
        }
        return fromText(AssetLocator::text("campgrounds.json"));
    }();
    return catalog;
}

// The reference points into the document, so it must not be used after the last catalog sharing
// that document is gone.
const std::vector<CampgroundCatalogEntry>& CampgroundCatalog::entries() const {
    return document_ ? document_->campgrounds : noEntries();
}

const CampgroundCatalogEntry* CampgroundCatalog::entryWithID(std::string_view id) const {
    auto it = byID_.find(id);
    // Null means no such ID. A found pointer leads into the shared document and is valid only as
    // long as that document.
    return it == byID_.end() ? nullptr : it->second;
}

const CampgroundCatalogEntry* CampgroundCatalog::entryWithDisplayName(
    std::string_view displayName) const {
    // The match is on the exact display name; when several entries share one, the last in the
    // document is returned.
    auto it = byDisplayName_.find(displayName);
    return it == byDisplayName_.end() ? nullptr : it->second;
}

std::vector<OrderedDict<std::string>> CampgroundCatalog::pagePayload() const {
    std::vector<OrderedDict<std::string>> payload;
    payload.reserve(entries().size());
    // Walks the list, not the lookup tables, so rows keep document order and entries with a
    // repeated ID each get their own row.
    for (const CampgroundCatalogEntry& entry : entries()) {
        OrderedDict<std::string> row;
        row.set("id", entry.id);
        row.set("name", entry.name);
        row.set("display_name", entry.displayName);
        row.set("location", entry.location);
        row.set("area", entry.area);
        payload.push_back(std::move(row));
    }
    return payload;
}

}  // namespace tarnbell
