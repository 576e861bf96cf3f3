#pragma once

#include <optional>
#include <string_view>

namespace tarnbell {

// The tone of the status line.
enum class StatusTone { ok, busy, err, idle };

// "ok", "busy", "err", "idle".
std::string_view rawValue(StatusTone tone);
// Exactly those four texts; any other gives none.
std::optional<StatusTone> statusToneFromRaw(std::string_view raw);

}  // namespace tarnbell
