/*
 * Keeps the main window's state and turns each hub event or user action into field writes followed
 * by signals. Hub events enter through the set, update, note and record methods; while a watch
 * runs they also pass through the activity feed, which compares a new list with the kept one
 * before it is replaced. User actions go out through callbacks set from outside, and their
 * failures come back as the action error banner. Booking locks tie the two together: booking a
 * card adds one, and booking results, new card lists and a start or stop of the watch remove them.
 */
#include "shell/window/window_model.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "shell/common/day_texts.h"
#include "shell/window/activity_wording.h"

namespace tarnbell {

namespace {

// Seconds from 1970 to the reference date of the arrival stagger (1 January 2001, UTC).
constexpr double REFERENCE_DATE_OFFSET = 978307200.0;

}  // namespace

// Without a measure the font-based one is used, so measure_ is not null after construction and the
// methods dereference it unchecked.
WindowModel::WindowModel(Clock clock, QTimeZone timeZone,
                         std::shared_ptr<const TextMeasure> measure, QObject* parent)
    : QObject(parent),
      clock_(std::move(clock)),
      timeZone_(std::move(timeZone)),
      measure_(measure ? std::move(measure) : std::make_shared<FontTextMeasure>()),
      planetLaunch_(PlanetLaunch::next(std::nullopt)) {}

// Start and stop both drop the booking locks, the banners and the silence record. Only a start
// clears the feed, panels, held sites and openings, so the last results stay readable after a
// stop. Signals wait until running_ is written, so a slot reads the finished state.
void WindowModel::setRunning(bool value) {
    if (value == running_) {
        return;
    }
    const bool locks = assign(lockedBookKeys_, {});
    bool banners = assign(actionError_, std::optional<std::string>());
    silence_.reset();
    // The assignment stands left of the ||, here and below, because short-circuiting would skip
    // the write once an earlier one had changed something.
    banners = assign(serviceQuietSince_, std::optional<std::string>()) || banners;
    bool panels = false;
    bool nearby = false;
    bool cards = false;
    if (value) {
        activityFeed_ = WatchActivityFeed(clock_());
        // The seen flags make the first list of the new watch reach the feed marked as first.
        nearbySeen_ = false;
        cardsSeen_ = false;
        held_.clear();
        panels = assign(openPlanets_, {});
        panels = assign(panelToggledAt_, {}) || panels;
        nearby = assign(nearbyWindow_, std::string());
        nearby = assign(nearby_, {}) || nearby;
        // Openings of an earlier watch are not this watch's: no Book button until it confirms
        // them itself.
        cards = assign(cards_, {});
        cards = assign(cardCount_, 0) || cards;
    }
    running_ = value;
    if (locks) {
        Q_EMIT bookingLocksChanged();
    }
    if (banners) {
        Q_EMIT bannersChanged();
    }
    if (value) {
        Q_EMIT activityChanged();
    }
    if (panels) {
        Q_EMIT panelsChanged();
    }
    if (nearby) {
        Q_EMIT nearbyChanged();
    }
    if (cards) {
        Q_EMIT cardsChanged();
    }
    Q_EMIT runningChanged();
}

// An empty text changes the tone alone. Any other text counts as a change even when it repeats the
// last one, since it adds a journal entry.
void WindowModel::setStatus(const std::string& tone, const std::string& text) {
    bool changed = assign(tone_, tone);
    if (!text.empty()) {
        QDateTime at =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(clock_() * 1000), timeZone_);
        // The C locale keeps the form fixed whatever the system language, such as "3:05 PM".
        milestoneTime_ = QLocale::c().toString(at, "h:mm AP").toStdString();
        milestoneText_ = text;
        journal_.insert(journal_.begin(), JournalEntry{milestoneTime_, text});
        // The newest entry is at the front and one is added per call, so dropping one from the
        // back is enough: 201 entries become 200.
        if (journal_.size() > MAX_JOURNAL) {
            journal_.pop_back();
        }
        changed = true;
    }
    if (changed) {
        Q_EMIT statusChanged();
    }
}

void WindowModel::updateCards(const std::vector<Card>& cards) {
    if (running_) {
        // Must run before cards_ is written below, because the feed is handed the previous list
        // beside the new one.
        activityFeed_.ingestCards(cards, cards_, !cardsSeen_, held_, clock_(), *measure_);
        cardsSeen_ = true;
    }
    // A lock lives only as long as its card is listed. With locks A and B, A in the new cards and
    // B in neither list, B's lock goes; a later end of B's booking then finds nothing to erase and
    // sends no lock signal.
    std::set<std::string> live;
    // The cast gives both pointers the same type, which the braced list needs to be deduced.
    for (const std::vector<Card>* list :
         {&cards, static_cast<const std::vector<Card>*>(&nearby_)}) {
        for (const Card& card : *list) {
            live.insert(lockKey(card.keys));
        }
    }
    std::set<std::string> kept;
    for (const std::string& key : lockedBookKeys_) {
        if (live.count(key)) {
            kept.insert(key);
        }
    }
    const bool locks = assign(lockedBookKeys_, std::move(kept));
    bool changed = assign(cards_, cards);
    changed = assign(cardCount_, static_cast<int>(cards.size())) || changed;
    // The feed took in the list even if it equals the kept one, so this does not depend on
    // changed.
    if (running_) {
        Q_EMIT activityChanged();
    }
    if (locks) {
        Q_EMIT bookingLocksChanged();
    }
    if (changed) {
        Q_EMIT cardsChanged();
    }
}

void WindowModel::updateNearby(const std::vector<Card>& cards, const std::string& window) {
    // An empty window keeps the dates already known, while the cards are still replaced.
    bool changed = !window.empty() && assign(nearbyWindow_, window);
    if (running_) {
        activityFeed_.ingestNearby(cards, nearby_, !nearbySeen_, arrivalTime(clock_()), *measure_);
        nearbySeen_ = true;
    }
    changed = assign(nearby_, cards) || changed;
    if (running_) {
        Q_EMIT activityChanged();
    }
    if (changed) {
        Q_EMIT nearbyChanged();
    }
}

void WindowModel::noteCarted(const std::string& campground, const std::string& site,
                             double seconds) {
    if (!running_) {
        return;
    }
    // Lower-cased through QString so letters outside ASCII fold too: "Upper Pines" and "A12" give
    // "upper pines|a12". updateCards hands this set to the feed.
    held_.insert(QString::fromStdString(campground).toLower().toStdString() + "|" +
                 QString::fromStdString(site).toLower().toStdString());
    activityFeed_.noteCarted(campground, site, clock_(), seconds);
    Q_EMIT activityChanged();
}

void WindowModel::recordCheck(WatchCheckResult result, const std::string& campground,
                              const std::string& month) {
    if (!running_) {
        return;
    }
    activityFeed_.recordCheck(result, campground, month, arrivalTime(clock_()), *measure_);
    Q_EMIT activityChanged();
    // The text is rebuilt from since(); when that holds no time, the empty value takes the banner
    // away.
    if (silence_.record(result, clock_())) {
        std::optional<std::string> since;
        if (const std::optional<double> at = silence_.since()) {
            const QDateTime moment =
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*at * 1000), timeZone_);
            since = QLocale::c().toString(moment, "h:mm AP").toStdString();
        }
        write(serviceQuietSince_, std::move(since), &WindowModel::bannersChanged);
    }
}

double WindowModel::arrivalTime(double now) const {
    double sinceReference = now - REFERENCE_DATE_OFFSET;
    // Mixes the bits of the time so that moments close together get unrelated delays, while the
    // same moment gets the same one.
    uint64_t h = std::bit_cast<uint64_t>(sinceReference) ^ 0x9E3779B97F4A7C15ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    // m runs from 0 to 9999: 0 gives a delay of 0.3 s, 5000 gives 1.55 s and 9999 just under 2.8
    // s.
    uint64_t m = h % 10000;
    return now + 0.3 + 2.5 * static_cast<double>(m) / 10000.0;
}

// Joins the keys in the order given, so "a", "b" makes "a|b" but "b", "a" makes another lock.
// Booking, booking results and the pruning in updateCards must all build it here to match.
std::string WindowModel::lockKey(const std::vector<std::string>& keys) {
    std::string key;
    for (size_t i = 0; i < keys.size(); ++i) {
        key += (i ? "|" : "") + keys[i];
    }
    return key;
}

void WindowModel::showError(const std::optional<std::string>& text, const char* fallback) {
    setActionError(text && !text->empty() ? *text : std::string(fallback));
}

void WindowModel::book(const Card& card) {
    std::string key = lockKey(card.keys);
    if (lockedBookKeys_.count(key)) {
        return;
    }
    // Locked before the action runs, so a second request for this card returns above, even one
    // made from inside the action.
    lockedBookKeys_.insert(key);
    Q_EMIT bookingLocksChanged();
    setActionError(std::nullopt);
    auto unlock = [&] {
        lockedBookKeys_.erase(key);
        Q_EMIT bookingLocksChanged();
    };
    if (!bookAction_) {
        unlock();
        setActionError(BOOKING_UNAVAILABLE);
        return;
    }
    // An accepted booking keeps its lock when this returns; setBookingState releases it when the
    // booking ends.
    BookingSubmission submission = bookAction_(BookRequest::of(card));
    if (submission.rejection) {
        unlock();
        showError(submission.rejection, BOOKING_FAILED);
    }
}

void WindowModel::setBookingState(const std::vector<std::string>& keys, bool active,
                                  const std::optional<std::string>& error) {
    std::string key = lockKey(keys);
    // Insert and erase report whether the set really changed, so a repeated state sends no signal.
    const bool changed =
        active ? lockedBookKeys_.insert(key).second : lockedBookKeys_.erase(key) > 0;
    if (changed) {
        Q_EMIT bookingLocksChanged();
    }
    // A missing or empty error leaves the current banner standing; it does not clear it.
    if (error && !error->empty()) {
        setActionError(*error);
    }
}

void WindowModel::applyCartStatus(const CartStatusSnapshot& snapshot) {
    // An equal revision is let through too; if its content is also equal, the write announces
    // nothing.
    if (snapshot.revision >= cartStatus_.revision) {
        setCartStatus(snapshot);
    }
}

void WindowModel::openCart() {
    const std::optional<CartAttemptStatus>& attempt = cartStatus_.attempt;
    if (!attempt || !attempt->canOpenCart) {
        return;
    }
    // A missing action and one that answers false show the same banner, whereas an attempt that
    // cannot be opened is passed over silently above.
    if (openCartAction_ && openCartAction_(attempt->attemptID)) {
        setActionError(std::nullopt);
    } else {
        setActionError(CART_UNAVAILABLE);
    }
}

// Only asks: running_ stays as it is until setRunning is called.
void WindowModel::stop() {
    if (stopAction_) {
        stopAction_();
    }
}

// Does not write silent_; that changes through setSilent.
void WindowModel::mute(bool silent) {
    if (muteAction_) {
        muteAction_(silent);
    } else {
        setActionError(MUTE_FAILED);
    }
}

void WindowModel::setAuthState(const std::string& state) {
    write(authState_, state, &WindowModel::authStateChanged);
    // Called even when the state equals the current one, unlike the signal.
    if (authChanged_) {
        authChanged_(state);
    }
}

void WindowModel::setBookAction(BookAction action) {
    bookAction_ = std::move(action);
}

void WindowModel::setOpenCartAction(OpenCartAction action) {
    openCartAction_ = std::move(action);
}

void WindowModel::setStopAction(StopAction action) {
    stopAction_ = std::move(action);
}

void WindowModel::setMuteAction(MuteAction action) {
    muteAction_ = std::move(action);
}

void WindowModel::setAuthChanged(AuthChanged action) {
    authChanged_ = std::move(action);
}

void WindowModel::openPanel(int index, double at) {
    if (openPlanets_.insert(index).second) {
        panelToggledAt_[index] = at;
        Q_EMIT panelsChanged();
    }
}

void WindowModel::closePanel(int index, double at) {
    if (openPlanets_.erase(index) > 0) {
        // The entry stays after closing, because panelReveal needs the time to roll the panel up.
        // Entries go when a new watch starts.
        panelToggledAt_[index] = at;
        Q_EMIT panelsChanged();
    }
}

double WindowModel::panelReveal(int index, double now, bool reduceMotion) const {
    auto toggled = panelToggledAt_.find(index);
    if (toggled == panelToggledAt_.end()) {
        return 0;
    }
    const bool open = openPlanets_.count(index) > 0;
    if (reduceMotion) {
        return open ? 1 : 0;
    }
    const double t = now - toggled->second;
    // A toggle time still to come counts as not yet started.
    const double p = open ? (t >= 0 ? 1 - std::min(t / 0.35, 1.0) : 1.0)
                          : (t >= 0 ? std::min(t / 0.25, 1.0) : 0.0);
    // Opening, p falls from 1 to 0; closing, it rises from 0 to 1. Halfway through either, p is
    // 0.5 and the panel is 0.75 unrolled: 0.175 s into opening, 0.125 s into closing.
    return 1 - p * p;
}

std::vector<int> WindowModel::visiblePanels(double now, bool reduceMotion) const {
    std::vector<int> rows;
    for (const auto& [index, at] : panelToggledAt_) {
        // A panel opened at this very moment still reveals 0, so being open has to count by
        // itself.
        if (openPlanets_.count(index) || panelReveal(index, now, reduceMotion) > 0) {
            rows.push_back(index);
        }
    }
    return rows;
}

void WindowModel::toggleNearbyDrawer(double at) {
    nearbyDrawerOpen_ = !nearbyDrawerOpen_;
    nearbyDrawerToggledAt_ = at;
    Q_EMIT nearbyDrawerChanged();
}

std::vector<WindowModel::Poke> WindowModel::takePendingPokes() {
    std::vector<Poke> pokes = std::move(pendingPokes_);
    // Signals even when the queue was already empty, so a directly connected slot that takes
    // without checking for pokes would call itself without end.
    setPendingPokes({});
    return pokes;
}

std::optional<std::string> WindowModel::monthName(const std::string& day) {
    std::vector<std::string_view> pieces;
    std::string_view rest(day);
    while (true) {
        const size_t dash = rest.find('-');
        std::string_view piece = rest.substr(0, dash);
        // Empty pieces are skipped, so doubled or outer dashes do not add to the count of three.
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (dash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dash + 1);
    }
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    int month = 0;
    const std::string_view m = pieces[1];
    auto [end, error] = std::from_chars(m.data(), m.data() + m.size(), month);
    // The whole piece must be a number: "07" gives 7, "7a" is refused. The range check also guards
    // the table index below.
    if (error != std::errc() || end != m.data() + m.size() || month < 1 || month > 12) {
        return std::nullopt;
    }
    return std::string(MONTH_NAMES[static_cast<size_t>(month)]);
}

std::string WindowModel::nearbyTitle() const {
    static const std::string plain = "Other Dates";
    const size_t dots = nearbyWindow_.find("..");
    // Exactly one ".." is accepted, as in "2026-07-01..2026-07-31".
    if (dots == std::string::npos || nearbyWindow_.find("..", dots + 2) != std::string::npos) {
        return plain;
    }
    const std::string first = nearbyWindow_.substr(0, dots);
    const std::string second = nearbyWindow_.substr(dots + 2);
    const std::optional<std::string> firstMonth = monthName(first);
    const std::optional<std::string> secondMonth = monthName(second);
    if (!firstMonth || !secondMonth) {
        return plain;
    }
    // The first seven characters hold year and month, so July 2026 to July 2027 reads "through
    // July", not "in July".
    if (first.substr(0, 7) == second.substr(0, 7)) {
        return plain + " in " + *firstMonth;
    }
    return plain + " through " + *secondMonth;
}

std::vector<WindowModel::NearbyGroup> WindowModel::nearbyGroups() const {
    // Cards and watch rows are matched by this key, so the suffix and letter case do not split a
    // campground.
    auto keyOf = [](const std::string& name) {
        return QString::fromStdString(withoutCampgroundSuffix(name)).toLower().toStdString();
    };
    std::map<std::string, size_t> rowPosition;
    for (size_t i = 0; i < watchRows_.size(); ++i) {
        // emplace keeps the first position when several rows name the same place.
        rowPosition.emplace(keyOf(watchRows_[i].places), i);
    }
    std::vector<std::string> keys;  // in order of first sight
    std::map<std::string, NearbyGroup> groups;
    for (const Card& card : nearby_) {
        const std::string key = keyOf(card.campground);
        auto [group, added] = groups.try_emplace(key);
        if (added) {
            keys.push_back(key);
        }
        // Rewritten for each card, so the title takes the spelling of the group's last one.
        group->second.title = withoutCampgroundSuffix(card.campground);
        group->second.cards.push_back(card);
    }
    std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
        auto pa = rowPosition.find(a);
        auto pb = rowPosition.find(b);
        // Campgrounds without a watch row come after those with one, in order of their keys.
        const size_t na = pa == rowPosition.end() ? SIZE_MAX : pa->second;
        const size_t nb = pb == rowPosition.end() ? SIZE_MAX : pb->second;
        return na != nb ? na < nb : a < b;
    });
    std::vector<NearbyGroup> result;
    for (const std::string& key : keys) {
        // Each key was stored once, on first sight, so no group is moved out twice.
        NearbyGroup group = std::move(groups[key]);
        std::stable_sort(group.cards.begin(), group.cards.end(), [](const Card& a, const Card& b) {
            return a.startISO != b.startISO ? a.startISO < b.startISO : a.site < b.site;
        });
        result.push_back(std::move(group));
    }
    return result;
}

}  // namespace tarnbell
