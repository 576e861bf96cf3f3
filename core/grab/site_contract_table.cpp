/*
 * Reads a JSON table of page-lookup entries, checks it strictly and turns its values into
 * JavaScript literals for page scripts. parse() walks from document to section to step to entry,
 * and the first failure gives up the whole table for one ContractError. load() tries the override
 * file, then the bundled one, then settles for an empty table. The constructor and reload() put
 * that result into the locked store_, from which entry() and fill() read. One running total of
 * pattern items passes through all entries of a parse, so a pattern's acceptance can depend on the
 * patterns before it.
 */
#include "core/grab/site_contract_table.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/asset_locator.h"
#include "core/base/json_reader.h"
#include "core/base/json_value.h"
#include "core/base/paths.h"
#include "core/model/log_line.h"
#include "core/model/rec_gov.h"

namespace tarnbell {

namespace {

constexpr std::string_view TABLE_FILE = "selectors.json";
// parse() insists on this key alone; other sections may have whatever names they like. Its
// contents get no special check, so an empty "steps" object satisfies it.
constexpr std::string_view REQUIRED_SECTION = "rec";

// Nothing in the table may touch how requests identify themselves; tried in this order.
constexpr std::array<std::string_view, 19> FORBIDDEN_TERMS = {
    "user_agent", "useragent",     "user-agent",    "mozilla/",       "proxy",
    "proxies",    "socks5",        "cookie",        "request_header", "referer",
    "referrer",   "origin_header", "fingerprint",   "navigator",      "webdriver",
    "ja3",        "tls_cipher",    "captcha_solve", "captcha_bypass",
};

// contractKindFromRaw() searches this list, so a kind absent from it is refused as BadKind even if
// rawValue() can spell it. The size is written out: raising it without adding a value would leave
// a zero element, which is a second css.
constexpr std::array<ContractKind, 12> ALL_KINDS = {
    ContractKind::css,  ContractKind::id,     ContractKind::class_,      ContractKind::regex,
    ContractKind::text, ContractKind::url,    ContractKind::urlTemplate, ContractKind::field,
    ContractKind::list, ContractKind::format, ContractKind::path,        ContractKind::number,
};

// What a pattern may cost before it is compiled. The standard library's compiler recurses once
// per group level and once per item of a sequence, slows down with every alternative, and
// spells out each counted repeat; a file from the application folder must not be able to
// exhaust the stack or the processor with it. The table's own patterns stay far below these.
constexpr std::size_t MAX_PATTERN_CHARACTERS = 1000;
// Bars are counted over the whole pattern, whatever group they stand in. The count starts at 1, so
// 99 bars reach the limit and still pass.
constexpr std::size_t MAX_PATTERN_ALTERNATIVES = 100;
// Counts groups open at the same time, not groups in total: "(a)(b)" has a nesting of 1, "((a))"
// of 2.
constexpr std::size_t MAX_PATTERN_NESTING = 64;
// "a{10000}" costs exactly this much and is accepted; "a{10001}" is refused.
constexpr std::size_t MAX_PATTERN_ITEMS = 10000;
// All the table's patterns together: the bundled table's come to a few hundred.
constexpr std::size_t MAX_TABLE_PATTERN_ITEMS = 20000;

// Lower case as full Unicode lowering reaches ASCII: ASCII letters, the Kelvin sign (which
// lowers to "k") and the capital I with dot above (which lowers to "i" and a combining dot).
// Other characters are kept; none of them lowers to an ASCII letter.
std::string lowered(std::string_view text) {
    std::string out;
    // Only a starting size: U+0130 takes two bytes in and three out, so the result can be longer
    // than the input.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
            out += 'k';
            // Together with the loop's own step this passes the three bytes of the sign.
            i += 2;
        } else if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130
            out += "i\xCC\x87";
            i += 1;
        } else {
            out += c;
        }
    }
    return out;
}

// The host of an address: after "://" up to the first "/", "?" or "#", without a user part
// (up to the last "@") or a port (from the first ":"), in lower case.
std::string hostOf(std::string_view value) {
    // The value must contain "://". Without it find() gives npos, and adding 3 wraps round to 2,
    // so readEntry() tests for it first. After the scheme, "u:p@Host:80/x" shrinks to
    // "u:p@Host:80", then "Host:80", then "host".
    std::string_view rest = value.substr(value.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The path is already gone, so an "@" in it cannot be taken for a user part. The port has to
    // wait until after this step, because a user part may hold a ":" itself: cutting "u:p@Host:80"
    // at its first colon would leave "u".
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    rest = rest.substr(0, rest.find(':'));
    return lowered(rest);
}

bool endsWith(std::string_view text, std::string_view tail) {
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    // Compares against max - b because a + b itself could wrap. A wrapped cost would look small
    // and slip under the bounds; a saturated one stays above them.
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                           : a + b;
}

std::size_t saturatingMultiply(std::size_t a, std::size_t b) {
    // The test for zero guards the division; with b at 0 the plain product, 0, is returned.
    return b != 0 && a > std::numeric_limits<std::size_t>::max() / b
               ? std::numeric_limits<std::size_t>::max()
               : a * b;
}

// The counts of "{n}", "{n,}" or "{n,m}" at `at` (which holds "{"), and its length; none when
// the brace is not a repeat.
struct CountedRepeat {
    // The larger count, with one more for an open end: "{3}" gives 3, "{2,5}" gives 5, "{3,}"
    // gives 4.
    std::size_t copies;
    // Both braces included, so "{2,5}" has length 5.
    std::size_t length;
};
std::optional<CountedRepeat> countedRepeat(std::string_view pattern, std::size_t at) {
    std::size_t i = at + 1;
    // Reads digits from i onwards, leaves i on the first other character and answers whether there
    // was at least one digit. Saturating arithmetic keeps a very long run of digits from wrapping
    // to a small count.
    const auto number = [&](std::size_t& value) {
        const std::size_t start = i;
        value = 0;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
            value = saturatingAdd(saturatingMultiply(value, 10),
                                  static_cast<std::size_t>(pattern[i] - '0'));
            ++i;
        }
        return i > start;
    };
    std::size_t low = 0;
    // A brace without a leading number, such as "{,5}" or "{x}", is not a repeat.
    if (!number(low)) {
        return std::nullopt;
    }
    std::size_t high = low;
    if (i < pattern.size() && pattern[i] == ',') {
        ++i;
        if (!number(high)) {
            high = saturatingAdd(low, 1);  // open-ended: the required copies and a loop
        }
    }
    // Also reached at the end of the pattern: "{2" or "{2,5x" is no repeat, and patternCost() then
    // counts the brace as an ordinary item.
    if (i >= pattern.size() || pattern[i] != '}') {
        return std::nullopt;
    }
    // Taking the larger count means reversed bounds such as "{5,2}" are still costed as 5 copies.
    return CountedRepeat{std::max(low, high), i + 1 - at};
}

// What compiling a pattern would cost, escapes and character classes understood: its length in
// characters, its alternatives, its deepest group nesting and its items once every counted
// repeat is spelled out.
struct PatternCost {
    std::size_t characters = 0;
    // A pattern without any bar is one alternative.
    std::size_t alternatives = 1;
    std::size_t nesting = 0;
    std::size_t items = 0;
};

// One pass with a stack of frames, without building anything. For "a(b|c){3}": "a" is 1 item, the
// group is b, c and itself, 3 items, which makes 4, and the repeat adds two more copies of 3. The
// result is 9 characters, 2 alternatives, nesting 1 and 10 items.
PatternCost patternCost(std::string_view pattern) {
    PatternCost cost;
    for (const char c : pattern) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a multi-byte
        // character counts once here. The item count below goes by bytes instead.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++cost.characters;
        }
    }
    // One frame per open group: the items so far, and those of the last atom (what a repeat
    // that follows copies).
    struct Frame {
        std::size_t items = 0;
        std::size_t last = 0;
    };
    // The first frame stands for the pattern outside all groups and is never popped, so
    // frames.back() is valid throughout.
    std::vector<Frame> frames(1);
    // Adds an item or a finished group to the innermost open frame and remembers its size as the
    // thing a following repeat would copy.
    const auto atom = [&](std::size_t items) {
        frames.back().items = saturatingAdd(frames.back().items, items);
        frames.back().last = items;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // Steps over the escaped character, so "\(" opens no group and "\|" adds no
            // alternative. A backslash at the very end moves i past the end and stops the loop.
            ++i;
            atom(1);
        } else if (c == '[') {
            // A class is one item however much it lists, and brackets, bars and braces in it have
            // no effect: "[a-z|(]" costs 1. An unclosed class runs to the end of the pattern.
            for (++i; i < pattern.size() && pattern[i] != ']'; ++i) {
                // Skips what a backslash escapes, so "\]" does not end the class.
                i += pattern[i] == '\\' ? 1 : 0;
            }
            atom(1);
        } else if (c == '(') {
            // The "?:" of a non-capturing group goes through the branches below like other text
            // and adds two items: "(?:ab)" costs 5 where "(ab)" costs 3.
            frames.emplace_back();
            // Less one, because the outermost frame is not a group.
            cost.nesting = std::max(cost.nesting, frames.size() - 1);
        } else if (c == ')' && frames.size() > 1) {
            // One item for the group itself on top of its contents. The size is read before the
            // pop, and atom() runs after it, so the group becomes the last atom of the frame that
            // encloses it.
            const std::size_t group = saturatingAdd(frames.back().items, 1);
            frames.pop_back();
            atom(group);
        } else if (c == '|') {
            ++cost.alternatives;
            // Nothing stands before the start of an alternative, so a repeat placed directly after
            // a bar copies nothing.
            frames.back().last = 0;
        } else if (c == '*' || c == '+' || c == '?') {
            // The repeated atom stays the last one: a repeat that follows ("a*{9}") copies it
            // loop and all.
            frames.back().items = saturatingAdd(frames.back().items, 1);
            frames.back().last = saturatingAdd(frames.back().last, 1);
        } else if (const auto repeat = c == '{' ? countedRepeat(pattern, i) : std::nullopt) {
            // The atom is already counted once; the repeat adds its other copies. The copies
            // together are what a further repeat copies: the engine builds "a{99}{99}" as 9801.
            Frame& frame = frames.back();
            // "{0}" counts as one copy: the atom is already in the total, and copies - 1 must not
            // wrap below zero.
            const std::size_t copies = std::max<std::size_t>(repeat->copies, 1);
            // Uses the size of the last atom before the next line multiplies it. In "a{99}{99}"
            // the first repeat gives 1 + 98 = 99 items and a last atom of 99; the second gives 99
            // + 99 * 98 = 9801.
            frame.items = saturatingAdd(frame.items, saturatingMultiply(frame.last, copies - 1));
            frame.last = saturatingMultiply(frame.last, copies);
            // Stops on the closing brace, which the loop's own step then passes.
            i += repeat->length - 1;
        } else {
            // Reached by plain characters, by ".", "^" and "$", by a ")" without an open group and
            // by a "{" that starts no repeat.
            atom(1);
        }
    }
    // A balanced pattern leaves one frame. Groups that were never closed leave more, and adding
    // them all keeps their items in the cost.
    for (const Frame& frame : frames) {
        cost.items = saturatingAdd(cost.items, frame.items);
    }
    return cost;
}

// Why a pattern, as written in the file, is not usable; none when it compiles as a
// case-insensitive pattern within the bounds above. `tableItems` holds the items of the table's
// patterns so far and takes this one's: compiling costs time by the item, so the whole table
// is bounded too, and a table of many patterns near the bound of one is refused early instead
// of being compiled pattern after pattern.
std::optional<ContractError> patternProblem(const std::string& id, std::string_view written,
                                            std::size_t& tableItems) {
    // This copy, with "\/" turned into "/", serves the cost count and the trial compile only. The
    // entry and the UncompilableRegex error keep the text as written.
    std::string pattern;
    pattern.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\\' && i + 1 < written.size() && written[i + 1] == '/') {
            pattern += '/';
            ++i;
        } else {
            pattern += written[i];
        }
    }
    // Must come before the std::regex below, since building the pattern is the expense being
    // bounded.
    const PatternCost cost = patternCost(pattern);
    struct Bound {
        std::size_t found;
        std::size_t limit;
        const char* measure;
    };
    // Checked in this order, so a pattern over several bounds is reported for the first of them.
    const Bound bounds[] = {
        {cost.characters, MAX_PATTERN_CHARACTERS, "characters"},
        {cost.alternatives, MAX_PATTERN_ALTERNATIVES, "alternatives"},
        {cost.nesting, MAX_PATTERN_NESTING, "levels of nested groups"},
        {cost.items, MAX_PATTERN_ITEMS, "items once its repeats are spelled out"},
    };
    for (const Bound& bound : bounds) {
        if (bound.found > bound.limit) {
            return ContractError{
                ContractError::CostlyPattern{id, bound.measure, bound.found, bound.limit}};
        }
    }
    // Reached only by a pattern within its own bounds. The sum includes the present pattern, so
    // three patterns of 8000 items each pass singly, but the third brings the total to 24000 and
    // is refused.
    tableItems = saturatingAdd(tableItems, cost.items);
    if (tableItems > MAX_TABLE_PATTERN_ITEMS) {
        return ContractError{ContractError::CostlyPattern{
            id,
            "items together with the table's earlier patterns once their repeats are spelled out",
            tableItems, MAX_TABLE_PATTERN_ITEMS}};
    }
    try {
        // The compiled object is dropped at once; all that matters is whether its construction
        // throws.
        std::regex compiled(pattern, std::regex::ECMAScript | std::regex::icase);
        return std::nullopt;
    } catch (const std::exception&) {
        // regex_error for a bad pattern, or one too large to build.
        return ContractError{ContractError::UncompilableRegex{id, std::string(written)}};
    }
}

// A whole number as the file may hold it: an integer, or a double with a whole value.
std::optional<int64_t> wholeNumber(const JSONValue& value) {
    if (value.kind() == JSONValue::Kind::Int) {
        return value.intValue();
    }
    if (value.kind() == JSONValue::Kind::Double) {
        const double d = *value.doubleValue();
        // Infinity would pass the trunc() test, hence isfinite(). The limits lie just inside the
        // range of int64_t, about 9.22e18, because casting a double beyond it is undefined. 1.0
        // becomes 1; 1.5 gives none.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) {
            return static_cast<int64_t>(d);
        }
    }
    return std::nullopt;
}

std::string decimal(int64_t value) {
    return SiteContracts::JSLiteral::integer(value);
}

// Treats a missing value, one that is not text and an empty text alike, as null. The pointer comes
// from the JSON value, so callers copy the text they keep.
const std::string* nonEmptyText(const JSONValue* value) {
    const std::string* text = value ? value->stringValue() : nullptr;
    return text && !text->empty() ? text : nullptr;
}

// Unlike nonEmptyText(), keeps an empty text from the file; the fallback is for a missing value or
// one that is not text.
std::string textOr(const JSONValue* value, std::string_view fallback) {
    const std::string* text = value ? value->stringValue() : nullptr;
    return text ? *text : std::string(fallback);
}

// Wraps any one of the reason structs; the ContractError then converts to whichever variant or
// optional the caller returns.
ContractError fault(auto reason) {
    return ContractError{std::move(reason)};
}

// Reads and checks one entry of a step; `place` is "section.step".
std::variant<ContractEntry, ContractError> readEntry(const JSONValue& element,
                                                     const std::string& place,
                                                     const ContractHosts& hosts,
                                                     std::size_t& tableItems) {
    ContractEntry entry;

    // The id is read first because later errors name the entry by it; until it is known only
    // `place` can say where the fault lies.
    const std::string* id = nonEmptyText(element.find("id"));
    if (id == nullptr) {
        return fault(ContractError::EmptyField{place, "an id"});
    }
    entry.id = *id;
    // The closing dot matters: under "rec.step" an id "rec.stepper.x" must not pass. fill() finds
    // entries by this same dotted form.
    const std::string prefix = place + ".";
    if (entry.id.compare(0, prefix.size(), prefix) != 0) {
        return fault(ContractError::MisnamedID{entry.id, prefix});
    }

    const JSONValue* kindValue = element.find("kind");
    const std::string* kindText = kindValue ? kindValue->stringValue() : nullptr;
    if (kindText == nullptr) {
        return fault(ContractError::EmptyField{entry.id, "kind"});
    }
    const std::optional<ContractKind> kind = contractKindFromRaw(*kindText);
    if (!kind) {
        return fault(ContractError::BadKind{entry.id, *kindText});
    }
    entry.kind = *kind;

    // A "values" array takes precedence, even when it is empty; "value" is read only when there is
    // no such array.
    if (const JSONValue* list = element.find("values"); list && list->arrayValue()) {
        for (const JSONValue& item : *list->arrayValue()) {
            const std::string* text = item.stringValue();
            if (text == nullptr) {
                return fault(ContractError::EmptyField{entry.id, "a usable values list"});
            }
            entry.values.push_back(*text);
        }
    } else if (const JSONValue* single = element.find("value"); single && single->stringValue()) {
        entry.values.push_back(*single->stringValue());
    }
    // Only the first value has to be non-empty, since value() and every literal but a list's use
    // that one alone. Later values may be empty texts.
    if (entry.values.empty() || entry.values.front().empty()) {
        return fault(ContractError::EmptyField{entry.id, "a value"});
    }

    const std::string* matches = nonEmptyText(element.find("matches"));
    if (matches == nullptr) {
        return fault(ContractError::EmptyField{entry.id, "a note saying what it matches"});
    }
    entry.matches = *matches;
    const std::string* breaks = nonEmptyText(element.find("breaks"));
    if (breaks == nullptr) {
        return fault(ContractError::EmptyField{entry.id, "a note saying what breaks without it"});
    }
    entry.breaks = *breaks;
    // The one optional text of an entry: a note that is not text is ignored instead of refused.
    if (const JSONValue* note = element.find("note"); note && note->stringValue()) {
        entry.note = *note->stringValue();
    }

    // Joins the id and the values, leaving out the notes, which may therefore mention these words.
    // No forbidden term holds a space, so none can match across a joint.
    std::string said = entry.id;
    for (const std::string& value : entry.values) {
        said += ' ';
        said += value;
    }
    said = lowered(said);
    for (std::string_view term : FORBIDDEN_TERMS) {
        // A plain substring search, so a term inside a longer word counts too. The terms must be
        // in lower case, because only the searched text is lowered.
        if (said.find(term) != std::string::npos) {
            return fault(ContractError::ForbiddenTerm{entry.id, std::string(term)});
        }
    }

    for (const std::string& value : entry.values) {
        if (value.find("://") == std::string::npos) {
            continue;
        }
        const std::string host = hostOf(value);
        // admits() compares exactly and relies on the lower case that hostOf() returns.
        if (!host.empty() && !hosts.admits(host)) {
            return fault(ContractError::ForeignHost{entry.id, host});
        }
    }

    if (entry.kind == ContractKind::regex) {
        // Each value is a pattern of its own and adds to the shared total, which the caller
        // carries from entry to entry.
        for (const std::string& value : entry.values) {
            if (std::optional<ContractError> problem =
                    patternProblem(entry.id, value, tableItems)) {
                return *problem;
            }
        }
    }
    return entry;
}

void logDiagnostic(std::string text) {
    // Works on its own copy of the sink, so replacing the sink meanwhile does not disturb this
    // call. With no sink set the line is dropped.
    const std::function<void(const LogLine&)> sink = SiteContracts::logSink().get();
    if (sink) {
        sink(LogLine(std::move(text), LogKind::diagnostic));
    }
}

bool isRegularFile(const std::string& path) {
    // The error_code overload does not throw on a file system error; a path that cannot be
    // examined counts as no regular file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string_view rawValue(ContractKind kind) {
    // These texts are the file's vocabulary and contractKindFromRaw() compares against them, so
    // changing one makes existing files fail with BadKind.
    switch (kind) {
        case ContractKind::css:
            return "css";
        case ContractKind::id:
            return "id";
        case ContractKind::class_:
            return "class";
        case ContractKind::regex:
            return "regex";
        case ContractKind::text:
            return "text";
        case ContractKind::url:
            return "url";
        case ContractKind::urlTemplate:
            return "url_template";
        case ContractKind::field:
            return "field";
        case ContractKind::list:
            return "list";
        case ContractKind::format:
            return "format";
        case ContractKind::path:
            return "path";
        case ContractKind::number:
            return "number";
    }
    // Reached only by a value outside the enumerators.
    return "text";
}

std::optional<ContractKind> contractKindFromRaw(std::string_view raw) {
    // Matches exactly, case included: "CSS" finds nothing.
    for (ContractKind kind : ALL_KINDS) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(ContractSource source) {
    switch (source) {
        case ContractSource::bundled:
            return "bundled";
        case ContractSource::appFolder:
            return "app folder";
        case ContractSource::none:
            return "none";
    }
    return "none";
}

std::string ContractError::description() const {
    // One overload for each alternative of `reason`; std::visit does not compile if one is left
    // without.
    struct Describe {
        std::string operator()(const Unreadable& e) const {
            return "could not be read (" + e.detail + ")";
        }
        std::string operator()(const UnsupportedSchema& e) const {
            return "it is written for schema " + decimal(e.found) + "; this build reads schema " +
                   decimal(e.supported);
        }
        std::string operator()(const MissingKey& e) const {
            return "\u2018" + e.key + "\u2019 is missing";
        }
        std::string operator()(const MissingSection& e) const {
            return "the \u2018" + e.key + "\u2019 section is missing";
        }
        std::string operator()(const EmptyField& e) const {
            return e.where + " is missing " + e.what;
        }
        std::string operator()(const BadKind& e) const {
            return e.id + " has an unknown kind \u2018" + e.kind + "\u2019";
        }
        std::string operator()(const DuplicateID& e) const { return e.id + " appears twice"; }
        std::string operator()(const MisnamedID& e) const {
            return e.id + " is filed under " + e.expectedPrefix + " but is not named for it";
        }
        std::string operator()(const UncompilableRegex& e) const {
            return e.id + " is not a usable pattern: " + e.pattern;
        }
        std::string operator()(const CostlyPattern& e) const {
            return e.id + " is not a usable pattern: it has " + std::to_string(e.found) + " " +
                   e.measure + ", more than the " + std::to_string(e.limit) + " allowed";
        }
        std::string operator()(const ForbiddenTerm& e) const {
            return e.id + " mentions \u2018" + e.term + "\u2019. This table may not touch " +
                   "anything about how requests identify themselves";
        }
        std::string operator()(const ForeignHost& e) const {
            return e.id + " points at " + e.host + ", which is not the booking site";
        }
        std::string operator()(const NotAnObject&) const { return "the file is not a table"; }
    };
    return std::visit(Describe{}, reason);
}

ContractHosts ContractHosts::standard() {
    // The origin's host is lowered because admits() expects lower case on both sides.
    return ContractHosts{"recreation.gov", lowered(RecGov::host())};
}

bool ContractHosts::admits(std::string_view host) const {
    for (std::string_view known : {std::string_view(serviceDomain), std::string_view(originHost)}) {
        // An empty name is the tail of every host, so without this skip any host ending in "."
        // would be admitted.
        if (known.empty()) {
            continue;
        }
        if (host == known || (endsWith(host, known) && host.size() > known.size() &&
                              host[host.size() - known.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

std::string contractLiteral(const ContractEntry& entry) {
    using JS = SiteContracts::JSLiteral;
    // A list stays an array even with a single value, so a script can loop over it without a
    // special case.
    if (entry.kind == ContractKind::list) {
        std::string out = "[";
        for (std::size_t i = 0; i < entry.values.size(); ++i) {
            out += i == 0 ? "" : ", ";
            out += JS::string(entry.values[i]);
        }
        return out + "]";
    }
    if (entry.kind == ContractKind::number) {
        // Text that does not parse as an integer is no error here: it falls through to the string
        // literal below.
        if (const std::optional<int64_t> number = parseInt64(entry.value())) {
            return JS::integer(*number);
        }
    }
    return JS::string(entry.value());
}

ContractParseResult SiteContractStore::parse(std::string_view bytes, ContractSource source,
                                             const ContractHosts& hosts) {
    const std::optional<JSONValue> document = JSONReader::parse(bytes);
    if (!document) {
        return fault(ContractError::Unreadable{"the text is not valid JSON"});
    }
    // Valid JSON whose top level is an array, a text or a number ends here.
    if (document->objectPairs() == nullptr) {
        return fault(ContractError::NotAnObject{});
    }

    const JSONValue* schemaValue = document->find("schema");
    // A schema written as 1.0 is accepted as 1; 1.5 or the text "1" gives none and is reported as
    // a missing key.
    const std::optional<int64_t> schema = schemaValue ? wholeNumber(*schemaValue) : std::nullopt;
    if (!schema) {
        return fault(ContractError::MissingKey{"schema"});
    }
    // Tested before the other keys, so a file for another schema is reported as that and not for a
    // key it happens to lack.
    if (*schema != SUPPORTED_SCHEMA) {
        return fault(ContractError::UnsupportedSchema{*schema, SUPPORTED_SCHEMA});
    }

    // Filled locally, so any early return below drops all that was read so far.
    ContractTable table;
    std::size_t tableItems = 0;  // the items of the patterns read so far
    table.schema = SUPPORTED_SCHEMA;
    table.source = source;
    const std::string* revision = nonEmptyText(document->find("revision"));
    if (revision == nullptr) {
        return fault(ContractError::MissingKey{"revision"});
    }
    table.revision = *revision;
    table.note = textOr(document->find("note"), "");

    const JSONValue* sectionsValue = document->find("sections");
    const JSONValue::Object* sections = sectionsValue ? sectionsValue->objectPairs() : nullptr;
    if (sections == nullptr) {
        return fault(ContractError::MissingKey{"sections"});
    }
    if (!sections->contains(REQUIRED_SECTION)) {
        return fault(ContractError::MissingSection{std::string(REQUIRED_SECTION)});
    }

    for (const auto& [sectionName, sectionValue] : *sections) {
        const std::string sectionKey(sectionName);
        const JSONValue* stepsValue = sectionValue.find("steps");
        const JSONValue::Object* steps = stepsValue ? stepsValue->objectPairs() : nullptr;
        // "steps" must be an object but may be empty; the same goes for the "entries" array of a
        // step.
        if (steps == nullptr) {
            return fault(ContractError::EmptyField{sectionKey, "steps"});
        }
        ContractSection section;
        section.key = sectionKey;
        section.label = textOr(sectionValue.find("label"), sectionKey);
        section.host = textOr(sectionValue.find("host"), "");

        for (const auto& [stepName, stepValue] : *steps) {
            const std::string stepKey(stepName);
            const std::string place = sectionKey + "." + stepKey;
            const JSONValue* entriesValue = stepValue.find("entries");
            const JSONValue::Array* entries = entriesValue ? entriesValue->arrayValue() : nullptr;
            if (entries == nullptr) {
                return fault(ContractError::EmptyField{place, "entries"});
            }
            ContractStep step;
            step.key = stepKey;
            step.title = textOr(stepValue.find("title"), stepKey);

            for (const JSONValue& element : *entries) {
                if (element.objectPairs() == nullptr) {
                    return fault(ContractError::EmptyField{place, "an entry"});
                }
                std::variant<ContractEntry, ContractError> read =
                    readEntry(element, place, hosts, tableItems);
                if (auto* error = std::get_if<ContractError>(&read)) {
                    return std::move(*error);
                }
                ContractEntry& entry = std::get<ContractEntry>(read);
                // byID spans all sections, so an id must be unique in the whole table, not just in
                // its step.
                if (table.byID.contains(entry.id)) {
                    return fault(ContractError::DuplicateID{entry.id});
                }
                // Copies the entry into the index before the next line moves it into the step. In
                // the other order the index would receive a moved-from entry.
                table.byID.emplace(entry.id, entry);
                step.entries.push_back(std::move(entry));
            }
            section.steps.insert_or_assign(stepKey, std::move(step));
        }
        table.sections.insert_or_assign(sectionKey, std::move(section));
    }
    return table;
}

SiteContractStore::SiteContractStore(std::optional<std::string> repair,
                                     std::optional<std::string> bundled)
    : overrideURL_(std::move(repair)), bundledURL_(std::move(bundled)) {
    // Runs in the body because load() reads both path members, which must be set by then.
    store_.set(load());
}

// The paths are settled here, once. reload() reads the same two paths again and does not repeat
// the search.
SiteContractStore::SiteContractStore() : SiteContractStore(repairFile(), findBundledFile()) {}

SiteContractStore& SiteContractStore::shared() {
    // A function-local static: C++ guarantees one construction even when threads arrive together.
    // The first caller waits for the files to be read and checked.
    static SiteContractStore store;
    return store;
}

std::string SiteContractStore::repairFile() {
    return Paths::join(Paths::appDir(), TABLE_FILE);
}

std::optional<std::string> SiteContractStore::findBundledFile() {
    std::vector<std::string> roots = AssetLocator::roots();
    std::optional<std::string> found = findBundledFile(roots);
    if (found) {
        return found;
    }
    const std::string underWorkingFolder = "Resources/selectors.json";
    if (isRegularFile(underWorkingFolder)) {
        std::error_code ec;
        // An absolute path keeps a later reload() on the same file if the working folder changes.
        // Should the conversion fail, the relative path is used.
        const std::filesystem::path absolute = std::filesystem::absolute(underWorkingFolder, ec);
        return ec ? underWorkingFolder : absolute.string();
    }
    return std::nullopt;
}

std::optional<std::string> SiteContractStore::findBundledFile(
    const std::vector<std::string>& roots) {
    // Names form the outer loop, so a plain "selectors.json" in the last root wins over a
    // "Resources/selectors.json" in the first.
    for (std::string_view name : {TABLE_FILE, std::string_view("Resources/selectors.json")}) {
        for (const std::string& root : roots) {
            const std::string candidate = Paths::join(root, name);
            if (isRegularFile(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

ContractTable SiteContractStore::load() const {
    std::error_code missing;
    // Asks only whether something exists there, so a path that exists but cannot be read goes on
    // to fail below and leaves a log line. An error from exists() itself counts as absent.
    if (overrideURL_ && std::filesystem::exists(*overrideURL_, missing)) {
        const std::string& path = *overrideURL_;
        std::optional<std::string> bytes = readFileBytes(path);
        ContractParseResult parsed =
            bytes ? parse(*bytes, ContractSource::appFolder)
                  : ContractParseResult(
                        fault(ContractError::Unreadable{"the file could not be opened"}));
        if (auto* table = std::get_if<ContractTable>(&parsed)) {
            logDiagnostic(
                "site_table | source=app_folder | result=ok | revision=" + table->revision +
                " | entries=" + decimal(static_cast<int64_t>(table->count())) + " | path=" + path);
            return std::move(*table);
        }
        // A refused override does not end the load: its reason is logged and control goes on to
        // the bundled file. The two tables are never mixed.
        logDiagnostic(
            "site_table | source=app_folder | result=ignored | fallback=bundled | error=" +
            std::get<ContractError>(parsed).description() + " | path=" + path);
    }
    if (!bundledURL_) {
        logDiagnostic("site_table | source=none | fallback=inline_script_values");
        return ContractTable::empty();
    }
    std::optional<std::string> bytes = readFileBytes(*bundledURL_);
    ContractParseResult parsed =
        bytes
            ? parse(*bytes, ContractSource::bundled)
            : ContractParseResult(fault(ContractError::Unreadable{"the file could not be opened"}));
    if (auto* table = std::get_if<ContractTable>(&parsed)) {
        // The normal case, and the one outcome that writes no log line.
        return std::move(*table);
    }
    logDiagnostic(
        "site_table | source=bundled | result=failed | fallback=inline_script_values | error=" +
        std::get<ContractError>(parsed).description());
    // With an empty table fill() finds no entries, and placeholders the caller gave no value for
    // stay in the script.
    return ContractTable::empty();
}

void SiteContractStore::reload() {
    // load() finishes before set() is called, so readers keep the old table during the file work.
    // The old table goes even when both files fail; the empty one then replaces it.
    store_.set(load());
}

std::optional<ContractEntry> SiteContractStore::entry(std::string_view id) const {
    return store_.read([id](const ContractTable& table) -> std::optional<ContractEntry> {
        // The id must match exactly. The entry is copied out inside read(), so the caller's result
        // does not depend on the table after a reload.
        if (auto found = table.byID.find(id); found != table.byID.end()) {
            return found->second;
        }
        return std::nullopt;
    });
}

SiteContracts::FilledScript SiteContractStore::fill(
    std::string_view script, const SiteContracts::Values& values,
    const std::optional<std::string>& contractPrefix) const {
    if (!contractPrefix) {
        return SiteContracts::fill(script, values);
    }
    // The table's literals join the caller's values before the one filling pass, so a value
    // put in is never read for placeholders again.
    SiteContracts::Values merged = values;
    const std::vector<std::string> names = SiteContracts::slots(script);
    // One read() covers all names, so a reload at the same time cannot mix literals from two
    // tables in one script.
    store_.read([&](const ContractTable& table) {
        for (const std::string& name : names) {
            // The caller's value wins over a table entry of the same name.
            if (merged.contains(name)) {
                continue;
            }
            // With the prefix "rec.login", a placeholder BUTTON looks up "rec.login.button". Only
            // the placeholder's name is lowered, so the prefix must match the file's case, and an
            // entry whose last part has capitals is not found.
            auto found = table.byID.find(*contractPrefix + "." + lowered(name));
            if (found != table.byID.end()) {
                merged.emplace(name, contractLiteral(found->second));
            }
        }
        // The result is not used; the work is done through `merged`.
        return 0;
    });
    return SiteContracts::fill(script, merged);
}

}  // namespace tarnbell
