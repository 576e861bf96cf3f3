#pragma once

// The site-contract table: what the page scripts look for on the reservation site (selectors,
// element ids, classes, patterns, texts, addresses, field names, lists, formats, paths and
// numbers), each entry with a note on what it matches and what breaks without it. The table
// is read from "selectors.json" (schema 1), in the application folder first and among the
// resources after, validated strictly and kept whole or not at all.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/locks.h"
#include "core/grab/site_contracts.h"

namespace tarnbell {

enum class ContractKind {
    css,
    id,
    class_,
    regex,
    text,
    url,
    urlTemplate,
    field,
    list,
    format,
    path,
    number,
};
// The kind's text in the file: "css", "id", "class", "regex", "text", "url", "url_template",
// "field", "list", "format", "path", "number".
std::string_view rawValue(ContractKind kind);
std::optional<ContractKind> contractKindFromRaw(std::string_view raw);

// Where a table came from.
enum class ContractSource { bundled, appFolder, none };
// "bundled", "app folder", "none".
std::string_view rawValue(ContractSource source);

struct ContractEntry {
    std::string id;
    ContractKind kind = ContractKind::text;
    std::vector<std::string> values;  // at least one, the first not empty
    std::string matches;              // what it matches
    std::string breaks;               // what breaks without it
    std::optional<std::string> note;

    // The first value, or an empty text when there is none.
    std::string value() const { return values.empty() ? std::string() : values.front(); }

    friend bool operator==(const ContractEntry&, const ContractEntry&) = default;
};

struct ContractStep {
    std::string key;
    std::string title;
    std::vector<ContractEntry> entries;  // in file order

    friend bool operator==(const ContractStep&, const ContractStep&) = default;
};

struct ContractSection {
    std::string key;
    std::string label;
    std::string host;
    std::map<std::string, ContractStep, std::less<>> steps;

    friend bool operator==(const ContractSection&, const ContractSection&) = default;
};

struct ContractTable {
    int64_t schema = 0;
    std::string revision;
    std::string note;
    std::map<std::string, ContractSection, std::less<>> sections;
    std::map<std::string, ContractEntry, std::less<>> byID;  // every entry of every section
    ContractSource source = ContractSource::none;

    std::size_t count() const { return byID.size(); }
    // Schema 0, empty texts, no sections, no entries, source none.
    static ContractTable empty() { return {}; }

    friend bool operator==(const ContractTable&, const ContractTable&) = default;
};

// Why a table was refused. description() is the text the diagnostic line carries.
struct ContractError {
    struct Unreadable {
        std::string detail;
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    struct UnsupportedSchema {
        int64_t found = 0;
        int64_t supported = 0;
        friend bool operator==(const UnsupportedSchema&, const UnsupportedSchema&) = default;
    };
    struct MissingKey {
        std::string key;
        friend bool operator==(const MissingKey&, const MissingKey&) = default;
    };
    struct MissingSection {
        std::string key;
        friend bool operator==(const MissingSection&, const MissingSection&) = default;
    };
    struct EmptyField {
        std::string where;
        std::string what;
        friend bool operator==(const EmptyField&, const EmptyField&) = default;
    };
    struct BadKind {
        std::string id;
        std::string kind;
        friend bool operator==(const BadKind&, const BadKind&) = default;
    };
    struct DuplicateID {
        std::string id;
        friend bool operator==(const DuplicateID&, const DuplicateID&) = default;
    };
    struct MisnamedID {
        std::string id;
        std::string expectedPrefix;
        friend bool operator==(const MisnamedID&, const MisnamedID&) = default;
    };
    struct UncompilableRegex {
        std::string id;
        std::string pattern;
        friend bool operator==(const UncompilableRegex&, const UncompilableRegex&) = default;
    };
    // A pattern too large to compile safely: `found` of `measure` where `limit` is allowed.
    struct CostlyPattern {
        std::string id;
        std::string measure;
        std::size_t found = 0;
        std::size_t limit = 0;
        friend bool operator==(const CostlyPattern&, const CostlyPattern&) = default;
    };
    struct ForbiddenTerm {
        std::string id;
        std::string term;
        friend bool operator==(const ForbiddenTerm&, const ForbiddenTerm&) = default;
    };
    struct ForeignHost {
        std::string id;
        std::string host;
        friend bool operator==(const ForeignHost&, const ForeignHost&) = default;
    };
    struct NotAnObject {
        friend bool operator==(const NotAnObject&, const NotAnObject&) = default;
    };

    std::variant<Unreadable, UnsupportedSchema, MissingKey, MissingSection, EmptyField, BadKind,
                 DuplicateID, MisnamedID, UncompilableRegex, CostlyPattern, ForbiddenTerm,
                 ForeignHost, NotAnObject>
        reason;

    std::string description() const;

    friend bool operator==(const ContractError&, const ContractError&) = default;
};

// The hosts an address in the table may point at: each host itself or any name under it.
struct ContractHosts {
    std::string serviceDomain;  // the reservation service's own domain
    std::string originHost;     // the host of the service origin in force

    // "recreation.gov", and the host of the configured service origin (the same site in
    // production; the imitation site when the origin is pointed elsewhere).
    static ContractHosts standard();

    // Whether a lower-case host is one of the two or lies under one of them.
    bool admits(std::string_view host) const;
};

using ContractParseResult = std::variant<ContractTable, ContractError>;

// The JavaScript literal an entry puts into a script: a list as an array of string literals,
// a number that is a whole decimal within 64 bits as its plain decimal text, anything else
// as the string literal of its first value.
std::string contractLiteral(const ContractEntry& entry);

// The loaded table, shared by every thread. Loading happens on construction and on reload().
class SiteContractStore {
  public:
    static constexpr int64_t SUPPORTED_SCHEMA = 1;

    // Loads at once from the application-folder file `repair` (tried first, when it exists)
    // and the resource file `bundled`.
    SiteContractStore(std::optional<std::string> repair, std::optional<std::string> bundled);
    // From repairFile() and the resource file found.
    SiteContractStore();

    SiteContractStore(const SiteContractStore&) = delete;
    SiteContractStore& operator=(const SiteContractStore&) = delete;

    // The one store of the process, made on first use.
    static SiteContractStore& shared();

    // "selectors.json" inside the application folder in force.
    static std::string repairFile();
    // The first "selectors.json", then the first "Resources/selectors.json", under the
    // resource folders in their order, then "Resources/selectors.json" under the working
    // folder; none when no candidate is a regular file.
    static std::optional<std::string> findBundledFile();
    static std::optional<std::string> findBundledFile(const std::vector<std::string>& roots);

    // Validates the file's bytes; the first failure found is the answer.
    static ContractParseResult parse(std::string_view bytes, ContractSource source,
                                     const ContractHosts& hosts = ContractHosts::standard());

    // Loads again and replaces the table; tables already handed out are not changed.
    void reload();

    // A copy of the current table.
    ContractTable table() const { return store_.get(); }
    std::optional<ContractEntry> entry(std::string_view id) const;

    const std::optional<std::string>& overrideURL() const { return overrideURL_; }
    const std::optional<std::string>& bundledURL() const { return bundledURL_; }

    // Fills a script: a placeholder named in `values` takes that value as given (the caller
    // writes it as a literal); otherwise, with a prefix, the entry "<prefix>.<name in lower
    // case>" gives its literal; otherwise the placeholder stays and is listed once.
    SiteContracts::FilledScript fill(std::string_view script, const SiteContracts::Values& values,
                                     const std::optional<std::string>& contractPrefix) const;

  private:
    ContractTable load() const;

    std::optional<std::string> overrideURL_;
    std::optional<std::string> bundledURL_;
    Locked<ContractTable> store_;
};

}  // namespace tarnbell
