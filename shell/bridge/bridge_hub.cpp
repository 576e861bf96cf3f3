#include "shell/bridge/bridge_hub.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <set>

#include "core/base/day.h"
#include "core/base/task_runner.h"
#include "core/base/version.h"
#include "core/grab/keychain.h"
#include "core/model/accessible_sites.h"
#include "core/model/campground_catalog.h"
#include "core/model/campground_names.h"
#include "core/model/campgrounds.h"
#include "core/model/rec_gov.h"
#include "core/model/search_lines.h"
#include "core/model/settings_store.h"
#include "core/model/site_filter.h"
#include "core/openings/alert_sound.h"
#include "core/service/month_document.h"
#include "core/service/rate_limiter.h"
#include "core/service/rec_gov_session.h"
#include "shell/browser/shell_constants.h"

namespace tarnbell {

namespace {

QVariantMap okReply(bool ok) {
    return QVariantMap{{"ok", ok}};
}

QVariantMap errorReply(const std::string& error) {
    return QVariantMap{{"ok", false}, {"error", QString::fromStdString(error)}};
}

QVariantMap errorsReply(const std::vector<std::string>& errors) {
    QVariantList list;
    for (const std::string& e : errors) {
        list.append(QString::fromStdString(e));
    }
    return QVariantMap{{"ok", false}, {"errors", list}};
}

QVariant stringList(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& t : texts) {
        list.append(QString::fromStdString(t));
    }
    return list;
}

QVariant stringMap(const OrderedDict<std::string>& map) {
    QVariantMap out;
    for (const auto& [key, value] : map) {
        out.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                   QString::fromStdString(value));
    }
    return out;
}

// Every pair of the settings as interface values: the 17 known keys, then the extra ones.
QVariantMap settingsDictionary(const Settings& settings) {
    QVariantMap out;
    for (const auto& [key, value] : settings.orderedJSON()) {
        out.insert(QString::fromStdString(key), jsonObject(value));
    }
    return out;
}

JSONValue::Object::Map settingsArguments(const Settings& settings) {
    JSONValue::Object::Map out;
    for (auto& [key, value] : settings.orderedJSON()) {
        out.emplace(key, std::move(value));
    }
    return out;
}

void appendOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

}  // namespace

// ---- The hub ----

std::shared_ptr<BridgeAPI> BridgeAPI::make() {
    auto hub = std::make_shared<BridgeAPI>(Passkey{});
    hub->appChannel_->setBridge(hub);
    return hub;
}

// The hub as the booking decision sees it.
class BridgeAPI::DecisionHost : public BookingDecisionHost {
  public:
    explicit DecisionHost(BridgeAPI& hub) : hub_(hub) {}

    Attempt attemptLocked(const BookingState::Held& held) override {
        std::shared_ptr<BookingSide> side = hub_.bookingSide_.get();
        return side ? side->attemptLocked(held) : Attempt{};
    }
    AttemptToken beginAutomaticAttemptLocked(const BookingState::Held& held,
                                             const Card& card) override {
        std::shared_ptr<BookingSide> side = hub_.bookingSide_.get();
        return side ? side->beginAutomaticAttemptLocked(held, card) : nullptr;
    }
    bool sessionReady() override {
        std::shared_ptr<SessionWatching> watcher = hub_.auth_.get();
        return watcher && watcher->state() == AuthState::signedIn && !watcher->sessionChanging();
    }
    Settings settingsInForce() override { return hub_.liveSettings(); }
    bool tellWatch(const std::string& text, LogKind kind) override {
        std::shared_ptr<WatchSession> watch = hub_.monitorBox_.get();
        if (watch) {
            watch->pushOnly(text, kind);
        }
        return watch != nullptr;
    }
    void note(const std::string& text, LogKind kind) override { hub_.bookLog(text, kind); }
    void loadHidden(const std::string& url) override { hub_.openBookingPage(url, false); }
    void startGrab(const GrabRequest& request) override { hub_.grabDriver_->grabHold(request); }

  private:
    BridgeAPI& hub_;
};

BridgeAPI::BridgeAPI(Passkey)
    : decisionHost_(std::make_unique<DecisionHost>(*this)),
      decision_(std::make_unique<BookingDecision>(*decisionHost_, *bookingState_, nightsHeld_,
                                                  chainPool_)),
      holdTimers_(std::make_shared<HoldTimers>()),
      grabDriver_(GrabDriver::make(std::weak_ptr<GrabHost>(), holdTimers_)),
      appChannel_(std::make_shared<AppUIChannel>()) {}

BridgeAPI::~BridgeAPI() {
    reapWorkers(true);
}

void BridgeAPI::attachBookingSide(std::shared_ptr<BookingSide> side,
                                  std::shared_ptr<TimerQueue> timerQueue) {
    std::weak_ptr<GrabHost> host = std::static_pointer_cast<GrabHost>(side);
    bookingSide_.set(side);
    holdTimers_ = std::make_shared<HoldTimers>(host, std::move(timerQueue));
    grabDriver_ = GrabDriver::make(host, holdTimers_);
}

void BridgeAPI::attachNativeChannel(std::shared_ptr<UIChannel> channel) {
    appChannel_->setDestination(std::move(channel));
}

bool BridgeAPI::watchIsRunning() const {
    std::shared_ptr<WatchSession> watch = monitorBox_.get();
    return watch && watch->isRunning();
}

Settings BridgeAPI::liveSettings() {
    if (std::shared_ptr<WatchSession> watch = monitorBox_.get()) {
        return watch->settings();
    }
    return SettingsStore::shared()->load();
}

void BridgeAPI::handToWatch(const Settings& settings) {
    if (std::shared_ptr<WatchSession> watch = monitorBox_.get()) {
        watch->setSettings(settings);
    }
}

void BridgeAPI::disarmBothSwitches() {
    auto result = SettingsStore::shared()->mutateWithResult([](Settings& settings) {
        settings.autoOpen = false;
        settings.crazyMode = false;
    });
    handToWatch(result.settings);
    appChannel_->post(PageMessage::armed(false));
    appChannel_->post(PageMessage::crazy(false));
}

void BridgeAPI::disarm(const std::string& reason) {
    auto result = SettingsStore::shared()->mutateWithResult([](Settings& settings) {
        settings.autoOpen = false;
        settings.crazyMode = false;
    });
    handToWatch(result.settings);
    bookLog(reason, LogKind::activity);
    appChannel_->post(PageMessage::armed(false));
    appChannel_->post(PageMessage::crazy(false));
}

// ---- Main-thread hops ----

void BridgeAPI::runOnMain(std::function<void()> work) {
    if (isMainThread()) {
        work();
        return;
    }
    postToMain(RunContext::current()->bind(std::move(work)));
}

void BridgeAPI::reapWorkers(bool all) {
    std::vector<Worker> running = workers_.with([](std::vector<Worker>& workers) {
        std::erase_if(workers, [](const Worker& worker) { return worker.done->isSet(); });
        return workers;
    });
    if (!all) {
        return;
    }
    // The hub is going: its work must end before what it uses does.
    for (const Worker& worker : running) {
        while (!worker.done->wait(60)) {
        }
    }
}

template <typename T>
BridgeAPI::OffMainAnswer<T> BridgeAPI::waitOffMainFor(std::function<T()> work,
                                                      double atLeastSeconds) {
    if (!isMainThread()) {
        return work();
    }
    reapWorkers(false);
    // Shared with the worker, which may outlive this wait when the answer comes too late.
    struct Exchange {
        Locked<std::optional<T>> result;
        Locked<bool> done{false};
        // Read and written on the main thread only.
        QEventLoop* loop = nullptr;
    };
    auto exchange = std::make_shared<Exchange>();
    auto finished = std::make_shared<Signal>();
    QEventLoop loop;
    exchange->loop = &loop;
    // A thread of its own from the run context's runner, which binds the context.
    const bool started = RunContext::current()->tasks().startThread(
        "tarnbell-offmain", [exchange, finished, work = std::move(work)] {
            T value = work();
            exchange->result.set(std::move(value));
            exchange->done.set(true);
            postToMain([exchange] {
                if (exchange->loop) {
                    exchange->loop->quit();
                }
            });
            finished->set();
        });
    if (!started) {
        // The application is stopping: no answer will come.
        return std::nullopt;
    }
    workers_.with([&](std::vector<Worker>& workers) {
        workers.push_back(Worker{finished});
        return 0;
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(std::max(offMainWaitSeconds_, atLeastSeconds) * 1000));
    // Posted work, timers and the browser's answers keep running; user input waits, so a second
    // click cannot re-enter the hub in the middle of this command.
    while (!exchange->done.get() && deadline.isActive()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    exchange->loop = nullptr;
    if (!exchange->done.get()) {
        return std::nullopt;
    }
    return exchange->result.get();
}

BridgeAPI::OffMainAnswer<std::optional<std::string>> BridgeAPI::waitOffMain(
    std::function<std::optional<std::string>()> work, double atLeastSeconds) {
    return waitOffMainFor<std::optional<std::string>>(std::move(work), atLeastSeconds);
}

BridgeAPI::OffMainAnswer<CampgroundLookupResult> BridgeAPI::lookupCampgroundNameOffMain(
    const std::string& campgroundID) {
    return waitOffMainFor<CampgroundLookupResult>([campgroundID] {
        return RecGovFetcher::lookupCampgroundName(campgroundID, *Limiters::rec(),
                                                   *RecGovSession::shared());
    });
}

// ---- Relay senders ----

void BridgeAPI::bookLog(const std::string& text, LogKind kind) {
    appChannel_->post(PageMessage::log(text, kind, clockStamp(Clock::now())));
}

void BridgeAPI::noteCarted(const std::string& site, const std::string& label, double seconds) {
    std::string campground = label.substr(0, label.find(" · "));
    appChannel_->post(PageMessage::watchCarted(campground, site, seconds));
}

// ---- Dispatch ----

BridgeResult<BridgeReply> BridgeAPI::call(const BridgeRequest& request) {
    QVariantMap raw = std::visit(
        [&](const auto& args) -> QVariantMap {
            using A = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<A, AddCampgroundArguments>) {
                return handleAddCampground(args.campground);
            } else if constexpr (std::is_same_v<A, AddCatalogCampgroundArguments>) {
                return handleAddCatalogCampground(args.campgroundID);
            } else if constexpr (std::is_same_v<A, RemoveCampgroundArguments>) {
                return handleRemoveCampground(args.name);
            } else if constexpr (std::is_same_v<A, BookArguments>) {
                if (auto side = bookingSide_.get()) {
                    return side->handleBook(args);
                }
                return errorReply(
                    "The booking window is unavailable. Reopen Tarnbell, then try again.");
            } else if constexpr (std::is_same_v<A, SaveCredentialsArguments>) {
                if (auto side = accountSide_.get()) {
                    return side->handleSaveCredentials(args);
                }
                return errorReply("Could not write to the keyring. Your sign-in was not changed.");
            } else if constexpr (std::is_same_v<A, SavePreferencesArguments>) {
                return handleSavePreferences(args.preferences.values);
            } else if constexpr (std::is_same_v<A, StartWatchingArguments>) {
                // A start from the window is announced like one from the tray, so that the tray
                // and every other listener learn that the watch runs.
                QVariantMap reply = handleStartWatching(args.settings.values);
                if (reply.value("ok").toBool()) {
                    announceRunningWatch();
                }
                return reply;
            } else {
                switch (request.method) {
                    case BridgeMethod::checkNow:
                        return handleCheckNow();
                    case BridgeMethod::getInitial:
                        return handleGetInitial();
                    case BridgeMethod::previewSound:
                        return handlePreviewSound();
                    case BridgeMethod::stopWatching:
                        return handleStopWatching();
                    case BridgeMethod::signIn:
                        if (auto side = accountSide_.get()) {
                            return side->handleSignIn();
                        }
                        return errorReply("Couldn't open the Recreation.gov window. Try again.");
                    case BridgeMethod::forgetCredentials:
                        if (auto side = accountSide_.get()) {
                            return side->handleForgetCredentials();
                        }
                        return errorReply(SettingsStore::saveErrorText);
                    default:
                        return {};
                }
            }
        },
        request.arguments);
    return BridgeReply::check(request.method, raw);
}

BridgeResult<QVariantMap> BridgeAPI::call(const std::string& method,
                                          const QVariantList& arguments) {
    auto request = BridgeRequest::parse(method, arguments);
    if (!request.ok()) {
        return request.error();
    }
    auto reply = call(request.value());
    if (!reply.ok()) {
        return reply.error();
    }
    return reply.value().foundationValue();
}

QVariantMap BridgeAPI::handlePreviewSound() {
    // The preview plays whatever the user's "silent" setting says: it is how they hear it.
    playSound();
    return okReply(true);
}

// ---- Watch commands ----

QVariantMap BridgeAPI::handleCheckNow() {
    std::shared_ptr<WatchSession> watch = monitorBox_.get();
    if (!watch || !watch->isRunning()) {
        return okReply(false);
    }
    watch->requestCheckNow();
    return okReply(true);
}

QVariantMap BridgeAPI::handleStopWatching() {
    {
        // Revoked and disarmed at once: a decision that checks both under the book lock sees
        // either neither or both.
        const BookingState::Held held = bookingState_->hold();
        bookingState_->revokeAuthorizations(held);
        disarmBothSwitches();
    }
    if (std::shared_ptr<WatchSession> watch = monitorBox_.get()) {
        watch->stop();
    }
    if (std::shared_ptr<BookingSide> side = bookingSide_.get()) {
        side->cancelBookingAutomation();
    }
    awake_.release();
    return okReply(true);
}

QVariantMap BridgeAPI::handleStartWatching(const JSONValue::Object::Map& given) {
    JSONValue::Object::Map arguments = given;
    std::vector<JSONValue> ranges;
    if (auto found = arguments.find("date_ranges"); found != arguments.end()) {
        if (const JSONValue::Array* array = found->second.arrayValue()) {
            ranges = *array;
        }
    }
    ParsedSearchLines parsed = parseSearchLines(ranges);
    if (!parsed.errors.empty()) {
        return errorsReply(parsed.errors);
    }
    if (parsed.lines.empty()) {
        return errorsReply({"Pick at least one date range on the calendar."});
    }
    if (std::all_of(parsed.lines.begin(), parsed.lines.end(),
                    [](const SearchLine& line) { return line.booked; })) {
        return errorsReply(
            {"Everything you asked for is already booked. Add a new search to keep watching."});
    }
    std::vector<std::string> enabled;
    if (auto found = arguments.find("enabled_campgrounds"); found != arguments.end()) {
        if (found->second.arrayValue()) {
            enabled = found->second.asStringArray().value_or(std::vector<std::string>{});
        }
    }
    for (const SearchLine& line : parsed.lines) {
        appendOnce(enabled, line.campgroundName);
    }
    JSONValue::Array enabledJSON(enabled.begin(), enabled.end());
    arguments["enabled_campgrounds"] = JSONValue(std::move(enabledJSON));
    if (enabled.empty()) {
        return errorsReply({"Tick at least one campground."});
    }

    bool unknownCampground = false;
    std::set<std::string> filterErrors;
    auto result = SettingsStore::shared()->mutateWithResult([&](Settings& settings) {
        Settings candidate = settings;
        candidate.merge(arguments);
        OrderedDict<std::string> known = allCampgrounds(candidate);
        for (const SearchLine& line : parsed.lines) {
            if (!line.booked && !known.contains(line.campgroundName)) {
                unknownCampground = true;
                return;
            }
        }
        for (const SearchLine& line : parsed.lines) {
            if (line.booked) {
                continue;
            }
            const JSONValue& entry = ranges[static_cast<size_t>(line.entryIndex)];
            std::string id = known.get(line.campgroundName).value_or(std::string());
            if (auto error = SiteFilter::fromEntry(entry).availabilityError(id)) {
                filterErrors.insert(*error);
            }
        }
        if (filterErrors.empty()) {
            settings = std::move(candidate);
        }
    });
    if (unknownCampground) {
        return errorsReply({"Choose each campground again."});
    }
    if (!filterErrors.empty()) {
        return errorsReply(std::vector<std::string>(filterErrors.begin(), filterErrors.end()));
    }
    if (!result.persisted) {
        return errorsReply({*result.error()});
    }

    std::shared_ptr<WatchSession> old = monitorBox_.get();
    if (old && old->isRunning() && !old->stopRequested()) {
        // The running watch keeps its own copy; the new searches count from the next start.
        return okReply(true);
    }
    if (old) {
        old->setSuperseded(true);
        old->stop();
    }
    if (!makeWatch_) {
        return errorsReply({"The watch could not be started."});
    }
    std::shared_ptr<WatchSession> watch =
        makeWatch_(result.settings, std::weak_ptr<MonitorDelegate>(shared_from_this()));
    if (!watch) {
        return errorsReply({"The watch could not be started."});
    }
    monitorBox_.set(watch);
    watch->start();

    OrderedDict<std::string> known = allCampgrounds(result.settings);
    std::optional<std::string> firstID;
    for (const std::string& name : result.settings.enabledCampgrounds) {
        if ((firstID = known.get(name))) {
            break;
        }
    }
    if (!firstID && !known.isEmpty()) {
        firstID = known.get(known.keys().front());
    }
    if (firstID) {
        if (auto url = RecGov::campgroundURL(*firstID)) {
            monitorWantsPrewarm(*url);
        }
    }
    if (awake_.hold()) {
        watch->pushOnly("Keeping the computer awake", LogKind::activity);
    } else {
        watch->pushOnly(
            "Couldn't start the computer keep-awake assertion. The computer may sleep on its own "
            "while watching.",
            LogKind::activity);
    }
    return okReply(true);
}

QVariantMap BridgeAPI::startWatchingFromSavedSettings() {
    QVariantMap reply = handleStartWatching(settingsArguments(SettingsStore::shared()->load()));
    if (reply.value("ok").toBool()) {
        announceRunningWatch();
    }
    return reply;
}

void BridgeAPI::announceRunningWatch() {
    const Settings settings = liveSettings();
    appChannel_->setSearchLines(settings.dateRanges);
    appChannel_->post(PageMessage::running(true));
    // A watch started armed shows it in the tray's title, as arming through the preferences does.
    appChannel_->post(PageMessage::armed(settings.autoOpen));
}

QVariantMap BridgeAPI::handleSavePreferences(const JSONValue::Object::Map& given) {
    JSONValue::Object::Map patch = given;
    if (!autoCheckoutRunner_) {
        patch["crazy_mode"] = JSONValue(false);
        patch["crazy_rehearse"] = JSONValue(false);
    }
    // The account's e-mail changes only through the account commands, which disarm and wipe
    // the browser's session; a preferences patch must not switch accounts behind their back.
    patch.erase("account_email");
    auto result = SettingsStore::shared()->mutateWithResult(
        [&](Settings& settings) { settings.merge(patch); });
    handToWatch(result.settings);
    std::shared_ptr<WatchSession> watch = monitorBox_.get();
    if (auto found = patch.find("show_polling");
        found != patch.end() && found->second.asBool().value_or(false) && watch) {
        watch->pushOnly("diagnostics=on", LogKind::diagnostic);
    }
    if (auto found = given.find("silent"); found != given.end()) {
        if (auto value = found->second.boolValue()) {
            appChannel_->post(PageMessage::silent(*value));
        }
    }
    if (auto found = patch.find("auto_open"); found != patch.end()) {
        appChannel_->post(PageMessage::armed(found->second.asBool().value_or(false)));
    }
    if (!result.persisted) {
        return errorReply(*result.error());
    }
    return okReply(true);
}

QVariantMap BridgeAPI::handleGetInitial() {
    Settings settings = SettingsStore::shared()->load();
    const CampgroundCatalog& catalog = CampgroundCatalog::shared();
    QVariantList catalogPayload;
    for (const auto& entry : catalog.pagePayload()) {
        catalogPayload.append(stringMap(entry));
    }
    QVariantMap presetDetail;
    for (const std::string& presetName : Campgrounds::presetOrder()) {
        QVariantList members;
        auto preset = Campgrounds::presets().find(presetName);
        if (preset != Campgrounds::presets().end()) {
            for (const Preset::Member& member : preset->second.campgrounds) {
                QVariantMap item{{"name", QString::fromStdString(member.name)}};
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
    bool hasPassword =
        !settings.accountEmail.empty() && Keychain::hasPassword(settings.accountEmail);
    const CampgroundCatalogDocument* document = catalog.document();
    return QVariantMap{
        {"settings", settingsDictionary(settings)},
        {"version", QString::fromUtf8(APP_VERSION.data(), APP_VERSION.size())},
        {"features",
         QVariantMap{{"crazy", autoCheckoutRunner_ != nullptr}, {"activity", activityEnabled_}}},
        {"campground_catalog", catalogPayload},
        {"campground_catalog_updated",
         QString::fromStdString(document ? document->lastUpdated : std::string())},
        {"legacy_campgrounds", stringList(Campgrounds::names())},
        {"legacy_presets", stringList(Campgrounds::presetOrder())},
        {"legacy_preset_detail", presetDetail},
        {"custom_campgrounds", stringMap(settings.customCampgrounds)},
        {"max_custom", static_cast<qlonglong>(Shell::maxCustomCampgrounds)},
        {"sounds", QVariantList{}},
        {"running", watchIsRunning()},
        {"has_password", hasPassword},
    };
}

// ---- Campground commands ----

namespace {

std::string limitError() {
    return "You can select up to " + std::to_string(Shell::maxCustomCampgrounds) +
           " campgrounds. Remove one first.";
}

bool hasCustomID(const Settings& settings, const std::string& id) {
    for (const auto& [name, customID] : settings.customCampgrounds) {
        if (customID == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

QVariantMap BridgeAPI::handleAddCampground(const std::string& text) {
    std::optional<std::string> id = parseCampgroundID(text);
    if (!id) {
        return errorReply(
            "Enter a numeric Recreation.gov campground ID, or paste the campground's web "
            "address.");
    }
    Settings settings = SettingsStore::shared()->load();
    if (hasCustomID(settings, *id)) {
        return errorReply("You've already added that campground.");
    }
    if (settings.customCampgrounds.count() > static_cast<size_t>(Shell::maxCustomCampgrounds - 1)) {
        return errorReply(limitError());
    }
    auto answer = lookupCampgroundNameOffMain(*id);
    if (!answer) {
        return errorReply("Could not reach Recreation.gov to check that ID right now (timed out).");
    }
    if (answer->error) {
        return errorReply("Could not reach Recreation.gov to check that ID right now (" +
                          answer->error->description() + ").");
    }
    if (!answer->name || answer->name->empty()) {
        return errorReply("No campground found for ID " + *id +
                          ". Double-check the number on Recreation.gov.");
    }
    return addCampground(*answer->name, *id, false);
}

QVariantMap BridgeAPI::handleAddCatalogCampground(const std::string& given) {
    size_t first = given.find_first_not_of(" \t\n\r\v\f");
    size_t last = given.find_last_not_of(" \t\n\r\v\f");
    std::string id =
        first == std::string::npos ? std::string() : given.substr(first, last - first + 1);
    const CampgroundCatalogEntry* entry = CampgroundCatalog::shared().entryWithID(id);
    if (!entry) {
        return errorReply(
            "That campground is not in this catalog. Try its Recreation.gov address or facility "
            "ID instead.");
    }
    return addCampground(entry->displayName, entry->id, true);
}

QVariantMap BridgeAPI::storeCampgrounds(const std::function<void(Settings&)>& change,
                                        bool withNameAndID, const std::string& name,
                                        const std::string& id) {
    auto result = SettingsStore::shared()->mutateWithResult(change);
    handToWatch(result.settings);
    if (!result.persisted) {
        // Kept for the session, but the user must not read it as saved.
        return errorReply(*result.error());
    }
    QVariantMap reply{{"ok", true},
                      {"custom_campgrounds", stringMap(result.settings.customCampgrounds)},
                      {"enabled_campgrounds", stringList(result.settings.enabledCampgrounds)}};
    if (withNameAndID) {
        reply.insert("name", QString::fromStdString(name));
        reply.insert("id", QString::fromStdString(id));
    }
    return reply;
}

QVariantMap BridgeAPI::addCampground(const std::string& name, const std::string& id,
                                     bool fromCatalog) {
    Settings settings = SettingsStore::shared()->load();
    for (const auto& [existingName, existingID] : settings.customCampgrounds) {
        if (existingID != id) {
            continue;
        }
        if (!fromCatalog) {
            return errorReply("You've already added that campground.");
        }
        std::string ticked(existingName);
        return storeCampgrounds([&](Settings& s) { appendOnce(s.enabledCampgrounds, ticked); },
                                true, ticked, id);
    }
    if (settings.customCampgrounds.count() >= static_cast<size_t>(Shell::maxCustomCampgrounds)) {
        return errorReply(limitError());
    }
    const OrderedDict<std::string>& builtIn = Campgrounds::byName();
    std::string chosen = name;
    if (builtIn.contains(chosen)) {
        chosen = name + " (on its own)";
    }
    for (int count = 2; builtIn.contains(chosen) || settings.customCampgrounds.contains(chosen);
         ++count) {
        chosen = name + " (on its own " + std::to_string(count) + ")";
    }
    OrderedDict<std::string> custom = settings.customCampgrounds;
    custom.set(chosen, id);
    return storeCampgrounds(
        [&](Settings& s) {
            s.customCampgrounds = custom;
            appendOnce(s.enabledCampgrounds, chosen);
        },
        true, chosen, id);
}

QVariantMap BridgeAPI::handleRemoveCampground(const std::string& name) {
    Settings settings = SettingsStore::shared()->load();
    if (!settings.customCampgrounds.contains(name)) {
        return QVariantMap{{"ok", true},
                           {"custom_campgrounds", stringMap(settings.customCampgrounds)},
                           {"enabled_campgrounds", stringList(settings.enabledCampgrounds)}};
    }
    return storeCampgrounds(
        [&](Settings& s) {
            s.customCampgrounds.removeValue(name);
            auto& enabled = s.enabledCampgrounds;
            enabled.erase(std::remove(enabled.begin(), enabled.end(), name), enabled.end());
        },
        false, name, std::string());
}

// ---- Booking page ----

CartStatusSnapshot BridgeAPI::cartStatusSnapshot() const {
    std::shared_ptr<BookingSide> side = bookingSide_.get();
    return side ? side->cartStatusSnapshot() : CartStatusSnapshot{};
}

bool BridgeAPI::openExistingCart(const std::string& attemptID) {
    std::shared_ptr<BookingSide> side = bookingSide_.get();
    return side && side->openExistingCart(attemptID);
}

bool BridgeAPI::openBookingPage(const std::optional<std::string>& url, bool reveal) {
    if (std::shared_ptr<BookingSide> side = bookingSide_.get()) {
        side->openBooking(url, reveal);
        return true;
    }
    bookLog("Booking window is unavailable; reopen the app.", LogKind::activity);
    return false;
}

void BridgeAPI::monitorWantsPrewarm(const std::string& url) {
    decision_->prewarm(url);
}

void BridgeAPI::tryNextOpening(const std::optional<std::string>& missedSite) {
    decision_->tryNextOpening(missedSite);
}

// ---- MonitorDelegate ----

void BridgeAPI::monitorFoundOpenings(const std::vector<Card>& cards) {
    decision_->foundOpenings(cards);
}

std::set<std::string> BridgeAPI::monitorConsumeOwnCartClosure(const Card& card) {
    return decision_->consumeOwnCartClosure(card);
}

void BridgeAPI::monitorWatchSpans(const std::map<std::string, std::vector<Span>>& spans) {
    decision_->watchSpans(spans);
}

bool BridgeAPI::monitorShouldPause() {
    return bookingState_->grabActive(Clock::now());
}

void BridgeAPI::monitorWantsAuthCheck() {
    if (std::shared_ptr<SessionWatching> watcher = auth_.get()) {
        watcher->nudge();
    }
}

bool BridgeAPI::monitorPush(const PageMessage::Wire& message) {
    return appChannel_->push(message);
}

void BridgeAPI::monitorPost(const PageMessage::Wire& message) {
    appChannel_->post(message);
}

bool BridgeAPI::monitorSetCards(const std::vector<Card>& cards, const std::string& checkedAt) {
    return appChannel_->setCards(cards, checkedAt);
}

bool BridgeAPI::monitorSetNearby(const std::vector<Card>& cards, const std::string& at,
                                 const std::string& window, int64_t opened, int64_t closed) {
    return appChannel_->setNearby(cards, at, window, opened, closed);
}

bool BridgeAPI::monitorSetCacheDial(const std::vector<CacheDialUnit>&) {
    return true;
}

// ---- AutoCheckoutHost ----

void BridgeAPI::runAutoCheckout(PageDriver& page, bool rehearseOnly) {
    if (autoCheckoutRunner_) {
        autoCheckoutRunner_->run(*this, page, rehearseOnly);
        return;
    }
    bookLog("Auto-checkout is not installed. Review and pay in the window.", LogKind::warning);
}

bool BridgeAPI::isCurrentPage(const PageDriver& page) {
    std::shared_ptr<BookingSide> side = bookingSide_.get();
    return side && side->isCurrentPage(page);
}

AutoCheckoutTarget BridgeAPI::autoCheckoutTarget() {
    std::optional<GrabFacts> last = bookingState_->lastGrab();
    if (!last) {
        return AutoCheckoutTarget{};
    }
    return AutoCheckoutTarget{last->site, last->checkin, last->checkout};
}

void BridgeAPI::grabHeartbeat() {
    bookingState_->keepGrabActiveUntil(Clock::now() + BOOKING_HEARTBEAT_SECONDS);
}

bool BridgeAPI::openBooking(bool reveal) {
    return openBookingPage(std::nullopt, reveal);
}

void BridgeAPI::stopHoldingSite() {
    std::shared_ptr<BookingSide> side = bookingSide_.get();
    if (side) {
        side->clearHoldPlaced();
    }
    holdTimers_->cancelRegrab(nullptr);
    holdTimers_->cancelExtend(nullptr);
    holdTimers_->cancelExpiryWarning(nullptr);
    if (side) {
        side->clearCurrent(nullptr);
    }
}

void BridgeAPI::stopScanning() {
    if (std::shared_ptr<WatchSession> watch = monitorBox_.get()) {
        watch->stop();
    }
    awake_.release();
    appChannel_->post(PageMessage::running(false));
}

AutoCheckoutHost::RetiredSearches BridgeAPI::retireSatisfiedSearches(
    const std::string& confirmation) {
    std::optional<GrabFacts> last = bookingState_->lastGrab();
    tarnbell::RetiredSearches retired;
    auto result = SettingsStore::shared()->mutateWithResult([&](Settings& settings) {
        retired = retireSearchLines(settings, last, confirmation, clockStamp(Clock::now()));
    });
    handToWatch(result.settings);
    appChannel_->setSearchLines(result.settings.dateRanges);
    return RetiredSearches{retired.retired, retired.remaining};
}

}  // namespace tarnbell
