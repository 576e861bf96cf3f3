#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/locks.h"
#include "core/model/log_line.h"

namespace tarnbell {

// What the page scripts look for on the reservation site, and how values reach those scripts.
// Every value that goes into a page script is written with JSLiteral, and a template is filled
// in one left-to-right pass, so a value can never become code or be taken for a placeholder.
class SiteContracts {
  public:
    // JavaScript literals for page scripts.
    struct JSLiteral {
        // A double-quoted string literal of the UTF-8 text, written unit by unit in UTF-16:
        // \b \t \n \f \r for those controls, \" and \\, printable ASCII as itself (including
        // 127), and \uXXXX (lower-case hex) for everything else, surrogate halves one by one.
        // "<" and ">" are written \u003c and \u003e as well, so a value can never close or open
        // a markup element, should a script ever travel inside a page. Bytes that are not
        // UTF-8 become U+FFFD.
        static std::string string(std::string_view text);
        // "true" or "false".
        static std::string boolean(bool value);
        // The decimal text.
        static std::string integer(int64_t value);
    };

    // A filled script and the placeholders that found no value.
    struct FilledScript {
        std::string text;
        std::vector<std::string> unresolved;

        friend bool operator==(const FilledScript&, const FilledScript&) = default;
    };

    // Placeholder name (without its underscores) to the code that replaces it; the caller
    // writes values as literals (JSLiteral) before they go in.
    using Values = std::map<std::string, std::string, std::less<>>;

    // The distinct placeholder names of a script in order of first appearance. A placeholder
    // is a match of "__([A-Z0-9_]+)__"; its name is the captured part.
    static std::vector<std::string> slots(std::string_view script);

    // Replaces each placeholder that `values` names, in one pass from left to right: the text
    // put in is never searched again. Placeholders without a value stay as they are and are
    // listed once each in `unresolved`.
    static FilledScript fill(std::string_view script, const Values& values);

    // fill() for callers that want the text alone: unresolved placeholders are reported through
    // logSink and stay in the text.
    static std::string fillText(std::string_view script, const Values& values);

    // Receives the diagnostic lines of the table and of filling. By default writes
    // "[contracts] ", the text and a line feed to standard error.
    static Locked<std::function<void(const LogLine&)>>& logSink();
};

}  // namespace tarnbell
