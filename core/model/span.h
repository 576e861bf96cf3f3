#pragma once

#include <variant>

#include "core/base/day.h"
#include "core/base/json_value.h"
#include "core/model/site_filter.h"

namespace tarnbell {

// One searched stay range: nights from `start` up to the check-out day `end`.
struct Span {
    Day start;
    Day end;  // the morning after the last night
    int minNights = 1;
    SiteFilter filter = SiteFilter::any();

    int nights() const { return start.days(end); }

    friend bool operator==(const Span&, const Span&) = default;
};

// {"start": day, "end": day, "min": n}. The filter is not written; a span read back has
// SiteFilter::any(). All three keys are required.
JSONValue toJSON(const Span& span);
std::variant<Span, JSONDataError> spanFromJSON(const JSONValue& value);

}  // namespace tarnbell
