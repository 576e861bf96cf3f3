#pragma once

// How a page script's answer crosses from the engine: QtWebEngine hands back only a completion
// value, so every script is wrapped in a try/catch that answers {ok, value} or {ok: false,
// error, line, column}; the wrapper never throws, and an exception comes back as a value.

#include <QVariant>

#include <optional>
#include <string>

#include "core/base/json_value.h"

namespace tarnbell {

// The world the page scripts run in: apart from the page's own scripts, sharing only the DOM.
inline constexpr unsigned PAGE_SCRIPT_WORLD = 1;

struct ScriptError {
    std::string message;
    int line = 0;  // 0 when unknown
    int column = 0;
};

struct ScriptAnswer {
    bool threw = false;
    QVariant value;  // the completion value; null for undefined and null
    ScriptError error;
};

// The program wrapped so that it answers a plain value and never throws. The program is handed
// over as a string literal and evaluated globally, so any script (statements or one expression)
// answers its completion value and a syntax error is caught like any other exception.
std::string wrapForEvaluation(const std::string& script);

// Reads what a wrapped program answered.
ScriptAnswer unwrapEvaluation(const QVariant& answer);

// The readable text of a script error: the message, then " (line L)" or " (line L:C)" when the
// position is known; "script error" for an exception without a message.
std::string describe(const ScriptError& error);

// A page answer as the core reads one: texts, numbers, flags, lists and objects; null and
// undefined are no value.
std::optional<JSONValue> jsonFromVariant(const QVariant& value);

}  // namespace tarnbell
