/*
 * Maps log kinds to fixed names and back; the reverse lookup compares against rawValue, so each
 * name is written once.
 */
#include "core/model/log_line.h"

namespace tarnbell {

namespace {
// logKindFromRaw searches only this list, so a new kind must be added here to be readable.
constexpr LogKind ALL_KINDS[] = {LogKind::yours,   LogKind::nearby, LogKind::activity,
                                 LogKind::warning, LogKind::ready,  LogKind::diagnostic};
}

std::string_view rawValue(LogKind kind) {
    switch (kind) {
        case LogKind::yours:
            return "yours";
        case LogKind::nearby:
            return "nearby";
        case LogKind::activity:
            return "activity";
        case LogKind::warning:
            return "warning";
        case LogKind::ready:
            return "ready";
        case LogKind::diagnostic:
            return "diagnostic";
    }
    // Reached only by a value outside the cases above.
    return "activity";
}

std::optional<LogKind> logKindFromRaw(std::string_view raw) {
    for (LogKind kind : ALL_KINDS) {
        if (raw == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace tarnbell
