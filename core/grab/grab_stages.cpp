/*
 * Keeps the times at which a grab drive reached each booking stage and turns them into one log
 * line. Each poll goes through note, which looks the state up in marks and back-fills the stages
 * before it; stop extends the clock to the end of the drive, and line reads the result. Times are
 * expected in rising order, since the steps are printed as differences.
 */
#include "core/grab/grab_stages.h"

#include <algorithm>
#include <charconv>

namespace tarnbell {

namespace {

// Independent of the locale. A value too long for the buffer gives "0.0", and an exact tie goes to
// the even digit, so 0.25 gives "0.2".
std::string fixed1(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) {
        return "0.0";
    }
    return std::string(buffer, result.ptr);
}

// The value as "%.1f" prints it, read back, so that printed steps add up to printed totals.
double rounded1(double value) {
    const std::string text = fixed1(value);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    return back;
}

}  // namespace

std::string_view GrabStages::label(Stage stage) {
    switch (stage) {
        case Stage::nav:
            return "nav";
        case Stage::calendar:
            return "calendar";
        case Stage::checkin:
            return "checkin";
        case Stage::checkout:
            return "checkout";
        case Stage::add:
            return "add";
        case Stage::answer:
            return "answer";
    }
    return "";
}

const std::map<std::string, GrabStages::Stage, std::less<>>& GrabStages::marks() {
    // A state stands for the furthest stage it proves, so "checkin-gone" counts as calendar.
    // "need-login" and "accessibility-hold" are absent: they leave the stage where it was, and
    // line reports the drive as stopped there.
    static const std::map<std::string, Stage, std::less<>> table = {
        {"page-changed", Stage::nav},
        {"checkin-loading", Stage::calendar},
        {"checkin-gone", Stage::calendar},
        {"seed-ready", Stage::checkout},
        {"seed-wrong-dates", Stage::calendar},
        {"seed-lost", Stage::calendar},
        {"picked-checkin", Stage::checkin},
        {"confirming-checkin", Stage::checkin},
        {"checkin-stuck", Stage::checkin},
        {"settling", Stage::checkin},
        {"no-checkout-cell", Stage::checkin},
        {"checkout-blocked", Stage::checkin},
        {"picked-checkout", Stage::checkout},
        {"waiting", Stage::checkout},
        {"clicked-add", Stage::add},
        {"add-waiting", Stage::add},
        {"add-processing", Stage::add},
        {"added", Stage::answer},
        {"cart-pending", Stage::answer},
        {"cart-mismatch", Stage::answer},
        {"taken", Stage::answer},
        {"add-refused-conflict", Stage::answer},
        {"date-error", Stage::answer},
        {"range-broken", Stage::answer},
        {"captcha", Stage::answer},
        {"add-error", Stage::answer},
    };
    return table;
}

// Back-filling leaves no gaps before a marked stage, which line relies on when it ends at the
// first empty one. If nav was marked at 0.3 and "seed-ready" comes at 1.1, calendar, checkin and
// checkout all get 1.1 and the last two print as 0.0s.
void GrabStages::mark(Stage stage, double t) {
    for (int i = 0; i <= static_cast<int>(stage); ++i) {
        if (!at[i]) {
            at[i] = t;
        }
    }
}

void GrabStages::note(const std::optional<std::string>& state, double t) {
    lastPoll = t;
    mark(Stage::nav, t);
    if (!state) {
        return;
    }
    // A poll without a state returns above, so the last known state survives it.
    lastState = state;
    if (auto found = marks().find(*state); found != marks().end()) {
        mark(found->second, t);
    }
}

void GrabStages::stop(double t) {
    // The larger time wins, so a stop earlier than the last poll doesn't shorten the total.
    lastPoll = std::max(t, lastPoll.value_or(0));
}

std::optional<std::string> GrabStages::line(std::string_view what) const {
    if (!lastPoll) {
        return std::nullopt;
    }
    // Once the answer stage is marked, later polls no longer lengthen the total.
    const double total = rounded1(at[static_cast<int>(Stage::answer)].value_or(*lastPoll));
    std::string parts;
    auto add = [&parts](const std::string& part) {
        if (!parts.empty()) {
            parts += " \u00B7 ";
        }
        parts += part;
    };
    double previous = 0;
    for (int i = 0; i < STAGE_COUNT; ++i) {
        const std::string stageLabel(label(static_cast<Stage>(i)));
        if (at[i]) {
            // Differences are taken between rounded marks: 0.34 and 0.66 print as 0.3s and 0.4s,
            // matching a total of 0.7, where the raw difference would print 0.3s.
            const double mark = rounded1(*at[i]);
            add(stageLabel + " " + fixed1(mark - previous) + "s");
            previous = mark;
            continue;
        }
        // With marks 0.3 and 0.5 and a last poll at 2.1, this adds "stuck in checkin 1.6s".
        // Nothing is added when no printable time has passed since the last mark.
        if (previous < total) {
            const bool stopped = lastState == "accessibility-hold" || lastState == "need-login";
            add(std::string(stopped ? "stopped at" : "stuck in") + " " + stageLabel + " " +
                fixed1(total - previous) + "s");
        }
        break;
    }
    add("total " + fixed1(total) + "s");
    return "grab timing [" + std::string(what) + "]: " + parts;
}

}  // namespace tarnbell
