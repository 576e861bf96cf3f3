#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

// One campground of the reservation service, as the catalog file lists it.
struct CampgroundCatalogEntry {
    std::string id;           // "id": the facility number, decimal digits
    std::string name;         // "name": the service's own name
    std::string displayName;  // "display_name": the name shown and stored in the settings
    std::string location;     // "location"
    std::string area;         // "area"

    friend bool operator==(const CampgroundCatalogEntry&, const CampgroundCatalogEntry&) = default;
};

// The whole catalog file "campgrounds.json".
struct CampgroundCatalogDocument {
    std::string source;       // "source"
    std::string lastUpdated;  // "last_updated", free text passed on unchanged
    std::vector<CampgroundCatalogEntry> campgrounds;  // "campgrounds", in file order

    friend bool operator==(const CampgroundCatalogDocument&,
                           const CampgroundCatalogDocument&) = default;
};

// Both written with the file's keys.
JSONValue toJSON(const CampgroundCatalogEntry& entry);
JSONValue toJSON(const CampgroundCatalogDocument& document);

// The read-only campground catalog shipped as the resource "campgrounds.json". The process's
// own catalog (shared()) is read once, on first use, and never again; a catalog can also be
// made from a text, which is how the loader's rules are exercised.
class CampgroundCatalog {
  public:
    // The catalog of a file's text. Any defect (not JSON, a missing key, a null or a value of
    // the wrong kind anywhere) makes the whole document fail; other keys are ignored.
    static std::variant<CampgroundCatalogDocument, JSONDataError> decode(std::string_view text);

    // The catalog of a text, or an absent catalog when there is no text or it does not decode.
    static CampgroundCatalog fromText(const std::optional<std::string>& text);
    explicit CampgroundCatalog(std::optional<CampgroundCatalogDocument> document);

    // The process's catalog from the resource "campgrounds.json": absent when the resource
    // is missing or not a catalog. Made once, safely under concurrent first use.
    static const CampgroundCatalog& shared();

    // The document, or nullptr when the catalog is absent.
    const CampgroundCatalogDocument* document() const { return document_.get(); }
    // In file order; empty when absent.
    const std::vector<CampgroundCatalogEntry>& entries() const;
    // Exact lookups (case, spaces and punctuation count); with repeated keys the later entry
    // of the file wins. nullptr when not found.
    const CampgroundCatalogEntry* entryWithID(std::string_view id) const;
    const CampgroundCatalogEntry* entryWithDisplayName(std::string_view displayName) const;
    // One map per entry with exactly "id", "name", "display_name", "location" and "area",
    // the form the interface receives; empty when absent.
    std::vector<OrderedDict<std::string>> pagePayload() const;

  private:
    using Index = std::unordered_map<std::string_view, const CampgroundCatalogEntry*, TextKeyHash,
                                     std::equal_to<>>;

    // Shared so that copies keep the indexes' keys alive.
    std::shared_ptr<const CampgroundCatalogDocument> document_;
    Index byID_;
    Index byDisplayName_;
};

}  // namespace tarnbell
