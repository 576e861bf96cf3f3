#include "core/grab/site_contracts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace tarnbell {

namespace {

// The next code point of UTF-8 text at `at`, moving `at` past it; an invalid or truncated
// sequence yields U+FFFD and moves one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++at;
        return 0xFFFD;
    }
    if (at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += length;
    return value;
}

void appendUnitEscape(std::string& out, char16_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(unit >> 12) & 0xF];
    out += hex[(unit >> 8) & 0xF];
    out += hex[(unit >> 4) & 0xF];
    out += hex[unit & 0xF];
}

bool isSlotCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Slot {
    std::size_t start = 0;  // of the leading "__"
    std::size_t end = 0;    // just past the trailing "__"
    std::string_view name;
};

// The leftmost placeholder at or after `from`, matching as "__([A-Z0-9_]+)__" does: the name
// runs as far as it can while still being followed by "__".
std::optional<Slot> nextSlot(std::string_view script, std::size_t from) {
    for (std::size_t at = script.find("__", from); at != std::string_view::npos;
         at = script.find("__", at + 1)) {
        const std::size_t nameStart = at + 2;
        std::size_t runEnd = nameStart;
        while (runEnd < script.size() && isSlotCharacter(script[runEnd])) {
            ++runEnd;
        }
        // The closing "__" must lie inside the run, leaving at least one name character.
        for (std::size_t close = runEnd; close >= nameStart + 3; --close) {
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
        const char32_t point = nextCodePoint(text, at);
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
                appendUnitEscape(out, static_cast<char16_t>(point));
                continue;
            default:
                break;
        }
        if (point >= 32 && point <= 127) {
            out += static_cast<char>(point);
        } else if (point >= 0x10000) {
            const char32_t offset = point - 0x10000;
            appendUnitEscape(out, static_cast<char16_t>(0xD800 + (offset >> 10)));
            appendUnitEscape(out, static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            appendUnitEscape(out, static_cast<char16_t>(point));
        }
    }
    out += '"';
    return out;
}

std::string SiteContracts::JSLiteral::boolean(bool value) {
    return value ? "true" : "false";
}

std::string SiteContracts::JSLiteral::integer(int64_t value) {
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
        const std::function<void(const LogLine&)> sink = logSink().get();
        if (sink) {
            sink(LogLine("Script left with nothing to put in " + names +
                             ". It will refuse to run rather than run on a blank.",
                         LogKind::diagnostic));
        }
    }
    return std::move(filled.text);
}

Locked<std::function<void(const LogLine&)>>& SiteContracts::logSink() {
    static Locked<std::function<void(const LogLine&)>> sink(
        std::function<void(const LogLine&)>([](const LogLine& line) {
            const std::string text = "[contracts] " + line.text + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
        }));
    return sink;
}

}  // namespace tarnbell
