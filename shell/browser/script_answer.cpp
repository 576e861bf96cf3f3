/*
 * Carries a page script's result from the engine to the core's own types. A script is first
 * wrapped as program text; what the engine answers for it is split into a completion value or an
 * error. From there a value goes on to the JSON conversion and an error to its readable text. The
 * functions share no state, but the keys "ok", "value", "error", "line" and "column" written by
 * the wrapper must match those read back.
 */
#include "shell/browser/script_answer.h"

#include <QVariantList>
#include <QVariantMap>

#include "core/grab/site_contracts.h"

namespace tarnbell {

std::string wrapForEvaluation(const std::string& script) {
    // The position comes from the first "<anonymous>:line:column" frame of the stack, which is
    // where V8 places code run through eval.
    return "(function(){try{var v=(0,eval)(" + SiteContracts::JSLiteral::string(script) +
           ");return {ok:true,value:(v===undefined?null:v)};}catch(e){"
           "var m=String((e&&e.message)||e||'');var l=0,c=0;"
           "var s=(e&&typeof e.stack==='string')?e.stack.match(/<anonymous>:(\\d+):(\\d+)/):null;"
           "if(s){l=+s[1];c=+s[2];}"
           "return {ok:false,error:m,line:l,column:c};}})()";
}

ScriptAnswer unwrapEvaluation(const QVariant& answer) {
    ScriptAnswer out;
    const QVariantMap map = answer.toMap();
    // A null or non-map answer converts to an empty map, so it also lands here.
    if (!map.contains(QStringLiteral("ok"))) {
        // Not our wrapper's answer (the engine could not run it at all).
        out.threw = true;
        out.error.message = "script could not be evaluated";
        return out;
    }
    if (!map.value(QStringLiteral("ok")).toBool()) {
        out.threw = true;
        out.error.message = map.value(QStringLiteral("error")).toString().toStdString();
        out.error.line = map.value(QStringLiteral("line")).toInt();
        out.error.column = map.value(QStringLiteral("column")).toInt();
        return out;
    }
    out.value = map.value(QStringLiteral("value"));
    return out;
}

std::string describe(const ScriptError& error) {
    std::string text = error.message.empty() ? "script error" : error.message;
    if (error.line > 0) {
        text += " (line " + std::to_string(error.line);
        if (error.column > 0) {
            text += ":" + std::to_string(error.column);
        }
        text += ")";
    }
    return text;
}

std::optional<JSONValue> jsonFromVariant(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return std::nullopt;
        case QMetaType::Bool:
            return JSONValue(value.toBool());
        case QMetaType::QString:
            return JSONValue(value.toString().toStdString());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return JSONValue(static_cast<int64_t>(value.toLongLong()));
        case QMetaType::Double:
            return JSONValue(value.toDouble());
        case QMetaType::QVariantList: {
            JSONValue::Array out;
            for (const QVariant& item : value.toList()) {
                // A null item becomes an empty JSONValue instead of being dropped, so [1, null, 2]
                // keeps three items and their positions.
                out.push_back(jsonFromVariant(item).value_or(JSONValue()));
            }
            return JSONValue(std::move(out));
        }
        case QMetaType::QVariantMap: {
            JSONValue::Object out;
            // QVariantMap iterates in key order, so members are set sorted by key, whatever order
            // the page used.
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                out.set(it.key().toStdString(), jsonFromVariant(it.value()).value_or(JSONValue()));
            }
            return JSONValue(std::move(out));
        }
        default:
            // Types without a case of their own, such as a date, pass as text when Qt can convert
            // them.
            if (value.isNull()) {
                return std::nullopt;
            }
            return value.canConvert<QString>()
                       ? std::optional<JSONValue>(JSONValue(value.toString().toStdString()))
                       : std::nullopt;
    }
}

}  // namespace tarnbell
