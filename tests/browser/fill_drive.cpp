/*
 * Drives page scripts by polling and keeps a record that a test can question afterwards. driveFill
 * runs the fill script until isFinalState accepts its answer or time runs out, filling a
 * FillDrive; saw, sawInOrder and trail only read that record. verifyCart is a separate loop that
 * stops at the first unusable answer.
 */
#include "tests/browser/fill_drive.h"

#include <QVariantMap>

#include <algorithm>
#include <set>

namespace tarnbell {

namespace {

constexpr int POLL_MS = 30;

}  // namespace

bool FillDrive::saw(const std::string& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

// One pass with a cursor into `wanted`: states filling, None, added against {filling, added} move
// it 0, 1, 1, 2, which is a match. An empty list always matches, and a state wanted twice must
// have been recorded twice.
bool FillDrive::sawInOrder(const std::vector<std::string>& wanted) const {
    std::size_t at = 0;
    for (const auto& s : states) {
        if (at < wanted.size() && s == wanted[at]) {
            ++at;
        }
    }
    return at == wanted.size();
}

std::string FillDrive::trail() const {
    std::string out;
    for (const auto& s : states) {
        out += out.empty() ? s : " → " + s;
    }
    for (const auto& e : errors) {
        out += " [threw: " + e + "]";
    }
    return out;
}

bool isFinalState(const std::string& state) {
    static const std::set<std::string> finals = {
        "added",         "taken",        "add-refused-conflict", "date-error",    "captcha",
        "need-login",    "checkin-gone", "checkout-blocked",     "checkin-stuck", "range-broken",
        "cart-mismatch", "page-changed", "accessibility-hold",   "add-error"};
    return finals.count(state) > 0;
}

FillDrive driveFill(BrowserPage& page, const std::string& fillScript, const std::string& diagScript,
                    double limitSeconds) {
    FillDrive drive;
    const double start = nowSeconds();
    // An unset `previous` also means "no answer", so `first` is needed to record an opening poll
    // that answers nothing.
    std::optional<std::string> previous;
    bool first = true;
    while (nowSeconds() - start < limitSeconds) {
        const BrowserPage::Evaluation e = page.run(fillScript);
        ++drive.polls;
        std::optional<std::string> state;
        if (e.threw) {
            // Keeps the first five messages, so a script that throws on every poll cannot flood
            // the trail.
            if (drive.errors.size() < 5) {
                drive.errors.push_back(e.error);
            }
        } else if (e.answered && e.value.typeId() == QMetaType::QString) {
            state = e.value.toString().toStdString();
        }
        if (first || state != previous) {
            drive.states.push_back(state.value_or("None"));
            previous = state;
            first = false;
        }
        // Taken before the final-state check so that the page behind the final state is captured
        // too. Only the last snapshot is compared: pages A, A, B, A are stored as A, B, A.
        if (!diagScript.empty()) {
            if (auto snap = page.text(diagScript);
                snap && (drive.snapshots.empty() || drive.snapshots.back() != *snap)) {
                drive.snapshots.push_back(*snap);
            }
        }
        if (state && isFinalState(*state)) {
            drive.final = state;
            break;
        }
        pumpEvents(POLL_MS);
    }
    drive.seconds = nowSeconds() - start;
    return drive;
}

CartCheck verifyCart(BrowserPage& page, const std::string& cartScript, double seconds) {
    CartCheck check;
    check.held = true;
    const double until = nowSeconds() + seconds;
    while (nowSeconds() < until) {
        const BrowserPage::Evaluation e = page.run(cartScript);
        ++check.polls;
        const QVariantMap answer = e.value.toMap();
        check.lastStatus = answer.value("status").toString().toStdString();
        const QVariant remaining = answer.value("remainingSeconds");
        const double r = remaining.toDouble();
        const bool number = remaining.typeId() == QMetaType::Double ||
                            remaining.typeId() == QMetaType::Int ||
                            remaining.typeId() == QMetaType::LongLong;
        if (e.threw || check.lastStatus != "held" || !number || r < 1 || r > 5999 ||
            r != static_cast<double>(static_cast<long long>(r))) {
            check.held = false;
            return check;
        }
        const int whole = static_cast<int>(r);
        // The first poll sets the minimum, since the initial 0 would otherwise win every
        // comparison; answers 900 then 899 leave 899.
        check.leastRemaining = check.polls == 1 ? whole : std::min(check.leastRemaining, whole);
        pumpEvents(POLL_MS);
    }
    // With a limit of zero the loop never runs, and a cart that was never polled must not count as
    // held.
    check.held = check.polls > 0;
    return check;
}

}  // namespace tarnbell
