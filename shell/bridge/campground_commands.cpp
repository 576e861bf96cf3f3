/*
 * Adds, re-enables and removes the user's own campgrounds in the saved settings and answers each
 * request with a reply map. Typed text is parsed to an ID whose name is then looked up online,
 * while a catalog request takes both from the catalog; the two paths meet in addNamed, which
 * settles duplicates, the limit and a free name. Each change goes through store, which writes it,
 * hands the settings to the watch and builds the reply.
 */
#include "shell/bridge/campground_commands.h"

#include <algorithm>

#include "core/model/campground_catalog.h"
#include "core/model/campgrounds.h"
#include "core/model/settings_store.h"
#include "core/service/month_document.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_gov_fetcher.h"
#include "core/service/rec_gov_session.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/command_replies.h"
#include "shell/browser/shell_constants.h"

namespace tarnbell {

namespace {

std::string limitError() {
    return "You can select up to " + std::to_string(Shell::MAX_CUSTOM_CAMPGROUNDS) +
           " campgrounds. Remove one first.";
}

// Compares the stored IDs, not the names, because addNamed may have saved the campground under an
// altered name.
bool hasCustomID(const Settings& settings, const std::string& id) {
    for (const auto& [name, customID] : settings.customCampgrounds) {
        if (customID == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Runs the checks that need no network first, so malformed, already added or over-limit input
// never costs a lookup.
QVariantMap CampgroundCommands::add(const std::string& text) {
    std::optional<std::string> id = parseCampgroundID(text);
    if (!id) {
        return replies::error(
            "Enter a numeric Recreation.gov campground ID, or paste the campground's web "
            "address.");
    }
    Settings settings = SettingsStore::shared()->load();
    if (hasCustomID(settings, *id)) {
        return replies::error("You've already added that campground.");
    }
    // For whole counts this equals the >= test in addNamed: with a limit of 5, a count of 4 passes
    // because 4 > 4 is false, and a count of 5 is refused.
    if (settings.customCampgrounds.count() >
        static_cast<size_t>(Shell::MAX_CUSTOM_CAMPGROUNDS - 1)) {
        return replies::error(limitError());
    }
    // The job captures its own copy of the ID, so it relies on nothing in this call's frame.
    auto answer = hub_.offMain().run<CampgroundLookupResult>([campgroundID = *id] {
        return RecGovFetcher::lookupCampgroundName(campgroundID, *Limiters::rec(),
                                                   *RecGovSession::shared());
    });
    // The outcomes are told apart in order: no answer is a timeout, an answer with an error is a
    // failed request, and a missing or empty name means the ID matched nothing. The first test
    // must stay first, since the later ones dereference the answer.
    if (!answer) {
        return replies::error(
            "Could not reach Recreation.gov to check that ID right now (timed out).");
    }
    if (answer->error) {
        return replies::error("Could not reach Recreation.gov to check that ID right now (" +
                              answer->error->description() + ").");
    }
    if (!answer->name || answer->name->empty()) {
        return replies::error("No campground found for ID " + *id +
                              ". Double-check the number on Recreation.gov.");
    }
    // addNamed loads the settings afresh and repeats the duplicate and limit checks, which covers
    // changes made while the lookup ran.
    return addNamed(*answer->name, *id, false);
}

QVariantMap CampgroundCommands::addFromCatalog(const std::string& given) {
    size_t first = given.find_first_not_of(" \t\n\r\v\f");
    size_t last = given.find_last_not_of(" \t\n\r\v\f");
    // For "  123\n" first is 2 and last is 4, so substr(2, 3) gives "123". Blank input has no such
    // positions and becomes an empty ID, because substr would throw when started at npos.
    std::string id =
        first == std::string::npos ? std::string() : given.substr(first, last - first + 1);
    const CampgroundCatalogEntry* entry = CampgroundCatalog::shared().entryWithID(id);
    if (!entry) {
        return replies::error(
            "That campground is not in this catalog. Try its Recreation.gov address or facility "
            "ID instead.");
    }
    // Passing true makes a campground that is already stored get switched on again instead of
    // being refused.
    return addNamed(entry->displayName, entry->id, true);
}

QVariantMap CampgroundCommands::store(const std::function<void(Settings&)>& change,
                                      bool withNameAndID, const std::string& name,
                                      const std::string& id) {
    auto result = SettingsStore::shared()->mutateWithResult(change);
    // The watch gets the changed settings before the save result is examined, so it follows the
    // change even when writing failed.
    hub_.handToWatch(result.settings);
    if (!result.persisted) {
        // Kept for the session, but the user must not read it as saved.
        return replies::error(*result.error());
    }
    QVariantMap reply{
        {"ok", true},
        {"custom_campgrounds", replies::stringMap(result.settings.customCampgrounds)},
        {"enabled_campgrounds", replies::stringList(result.settings.enabledCampgrounds)}};
    // An addition reports the name really stored, which can differ from the one requested; a
    // removal leaves both keys out.
    if (withNameAndID) {
        reply.insert("name", QString::fromStdString(name));
        reply.insert("id", QString::fromStdString(id));
    }
    return reply;
}

QVariantMap CampgroundCommands::addNamed(const std::string& name, const std::string& id,
                                         bool fromCatalog) {
    Settings settings = SettingsStore::shared()->load();
    for (const auto& [existingName, existingID] : settings.customCampgrounds) {
        if (existingID != id) {
            continue;
        }
        // A typed duplicate is an error, but picking a stored campground from the catalog only
        // enables it, under the name it already has.
        if (!fromCatalog) {
            return replies::error("You've already added that campground.");
        }
        std::string ticked(existingName);
        return store([&](Settings& s) { appendOnce(s.enabledCampgrounds, ticked); }, true, ticked,
                     id);
    }
    // Tested after the duplicate loop, so a stored campground can still be enabled when the list
    // is full.
    if (settings.customCampgrounds.count() >= static_cast<size_t>(Shell::MAX_CUSTOM_CAMPGROUNDS)) {
        return replies::error(limitError());
    }
    const OrderedDict<std::string>& builtIn = Campgrounds::byName();
    std::string chosen = name;
    if (builtIn.contains(chosen)) {
        chosen = name + " (on its own)";
    }
    // Counts up until the name is free in both maps. If "Pines" is built in and "Pines (on its
    // own)" is already custom, the result is "Pines (on its own 2)". A clash with a custom name
    // alone goes straight to the numbered form.
    for (int count = 2; builtIn.contains(chosen) || settings.customCampgrounds.contains(chosen);
         ++count) {
        chosen = name + " (on its own " + std::to_string(count) + ")";
    }
    OrderedDict<std::string> custom = settings.customCampgrounds;
    custom.set(chosen, id);
    return store(
        [&](Settings& s) {
            s.customCampgrounds = custom;
            appendOnce(s.enabledCampgrounds, chosen);
        },
        true, chosen, id);
}

QVariantMap CampgroundCommands::remove(const std::string& name) {
    Settings settings = SettingsStore::shared()->load();
    // Removing an unknown name succeeds without a write and returns the current lists, so
    // repeating a removal does no harm.
    if (!settings.customCampgrounds.contains(name)) {
        return QVariantMap{
            {"ok", true},
            {"custom_campgrounds", replies::stringMap(settings.customCampgrounds)},
            {"enabled_campgrounds", replies::stringList(settings.enabledCampgrounds)}};
    }
    return store(
        [&](Settings& s) {
            s.customCampgrounds.removeValue(name);
            auto& enabled = s.enabledCampgrounds;
            // std::remove only moves the kept names forward; erase then cuts off the tail, which
            // drops every occurrence of the name.
            enabled.erase(std::remove(enabled.begin(), enabled.end(), name), enabled.end());
        },
        false, name, std::string());
}

CampgroundCommands::CampgroundCommands(BridgeAPI& hub) : hub_(hub) {}

}  // namespace tarnbell
