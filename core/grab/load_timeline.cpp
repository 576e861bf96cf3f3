/*
 * Reads the page recorder's JSON answer into events and prints events as a fixed-width text
 * report. Reading turns each element's loosely typed fields into a finite time and plain texts,
 * and drops an element that has no usable time or repeats an earlier one. Events stay in arrival
 * order; only the report sorts them, on a copy, so the order of adding does not matter to the
 * times it shows. The report measures each time from the earliest event and each gap from the row
 * above, then pads the cells by character count so that they line up under the header.
 */
#include "core/grab/load_timeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <system_error>

#include "core/base/pretty_json.h"

namespace tarnbell {

namespace {

// The widths include the space between columns and must match the header text in rendered(): "at"
// and 13 spaces make 15, "+gap" and 7 make 11, "kind" and 8 make 12. Change one and the header has
// to follow.
constexpr std::size_t TIME_COLUMN_WIDTH = 15;
constexpr std::size_t GAP_COLUMN_WIDTH = 11;
constexpr std::size_t KIND_COLUMN_WIDTH = 12;

// A text that is wholly a decimal number: an optional sign, digits with an optional fraction,
// and an optional exponent. Nothing before or after it, and never an infinity or a NaN.
std::optional<double> decimalNumber(std::string_view text) {
    std::string_view body = text;
    // from_chars does not accept a leading plus, so it is taken off by hand. The second sign is
    // then refused here, or "+-5" would read as -5.
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && body.front() == '-') {
            return std::nullopt;
        }
    }
    // Testing for empty first keeps front() valid for "" and for a lone "+". A leading space fails
    // here too, so " 5" is not a number while "-.5" passes on to the digit test.
    if (body.empty() || !(body.front() == '-' || body.front() == '.' ||
                          (body.front() >= '0' && body.front() <= '9'))) {
        return std::nullopt;
    }
    // from_chars would also read "inf" and "nan" after a sign; a time needs a digit.
    if (body.find_first_of("0123456789") == std::string_view::npos ||
        body.find_first_of("iInN") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // pointer has to be checked: "12ms" would otherwise read as 12. A number too large for a
    // double, such as "1e999", comes back as an error.
    if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Gives none for a missing field, for a text that is not a number and for any other kind of value,
// such as a bool or an array. The caller then skips the element instead of placing it at time
// zero.
std::optional<double> eventTime(const JSONValue* at) {
    if (at == nullptr) {
        return std::nullopt;
    }
    std::optional<double> value;
    if (at->kind() == JSONValue::Kind::Int || at->kind() == JSONValue::Kind::Double) {
        value = at->doubleValue();
    } else if (const std::string* text = at->stringValue()) {
        value = decimalNumber(*text);
    }
    // A time that is not finite cannot be placed on the timeline (and would upset the sort).
    if (value && !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

// The shortest text that reads back as the same double ("2", "0.1", "1e+21").
std::string shortestNumberText(double value) {
    // The longest shortest-form double takes 24 characters, as in "-1.7976931348623157e+308", so
    // 40 always suffice and the result needs no error test.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Appends to one shared string and calls itself for nested values, so the whole value ends up on
// one line: an array of 1 and null becomes "[1, null]". The optional and pointer accessors are
// dereferenced untested because the switch on kind() has already settled which one holds a value.
void describeInto(std::string& out, const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::Null:
            out += "null";
            break;
        case JSONValue::Kind::Bool:
            out += *value.boolValue() ? "true" : "false";
            break;
        case JSONValue::Kind::Int:
            out += shortestNumberText(static_cast<double>(*value.intValue()));
            break;
        case JSONValue::Kind::Double:
            out += shortestNumberText(*value.doubleValue());
            break;
        case JSONValue::Kind::String:
            PrettyJSON::quoteInto(out, *value.stringValue());
            break;
        case JSONValue::Kind::Array: {
            out += '[';
            bool first = true;
            for (const JSONValue& element : *value.arrayValue()) {
                out += first ? "" : ", ";
                first = false;
                describeInto(out, element);
            }
            out += ']';
            break;
        }
        case JSONValue::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : *value.objectPairs()) {
                out += first ? "" : ", ";
                first = false;
                PrettyJSON::quoteInto(out, key);
                out += ": ";
                describeInto(out, member);
            }
            out += '}';
            break;
        }
    }
}

// A text as it is, a number as its text, null or missing as empty, anything else described
// on one line.
std::string fieldText(const JSONValue* value) {
    if (value == nullptr || value->isNull()) {
        return {};
    }
    if (const std::string* text = value->stringValue()) {
        return *text;
    }
    // Printed from the integer itself and not through a double, so a value above 2^53 keeps all
    // its digits.
    if (value->kind() == JSONValue::Kind::Int) {
        return std::to_string(*value->intValue());
    }
    if (value->kind() == JSONValue::Kind::Double) {
        return shortestNumberText(*value->doubleValue());
    }
    std::string out;
    describeInto(out, *value);
    return out;
}

// The time as a whole-number-aware decimal ("12.0", "12.5"): part of the key that spots the
// same event reported twice.
std::string timeKeyText(double value) {
    return jsonNumberText(value);
}

std::string oneDecimal(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    // Fixed notation writes out each digit before the point, so a value such as 1e300 does not fit
    // into 64 characters. That failure falls back to the general number text.
    if (result.ec != std::errc()) {
        return jsonNumberText(value);
    }
    std::string text(buffer, result.ptr);
    // A tiny negative difference rounds to "-0.0"; a time column never shows a signed zero.
    if (text == "-0.0") {
        text = "0.0";
    }
    return text;
}

// Characters as the reader counts them: one per Unicode scalar, so "—" is one wide.
std::size_t characterCount(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). The dash is E2 80
    // 94, of which only E2 counts.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Pads to the width but never cuts: "12.5ms~" has 7 characters and gets 8 spaces in a 15-wide
// column. A text that fills or exceeds the column still gets one space, so cells never run
// together, and the rest of that row shifts right.
void appendColumn(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    const std::size_t count = characterCount(text);
    out.append(count >= width ? 1 : width - count, ' ');
}

}  // namespace

LoadTimeline LoadTimeline::fromPageAnswer(const JSONValue& pageAnswer) {
    LoadTimeline timeline;
    // Shared by both lists, so an event that stands under "events" and again under "retro" is kept
    // once, in its "events" form.
    std::set<std::string> taken;
    for (std::string_view key : {"events", "retro"}) {
        const JSONValue* list = pageAnswer.find(key);
        const JSONValue::Array* elements = list ? list->arrayValue() : nullptr;
        // A missing list or one that is not an array is passed over by itself; the other list is
        // still read.
        if (elements == nullptr) {
            continue;
        }
        // Only an array of objects counts; anything else is taken as empty.
        if (!std::all_of(elements->begin(), elements->end(), [](const JSONValue& element) {
                return element.kind() == JSONValue::Kind::Object;
            })) {
            continue;
        }
        for (const JSONValue& element : *elements) {
            const std::optional<double> at = eventTime(element.find("at"));
            if (!at) {
                continue;
            }
            Event event;
            event.atMillis = *at;
            event.kind = fieldText(element.find("kind"));
            event.label = fieldText(element.find("label"));
            event.detail = fieldText(element.find("detail"));
            // Set explicitly because an Event is appPrecise by default, and that would leave these
            // rows unmarked in the report.
            event.clock = Clockedness::pageClamped;
            // The detail is not part of the key, so of two elements that differ only there the
            // first wins. The time enters as a parsed number, which makes 12 and the text "12" the
            // same event.
            if (!taken.insert(event.kind + "|" + event.label + "|" + timeKeyText(*at)).second) {
                continue;
            }
            timeline.events_.push_back(std::move(event));
        }
    }
    return timeline;
}

std::string LoadTimeline::rendered() const {
    if (events_.empty()) {
        return "  Nothing was captured. The page-side recorder only runs while 'Dump everything' "
               "is on,\n"
               "  and it is installed at the START of a navigation \u2014 a page already loaded "
               "before it was turned on\n"
               "  has no timeline to give.\n";
    }
    const auto clamped = std::count_if(events_.begin(), events_.end(), [](const Event& event) {
        return event.clock == Clockedness::pageClamped;
    });
    std::string out;
    out += "  TWO CLOCKS. Rows marked ";
    out += QUANTISED_MARK;
    out += " were read with performance.now(), which WebKit clamps\n";
    out +=
        "  to 1ms \u2014 such a row's true time is anywhere in [t, t+1ms), so do NOT difference\n";
    out += "  one against an unmarked row and believe the result. Unmarked rows are stamped\n";
    out += "  in native code and are good to well under a microsecond.\n";
    out += "  " + std::to_string(clamped) + " of " + std::to_string(events_.size()) +
           " rows are clamped.\n\n";
    out += "  at             +gap       kind        what\n";

    // Sorting a copy leaves events() in arrival order. The sort needs times that compare
    // consistently: reading guarantees finite ones, while add() and the constructor take an
    // event's time as given.
    std::vector<Event> sorted = events_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Event& a, const Event& b) { return a.atMillis < b.atMillis; });
    // The earliest time, valid because an empty list has returned above. Events at 100, 112.5 and
    // 130 show as 0.0, 12.5 and 30.0, with the gaps "—", "+12.5" and "+17.5".
    const double origin = sorted.front().atMillis;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const Event& event = sorted[i];
        out += "  ";
        const std::string mark =
            event.clock == Clockedness::pageClamped ? std::string(QUANTISED_MARK) : " ";
        appendColumn(out, oneDecimal(event.atMillis - origin) + "ms" + mark, TIME_COLUMN_WIDTH);
        std::string gap = "\u2014";
        if (i != 0) {
            gap = "+";
            // The gap is taken from the unrounded times, so it can differ by 0.1 from the
            // difference of the printed ones: 0.14 and 0.26 after a start at 0 print as 0.1 and
            // 0.3, but the gap as +0.1.
            gap += oneDecimal(event.atMillis - sorted[i - 1].atMillis);
        }
        appendColumn(out, gap, GAP_COLUMN_WIDTH);
        appendColumn(out, event.kind, KIND_COLUMN_WIDTH);
        out += event.label;
        // Label and detail have no fixed width, so they come last, where their length cannot push
        // another column out of line.
        if (!event.detail.empty()) {
            out += "   ";
            out += event.detail;
        }
        out += '\n';
    }
    return out;
}

}  // namespace tarnbell
