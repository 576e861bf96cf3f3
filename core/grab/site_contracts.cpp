/*
 * Finds placeholders such as __NAME__ in page-script templates, swaps in code supplied by the
 * caller, and writes text, booleans and integers as JavaScript literals. Listing and filling walk
 * the template through the same scanner, resuming at the end of the last match, so they agree on
 * what counts as a placeholder. The text-only variant runs the full fill, then reports leftover
 * names to a process-wide log sink.
 */
#include "core/grab/site_contracts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "core/base/utf8.h"

namespace tarnbell {

namespace {

bool isSlotCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Slot {
    std::size_t start = 0;  // of the leading "__"
    std::size_t end = 0;    // just past the trailing "__"
    // A view into the script given to nextSlot, so it must be copied to outlive that script.
    std::string_view name;
};

// The leftmost placeholder at or after `from`, matching as "__([A-Z0-9_]+)__" does: the name
// runs as far as it can while still being followed by "__".
std::optional<Slot> nextSlot(std::string_view script, std::size_t from) {
    // A failed opening moves on by one character, not two, so an overlapping pair of underscores
    // is still tried as a start.
    for (std::size_t at = script.find("__", from); at != std::string_view::npos;
         at = script.find("__", at + 1)) {
        const std::size_t nameStart = at + 2;
        std::size_t runEnd = nameStart;
        while (runEnd < script.size() && isSlotCharacter(script[runEnd])) {
            ++runEnd;
        }
        // The closing "__" must lie inside the run, leaving at least one name character.
        for (std::size_t close = runEnd; close >= nameStart + 3; --close) {
            // Trying the far end of the run first makes the match greedy: in "__A__B__" the run
            // ends at 8, close = 8 fits at once, and the name is "A__B", not "A".
            if (script[close - 1] == '_' && script[close - 2] == '_') {
                return Slot{at, close, script.substr(nameStart, close - 2 - nameStart)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::string SiteContracts::JSLiteral::string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Ill-formed bytes are replaced one by one, not by maximal subpart.
        const Utf8Scalar scalar = decodeUtf8(text, at);
        const char32_t point = scalar.value;
        // A bad byte advances by exactly one, so malformed input cannot stall the loop and the
        // byte after it gets a decode of its own.
        at += scalar.valid ? scalar.length : 1;
        switch (point) {
            case U'\b':
                out += "\\b";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\f':
                out += "\\f";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'<':
            case U'>':
                appendUtf16Escapes(out, point);
                continue;
            default:
                break;
        }
        if (point >= 32 && point <= 127) {
            out += static_cast<char>(point);
        } else {
            // This branch also takes U+2028 and U+2029, which older JavaScript engines treat as
            // line ends that break a string literal.
            appendUtf16Escapes(out, point);
        }
    }
    out += '"';
    return out;
}

std::string SiteContracts::JSLiteral::boolean(bool value) {
    return value ? "true" : "false";
}

std::string SiteContracts::JSLiteral::integer(int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. to_chars writes no terminating NUL, hence the length is taken from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::vector<std::string> SiteContracts::slots(std::string_view script) {
    std::vector<std::string> names;
    std::size_t from = 0;
    while (std::optional<Slot> slot = nextSlot(script, from)) {
        if (std::find(names.begin(), names.end(), slot->name) == names.end()) {
            names.emplace_back(slot->name);
        }
        from = slot->end;
    }
    return names;
}

SiteContracts::FilledScript SiteContracts::fill(std::string_view script, const Values& values) {
    FilledScript filled;
    filled.text.reserve(script.size());
    // An offset into the template, not into the output, which is why inserted text is never
    // rescanned. With A set to 1, "f(__A__, __B__)" becomes "f(1, __B__)" and B is listed as
    // unresolved.
    std::size_t copied = 0;
    while (std::optional<Slot> slot = nextSlot(script, copied)) {
        filled.text.append(script.substr(copied, slot->start - copied));
        if (auto value = values.find(slot->name); value != values.end()) {
            filled.text += value->second;
        } else {
            filled.text.append(script.substr(slot->start, slot->end - slot->start));
            if (std::find(filled.unresolved.begin(), filled.unresolved.end(), slot->name) ==
                filled.unresolved.end()) {
                filled.unresolved.emplace_back(slot->name);
            }
        }
        copied = slot->end;
    }
    filled.text.append(script.substr(copied));
    return filled;
}

std::string SiteContracts::fillText(std::string_view script, const Values& values) {
    FilledScript filled = fill(script, values);
    if (!filled.unresolved.empty()) {
        std::string names;
        for (const std::string& name : filled.unresolved) {
            if (!names.empty()) {
                names += ", ";
            }
            names += "__" + name + "__";
        }
        // A local copy, so the test and the call use the same function even if another thread
        // replaces the shared sink in between. Calling an empty std::function would throw.
        const std::function<void(const LogLine&)> sink = logSink().get();
        if (sink) {
            sink(LogLine("Script left with nothing to put in " + names +
                             ". It will refuse to run rather than run on a blank.",
                         LogKind::diagnostic));
        }
    }
    // A member of a local is not moved implicitly; without std::move the whole script would be
    // copied.
    return std::move(filled.text);
}

Locked<std::function<void(const LogLine&)>>& SiteContracts::logSink() {
    static Locked<std::function<void(const LogLine&)>> sink(
        std::function<void(const LogLine&)>([](const LogLine& line) {
            // The line is put together first and written in one call, so lines from several
            // threads do not get mixed within a line.
            const std::string text = "[contracts] " + line.text + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
        }));
    return sink;
}

}  // namespace tarnbell
