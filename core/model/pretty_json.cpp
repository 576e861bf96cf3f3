#include "core/model/pretty_json.h"

#include <charconv>

namespace tarnbell {

namespace {

void indent(std::string& out, int depth) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Writes the low 16 bits as four hex digits; higher bits are masked away, so a larger scalar must
// be split before it gets here.
void escapeUnit(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

// Decodes one scalar at `i`, moving past it; an invalid sequence gives U+FFFD for its
// maximal invalid part.
char32_t nextScalar(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t need = 0;
    char32_t c = 0;
    // The allowed range of the first continuation byte. The cases below narrow it to refuse
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence. Stepping past
        // the byte keeps the caller's loop moving.
        ++i;
        return 0xFFFD;
    }
    ++i;
    for (size_t k = 0; k < need; ++k) {
        if (i >= s.size())
            return 0xFFFD;
        const auto b = static_cast<unsigned char>(s[i]);
        // The byte that does not fit is left unread and starts the next scalar: C3 41 gives U+FFFD
        // and then "A".
        if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF))
            return 0xFFFD;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29,
        // which is U+00E9.
        c = (c << 6) | (b & 0x3F);
        ++i;
    }
    return c;
}

}  // namespace

void PrettyJSON::quoteInto(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            switch (b) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case 0x08:
                    out += "\\b";
                    break;
                case 0x0C:
                    out += "\\f";
                    break;
                case 0x0A:
                    out += "\\n";
                    break;
                case 0x0D:
                    out += "\\r";
                    break;
                case 0x09:
                    out += "\\t";
                    break;
                default:
                    if (b >= 0x20 && b <= 0x7E) {
                        out += static_cast<char>(b);
                    } else {
                        escapeUnit(out, b);
                    }
            }
            continue;
        }
        const char32_t c = nextScalar(text, i);
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            escapeUnit(out, 0xD800 + (v >> 10));
            escapeUnit(out, 0xDC00 + (v & 0x3FF));
        } else {
            escapeUnit(out, c);
        }
    }
    out += '"';
}

// depth is the level of the line the value starts on. The caller has already placed the cursor, so
// the opening bracket gets no indent, and no newline follows the value.
void PrettyJSON::renderInto(std::string& out, const JSONValue& value, int depth) {
    switch (value.kind()) {
        case JSONValue::Kind::Bool:
            out += *value.boolValue() ? "true" : "false";
            return;
        case JSONValue::Kind::Int: {
            // A signed 64-bit integer needs at most 20 characters with its sign. to_chars adds no
            // terminator, so r.ptr marks the end.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, *value.intValue());
            out.append(buf, r.ptr);
            return;
        }
        case JSONValue::Kind::Double:
            out += jsonNumberText(*value.doubleValue());
            return;
        case JSONValue::Kind::String:
            quoteInto(out, *value.stringValue());
            return;
        case JSONValue::Kind::Null:
            out += "null";
            return;
        case JSONValue::Kind::Array: {
            const auto& elements = *value.arrayValue();
            if (elements.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (size_t i = 0; i < elements.size(); ++i) {
                indent(out, depth + 1);
                renderInto(out, elements[i], depth + 1);
                out += i + 1 < elements.size() ? ",\n" : "\n";
            }
            indent(out, depth);
            out += ']';
            return;
        }
        case JSONValue::Kind::Object: {
            const auto& members = *value.objectPairs();
            if (members.isEmpty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            // The loop has no index, so members are counted down: with two, the first leaves 1 and
            // gets a comma, the last leaves 0 and gets none.
            size_t left = members.count();
            for (const auto& [key, member] : members) {
                indent(out, depth + 1);
                quoteInto(out, key);
                out += ": ";
                renderInto(out, member, depth + 1);
                out += --left > 0 ? ",\n" : "\n";
            }
            indent(out, depth);
            out += '}';
            return;
        }
    }
}

std::string PrettyJSON::render(const JSONValue& value, int depth) {
    std::string out;
    renderInto(out, value, depth);
    return out;
}

std::string PrettyJSON::object(const std::vector<std::pair<std::string, JSONValue>>& pairs) {
    if (pairs.empty())
        return "{}";
    std::string out = "{\n";
    // Pairs are written in the order given, and duplicate keys are all kept.
    for (size_t i = 0; i < pairs.size(); ++i) {
        out += "  ";
        quoteInto(out, pairs[i].first);
        out += ": ";
        // Depth 1 matches the two spaces written before the key, so a nested value closes its
        // bracket in line with that key.
        renderInto(out, pairs[i].second, 1);
        out += i + 1 < pairs.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

std::string PrettyJSON::quote(std::string_view text) {
    std::string out;
    quoteInto(out, text);
    return out;
}

}  // namespace tarnbell
