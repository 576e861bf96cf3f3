/*
 * Runs three delayed jobs around a cart hold: a re-add after it lapsed, presses of the page's
 * extension button before it ends, and a warning near the end. A schedule call resolves host and
 * token through armingFor, cancels the attempt's earlier timer of that kind and hands a fire
 * function to install, which ties it to a generation. A due job checks generation and token again,
 * and once more after page scripts, since both can change meanwhile. A confirmed extension re-arms
 * the re-add and the warning from the hold's new age. The extension job also re-arms itself, while
 * the other two run once per schedule call.
 */
#include "core/grab/hold_timers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "core/base/task_runner.h"
#include "core/base/text.h"
#include "core/grab/grab_scripts.h"
#include "core/grab/site_contracts.h"
#include "core/model/accessible_sites.h"
#include "core/model/cart_hold_observation.h"
#include "core/service/rate_limiter.h"

namespace tarnbell {

namespace {

// 15 minutes give 900 s. The delays below and the end that confirmExtension compares against are
// all counted from the hold's start with this length.
constexpr double HOLD_SECONDS = HOLD_MINUTES * 60.0;
// The re-add never fires sooner than this after it was armed without an explicit delay.
constexpr double REGRAB_MINIMUM_DELAY_SECONDS = 30;
// An extension run lasts until the hold's longest possible end plus this.
constexpr double EXTENSION_RUN_SLACK_SECONDS = 90;
// The user used the booking window this recently: a lapsed hold is left to them.
constexpr double REGRAB_USER_QUIET_SECONDS = 180;
// The user used the booking window this recently: no warning, they are looking at it.
constexpr double WARNING_USER_QUIET_SECONDS = 120;

// An empty label counts as no label, so the log lines name the hold by its check-in instead of by
// nothing.
std::string whatOf(const std::optional<std::string>& label, const std::string& checkin) {
    return label && !label->empty() ? *label : checkin;
}

// A missing answer and one that is not a string both become nullopt. Callers compare the result
// with a literal, which nullopt never equals, so a failed script reads as "not idle" in fireRegrab
// and as "not extended" in runExtension.
std::optional<std::string> textAnswer(const std::optional<JSONValue>& answer) {
    if (answer) {
        if (const std::string* text = answer->stringValue()) {
            return *text;
        }
    }
    return std::nullopt;
}

}  // namespace

// A null queue is replaced by the shared one, so install can use queue_ without a check.
HoldTimers::HoldTimers(std::weak_ptr<GrabHost> host, std::shared_ptr<TimerQueue> queue)
    : host_(std::move(host)), queue_(queue ? std::move(queue) : TimerQueue::shared()) {}

// Empty once the host is gone or when none was set. The host is held weakly, so each job locks it
// anew and keeps the result for as long as it runs.
std::shared_ptr<GrabHost> HoldTimers::host() const {
    return host_.get().lock();
}

void HoldTimers::setHost(std::weak_ptr<GrabHost> host) {
    host_.set(std::move(host));
}

void HoldTimers::setRegrab(Regrab regrab) {
    regrab_.set(std::move(regrab));
}

void HoldTimers::setRegrabAttempt(RegrabAttempt attempt) {
    regrabAttempt_.set(std::move(attempt));
}

// Scheduling a re-add leaves this count alone, so the re-arm after a confirmed extension does not
// refill the budget. A new grab has to call this to get its full number of re-adds.
void HoldTimers::resetRegrabCount() {
    regrabCountBox_.set(0);
}

// Without a placed hold the age is 0, so delays are worked out as if the hold began now. A start
// later than now gives a negative age and lengthens them: at age -60 the re-add waits 985 s.
double HoldTimers::holdAge(GrabHoldHost* host) const {
    if (!host) {
        return 0;
    }
    const double placedAt = host->holdPlacedAt();
    return placedAt > 0 ? Clock::now() - placedAt : 0;
}

// An empty token stands for the host's current attempt. The answer is nullopt when there is no
// host, no attempt or no ownership, and the schedule methods then leave existing timers untouched.
// The returned strong pointer keeps the host alive while the caller arms.
std::optional<std::pair<std::shared_ptr<GrabHost>, AttemptToken>> HoldTimers::armingFor(
    const AttemptToken& token) const {
    std::shared_ptr<GrabHost> owner = host();
    if (!owner) {
        return std::nullopt;
    }
    AttemptToken attempt = token ? token : owner->currentToken();
    if (!attempt || !owner->stillOwns(attempt)) {
        return std::nullopt;
    }
    return std::make_pair(std::move(owner), std::move(attempt));
}

// Either replaces the timer's entry completely or leaves it as it was: both early returns come
// before the first write. Ownership is tested under the timer's lock, so the test and the new
// entry form one step for anyone else who takes that lock.
void HoldTimers::install(TimerBox box, GrabAttemptHost& host, const AttemptToken& token,
                         double delay, Fire fire, std::optional<int64_t> expected) {
    std::weak_ptr<HoldTimers> weakSelf = weak_from_this();
    // Captured here, on the arming thread, because the job later runs from the queue, where
    // another context or none may be current.
    std::shared_ptr<RunContext> context = RunContext::current();
    std::shared_ptr<DelayedWork> replaced;
    std::shared_ptr<DelayedWork> item;
    (this->*box).with([&](TimerEntry& entry) {
        // Used when a running job re-arms itself. If a cancel or a new schedule call raised the
        // generation meanwhile, the job's own re-arm is dropped and the newer state stands.
        if (expected && entry.generation != *expected) {
            return;
        }
        if (!host.stillOwns(token)) {
            return;
        }
        entry.owner = token;
        replaced = std::move(entry.item);
        const int64_t generation = ++entry.generation;
        item = std::make_shared<DelayedWork>([weakSelf, box, generation, context, fire] {
            context->withValue([&] {
                std::shared_ptr<HoldTimers> self = weakSelf.lock();
                if (!self) {
                    return;
                }
                // Handed to the fire function so it can ask again after slow steps. It holds the
                // timers weakly and answers false once they are gone.
                StillCurrent current = [weak = std::weak_ptr<HoldTimers>(self), box, generation] {
                    std::shared_ptr<HoldTimers> timers = weak.lock();
                    return timers && ((*timers).*box).read([](const TimerEntry& e) {
                        return e.generation;
                    }) == generation;
                };
                if (!current()) {
                    return;
                }
                fire(*self, current, generation);
            });
        });
        entry.item = item;
        // The entry already carries the new generation and item at this point, so even a job with
        // a delay of 0 finds itself current when it starts.
        queue_->enqueue(delay, item);
    });
    // The old item was moved out under the lock and is cancelled after it is released. Should it
    // have started already, the raised generation still makes its checks fail.
    if (replaced) {
        replaced->cancel();
    }
}

// An empty token cancels whatever is armed; a given token cancels only its own timer, so a late
// call from an old attempt cannot stop a newer one's.
void HoldTimers::cancel(TimerBox box, const AttemptToken& token) {
    std::shared_ptr<DelayedWork> cancelled;
    AttemptToken formerOwner;
    (this->*box).with([&](TimerEntry& entry) {
        if (token && !sameToken(token, entry.owner)) {
            return;
        }
        // Raised even when no item is armed. A job that is already running holds the old number,
        // so its next check fails and its re-arm through install is refused.
        ++entry.generation;
        cancelled = std::move(entry.item);
        formerOwner = std::move(entry.owner);
        entry.item = nullptr;
        entry.owner = nullptr;
    });
    // Released outside the timer's lock: the item's captures and the token are the host's.
    if (cancelled) {
        cancelled->cancel();
    }
}

void HoldTimers::cancelRegrab(const AttemptToken& token) {
    cancel(&HoldTimers::regrabTimer_, token);
}

void HoldTimers::cancelExtend(const AttemptToken& token) {
    cancel(&HoldTimers::extendTimer_, token);
}

void HoldTimers::cancelExpiryWarning(const AttemptToken& token) {
    cancel(&HoldTimers::expiryTimer_, token);
}

// A token the host no longer owns changes nothing here. With the host gone the timers are still
// cancelled, and just the host's own clean-up is skipped.
void HoldTimers::freeCurrent(const AttemptToken& token) {
    std::shared_ptr<GrabHost> owner = host();
    if (token && owner && !owner->stillOwns(token)) {
        return;
    }
    cancelRegrab(token);
    cancelExtend(token);
    cancelExpiryWarning(token);
    if (owner) {
        owner->clearCurrent(token);
    }
}

// Re-add -------------------------------------------------------------------------------------

void HoldTimers::scheduleRegrab(const std::string& url, const std::string& checkin,
                                const std::optional<std::string>& checkout,
                                const std::optional<std::vector<std::string>>& keys,
                                const std::optional<std::string>& label,
                                std::optional<double> delay, const AttemptToken& token) {
    auto arming = armingFor(token);
    if (!arming) {
        return;
    }
    auto& [owner, attempt] = *arming;
    // install would replace the old item anyway, but it does nothing if ownership is lost in
    // between. Cancelling first stops this attempt's earlier re-add in that case too.
    cancelRegrab(attempt);

    // Time left until the hold has ended and the grace has passed, at least 0. At age 100 this is
    // 900 + 25 - 100 = 825 s.
    const double untilLapse =
        std::max(HOLD_SECONDS + REGRAB_GRACE_SECONDS - holdAge(owner.get()), 0.0);
    // An explicit delay can postpone the re-add but not bring it forward into the hold's lifetime.
    // Without one the 30 s floor applies: at age 920 the lapse is 5 s away and the re-add waits 30
    // s.
    const double after = std::max(untilLapse, delay ? *delay : REGRAB_MINIMUM_DELAY_SECONDS);
    RegrabRun run{url, checkin, checkout, keys, label, attempt, whatOf(label, checkin)};
    install(&HoldTimers::regrabTimer_, *owner, attempt, after,
            [run](HoldTimers& timers, const StillCurrent& current, int64_t) {
                timers.fireRegrab(run, current);
            });
}

// Goes through the checks that need no page first and runs the page script last. Each early return
// ends this re-add for good, because nothing here arms the timer again.
void HoldTimers::fireRegrab(const RegrabRun& run, const StillCurrent& current) {
    std::shared_ptr<GrabHost> owner = host();
    if (!owner || !current() || !owner->stillOwns(run.token)) {
        return;
    }
    // The count goes up once per re-add, so the first five firings pass and the sixth stops here,
    // unless the count was reset in between.
    if (regrabCountBox_.get() >= MAX_REGRABS) {
        owner->bookLog("The hold on " + run.what + " lapsed again. That was its last " +
                       "re-add, so it goes back in the pool.");
        return;
    }
    if (Clock::now() - owner->bookingLastUsed() < REGRAB_USER_QUIET_SECONDS) {
        owner->bookLog("Hold lapsed \u00B7 " + run.what +
                       " \u00B7 you're in the window, leaving it");
        return;
    }
    std::shared_ptr<PageDriver> page = owner->page();
    if (!page) {
        return;
    }
    // Noted before the script runs and compared afterwards, so that an answer is not applied to a
    // page that has navigated since.
    const int64_t generation = page->navigationGeneration();
    const std::optional<std::string> answer =
        textAnswer(page->evaluate(regrabProbeJS(), generation, PageReadiness::loaded));
    if (!current() || !owner->stillOwns(run.token) || !owner->isCurrentPage(*page) ||
        page->navigationGeneration() != generation) {
        return;
    }
    // Also taken when the script gave no usable answer: the re-add needs a clear "idle" to go on.
    if (answer != "idle") {
        owner->bookLog("Hold lapsed \u00B7 " + run.what + " \u00B7 page in progress, leaving it");
        return;
    }
    // Raised and read in one locked step, so the number in the log line is the one this re-add
    // took. It stays spent even if the check below stops the re-add.
    const int n = regrabCountBox_.with([](int& count) { return ++count; });
    owner->bookLog("Second chance: the hold on " + run.what + " expired untouched, so " +
                   "I'm re-adding it (re-add " + std::to_string(n) + " of " +
                   std::to_string(MAX_REGRABS) + ").");
    if (!current() || !owner->stillOwns(run.token)) {
        return;
    }
    // The hook that receives the token takes precedence; the plain one is a fallback. Both are
    // called through a local copy, and with neither set the re-add ends here.
    if (RegrabAttempt attempt = regrabAttempt_.get()) {
        attempt(run.token, run.url, run.checkin, run.checkout, run.keys, run.label);
    } else if (Regrab regrab = regrab_.get()) {
        regrab(run.url, run.checkin, run.checkout, run.keys, run.label);
    }
}

// Extension run ------------------------------------------------------------------------------

void HoldTimers::scheduleExtension(const std::string& url, const std::string& checkin,
                                   const std::optional<std::string>& checkout,
                                   const std::optional<std::vector<std::string>>& keys,
                                   const std::optional<std::string>& label,
                                   const AttemptToken& token) {
    auto arming = armingFor(token);
    if (!arming) {
        return;
    }
    auto& [owner, attempt] = *arming;
    cancelExtend(attempt);
    // The budget belongs to the run, not to the hold: a new run may extend four times again,
    // whatever the previous one used.
    extensionCountBox_.set(0);

    const double age = holdAge(owner.get());
    const double now = Clock::now();
    // The hold's current end, plus every extension the run may add, plus some slack.
    const double deadline = now + (HOLD_SECONDS - age) +
                            OUR_EXTENSION_MAX * CART_EXTENSION_SECONDS +
                            EXTENSION_RUN_SLACK_SECONDS;
    // At age 100 the first probe comes after 900 - 360 - 100 = 440 s. From age 540 on the result
    // would be zero or negative, so the probe is due at once.
    const double delay = std::max(HOLD_SECONDS - EXTENSION_PROBE_LEAD - age, 0.0);
    ExtendRun run{url, checkin, checkout, keys, label, attempt, whatOf(label, checkin), deadline};
    install(&HoldTimers::extendTimer_, *owner, attempt, delay,
            [run](HoldTimers& timers, const StillCurrent& current, int64_t generation) {
                timers.runExtension(run, current, generation);
            });
}

// Polls the cart's countdown until it ends later than the host's known end. Writes the gain to
// rise only when it returns confirmed; on the other results the caller's value is left alone.
HoldTimers::Confirmation HoldTimers::confirmExtension(GrabHost& host, PageDriver& page,
                                                      int64_t pageGeneration, const ExtendRun& run,
                                                      const StillCurrent& current, double* rise) {
    const std::string campsiteID = AccessibleSites::campsiteID(run.url).value_or("");
    const std::string script =
        GrabScripts::cartVerify(campsiteID, run.checkin, run.checkout.value_or(""));
    // Right after the click the countdown still shows the old end: the site raises it when its
    // answer arrives.
    const double until = Clock::now() + EXTENSION_CONFIRM_SECONDS;
    Signal& stopping = RunContext::current()->tasks().stopping();
    while (true) {
        const double readAt = Clock::now();
        const std::optional<JSONValue> answer =
            page.evaluate(script, pageGeneration, PageReadiness::loaded);
        // Checked after every script call, before its answer is used, since the user may have
        // navigated or the attempt may have ended while the script ran.
        if (!current() || !host.stillOwns(run.token) || !host.isCurrentPage(page) ||
            page.navigationGeneration() != pageGeneration) {
            return Confirmation::pageGone;
        }
        const std::optional<CartHoldObservation> seen =
            answer ? CartHoldObservation::fromResult(*answer, readAt) : std::nullopt;
        const double placedAt = host.holdPlacedAt();
        if (seen && placedAt > 0) {
            // With a start of 1000 the known end is 1900. A countdown ending at 2200 gives 300 and
            // confirms; one ending at 1901 gives 1, which is within the slack, so polling goes on.
            // Without a placed hold there is no known end, and the wait runs out as unconfirmed.
            const double risen = seen->expiresAt() - (placedAt + HOLD_SECONDS);
            if (risen > EXTENSION_CONFIRM_SLACK_SECONDS) {
                *rise = risen;
                return Confirmation::confirmed;
            }
        }
        // Tested after the reading, so the countdown is read at least once even if a single script
        // call outlasts the time limit.
        if (Clock::now() >= until) {
            return Confirmation::unconfirmed;
        }
        Clock::sleep(EXTENSION_CONFIRM_POLL_SECONDS, &stopping);
        // The application is quitting: the page goes with it.
        if (stopping.isSet()) {
            return Confirmation::pageGone;
        }
    }
}

// One probe of the run. It looks for the button, confirms a click and arms the next probe; a
// return before the final install ends the run, as happens when the budget or the deadline is used
// up or no page is there.
void HoldTimers::runExtension(const ExtendRun& run, const StillCurrent& current,
                              int64_t generation) {
    std::shared_ptr<GrabHost> owner = host();
    if (!owner || !current() || !owner->stillOwns(run.token)) {
        return;
    }
    const int count = extensionCountBox_.get();
    // After the fourth confirmed extension one more probe is still armed. It arrives here 15 s
    // later, writes the log line and lets the run end.
    if (count >= OUR_EXTENSION_MAX) {
        owner->bookLog("Extension budget spent on " + run.what + ". The " +
                       "re-add cycle takes it from here.");
        return;
    }
    if (Clock::now() > run.deadline) {
        return;
    }
    std::shared_ptr<PageDriver> page = owner->page();
    if (!page) {
        return;
    }
    const int64_t pageGeneration = page->navigationGeneration();
    const std::optional<std::string> answer =
        textAnswer(page->evaluate(extensionJS(), pageGeneration, PageReadiness::loaded));
    auto pageStillOurs = [&] {
        return current() && owner->stillOwns(run.token) && owner->isCurrentPage(*page) &&
               page->navigationGeneration() == pageGeneration;
    };
    if (!pageStillOurs()) {
        return;
    }
    owner->trace("extension: probe \u2192 " + pyRepr(answer));

    // Any other answer, including none, falls through to the re-arm below, so the button is looked
    // for again at the next probe.
    if (answer == "extended") {
        // A click is not an extension until the hold's own countdown says so.
        double rise = 0;
        switch (confirmExtension(*owner, *page, pageGeneration, run, current, &rise)) {
            case Confirmation::pageGone:
                return;
            // The count stays as it was, so an unconfirmed click uses up no budget and the next
            // probe may click again.
            case Confirmation::unconfirmed:
                owner->bookLog("Clicked \u2018Add Five Minutes\u2019 on " + run.what +
                               ", but the hold's countdown did not go up, so the extension is " +
                               "not confirmed. The hold keeps its old timing.");
                break;
            case Confirmation::confirmed: {
                const int n = extensionCountBox_.with([](int& c) { return ++c; });
                // The host learns of the gain before holdAge is read below, because that age, like
                // the two timers re-armed from it, is based on the host's placement time.
                owner->extendFiredAt(run.token, rise);
                owner->bookLog("Clicked \u2018Add Five Minutes\u2019 on " + run.what + " " +
                               "(extension " + std::to_string(n) + " of " +
                               std::to_string(OUR_EXTENSION_MAX) + "). Hold kept alive, with no " +
                               "gap for anyone to snipe.");
                const double age = holdAge(owner.get());
                scheduleRegrab(run.url, run.checkin, run.checkout, run.keys, run.label,
                               std::max(HOLD_SECONDS + REGRAB_GRACE_SECONDS - age,
                                        REGRAB_MINIMUM_DELAY_SECONDS),
                               run.token);
                scheduleExpiryWarning(run.what, run.token);
                break;
            }
        }
    }

    if (!current() || !owner->stillOwns(run.token)) {
        return;
    }
    // Passes this probe's own generation as the expected one. If the probe ran as generation 2 and
    // a new schedule call meanwhile cancelled it (3) and installed its own (4), this install does
    // nothing and the new run keeps the timer.
    install(
        &HoldTimers::extendTimer_, *owner, run.token, EXTENSION_POLL_SECONDS,
        [run](HoldTimers& timers, const StillCurrent& again, int64_t next) {
            timers.runExtension(run, again, next);
        },
        generation);
}

// Expiry warning -----------------------------------------------------------------------------

void HoldTimers::scheduleExpiryWarning(const std::string& what, const AttemptToken& token) {
    auto arming = armingFor(token);
    if (!arming) {
        return;
    }
    auto& [owner, attempt] = *arming;
    cancelExpiryWarning(attempt);
    // Named: clang before 16 does not let a lambda capture a structured binding.
    const AttemptToken armed = attempt;

    // 900 - 300 = 600 s after the start. For a hold placed 200 s ago the delay below is 400 s; for
    // one older than 600 s it is 0, and the warning is due at once.
    const double warnAfter = HOLD_SECONDS - HOLD_WARN_BEFORE_MINUTES * 60.0;
    const double placedAt = owner->holdPlacedAt();
    const double delay =
        placedAt > 0 ? std::max(placedAt - Clock::now() + warnAfter, 0.0) : warnAfter;
    install(&HoldTimers::expiryTimer_, *owner, attempt, delay,
            [what, armed](HoldTimers& timers, const StillCurrent& current, int64_t) {
                timers.fireExpiryWarning(what, armed, current);
            });
}

// Asks the host whether the token is still holding, where the other jobs ask about ownership. A
// warning skipped because the user was active is not made up later.
void HoldTimers::fireExpiryWarning(const std::string& what, const AttemptToken& token,
                                   const StillCurrent& current) {
    std::shared_ptr<GrabHost> owner = host();
    if (!owner || !current() || !owner->stillHolding(token)) {
        return;
    }
    const double now = Clock::now();
    if (now - owner->bookingLastUsed() < WARNING_USER_QUIET_SECONDS) {
        return;
    }
    const double placedAt = owner->holdPlacedAt();
    const double remaining = placedAt + HOLD_SECONDS - now;
    // Without a placement time there is no end to count towards, and a hold that has already ended
    // gets no warning.
    if (!(placedAt > 0) || !(remaining > 0)) {
        return;
    }
    // Rounded up, so 290 s reads as 5 minutes, and the last 60 s read as 1 minute, never as 0.
    const long long minutes = static_cast<long long>(std::ceil(remaining / 60));
    owner->bookLog("About " + std::to_string(minutes) + " " +
                   (minutes == 1 ? "minute" : "minutes") + " left on the hold for " + what +
                   ". It lapses if it isn't paid.");
}

// Page scripts -------------------------------------------------------------------------------

std::string HoldTimers::serviceOriginCheckJS() {
    // The outer parentheses matter: both scripts put a "!" in front, which would otherwise negate
    // just the left-hand string. Both sides are lower-cased, so a difference in case does not
    // count.
    return "(String(window.location.origin||\"\").toLowerCase()===" +
           SiteContracts::JSLiteral::string(asciiLower(serviceOrigin())) + ")";
}

// Searches in two passes. The first takes the first button whose aria-label is exactly "add five
// minutes"; if there is none, or it is disabled or not laid out, the second compares the visible
// text of buttons and button-like links.
std::string HoldTimers::extensionJS() {
    // The text patterns must match the whole text after runs of white space are collapsed, so "+ 5
    // more minutes" matches but a longer sentence containing it does not. Texts with a refusal
    // word such as "cancel" are skipped before the patterns are tried. A script error is reported
    // as "no-button".
    return "(function(){try{if(!" + serviceOriginCheckJS() +
           R"JS(){return "wrong-origin";})JS"
           R"JS(function usable(el){return !!el&&!el.disabled&&el.offsetParent!==null;})JS"
           R"JS(var buttons=document.querySelectorAll("button");var labelled=null;)JS"
           R"JS(for(var i=0;i<buttons.length;i++){)JS"
           R"JS(var label=String(buttons[i].getAttribute("aria-label")||"").trim().toLowerCase();)JS"
           R"JS(if(label==="add five minutes"){labelled=buttons[i];break;}})JS"
           R"JS(if(usable(labelled)){labelled.click();return "extended";})JS"
           R"JS(var wanted=[/^(\+ ?)?add five minutes$/i,/^(\+ ?|add )?(5|five) more minutes?$/i,)JS"
           R"JS(/^i need more time$/i];var refusal=/ignore|no,? thanks|dismiss|cancel/i;)JS"
           R"JS(var all=document.querySelectorAll("button, a[role='button']");)JS"
           R"JS(for(var j=0;j<all.length;j++){var el=all[j];)JS"
           R"JS(var text=String(el.textContent||"").replace(/\s+/g," ").trim();)JS"
           R"JS(if(!usable(el)||refusal.test(text)){continue;})JS"
           R"JS(for(var k=0;k<wanted.length;k++){if(wanted[k].test(text)){el.click();)JS"
           R"JS(return "extended";}}})JS"
           R"JS(return "no-button";}catch(e){return "no-button";}})())JS";
}

// Answers "idle" only after every test has passed; a script error, an empty body or a page still
// loading gives "busy", because the re-add would take over the page.
std::string HoldTimers::regrabProbeJS() {
    // For the group size it climbs up to four parents from an "add people" button to the nearest
    // input and keeps its digits. A value of "2" means the user has begun to fill in the form, so
    // "busy"; "0" or an empty field does not count.
    return "(function(){try{if(!" + serviceOriginCheckJS() +
           R"JS(){return "busy";})JS"
           R"JS(if(document.readyState!=="complete"||!document.body){return "busy";})JS"
           R"JS(var text=String(document.body.innerText||"").trim();if(!text){return "busy";})JS"
           R"JS(if(/payment method|card number|billing|shopping cart/i.test(text)){return "busy";})JS"
           R"JS(var agreed=document.getElementById("need-to-know-checkbox");)JS"
           R"JS(if(agreed&&agreed.checked){return "busy";})JS"
           R"JS(var buttons=document.querySelectorAll("button");)JS"
           R"JS(for(var i=0;i<buttons.length;i++){)JS"
           R"JS(var label=String(buttons[i].getAttribute("aria-label")||"").toLowerCase();)JS"
           R"JS(if(label.indexOf("add people")<0){continue;})JS"
           R"JS(var node=buttons[i].parentElement;var input=null;)JS"
           R"JS(for(var up=0;up<4&&node&&!input;up++){input=node.querySelector("input");)JS"
           R"JS(node=node.parentElement;})JS"
           R"JS(if(input){var digits=String(input.value||"").replace(/[^0-9]/g,"");)JS"
           R"JS(if(digits&&parseInt(digits,10)>0){return "busy";}}})JS"
           R"JS(return "idle";}catch(e){return "busy";}})())JS";
}

}  // namespace tarnbell
