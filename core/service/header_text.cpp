#include "core/service/header_text.h"

#include "core/base/utf8.h"

namespace tarnbell {

namespace {

bool isExtending(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
           (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
           (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
           (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0x302A && c <= 0x302F) || (c >= 0x3099 && c <= 0x309A) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool isRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

}  // namespace

bool isWhiteSpaceScalar(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isControlOrFormatScalar(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
        return true;  // Cc
    }
    return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD ||
           c == 0x070F || (c >= 0x0890 && c <= 0x0891) || c == 0x08E2 || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD ||
           (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

bool isLineBreakScalar(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
    const std::string text = utf8Lossy(utf8);
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Walk forward over leading white space.
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar scalar = decodeUtf8(text, i);
        if (!isWhiteSpaceScalar(scalar.value)) {
            begin = i;
            break;
        }
        i += scalar.length;
        begin = i;
    }
    // Walk the scalars to find where trailing white space starts.
    std::size_t lastEnd = begin;
    for (std::size_t i = begin; i < text.size();) {
        const Utf8Scalar scalar = decodeUtf8(text, i);
        i += scalar.length;
        if (!isWhiteSpaceScalar(scalar.value)) {
            lastEnd = i;
        }
    }
    end = lastEnd;
    return text.substr(begin, end - begin);
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string prefixCharacters(std::string_view utf8, std::size_t count) {
    const std::string text = utf8Lossy(utf8);
    std::size_t characters = 0;
    std::size_t i = 0;
    char32_t previous = 0;
    bool previousWasRegionalStart = false;
    while (i < text.size()) {
        const Utf8Scalar scalar = decodeUtf8(text, i);
        const char32_t c = scalar.value;
        bool startsCharacter = true;
        if (i > 0) {
            if (isExtending(c)) {
                startsCharacter = false;
            } else if (isRegionalIndicator(c) && isRegionalIndicator(previous) &&
                       previousWasRegionalStart) {
                startsCharacter = false;  // second flag letter joins the first
            }
        }
        if (startsCharacter) {
            if (characters == count) {
                break;
            }
            ++characters;
            previousWasRegionalStart = isRegionalIndicator(c);
        } else if (isRegionalIndicator(c)) {
            previousWasRegionalStart = false;
        }
        previous = c;
        i += scalar.length;
    }
    return text.substr(0, i);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch + 32);
        }
    }
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 32);
        }
    }
    return out;
}

}  // namespace tarnbell
