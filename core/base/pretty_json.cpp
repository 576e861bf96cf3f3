/*
 * Builds JSON text by appending to a single output string. renderInto walks the value tree
 * recursively, sending strings and object keys through quoteInto and doubles through
 * jsonNumberText. The public wrappers start a fresh string and hand it down, so nested values are
 * written in place rather than joined from temporary pieces.
 */
#include "core/base/pretty_json.h"

#include <charconv>

#include "core/base/utf8.h"

namespace tarnbell {

namespace {

// The depth must not be negative: the cast would turn it into a huge count. Depth 3 gives six
// spaces.
void indent(std::string& out, int depth) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

void PrettyJSON::quoteInto(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test below
        // without this cast.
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
                        // Reached by the control characters without a short escape, and by 0x7F.
                        appendUtf16Escapes(out, b);
                    }
            }
            continue;
        }
        // The index still points at the lead byte here and then moves by the decoded length. The
        // bytes C3 A9 give the scalar 0xE9 and advance it by two; a scalar above 0xFFFF is written
        // as two escapes, a surrogate pair.
        const Utf8Scalar scalar = decodeUtf8(text, i);
        appendUtf16Escapes(out, scalar.value);
        i += scalar.length;
    }
    out += '"';
}

void PrettyJSON::renderInto(std::string& out, const JSONValue& value, int depth) {
    switch (value.kind()) {
        case JSONValue::Kind::Bool:
            out += *value.boolValue() ? "true" : "false";
            return;
        case JSONValue::Kind::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, *value.intValue());
            // to_chars writes no terminating null, so the end comes from r.ptr.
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
            // Counts down because the loop has no index: with two members, the first leaves 1 and
            // gets a comma, the second leaves 0 and gets none.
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

// The first line is never indented, whatever the depth, so the result can follow a key; depth
// shifts only the lines after it.
std::string PrettyJSON::render(const JSONValue& value, int depth) {
    std::string out;
    renderInto(out, value, depth);
    return out;
}

std::string PrettyJSON::object(const std::vector<std::pair<std::string, JSONValue>>& pairs) {
    if (pairs.empty())
        return "{}";
    std::string out = "{\n";
    for (size_t i = 0; i < pairs.size(); ++i) {
        out += "  ";
        quoteInto(out, pairs[i].first);
        out += ": ";
        // Depth 1 matches the two spaces written before the key, so a nested closing bracket lines
        // up under its key.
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
