#pragma once

// A plain-text timeline of how a booking page loaded, from the timed events that a page-side
// load recorder captured, for diagnostics.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_value.h"

namespace tarnbell {

class LoadTimeline {
  public:
    // Where a time was read, which says how far it can be trusted.
    enum class Clockedness {
        pageClamped,  // performance.now() in the page, which the browser clamps to 1 ms
        appPrecise,   // stamped in native code
    };

    struct Event {
        double atMillis = 0;
        std::string kind;
        std::string label;
        std::string detail;
        Clockedness clock = Clockedness::appPrecise;

        friend bool operator==(const Event&, const Event&) = default;
    };

    // The mark of a page-clamped time.
    static constexpr std::string_view QUANTISED_MARK = "~";

    LoadTimeline() = default;
    explicit LoadTimeline(std::vector<Event> events) : events_(std::move(events)) {}

    // The recorder's answer: the arrays under "events" and then "retro", each element an
    // object with "at" (milliseconds: a number, or a text that is wholly a decimal number),
    // "kind", "label" and "detail". Elements without a usable finite time are skipped, and an
    // element whose kind, label and time were already taken from either array is taken once.
    // Every event read is page-clamped.
    static LoadTimeline fromPageAnswer(const JSONValue& pageAnswer);

    const std::vector<Event>& events() const { return events_; }
    void add(Event event) { events_.push_back(std::move(event)); }

    // The report: a note on the two clocks and one row per event in time order (equal times
    // keep their order), each time relative to the first; or a note that nothing was captured.
    std::string rendered() const;

  private:
    std::vector<Event> events_;
};

}  // namespace tarnbell
