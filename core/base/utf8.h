#pragma once

// UTF-8 decoding and encoding shared by everything that reads text from outside (service
// answers, JSON, files, user input) and writes it back out. There is one strict reading of
// well-formed UTF-8 here, so that every caller agrees on which bytes are ill-formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnbell {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One scalar read from UTF-8 text.
struct Utf8Scalar {
    // The scalar, or U+FFFD when the bytes are ill-formed.
    char32_t value = REPLACEMENT_CHARACTER;
    // Bytes taken: the whole sequence, or for ill-formed bytes their maximal subpart (at least
    // one byte), which is what one U+FFFD stands for when ill-formed text is repaired.
    std::size_t length = 1;
    bool valid = false;
};

// The scalar whose first byte is at `at` (which must be inside the text), read by the table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Scalar decodeUtf8(std::string_view text, std::size_t at);

// Whether every byte of the text belongs to a well-formed sequence.
bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of a scalar.
void appendUtf8(std::string& out, char32_t scalar);

// Appends the text with every maximal ill-formed subpart replaced by one U+FFFD, so a
// character cut short at the end becomes one replacement character.
void appendUtf8Lossy(std::string& out, std::string_view bytes);
std::string utf8Lossy(std::string_view bytes);

// Appends the scalar as "\uXXXX" escapes (lower-case hex) of its UTF-16 units, the two
// surrogate halves one by one above U+FFFF, as JSON and JavaScript string literals write it.
void appendUtf16Escapes(std::string& out, char32_t scalar);

}  // namespace tarnbell
