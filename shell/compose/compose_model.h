#pragma once

#include <QObject>
#include <QPointF>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_value.h"
#include "core/model/campground_catalog.h"
#include "core/model/settings.h"
#include "core/model/site_filter.h"
#include "shell/bridge/bridge_call.h"
#include "shell/common/watch_row.h"
#include "shell/compose/compose_commands.h"

namespace tarnbell {

// One composed search: a stay on one campground with its site filter.
struct DraftSearch {
    int id = 0;
    std::string start;  // check-in day text, as picked or stored
    std::string end;    // check-out day text
    int min = 1;        // minimum nights
    std::string campground;
    SiteFilter filter;

    // The saved "date_ranges" entry of this search, the form the settings file and the hub read.
    JSONValue dateRangeEntry() const;

    friend bool operator==(const DraftSearch&, const DraftSearch&) = default;
};

// The compose panel's model: the stay being picked on the calendar, the campground being chosen,
// the pending site filter, the stack of composed searches (at most six), the arming mode and the
// last start failure. Main thread only. Every write of an observed field notifies through
// changed(field), except a write of a value equal to the current one; assigning onStarted,
// toggling watchOnly through toggleWatchOnly(), removing a draft and the in-place changes of the
// pending filter's equipment and accessibility always notify.
class ComposeModel : public QObject {
    Q_OBJECT

  public:
    enum class Field {
        pendingStart,
        pendingEnd,
        minNights,
        pendingFilter,
        chosenCampground,
        campgroundQuery,
        stack,
        armedStorage,
        watchOnly,
        armAvailability,
        autoCheckout,
        autoCheckoutRehearsal,
        autoSignIn,
        accessibleOK,
        startErrors,
        nextID,
        blockOrigins,
        onStarted,
        catalog,
    };
    Q_ENUM(Field)

    // Whether arming is possible: the sign-in state is not known, signed out, or signed in.
    enum class ArmAvailability { checking, signedOut, ready };

    struct NightsChoice {
        int min = 1;
        std::string label;
        friend bool operator==(const NightsChoice&, const NightsChoice&) = default;
    };

    // One watch runs at most six searches.
    static constexpr int MAX_DRAFTS = 6;
    static constexpr int MAX_SUGGESTIONS = 8;
    // A start that failed without saying why (no reply, or a refusal with no texts): never a
    // silent failure.
    static constexpr const char* START_FAILED = "The watch could not be started.";
    static constexpr const char* INVALID_SAVED_SEARCHES =
        "Some saved searches had invalid dates or campgrounds. Choose those searches again.";

    explicit ComposeModel(BridgeCall call, QObject* parent = nullptr);

    // ---- Reads ----
    const std::optional<std::string>& pendingStart() const { return pendingStart_; }
    const std::optional<std::string>& pendingEnd() const { return pendingEnd_; }
    int minNights() const { return minNights_; }
    const SiteFilter& pendingFilter() const { return pendingFilter_; }
    const std::optional<std::string>& chosenCampground() const { return chosenCampground_; }
    const std::string& campgroundQuery() const { return campgroundQuery_; }
    const std::vector<DraftSearch>& stack() const { return stack_; }
    bool armed() const { return armedStorage_; }
    bool watchOnly() const { return watchOnly_; }
    ArmAvailability armAvailability() const { return armAvailability_; }
    bool autoCheckout() const { return autoCheckout_; }
    bool autoCheckoutRehearsal() const { return autoCheckoutRehearsal_; }
    bool autoSignIn() const { return autoSignIn_; }
    bool accessibleOK() const { return accessibleOK_; }
    const std::string& startErrors() const { return startErrors_; }
    int nextID() const { return nextID_; }
    const std::map<int, QPointF>& blockOrigins() const { return blockOrigins_; }
    const std::vector<CampgroundCatalogEntry>& catalog() const { return catalog_; }

    // ---- Writes ----
    void setPendingStart(std::optional<std::string> day);
    void setPendingEnd(std::optional<std::string> day);
    void setMinNights(int nights);
    void setPendingFilter(SiteFilter filter);
    // Change one part of the pending filter in place: observers hear of it even when the part
    // keeps its value (the site-filter panel's choices write through these).
    void replacePendingEquipment(Equipment equipment);
    void replacePendingAccessibility(Accessibility accessibility);
    // A chosen name also becomes the field's text (even when it was chosen already); choosing
    // none leaves the text alone.
    void setChosenCampground(std::optional<std::string> name);
    void setCampgroundQuery(std::string text);
    void setStack(std::vector<DraftSearch> stack);
    // Arms only while signed in; disarming always works.
    void setArmed(bool value);
    void setWatchOnly(bool value);
    void toggleWatchOnly();
    void setAutoCheckout(bool value);
    void setAutoCheckoutRehearsal(bool value);
    void setAutoSignIn(bool value);
    void setAccessibleOK(bool value);
    void setStartErrors(std::string text);
    void setBlockOrigins(std::map<int, QPointF> origins);
    void setOnStarted(std::function<void()> action);
    void setCatalog(std::vector<CampgroundCatalogEntry> entries);

    // ---- Composing ----
    // The pending filter's refusal for the chosen campground, or none.
    std::optional<std::string> filterAvailabilityError() const;
    // A tap on a calendar day (a day text): completes a check-in-only range with a later day,
    // otherwise starts a new range there.
    void tapDay(const std::string& day);
    bool canAdd() const;
    // Adds the pending range as a draft when it may be added; whether it was.
    bool addPending();
    void removeDraft(int id);
    // Up to eight catalog entries for the field's text: prefix matches before substring
    // matches, Yosemite's before the others, then catalog order.
    std::vector<CampgroundCatalogEntry> campgroundSuggestions(const std::string& query) const;
    static std::vector<NightsChoice> nightChoices(int span);
    // A sign-in state text: "in", "out" or anything else (not known yet).
    void updateAuthState(const std::string& state);

    // ---- Starting and restoring ----
    // Sends the drafts and switches to the hub as "start_watching"; a success calls onStarted,
    // a failure leaves its text in startErrors.
    void startWatching();
    // The drafts and switches of saved settings; unreadable searches are dropped and said so.
    void restore(const Settings& settings);
    // A draft of one saved "date_ranges" entry, or none when it does not qualify. Takes an id.
    std::optional<DraftSearch> draftSearch(const JSONValue& entry);
    // The block origins of the drafts in stack order; empty unless every draft has one.
    std::vector<QPointF> orderedBlockOrigins() const;

  Q_SIGNALS:
    void changed(tarnbell::ComposeModel::Field field);

  private:
    template <typename T>
    void write(T& field, T value, Field which) {
        if (field == value) {
            return;
        }
        field = std::move(value);
        Q_EMIT changed(which);
    }
    // The seven-key watch settings of the drafts and switches.
    JSONValue watchSettingsRequest() const;

    std::optional<std::string> pendingStart_;
    std::optional<std::string> pendingEnd_;
    int minNights_ = 1;
    SiteFilter pendingFilter_ = SiteFilter::any();
    std::optional<std::string> chosenCampground_;
    std::string campgroundQuery_;
    std::vector<DraftSearch> stack_;
    bool armedStorage_ = false;
    bool watchOnly_ = false;
    ArmAvailability armAvailability_ = ArmAvailability::checking;
    bool autoCheckout_ = false;
    bool autoCheckoutRehearsal_ = false;
    bool autoSignIn_ = true;
    bool accessibleOK_ = false;
    std::string startErrors_;
    int nextID_ = 1;
    std::map<int, QPointF> blockOrigins_;
    std::function<void()> onStarted_;
    ComposeCommands commands_;
    std::vector<CampgroundCatalogEntry> catalog_;
};

// "Upper Pines" from "Upper Pines Campground": the name without a trailing " Campground" or
// " Campgrounds", blanks trimmed.
std::string shortCampgroundName(std::string_view name);
// The calendar grid of a month, weeks beginning on Sunday: blanks (none), the day numbers, then
// blanks to fill the last week. Empty for a year outside 1...9999 or a month outside 1...12.
std::vector<std::optional<int>> monthCells(int year, int month);
// How many draft blocks each row holds: three to a row, except four as two rows of two.
std::vector<int> draftRowSizes(int count);
// One watch row per draft, in order, none of them booked.
std::vector<WatchRow> watchRows(const std::vector<DraftSearch>& drafts);

}  // namespace tarnbell
