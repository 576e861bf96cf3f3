#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnbell {

// What an activity-feed line is about; written as its raw text in JSON and messages.
enum class LogKind { yours, nearby, activity, warning, ready, diagnostic };

// "yours", "nearby", "activity", "warning", "ready", "diagnostic".
std::string_view rawValue(LogKind kind);
std::optional<LogKind> logKindFromRaw(std::string_view raw);

// One line for the activity feed.
struct LogLine {
    std::string text;
    LogKind kind = LogKind::activity;
    std::optional<std::string> campground;  // the campground the line is about

    LogLine(std::string text, LogKind kind, std::optional<std::string> campground = std::nullopt)
        : text(std::move(text)), kind(kind), campground(std::move(campground)) {}

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

}  // namespace tarnbell
