/*
 * Carries out the interface's commands to start, stop and check the watch and to save preferences,
 * and collects the state the interface begins with. A start parses the searches, validates them
 * against the merged settings inside the store's mutation, and only then replaces the session in
 * watch_. Starting from saved settings feeds the stored values through that same path. The
 * commands share watch_ and the hub, and each returns a reply map whose errors are meant for the
 * user.
 */
#include "shell/bridge/watch_commands.h"

#include <algorithm>
#include <set>

#include "core/base/version.h"
#include "core/grab/keychain.h"
#include "core/model/campground_catalog.h"
#include "core/model/campground_names.h"
#include "core/model/campgrounds.h"
#include "core/model/rec_gov.h"
#include "core/model/search_lines.h"
#include "core/model/settings_store.h"
#include "core/model/site_filter.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/checkout_host.h"
#include "shell/bridge/command_replies.h"
#include "shell/bridge/watch_relay.h"
#include "shell/browser/shell_constants.h"

namespace tarnbell {

namespace {

// Lets saved settings enter startWatching in the form a command's arguments have, so they meet the
// same checks.
JSONValue::Object::Map settingsArguments(const Settings& settings) {
    JSONValue::Object::Map out;
    for (auto& [key, value] : settings.orderedJSON()) {
        out.emplace(key, std::move(value));
    }
    return out;
}

}  // namespace

WatchCommands::WatchCommands(BridgeAPI& hub) : hub_(hub) {}

bool WatchCommands::isRunning() const {
    // The local shared pointer keeps this session alive through the call, even if a new start
    // replaces watch_ meanwhile.
    std::shared_ptr<WatchSession> watch = watch_.get();
    return watch && watch->isRunning();
}

QVariantMap WatchCommands::checkNow() {
    std::shared_ptr<WatchSession> watch = watch_.get();
    if (!watch || !watch->isRunning()) {
        // No running watch is reported as ok false, without an error text.
        return replies::ok(false);
    }
    watch->requestCheckNow();
    return replies::ok(true);
}

QVariantMap WatchCommands::stopWatching() {
    {
        // Revoked and disarmed at once: a decision that checks both under the book lock sees
        // either neither or both.
        const BookingState::Held held = hub_.bookingState().hold();
        hub_.bookingState().revokeAuthorizations(held);
        hub_.disarmBothSwitches();
    }
    // The book lock was released with the block above, so the session and the booking side are
    // stopped without holding it. Both may be absent; the keep-awake hold is released either way.
    if (std::shared_ptr<WatchSession> watch = watch_.get()) {
        watch->stop();
    }
    if (std::shared_ptr<BookingSide> side = hub_.bookingSide()) {
        side->cancelBookingAutomation();
    }
    hub_.awake().release();
    return replies::ok(true);
}

// Nothing is stored until the searches have parsed and at least one is still unbooked. The
// settings are then validated and saved, and only a successful save goes on to the session. A
// failure after that point leaves the new settings saved although no watch starts.
QVariantMap WatchCommands::startWatching(const JSONValue::Object::Map& given) {
    JSONValue::Object::Map arguments = given;
    std::vector<JSONValue> ranges;
    if (auto found = arguments.find("date_ranges"); found != arguments.end()) {
        if (const JSONValue::Array* array = found->second.arrayValue()) {
            ranges = *array;
        }
    }
    ParsedSearchLines parsed = parseSearchLines(ranges);
    if (!parsed.errors.empty()) {
        return replies::errors(parsed.errors);
    }
    if (parsed.lines.empty()) {
        return replies::errors({"Pick at least one date range on the calendar."});
    }
    // all_of is true for an empty list, so the empty check above must come first or the user would
    // be told that everything is booked.
    if (std::all_of(parsed.lines.begin(), parsed.lines.end(),
                    [](const SearchLine& line) { return line.booked; })) {
        return replies::errors(
            {"Everything you asked for is already booked. Add a new search to keep watching."});
    }
    std::vector<std::string> enabled;
    if (auto found = arguments.find("enabled_campgrounds"); found != arguments.end()) {
        if (found->second.arrayValue()) {
            enabled = found->second.asStringArray().value_or(std::vector<std::string>{});
        }
    }
    // A campground named by a search is enabled even if it was not ticked. With "A" ticked and
    // searches for "A" and "B", the list becomes "A", "B". It is written back into the arguments
    // so that the merge below stores it.
    for (const SearchLine& line : parsed.lines) {
        appendOnce(enabled, line.campgroundName);
    }
    JSONValue::Array enabledJSON(enabled.begin(), enabled.end());
    arguments["enabled_campgrounds"] = JSONValue(std::move(enabledJSON));
    if (enabled.empty()) {
        return replies::errors({"Tick at least one campground."});
    }

    bool unknownCampground = false;
    std::set<std::string> filterErrors;
    // The merge goes into a copy, and settings is replaced only when every unbooked search passes.
    // Checking inside the mutation means the names are looked up among the campgrounds of the very
    // settings about to be stored, custom ones included.
    auto result = SettingsStore::shared()->mutateWithResult([&](Settings& settings) {
        Settings candidate = settings;
        candidate.merge(arguments);
        OrderedDict<std::string> known = allCampgrounds(candidate);
        for (const SearchLine& line : parsed.lines) {
            // Booked searches are skipped here and in the next loop, so one whose campground is no
            // longer known does not block the others.
            if (!line.booked && !known.contains(line.campgroundName)) {
                unknownCampground = true;
                return;
            }
        }
        for (const SearchLine& line : parsed.lines) {
            if (line.booked) {
                continue;
            }
            // The filter is read from the raw entry, not the parsed line. entryIndex leads back to
            // it, so ranges must stay the unchanged array that was parsed.
            const JSONValue& entry = ranges[static_cast<size_t>(line.entryIndex)];
            std::string id = known.get(line.campgroundName).value_or(std::string());
            if (auto error = SiteFilter::fromEntry(entry).availabilityError(id)) {
                // A set, so the same complaint from several searches is shown once; the replies
                // come out in sorted order.
                filterErrors.insert(*error);
            }
        }
        if (filterErrors.empty()) {
            settings = std::move(candidate);
        }
    });
    if (unknownCampground) {
        return replies::errors({"Choose each campground again."});
    }
    if (!filterErrors.empty()) {
        return replies::errors(std::vector<std::string>(filterErrors.begin(), filterErrors.end()));
    }
    if (!result.persisted) {
        return replies::errors({*result.error()});
    }

    std::shared_ptr<WatchSession> old = watch_.get();
    if (old && old->isRunning() && !old->stopRequested()) {
        // The running watch keeps its own copy; the new searches count from the next start.
        return replies::ok(true);
    }
    if (old) {
        // Marked before stopping, so the session already carries the mark while it winds down.
        // This branch also covers an old session that still runs but has been asked to stop.
        old->setSuperseded(true);
        old->stop();
    }
    if (!hub_.makeWatch()) {
        return replies::errors({"The watch could not be started."});
    }
    // The factory may be unset or may return null. Both give the same reply, and watch_ then still
    // holds the old, stopped session.
    std::shared_ptr<WatchSession> watch = hub_.makeWatch()(result.settings, hub_.watchDelegate());
    if (!watch) {
        return replies::errors({"The watch could not be started."});
    }
    // Published before it starts, so a command arriving once it runs finds this session and not
    // the old one.
    watch_.set(watch);
    watch->start();

    OrderedDict<std::string> known = allCampgrounds(result.settings);
    std::optional<std::string> firstID;
    for (const std::string& name : result.settings.enabledCampgrounds) {
        // The assignment is the test: the loop ends at the first enabled name that has an id. If
        // "A" is unknown and "B" is known, the page of "B" is prewarmed; if none is known, the
        // first known campground is used.
        if ((firstID = known.get(name))) {
            break;
        }
    }
    if (!firstID && !known.isEmpty()) {
        firstID = known.get(known.keys().front());
    }
    if (firstID) {
        if (auto url = RecGov::campgroundURL(*firstID)) {
            hub_.watchRelay().monitorWantsPrewarm(*url);
        }
    }
    // Failing to keep the computer awake does not fail the start; it only changes the note the
    // user sees.
    if (hub_.awake().hold()) {
        watch->pushOnly("Keeping the computer awake", LogKind::activity);
    } else {
        watch->pushOnly(
            "Couldn't start the computer keep-awake assertion. The computer may sleep on its own "
            "while watching.",
            LogKind::activity);
    }
    return replies::ok(true);
}

QVariantMap WatchCommands::startFromSavedSettings() {
    QVariantMap reply = startWatching(settingsArguments(SettingsStore::shared()->load()));
    // Also true when a watch was already running, so the announcement is repeated in that case.
    if (reply.value("ok").toBool()) {
        announceRunning();
    }
    return reply;
}

void WatchCommands::announceRunning() {
    const Settings settings = hub_.liveSettings();
    hub_.channel().setSearchLines(settings.dateRanges);
    hub_.channel().post(PageMessage::running(true));
    // A watch started armed shows it in the tray's title, as arming through the preferences does.
    hub_.channel().post(PageMessage::armed(settings.autoOpen));
}

QVariantMap WatchCommands::savePreferences(const JSONValue::Object::Map& given) {
    JSONValue::Object::Map patch = given;
    // Without a checkout runner both values are forced to false, even when the patch does not
    // mention them, so any save clears them.
    if (!hub_.checkoutHost().hasRunner()) {
        patch["crazy_mode"] = JSONValue(false);
        patch["crazy_rehearse"] = JSONValue(false);
    }
    // The account's e-mail changes only through the account commands, which disarm and wipe
    // the browser's session; a preferences patch must not switch accounts behind their back.
    patch.erase("account_email");
    auto result = SettingsStore::shared()->mutateWithResult(
        [&](Settings& settings) { settings.merge(patch); });
    // Done before the persisted check at the end, so a failed save does not hold back the watch or
    // the messages below; only the reply reports it.
    hub_.handToWatch(result.settings);
    std::shared_ptr<WatchSession> watch = watch_.get();
    if (auto found = patch.find("show_polling");
        found != patch.end() && found->second.asBool().value_or(false) && watch) {
        watch->pushOnly("diagnostics=on", LogKind::diagnostic);
    }
    // Posted only when the value is a real boolean, whereas for auto_open below a value that does
    // not convert is announced as disarmed.
    if (auto found = given.find("silent"); found != given.end()) {
        if (auto value = found->second.boolValue()) {
            hub_.channel().post(PageMessage::silent(*value));
        }
    }
    if (auto found = patch.find("auto_open"); found != patch.end()) {
        hub_.channel().post(PageMessage::armed(found->second.asBool().value_or(false)));
    }
    if (!result.persisted) {
        return replies::error(*result.error());
    }
    return replies::ok(true);
}

QVariantMap WatchCommands::initialState() {
    Settings settings = SettingsStore::shared()->load();
    const CampgroundCatalog& catalog = CampgroundCatalog::shared();
    QVariantList catalogPayload;
    for (const auto& entry : catalog.pagePayload()) {
        catalogPayload.append(replies::stringMap(entry));
    }
    QVariantMap presetDetail;
    for (const std::string& presetName : Campgrounds::presetOrder()) {
        QVariantList members;
        // A name in the preset order without a matching preset still gets an entry, with an empty
        // member list.
        auto preset = Campgrounds::presets().find(presetName);
        if (preset != Campgrounds::presets().end()) {
            for (const Preset::Member& member : preset->second.campgrounds) {
                QVariantMap item{{"name", QString::fromStdString(member.name)}};
                // The "sites" key is left out when the member has no site list, which keeps that
                // case distinct from an empty list.
                if (member.sites) {
                    QVariantList sites;
                    for (int site : *member.sites) {
                        sites.append(static_cast<qlonglong>(site));
                    }
                    item.insert("sites", sites);
                }
                members.append(item);
            }
        }
        presetDetail.insert(QString::fromStdString(presetName), members);
    }
    // An empty address skips the Keychain query. The reply carries only whether a password exists,
    // not the password.
    bool hasPassword =
        !settings.accountEmail.empty() && Keychain::hasPassword(settings.accountEmail);
    // May be null, in which case the update date is sent as an empty string.
    const CampgroundCatalogDocument* document = catalog.document();
    return QVariantMap{
        {"settings", replies::settingsDictionary(settings)},
        {"version", QString::fromUtf8(APP_VERSION.data(), APP_VERSION.size())},
        {"features", QVariantMap{{"crazy", hub_.checkoutHost().hasRunner()},
                                 {"activity", hub_.activityEnabled()}}},
        {"campground_catalog", catalogPayload},
        {"campground_catalog_updated",
         QString::fromStdString(document ? document->lastUpdated : std::string())},
        {"legacy_campgrounds", replies::stringList(Campgrounds::names())},
        {"legacy_presets", replies::stringList(Campgrounds::presetOrder())},
        {"legacy_preset_detail", presetDetail},
        {"custom_campgrounds", replies::stringMap(settings.customCampgrounds)},
        {"max_custom", static_cast<qlonglong>(Shell::MAX_CUSTOM_CAMPGROUNDS)},
        {"sounds", QVariantList{}},
        {"running", hub_.watchIsRunning()},
        {"has_password", hasPassword},
    };
}

}  // namespace tarnbell
