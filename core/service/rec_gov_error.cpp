/*
 * Turns a failed request into one line of text. A transport failure already carries its own words
 * and passes through untouched. For an HTTP failure the status is looked up in a constant table,
 * codes absent from it fall back to the phrase of their hundred, and the phrase is re-cased word
 * by word before it joins the number. No state is kept, and the phrases are string literals, so
 * the views handed out stay valid for the whole run.
 */
#include "core/service/rec_gov_error.h"

#include <string_view>
#include <utility>

namespace tarnbell {

namespace {

// The registered reason phrase of each status code that has one.
constexpr std::pair<int, std::string_view> REASON_PHRASES[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};

// The phrase of a status code's class, for codes without one of their own.
std::string_view statusClassPhrase(int status) {
    // Only codes absent from the table get here: 418 becomes "Client Error" and 306 "Redirection",
    // while 0 or 600 fall outside all five ranges.
    if (status >= 100 && status < 200)
        return "Informational";
    if (status >= 200 && status < 300)
        return "Success";
    if (status >= 300 && status < 400)
        return "Redirection";
    if (status >= 400 && status < 500)
        return "Client Error";
    if (status >= 500 && status < 600)
        return "Server Error";
    return "Unknown Status";
}

}  // namespace

std::string_view httpReasonPhrase(int status) {
    // A linear search, so the table's order carries no meaning.
    for (const auto& [code, phrase] : REASON_PHRASES) {
        if (code == status)
            return phrase;
    }
    return statusClassPhrase(status);
}

namespace {

// Every word (a run between spaces, tabs or line breaks) with its first letter in upper case
// and the rest in lower case.
std::string capitalizedWords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Starts true so that the first word is capitalised without a space before it.
    bool atWordStart = true;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            atWordStart = true;
            out.push_back(c);
            continue;
        }
        // Only blanks start a word, so a hyphen does not: "Non-Authoritative" becomes
        // "Non-authoritative". Acronyms lose their capitals too, "URI Too Long" giving "Uri Too
        // Long".
        if (atWordStart && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!atWordStart && c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        atWordStart = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string RecGovError::description() const {
    // The status of a transport failure is 0 and must not reach the phrase lookup.
    if (kind == Kind::transport) {
        return text;
    }
    return "HTTP Error " + std::to_string(status) + ": " +
           capitalizedWords(httpReasonPhrase(status));
}

}  // namespace tarnbell
