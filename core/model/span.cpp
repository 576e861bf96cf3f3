/*
 * Converts a span to and from its JSON object, leaving the filter out in both directions.
 */
#include "core/model/span.h"

#include "core/base/json_fields.h"

namespace tarnbell {

JSONValue toJSON(const Span& span) {
    JSONValue::Object object;
    object.set("start", toJSON(span.start));
    object.set("end", toJSON(span.end));
    object.set("min", JSONValue(span.minNights));
    return object;
}

std::variant<Span, JSONDataError> spanFromJSON(const JSONValue& value) {
    JSONFields fields(value);
    Span span;
    span.start = fields.day("start");
    span.end = fields.day("end");
    span.minNights = fields.smallInteger("min");
    // Checked once, after all three reads, so a partly filled span is never returned.
    if (fields.error()) {
        return *fields.error();
    }
    return span;
}

}  // namespace tarnbell
