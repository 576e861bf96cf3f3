#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// A failed request to the reservation service: an HTTP status the caller could not use, or a
// transport failure with its text ("timed out", "no response", the HTTP client's own words).
struct RecGovError {
    enum class Kind { http, transport };

    Kind kind = Kind::transport;
    int status = 0;    // http only
    std::string text;  // transport only

    static RecGovError http(int status) { return RecGovError{Kind::http, status, {}}; }
    static RecGovError transport(std::string text) {
        return RecGovError{Kind::transport, 0, std::move(text)};
    }

    // http: "HTTP Error 404: Not Found" (the reason phrase with every word capitalised);
    // transport: the text itself.
    std::string description() const;

    bool operator==(const RecGovError&) const = default;
};

// The reason phrase of a status code as the HTTP client words it ("Not Found"); a code without
// its own phrase gets its class's ("Client Error").
std::string_view httpReasonPhrase(int status);

}  // namespace tarnbell
