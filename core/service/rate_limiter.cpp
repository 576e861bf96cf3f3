/*
 * Spaces requests out to a per-minute rate that adapts to how the service answers. acquire
 * reserves a start time, sleeps until it and admits the caller only if no block is in force and
 * the last 60 seconds hold fewer starts than the ceiling. Outcomes come back through noteSuccess,
 * which raises the rate in small steps, and trip, which cuts it and blocks all starts for a while.
 * All of a limiter's changing state is guarded by lock_, which acquire releases before each sleep.
 * Limiters finds the limiter for the current run context, and pyRepr separately quotes text for
 * display.
 */
#include "core/service/rate_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "core/base/run_context.h"
#include "core/base/utf8.h"

namespace tarnbell {

namespace {

// Successes further apart than this no longer make one clean streak.
constexpr double STREAK_GAP_SECONDS = 30;

// Nearest whole number, halves to the even neighbour; 0 for what no integer can hold.
int roundedInt(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9e18) {
        return 0;
    }
    double whole = std::floor(value);
    double fraction = value - whole;
    // fmod keeps the sign of its first argument, so an odd negative gives -1; comparing with 0
    // handles both signs. 2.5 stays at 2, 3.5 becomes 4 and -2.5 becomes -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) {
        whole += 1;
    }
    if (whole > static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (whole < static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int>(whole);
}

// A null signal means that the caller cannot be stopped.
bool isSet(Signal* signal) {
    return signal != nullptr && signal->isSet();
}

}  // namespace

// A lastTrip of 0 stands for no trip so far. With a base of 60 and a max of 900, say, trips that
// follow closely give 60, 120, 240, 480 and then 900; a quiet spell of resetAfter seconds goes
// back to 60.
double Backoff::nextCooldown(double previous, double lastTrip, double now, double base, double max,
                             double resetAfter) {
    if (lastTrip != 0 && now - lastTrip < resetAfter) {
        return std::min(2 * previous, max);
    }
    return base;
}

// Forces the ceiling to at least 1, the floor between 1 and the ceiling, and the starting rate
// between those two. A ceiling of 60, a start of 100 and a floor of 0 become 60, 60 and 1.
RateLimiter::RateLimiter(int ceiling, int startPerMinute, int floorPerMinute)
    : ceilingValue_(std::max(ceiling, 1)),
      floor_(floorPerMinute >= 1 ? std::min(floorPerMinute, std::max(ceiling, 1)) : 1) {
    rateValue_ = std::max<double>(std::min(startPerMinute, ceilingValue_), floor_);
    safeCeilingValue_ = ceilingValue_;
    double now = Clock::now();
    // Starting these at the present makes the first raise of the rate or the safe ceiling wait its
    // full interval.
    lastThrottle_ = now;
    lastRecover_ = now;
    lastRelax_ = now;
}

// The caller must hold lock_. Returns `now` when a start fits into the last 60 seconds, otherwise
// the moment when one will.
double RateLimiter::windowNextAllowedLocked(double now) {
    std::erase_if(admittedStarts_, [now](double start) { return start <= now - 60; });
    std::vector<double> inWindow;
    inWindow.reserve(admittedStarts_.size());
    for (double start : admittedStarts_) {
        // A start later than `now`, possible after the clock steps back, is kept in the list but
        // not counted.
        if (start > now - 60 && start <= now) {
            inWindow.push_back(start);
        }
    }
    std::sort(inWindow.begin(), inWindow.end());
    size_t count = inWindow.size();
    size_t cap = static_cast<size_t>(ceilingValue_);
    if (count >= cap) {
        // After the ceiling drops, more than one start may have to age out. With a cap of 3 and
        // starts at 10, 20, 30 and 40 the index is 1, so the answer is 80, when both 10 and 20
        // have left the window.
        return inWindow[count - cap] + 60;
    }
    return now;
}

// Returns the seconds slept, whether the caller was admitted or stopped, so a caller with a stop
// signal has to check it before sending. Only an admitted start enters the 60-second count.
double RateLimiter::acquire(Signal* stop, Pace pace) {
    double slept = 0;
    // Sleeps on the run context's clock; answers false when the stop signal ended the sleep.
    auto sleepFor = [&](double seconds) {
        double start = Clock::now();
        Clock::sleep(seconds, stop);
        if (isSet(stop)) {
            // A sleep cut short counts the time that really passed; a full one counts the time
            // asked for.
            slept += std::max(0.0, Clock::now() - start);
            return false;
        }
        slept += seconds;
        return true;
    };

    for (;;) {
        if (isSet(stop)) {
            return slept;
        }
        std::unique_lock<std::mutex> guard(lock_);
        double now = Clock::now();
        if (now < blockedUntil_) {
            double until = blockedUntil_;
            // Sleeping with the lock held would stall every other caller. The loop then reads the
            // block again, since it may have been extended meanwhile.
            guard.unlock();
            double remaining = std::max(0.0, until - Clock::now());
            if (remaining > 0 && !sleepFor(remaining)) {
                return slept;
            }
            continue;
        }

        // Reserve the slot now, before waiting, so concurrent callers queue behind each other.
        double spacingRate = rateValue_ > 0 && std::isfinite(rateValue_) ? rateValue_ : floor_;
        // An onTime caller skips the queue and takes the present moment, yet remains subject to
        // blocks and to the 60-second count.
        double slot = pace == Pace::onTime ? now : std::max(now, nextAt_);
        // At a rate of 30 slots lie 2 seconds apart, so three callers arriving at 100 on an idle
        // limiter get 100, 102 and 104. The max keeps an onTime caller from moving the queue back.
        // A slot given up later is not returned.
        nextAt_ = std::max(nextAt_, slot + 60.0 / spacingRate);
        guard.unlock();

        double wait = std::max(0.0, slot - Clock::now());
        for (;;) {
            if (wait > 0 && !sleepFor(wait)) {
                return slept;
            }
            if (isSet(stop)) {
                return slept;
            }
            // The state may have changed during the sleep, so block and window are both checked
            // afresh under the lock.
            guard.lock();
            now = Clock::now();
            if (now < blockedUntil_) {
                // A block began meanwhile: give up the slot and queue again after it.
                guard.unlock();
                break;
            }
            double allowed = windowNextAllowedLocked(now);
            if (allowed <= now) {
                // Recorded under the same lock as the check, so two callers cannot both take the
                // last free place.
                admittedStarts_.push_back(now);
                return slept;
            }
            guard.unlock();
            // The window is full: the caller keeps its turn and checks again later without
            // reserving another slot.
            wait = std::max(0.0, allowed - Clock::now());
        }
    }
}

// The caller must hold lock_. With no last success on record, the next one starts a new streak.
void RateLimiter::endStreakLocked() {
    cleanSuccessSince_.reset();
    lastSuccess_.reset();
    cleanSuccessCount_ = 0;
}

void RateLimiter::noteSuccess() {
    std::lock_guard<std::mutex> guard(lock_);
    double now = Clock::now();
    // Answers to requests sent before a block can still arrive during it; they must not count
    // towards recovery.
    if (blockedUntil_ > now) {
        return;
    }
    // A new streak also starts when the last success lies in the future, which means that the
    // clock went back.
    if (!lastSuccess_ || *lastSuccess_ > now || now - *lastSuccess_ > STREAK_GAP_SECONDS) {
        cleanSuccessSince_ = now;
        cleanSuccessCount_ = 1;
        lastSuccess_ = now;
        return;
    }
    cleanSuccessCount_ += 1;
    lastSuccess_ = now;
    if (cleanSuccessCount_ < 2 || !cleanSuccessSince_) {
        return;
    }
    double age = now - *cleanSuccessSince_;
    if (age < RECOVER_AFTER_SECONDS) {
        return;
    }
    // The streak must be old enough and the last raise far enough back, so a burst of successes
    // gives one step, not many. The safe ceiling bounds the result.
    if (rateValue_ < safeCeilingValue_ && now - lastRecover_ >= RECOVER_EVERY_SECONDS) {
        double step = std::max(RECOVER_FRACTION * ceilingValue_, RECOVER_STEP);
        rateValue_ = std::min(rateValue_ + step, safeCeilingValue_);
        lastRecover_ = now;
    }
    // The negated comparison also drops an entry whose time is not a number.
    std::erase_if(blockRatesValue_,
                  [now](const Block& block) { return !(now - block.when < BLOCK_MEMORY_SECONDS); });
    double cap = ceilingValue_;
    if (!blockRatesValue_.empty()) {
        // The lowest rate that was refused and is still remembered limits how far the safe ceiling
        // may climb; once it is forgotten, the full ceiling applies again.
        double lowest = blockRatesValue_.front().rate;
        for (const Block& block : blockRatesValue_) {
            lowest = std::min(lowest, block.rate);
        }
        if (RELAX_CAP_MARGIN * lowest < ceilingValue_) {
            cap = RELAX_CAP_MARGIN * lowest;
        }
    }
    // Streak, last throttle and last relaxation must each be old enough. This comes after the rate
    // step, so a lifted safe ceiling first helps a later success.
    if (age >= RELAX_AFTER_SECONDS && safeCeilingValue_ < cap &&
        now - lastThrottle_ >= RELAX_AFTER_SECONDS && now - lastRelax_ >= RELAX_AFTER_SECONDS) {
        safeCeilingValue_ = std::min(safeCeilingValue_ + RELAX_STEP, cap);
        lastRelax_ = now;
    }
}

int RateLimiter::trip() {
    std::lock_guard<std::mutex> guard(lock_);
    double now = Clock::now();
    // Further refusals during a block only report the time left. Several requests failing together
    // therefore cut the rate and lengthen the cooldown once.
    if (now < blockedUntil_) {
        return roundedInt(blockedUntil_ - now);
    }
    double cooldown = Backoff::nextCooldown(cooldown_, lastTrip_, now, CIRCUIT_COOLDOWN_SECONDS,
                                            CIRCUIT_COOLDOWN_MAX, CIRCUIT_RESET_AFTER_SECONDS);
    blockedUntil_ = now + cooldown;
    cooldown_ = cooldown;
    // Set only after nextCooldown has compared the earlier trip with the present; setting it
    // sooner would make every trip look like a repeat.
    lastTrip_ = now;
    endStreakLocked();
    lastThrottle_ = now;
    lastRecover_ = now;
    lastRelax_ = now;
    // The rate at the time of refusal is what gets remembered and what both cuts start from, so it
    // is saved before rateValue_ changes.
    double inForce = rateValue_;
    blockRatesValue_.push_back(Block{now, inForce});
    rateValue_ = std::max<double>(DECREASE * inForce, floor_);
    safeCeilingValue_ =
        std::max<double>(std::min(SAFE_MARGIN * inForce, safeCeilingValue_), floor_);
    return roundedInt(cooldown);
}

// Blocks starts without cutting the rate or counting as a trip, so the next cooldown from trip is
// not affected.
void RateLimiter::standDown(double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    double now = Clock::now();
    // Written as a negation so that a value that is not a number becomes 0 as well.
    if (!(seconds > 0)) {
        seconds = 0;
    }
    double until = now + seconds;
    // A block is only ever extended here: with one running to 100, a call at 70 for 20 seconds
    // changes nothing.
    if (blockedUntil_ < until) {
        blockedUntil_ = until;
        if (now < until) {
            endStreakLocked();
            lastRecover_ = now;
            lastRelax_ = now;
        }
    }
}

void RateLimiter::setCeiling(int perMinute) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = std::max(perMinute, 1);
    if (n == ceilingValue_) {
        return;
    }
    int old = ceilingValue_;
    double oldSafe = safeCeilingValue_;
    ceilingValue_ = n;
    if (safeCeilingValue_ > n)
        safeCeilingValue_ = n;
    if (rateValue_ > n)
        rateValue_ = n;
    // Raising the ceiling lifts only the safe ceiling, and the rate then climbs through
    // noteSuccess. Going from 60 to 90 with no recent refusal sets the safe ceiling to 90 and
    // leaves the rate alone.
    if (n > old && oldSafe < n) {
        // A refusal remembered from the last half hour keeps the learned safe ceiling.
        double now = Clock::now();
        bool recent = std::any_of(
            blockRatesValue_.begin(), blockRatesValue_.end(),
            [now](const Block& block) { return now - block.when < BLOCK_MEMORY_SECONDS; });
        if (!recent) {
            safeCeilingValue_ = n;
        }
    }
}

double RateLimiter::coolingDown() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::max(0.0, blockedUntil_ - Clock::now());
}

int RateLimiter::ceiling() {
    std::lock_guard<std::mutex> guard(lock_);
    return ceilingValue_;
}

double RateLimiter::rate() {
    std::lock_guard<std::mutex> guard(lock_);
    return rateValue_;
}

// Stored unchecked; acquire spaces by the floor when the rate is not positive or not finite.
void RateLimiter::setRate(double perMinute) {
    std::lock_guard<std::mutex> guard(lock_);
    rateValue_ = perMinute;
}

double RateLimiter::safeCeiling() {
    std::lock_guard<std::mutex> guard(lock_);
    return safeCeilingValue_;
}

void RateLimiter::setSafeCeiling(double perMinute) {
    std::lock_guard<std::mutex> guard(lock_);
    safeCeilingValue_ = perMinute;
}

std::vector<RateLimiter::Block> RateLimiter::blockRates() {
    std::lock_guard<std::mutex> guard(lock_);
    return blockRatesValue_;
}

void RateLimiter::setBlockRates(std::vector<Block> blocks) {
    std::lock_guard<std::mutex> guard(lock_);
    blockRatesValue_ = std::move(blocks);
}

int RateLimiter::currentRate() {
    std::lock_guard<std::mutex> guard(lock_);
    return roundedInt(rateValue_);
}

double RateLimiter::lastTrippedAt() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastTrip_;
}

// Makes the context's limiter on first use and hands the same one to later callers, so they share
// one pace.
std::shared_ptr<RateLimiter> recLimiter(RunContext& context) {
    return context.recLimiterValue().with([&context](std::shared_ptr<RateLimiter>& slot) {
        if (!slot) {
            // Made inside this context, so its first clock reading is this context's.
            slot = context.withValue([] {
                return std::make_shared<RateLimiter>(RateLimiter::MAX_REQUESTS_PER_MINUTE,
                                                     RateLimiter::START_PER_MINUTE,
                                                     RateLimiter::FLOOR_PER_MINUTE);
            });
        }
        return slot;
    });
}

std::shared_ptr<RateLimiter> Limiters::rec() {
    return recLimiter(*RunContext::current());
}

std::shared_ptr<RateLimiter> Limiters::forUnit(const std::string& campgroundID,
                                               const std::string& monthKey) {
    if (!recLimitIsPerURL()) {
        return rec();
    }
    auto context = RunContext::current();
    std::string key = campgroundID + "|" + monthKey;
    return context->perUnitLimiters().with(
        [&key](std::map<std::string, std::shared_ptr<RateLimiter>>& table) {
            // A new key first gets a null pointer, which is filled before this call returns.
            // Entries stay until resetPerUnit.
            auto& slot = table[key];
            if (!slot) {
                slot = std::make_shared<RateLimiter>(RateLimiter::MAX_REQUESTS_PER_MINUTE,
                                                     RateLimiter::START_PER_MINUTE,
                                                     RateLimiter::FLOOR_PER_MINUTE);
            }
            return slot;
        });
}

// Holds the shared limiter alone, and standDownAll and anyCoolingDown work through this list;
// allLive adds those made by forUnit.
std::vector<std::shared_ptr<RateLimiter>> Limiters::all() {
    return {rec()};
}

std::vector<std::shared_ptr<RateLimiter>> Limiters::allLive() {
    std::vector<std::shared_ptr<RateLimiter>> live{rec()};
    // The loop runs over its own copy of the table, though the limiters in it are the live ones.
    auto table = RunContext::current()->perUnitLimiters().get();
    for (auto& [key, limiter] : table) {
        live.push_back(limiter);
    }
    return live;
}

// Whoever still holds an old limiter can go on using it; the next forUnit call makes a fresh one.
void Limiters::resetPerUnit() {
    RunContext::current()->perUnitLimiters().set({});
}

bool Limiters::recLimitIsPerURL() {
    return RunContext::current()->value(&RunContext::Values::recLimitIsPerURL);
}

void Limiters::sizeRecCeiling(int units) {
    // Widened before multiplying so that a large number of units cannot overflow an int. In the
    // clamp MAX_REQUESTS_PER_MINUTE is the lower bound, so few units never bring the ceiling below
    // it.
    long long wanted = static_cast<long long>(LOOKS_PER_UNIT_PER_MINUTE) * units + UNIT_HEADROOM;
    wanted = std::clamp<long long>(wanted, RateLimiter::MAX_REQUESTS_PER_MINUTE, HARD_CEILING);
    rec()->setCeiling(static_cast<int>(wanted));
}

void Limiters::standDownAll(double seconds) {
    for (auto& limiter : all()) {
        limiter->standDown(seconds);
    }
}

bool Limiters::anyCoolingDown() {
    for (auto& limiter : all()) {
        if (limiter->coolingDown() > 0) {
            return true;
        }
    }
    return false;
}

namespace {

// Marks that join the character before them into one user-perceived character.
bool isExtending(char32_t c) {
    // A fixed list of ranges. The joiner 0x200D sticks to the character before it, but the one
    // after it starts a new element.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

// Splits the text into user-perceived characters: a carriage return with its line feed, or a
// character with the combining marks that follow it.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            i += 2;
        } else {
            i += decodeUtf8(text, i).length;
            while (i < text.size()) {
                const Utf8Scalar next = decodeUtf8(text, i);
                if (!isExtending(next.value))
                    break;
                i += next.length;
            }
        }
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::string pyRepr(const std::optional<std::string>& text) {
    if (!text) {
        return "None";
    }
    auto chars = characters(*text);
    bool hasApostrophe = std::find(chars.begin(), chars.end(), "'") != chars.end();
    bool hasDoubleQuote = std::find(chars.begin(), chars.end(), "\"") != chars.end();
    // Double quotes are chosen only when they save escaping: it's becomes "it's". Text with both
    // kinds of quote keeps single quotes and has its apostrophes escaped. Missing text gives None
    // without quotes, unlike empty text, which gives ''.
    std::string quote = (hasApostrophe && !hasDoubleQuote) ? "\"" : "'";
    std::string out = quote;
    for (const std::string& c : chars) {
        if (c == "\\") {
            out += "\\\\";
        } else if (c == quote) {
            out += "\\" + quote;
        } else if (c == "\n") {
            out += "\\n";
        } else if (c == "\r") {
            out += "\\r";
        } else if (c == "\t") {
            out += "\\t";
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

}  // namespace tarnbell
