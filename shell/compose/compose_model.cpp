/*
 * Holds the state of searches being put together and turns it into the request that starts a
 * watch. A picked range, a campground and a filter become a draft through addPending, drafts
 * gather in stack_, and startWatching sends them with the switches. Plain setters go through
 * write, which compares before it emits changed, so views can follow the model by listening to
 * that signal. nextID_ only grows, so the ids handed out here do not repeat. restore fills the
 * same state from saved settings, and the free functions at the end prepare names, grids and rows
 * for display.
 */
#include "shell/compose/compose_model.h"

#include <QString>

#include <algorithm>
#include <tuple>

#include "core/base/day.h"
#include "core/model/campgrounds.h"
#include "core/model/search_lines.h"
#include "shell/common/day_texts.h"

namespace tarnbell {

namespace {

// The range 0x0A to 0x0D covers line feed, vertical tab, form feed and carriage return; the other
// three are next line, line separator and paragraph separator.
bool isLineEnd(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Blanks at either end removed; line ends are not blanks here.
QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c.isSpace() && !isLineEnd(c); };
    // Both loops stop where the ends meet, so a text of two spaces ends with begin and end at 2
    // and gives an empty result.
    while (begin < end && blank(text[begin])) {
        ++begin;
    }
    while (end > begin && blank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString lower(const std::string& text) {
    return QString::fromStdString(text).toLower();
}

// The rank of an entry for a lower-cased query: prefix matches first, then the entries whose
// location or area mentions Yosemite; none when the entry does not match at all.
std::optional<int> suggestionScore(const CampgroundCatalogEntry& entry, const QString& query) {
    const QString display = lower(entry.displayName);
    const QString location = lower(entry.location);
    int score = 0;
    if (display.startsWith(query)) {
        score = 0;
    } else if (display.contains(query) || lower(entry.name).contains(query) ||
               location.contains(query)) {
        score = 2;
    } else {
        return std::nullopt;
    }
    // Lower scores rank higher. A prefix match gets 0 for Yosemite and 1 elsewhere, any other
    // match 2 or 3, so the place only decides between matches of the same kind.
    if (!location.contains(QLatin1String("yosemite")) &&
        !lower(entry.area).contains(QLatin1String("yosemite"))) {
        score += 1;
    }
    return score;
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool hasSuffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Writes the keys that draftSearch reads back. The campground goes into an array of one, since a
// saved entry qualifies only with a single campground.
JSONValue DraftSearch::dateRangeEntry() const {
    JSONValue::Object entry{
        {"start", start},
        {"end", end},
        {"min", min},
        {"campgrounds", JSONValue::Array{campground}},
        {"equipment", filter.equipment.wireName()},
        {"accessibility", rawValue(filter.accessibility)},
    };
    // The length is written for an RV only; for other equipment the key is left out even if a
    // length is present.
    if (auto feet = filter.equipment.feet();
        feet && filter.equipment.kind() == Equipment::Kind::rv) {
        entry.set("equipment_feet", *feet);
    }
    return entry;
}

ComposeModel::ComposeModel(BridgeCall call, QObject* parent)
    : QObject(parent), commands_(std::move(call)) {}

void ComposeModel::setPendingStart(std::optional<std::string> day) {
    write(pendingStart_, std::move(day), Field::pendingStart);
}

void ComposeModel::setPendingEnd(std::optional<std::string> day) {
    write(pendingEnd_, std::move(day), Field::pendingEnd);
}

// The value is stored unchecked: canAdd refuses anything below 1, and addPending caps it at the
// length of the stay.
void ComposeModel::setMinNights(int nights) {
    write(minNights_, nights, Field::minNights);
}

void ComposeModel::setPendingFilter(SiteFilter filter) {
    write(pendingFilter_, std::move(filter), Field::pendingFilter);
}

void ComposeModel::replacePendingEquipment(Equipment equipment) {
    pendingFilter_.equipment = std::move(equipment);
    Q_EMIT changed(Field::pendingFilter);
}

void ComposeModel::replacePendingAccessibility(Accessibility accessibility) {
    pendingFilter_.accessibility = accessibility;
    Q_EMIT changed(Field::pendingFilter);
}

void ComposeModel::setChosenCampground(std::optional<std::string> name) {
    // The name is copied here, not moved, because the lines below still read it.
    write(chosenCampground_, name, Field::chosenCampground);
    if (name) {
        setCampgroundQuery(*name);
    }
}

void ComposeModel::setCampgroundQuery(std::string text) {
    write(campgroundQuery_, std::move(text), Field::campgroundQuery);
}

void ComposeModel::setStack(std::vector<DraftSearch> stack) {
    write(stack_, std::move(stack), Field::stack);
}

void ComposeModel::setArmed(bool value) {
    // Asking to arm while not signed in writes false, so such a call also disarms.
    write(armedStorage_, value && armAvailability_ == ArmAvailability::ready, Field::armedStorage);
}

void ComposeModel::setWatchOnly(bool value) {
    write(watchOnly_, value, Field::watchOnly);
}

void ComposeModel::toggleWatchOnly() {
    setWatchOnly(!watchOnly_);
}

void ComposeModel::setAutoCheckout(bool value) {
    write(autoCheckout_, value, Field::autoCheckout);
}

void ComposeModel::setAutoCheckoutRehearsal(bool value) {
    write(autoCheckoutRehearsal_, value, Field::autoCheckoutRehearsal);
}

void ComposeModel::setAutoSignIn(bool value) {
    write(autoSignIn_, value, Field::autoSignIn);
}

void ComposeModel::setAccessibleOK(bool value) {
    write(accessibleOK_, value, Field::accessibleOK);
}

void ComposeModel::setStartErrors(std::string text) {
    write(startErrors_, std::move(text), Field::startErrors);
}

void ComposeModel::setBlockOrigins(std::map<int, QPointF> origins) {
    write(blockOrigins_, std::move(origins), Field::blockOrigins);
}

void ComposeModel::setOnStarted(std::function<void()> action) {
    // Two std::function values cannot be compared, so this cannot go through write and notifies
    // each time.
    onStarted_ = std::move(action);
    Q_EMIT changed(Field::onStarted);
}

void ComposeModel::setCatalog(std::vector<CampgroundCatalogEntry> entries) {
    write(catalog_, std::move(entries), Field::catalog);
}

std::optional<std::string> ComposeModel::filterAvailabilityError() const {
    if (!chosenCampground_) {
        return std::nullopt;
    }
    // The loaded catalog is searched first and the built-in list only when it lacks the name. A
    // name found in neither leaves the id empty, and the filter still gives its answer for that.
    std::string id;
    auto entry = std::find_if(catalog_.begin(), catalog_.end(),
                              [&](const auto& e) { return e.displayName == *chosenCampground_; });
    if (entry != catalog_.end()) {
        id = entry->id;
    } else {
        for (const auto& [name, campgroundID] : Campgrounds::all()) {
            if (name == *chosenCampground_) {
                id = campgroundID;
                break;
            }
        }
    }
    return pendingFilter_.availabilityError(id);
}

// With check-in 2025-07-04 picked, a tap on 2025-07-07 completes the range and sets the minimum to
// the whole stay. A tap on the same or an earlier day, or with a range already complete, begins a
// new range instead.
void ComposeModel::tapDay(const std::string& day) {
    // Day texts are fixed width, so text order is date order.
    if (pendingStart_ && !pendingEnd_ && day > *pendingStart_) {
        setPendingEnd(day);
        setMinNights(nightsBetween(*pendingStart_, day));
        return;
    }
    setPendingStart(day);
    setPendingEnd(std::nullopt);
}

bool ComposeModel::canAdd() const {
    // The order matters: the optionals are tested before nightsBetween reads them, and the
    // duplicate search below relies on them too.
    if (stack_.size() >= static_cast<size_t>(MAX_DRAFTS) || filterAvailabilityError() ||
        !pendingStart_ || !pendingEnd_ || !chosenCampground_ || chosenCampground_->empty() ||
        nightsBetween(*pendingStart_, *pendingEnd_) <= 0 || minNights_ < 1) {
        return false;
    }
    // Dates and campground alone make a duplicate; a draft that differs only in minimum nights or
    // filter is still refused.
    return std::none_of(stack_.begin(), stack_.end(), [&](const DraftSearch& draft) {
        return draft.start == *pendingStart_ && draft.end == *pendingEnd_ &&
               draft.campground == *chosenCampground_;
    });
}

bool ComposeModel::addPending() {
    if (!canAdd()) {
        return false;
    }
    // The draft is added to a copy so that setStack sees a difference from stack_ and notifies.
    std::vector<DraftSearch> stack = stack_;
    stack.push_back(DraftSearch{nextID_, *pendingStart_, *pendingEnd_,
                                std::min(nightsBetween(*pendingStart_, *pendingEnd_), minNights_),
                                *chosenCampground_, pendingFilter_});
    setStack(std::move(stack));
    write(nextID_, nextID_ + 1, Field::nextID);
    // Only the dates are cleared. Campground, filter and minimum stay, so another range for the
    // same place needs just two taps.
    setPendingStart(std::nullopt);
    setPendingEnd(std::nullopt);
    return true;
}

void ComposeModel::removeDraft(int id) {
    // An origin kept for the removed id does no harm, since orderedBlockOrigins looks up only ids
    // that are in the stack.
    std::erase_if(stack_, [id](const DraftSearch& draft) { return draft.id == id; });
    Q_EMIT changed(Field::stack);
}

std::vector<CampgroundCatalogEntry> ComposeModel::campgroundSuggestions(
    const std::string& query) const {
    const QString q = trimBlanks(QString::fromStdString(query)).toLower();
    if (q.isEmpty()) {
        return {};
    }
    // Sorting goes by score, then catalog index. The index differs for each entry, so the pointers
    // never decide the order; they point into catalog_, which must not change before the copies
    // are made.
    std::vector<std::tuple<int, size_t, const CampgroundCatalogEntry*>> kept;
    for (size_t i = 0; i < catalog_.size(); ++i) {
        const CampgroundCatalogEntry& entry = catalog_[i];
        // The campground already chosen is not offered again.
        if (chosenCampground_ && *chosenCampground_ == entry.displayName) {
            continue;
        }
        if (auto score = suggestionScore(entry, q)) {
            kept.emplace_back(*score, i, &entry);
        }
    }
    std::sort(kept.begin(), kept.end());
    std::vector<CampgroundCatalogEntry> out;
    for (size_t i = 0; i < kept.size() && i < static_cast<size_t>(MAX_SUGGESTIONS); ++i) {
        out.push_back(*std::get<2>(kept[i]));
    }
    return out;
}

std::vector<ComposeModel::NightsChoice> ComposeModel::nightChoices(int span) {
    // A stay of one night leaves nothing to choose. A span of 3 gives the choices 1, 2 and 3.
    if (span < 2) {
        return {};
    }
    // Each choice in the words the nights button and the watched search's chip use for it.
    std::vector<NightsChoice> choices;
    for (int i = 1; i <= span; ++i) {
        choices.push_back({i, minimumStayWording(i, span)});
    }
    return choices;
}

void ComposeModel::updateAuthState(const std::string& state) {
    ArmAvailability availability = state == "in"    ? ArmAvailability::ready
                                   : state == "out" ? ArmAvailability::signedOut
                                                    : ArmAvailability::checking;
    write(armAvailability_, availability, Field::armAvailability);
    // Losing the signed-in state disarms at once. Coming back to "in" does not arm again; that
    // takes setArmed or startWatching.
    if (availability != ArmAvailability::ready) {
        write(armedStorage_, false, Field::armedStorage);
    }
}

JSONValue ComposeModel::watchSettingsRequest() const {
    std::vector<std::string> names;
    JSONValue::Array ranges;
    bool accessible = accessibleOK_;
    for (const DraftSearch& draft : stack_) {
        // Each campground is named once, in the order of first use, while each draft gives its own
        // range: two drafts on one campground and one on another give two names and three ranges.
        if (std::find(names.begin(), names.end(), draft.campground) == names.end()) {
            names.push_back(draft.campground);
        }
        ranges.push_back(draft.dateRangeEntry());
        // One draft whose filter includes accessible sites turns the switch on for the whole
        // request, even when accessibleOK_ is false.
        accessible = accessible || draft.filter.accessibility != Accessibility::notIncluded;
    }
    return JSONValue::Object{
        {"enabled_campgrounds", JSONValue::Array(names.begin(), names.end())},
        {"date_ranges", std::move(ranges)},
        {"auto_open", armedStorage_},
        {"crazy_mode", autoCheckout_},
        {"crazy_rehearse", autoCheckoutRehearsal_},
        {"auto_sign_in", autoSignIn_},
        {"accessible_ok", accessible},
    };
}

void ComposeModel::startWatching() {
    // Arming is settled before the request is built, because "auto_open" is read from
    // armedStorage_. A refusal leaves it as set here and keeps the drafts.
    setArmed(armAvailability_ == ArmAvailability::ready && !watchOnly_);
    std::optional<std::string> refusal = commands_.startWatching(watchSettingsRequest());
    if (refusal) {
        setStartErrors(std::move(*refusal));
        return;
    }
    // The old error is cleared before the callback runs, so the callback sees the model in its
    // started state.
    setStartErrors("");
    if (onStarted_) {
        onStarted_();
    }
}

void ComposeModel::restore(const Settings& settings) {
    // Arming and auto checkout are switched off instead of being read from the settings, so a
    // restore does not bring them back.
    write(armedStorage_, false, Field::armedStorage);
    setAutoCheckout(false);
    setAutoCheckoutRehearsal(settings.autoCheckoutRehearsal);
    setAutoSignIn(settings.autoSignIn);
    setAccessibleOK(settings.accessibleOK);
    std::vector<DraftSearch> drafts;
    // draftSearch takes new ids from nextID_, which is not reset, so restored drafts do not share
    // an id with earlier ones.
    for (const JSONValue& entry : settings.dateRanges) {
        if (auto draft = draftSearch(entry)) {
            drafts.push_back(std::move(*draft));
        }
    }
    setStack(std::move(drafts));
    // A smaller stack than the saved list means that entries were dropped, which is what the
    // message reports.
    setStartErrors(stack_.size() == settings.dateRanges.size() ? "" : INVALID_SAVED_SEARCHES);
    // The last restored draft supplies the pending campground and filter. With no drafts the
    // choice is cleared, but the query text stays.
    setChosenCampground(stack_.empty() ? std::nullopt
                                       : std::optional<std::string>(stack_.back().campground));
    setPendingFilter(stack_.empty() ? SiteFilter::any() : stack_.back().filter);
}

std::optional<DraftSearch> ComposeModel::draftSearch(const JSONValue& entry) {
    if (!entry.objectPairs()) {
        return std::nullopt;
    }
    const JSONValue* start = entry.find("start");
    const JSONValue* end = entry.find("end");
    if (!start || !start->stringValue() || !end || !end->stringValue()) {
        return std::nullopt;
    }
    // The stored texts must parse and be in order, because they are kept as text and later
    // compared as text by the calendar and canAdd.
    auto from = Day::fromIsoExact(*start->stringValue());
    auto to = Day::fromIsoExact(*end->stringValue());
    if (!from || !to || !(*from < *to)) {
        return std::nullopt;
    }
    std::optional<std::string> campground = singleCampgroundName(entry);
    if (!campground) {
        return std::nullopt;
    }
    int min = 1;
    if (const JSONValue* value = entry.find("min");
        value && value->kind() == JSONValue::Kind::Int) {
        min = static_cast<int>(*value->intValue());
    }
    DraftSearch draft{nextID_, *start->stringValue(), *end->stringValue(),
                      min,     *campground,           SiteFilter::fromEntry(entry)};
    // The id is used up only after every check has passed, so a rejected entry leaves nextID_
    // alone.
    write(nextID_, nextID_ + 1, Field::nextID);
    return draft;
}

std::vector<QPointF> ComposeModel::orderedBlockOrigins() const {
    std::vector<QPointF> origins;
    for (const DraftSearch& draft : stack_) {
        auto found = blockOrigins_.find(draft.id);
        if (found == blockOrigins_.end()) {
            // One missing origin empties the whole result, so a caller can rely on position i
            // belonging to draft i.
            return {};
        }
        origins.push_back(found->second);
    }
    return origins;
}

std::string shortCampgroundName(std::string_view name) {
    const QString trimmed =
        trimBlanks(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    std::string text = trimmed.toStdString();
    // Blanks are trimmed first, as a trailing one would hide the suffix. The suffixes are plain
    // ASCII of 11 and 12 bytes: "Upper Pines Campground" goes from 22 bytes to 11.
    if (hasSuffix(text, " Campground")) {
        text.resize(text.size() - 11);
    } else if (hasSuffix(text, " Campgrounds")) {
        text.resize(text.size() - 12);
    }
    return text;
}

std::vector<std::optional<int>> monthCells(int year, int month) {
    if (year < 1 || year > 9999 || month < 1 || month > 12) {
        return {};
    }
    const int64_t first = daysFromCivil(year, month, 1);
    // For December this asks for month 13, so daysFromCivil has to carry that into January of the
    // next year.
    const int64_t next = daysFromCivil(year, month + 1, 1);
    // 1970-01-01 was a Thursday; Sunday is 0 here.
    const int weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
    std::vector<std::optional<int>> cells(static_cast<size_t>(weekday));
    for (int d = 1; d <= next - first; ++d) {
        cells.push_back(d);
    }
    while (cells.size() % 7 != 0) {
        cells.push_back(std::nullopt);
    }
    return cells;
}

std::vector<int> draftRowSizes(int count) {
    if (count <= 0) {
        return {};
    }
    if (count <= 3) {
        return {count};
    }
    if (count == 4) {
        return {2, 2};
    }
    std::vector<int> rows;
    // Five drafts give rows of 3 and 2, six give 3 and 3. Four is handled above because this loop
    // would leave one block alone in its row.
    for (; count > 0; count -= 3) {
        rows.push_back(std::min(count, 3));
    }
    return rows;
}

std::vector<WatchRow> watchRows(const std::vector<DraftSearch>& drafts) {
    std::vector<WatchRow> rows;
    for (const DraftSearch& draft : drafts) {
        rows.emplace_back(draft.start, draft.end, draft.min, draft.campground, false,
                          draft.filter.caption());
    }
    return rows;
}

}  // namespace tarnbell
