/*
 * Reads the visible text of the booking window's page in short bursts and gives what the adapter
 * recognises to a callback. bind() stores the window, the binding and the callbacks; a ready page
 * with a new navigation generation, or a user's interaction, then starts a burst that a timer
 * walks through read by read. burstID_ and inFlight_ name the live burst and the live read, so an
 * answer that arrives after a cancel is dropped. The same conditions are checked before a script
 * runs and again when it answers, and a budget limits how many bursts start in a stretch of time.
 */
#include "shell/browser/reservation_observer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

#include <cmath>

#include "core/base/service_origin.h"
#include "core/base/uuid.h"
#include "shell/browser/script_answer.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

namespace {

constexpr size_t MAX_URL_BYTES = 4096;
constexpr qsizetype MAX_TITLE_UNITS = 256;
// The script counts one separator for each kept text, but the join puts in one fewer, so a text it
// accepts has at most 32767 units and fits here.
constexpr qsizetype MAX_TEXT_UNITS = 32768;

int defaultPort(const QString& scheme) {
    return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
}

// The page's visible texts in document order, or {truncated: true} past the read's bounds (4096
// text nodes, 64 ancestors, 32768 characters), or null on a frame, another origin or a page
// without a body. Lengths are UTF-16 units, as the page counts them.
constexpr const char* PAGE_TEXT_JS = R"JS((function (origin) {
  if (window.top !== window || location.origin !== origin || !document.body) return null;
  var truncated = {truncated: true};
  var hidden = 'form,input,textarea,select,option,script,style,noscript,[contenteditable],[hidden]';
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  var visited = 0, length = 0, kept = [], node;
  while ((node = walker.nextNode())) {
    visited += 1;
    if (visited > 4096) return truncated;
    if (!node.parentElement) continue;
    var excluded = false, climbed = 0;
    for (var el = node.parentElement; el; el = el.parentElement) {
      climbed += 1;
      if (climbed > 64) return truncated;
      if (el.matches(hidden) || el.getAttribute('aria-hidden') === 'true') { excluded = true; break; }
      var style = getComputedStyle(el);
      if (style.display === 'none' || style.visibility === 'hidden' ||
          style.visibility === 'collapse' || style.contentVisibility === 'hidden' ||
          Number(style.opacity) === 0) { excluded = true; break; }
    }
    if (excluded) continue;
    var raw = node.nodeValue || '';
    if (raw.length > 32768) return truncated;
    var text = raw.trim();
    if (!text) continue;
    length += text.length + 1;
    if (length > 32768) return truncated;
    kept.push(text);
  }
  return {url: location.href, title: String(document.title || '').slice(0, 256),
          text: kept.join('\n'), truncated: false};
})(__ORIGIN__))JS";

}  // namespace

// An interval of 0.25 s gives 250000000. Values between -1 and 0 ns count as no pause. Anything
// that is not finite or does not fit 64 bits gives none, since converting it would be undefined,
// and startBurst() then starts nothing.
std::optional<uint64_t> ReservationObservationPolicy::pauseNanoseconds() const {
    const double nanoseconds = interval * 1'000'000'000.0;
    if (!std::isfinite(nanoseconds) || nanoseconds <= -1 || nanoseconds >= 18446744073709551616.0) {
        return std::nullopt;
    }
    return nanoseconds <= 0 ? 0 : static_cast<uint64_t>(nanoseconds);
}

bool isObservablePageURL(const QUrl& url) {
    const QUrl origin(QString::fromStdString(serviceOrigin()));
    if (!url.isValid() || !origin.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    const QString originScheme = origin.scheme().toLower();
    return scheme == originScheme && !scheme.isEmpty() &&
           url.host().toLower() == origin.host().toLower() && !url.host().isEmpty() &&
           url.port(defaultPort(scheme)) == origin.port(defaultPort(originScheme)) &&
           url.userName().isEmpty() && url.password().isEmpty();
}

std::string reservationPageTextScript() {
    const QByteArray quoted = QJsonDocument(QJsonArray{QString::fromStdString(serviceOrigin())})
                                  .toJson(QJsonDocument::Compact);
    std::string script = PAGE_TEXT_JS;
    const std::string literal = quoted.mid(1, quoted.size() - 2).toStdString();
    script.replace(script.find("__ORIGIN__"), std::string_view("__ORIGIN__").size(), literal);
    return script;
}

// Accepts a complete answer or nothing. The script's null fails the object test and its
// {truncated: true} has no url, so a page past the bounds gives no snapshot rather than part of
// its text. The limits are checked again here instead of relying on the script.
std::optional<ReservationPageSnapshot> ReservationPageSnapshot::parse(
    const std::optional<JSONValue>& value) {
    if (!value || !value->objectPairs()) {
        return std::nullopt;
    }
    const JSONValue* url = value->find("url");
    const JSONValue* title = value->find("title");
    const JSONValue* text = value->find("text");
    const JSONValue* truncated = value->find("truncated");
    if (!url || !url->stringValue() || url->stringValue()->size() > MAX_URL_BYTES) {
        return std::nullopt;
    }
    const QUrl address(QString::fromStdString(*url->stringValue()), QUrl::StrictMode);
    if (!isObservablePageURL(address)) {
        return std::nullopt;
    }
    if (!title || !title->stringValue() ||
        QString::fromStdString(*title->stringValue()).size() > MAX_TITLE_UNITS) {
        return std::nullopt;
    }
    if (!text || !text->stringValue() ||
        QString::fromStdString(*text->stringValue()).size() > MAX_TEXT_UNITS) {
        return std::nullopt;
    }
    if (!truncated || !truncated->boolValue() || *truncated->boolValue()) {
        return std::nullopt;
    }
    return ReservationPageSnapshot{*url->stringValue(), *title->stringValue(),
                                   *text->stringValue()};
}

ReservationObserver::ReservationObserver(std::shared_ptr<ReservationPageAdapter> adapter,
                                         ReservationObservationPolicy policy,
                                         std::shared_ptr<RunContext> context, QObject* parent)
    : QObject(parent), adapter_(std::move(adapter)), policy_(policy), context_(std::move(context)) {
    // Each step arms the timer for the next one, so a cancelled burst leaves no repeating timer
    // behind.
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &QTimer::timeout, this, [this] {
        if (burstID_) {
            const std::string burstID = *burstID_;  // a copy: the step may end the burst
            burstStep(burstID);
        }
    });
}

double ReservationObserver::now() const {
    // Read under the stored run context, so that timer and script callbacks use the same clock as
    // the code that called bind().
    return context_->withValue([] { return Clock::now(); });
}

void ReservationObserver::bind(WebWindow* window, const ReservationObservationBinding& binding,
                               IsCurrent isCurrent, OnObservation onObservation) {
    // Binding the same window and binding again keeps the callbacks given first and ignores the
    // new ones. It also keeps the burst budget, so repeated calls cannot refill it.
    if (window && window_ == window && binding_ == binding) {
        navigationDidChange();
        return;
    }
    reset();
    window_ = window;
    binding_ = binding;
    isCurrent_ = std::move(isCurrent);
    onObservation_ = std::move(onObservation);
    // The context must be in place before navigationDidChange(), which may start a burst and read
    // the clock.
    context_ = RunContext::current();
    navigationDidChange();
}

// Ends the burst and clears the budget, so the next binding starts with a full one. The run
// context stays until bind() replaces it.
void ReservationObserver::reset() {
    cancelBurst();
    window_.clear();
    binding_.reset();
    isCurrent_ = nullptr;
    onObservation_ = nullptr;
    generation_.reset();
    bursts_ = 0;
    budgetWindowStartedAt_.reset();
    lastBudgetTriggerAt_.reset();
    lastNavigationGeneration_.reset();
}

void ReservationObserver::navigationDidChange() {
    WebWindow* window = window_.data();
    if (!window) {
        return;
    }
    // After a reset the stored generation is empty and differs from every number, so the first
    // call acts. A burst on the previous document is cancelled even when the new page is not ready
    // yet.
    if (lastNavigationGeneration_ != window->navigationGeneration()) {
        cancelBurst();
        // A page not yet ready leaves the generation to be acted on by the next call.
        if (window->pageIsReady()) {
            // Recorded before startBurst() and kept even if that refuses. The same generation is
            // then not tried again from here, but a user's interaction still can start a burst.
            lastNavigationGeneration_ = window->navigationGeneration();
            startBurst();
        }
    }
}

void ReservationObserver::userDidInteract() {
    // A running burst is neither restarted nor extended. A new one draws on the same budget as
    // those started by navigation.
    if (!burstID_) {
        startBurst();
    }
}

// A script already running in the page cannot be called back. Clearing both ids makes
// handleReadResult() discard its answer.
void ReservationObserver::cancelBurst() {
    pause_.stop();
    burstID_.reset();
    inFlight_.reset();
}

void ReservationObserver::finishBurst(const std::string& burstID) {
    // The id check keeps a late finish of an old burst from ending a newer one.
    if (burstID_ == burstID) {
        cancelBurst();
    }
}

// Refusals up to the clock checks leave the budget untouched. Past them the trigger time is
// stored, and a burst is counted only when it really starts.
void ReservationObserver::startBurst() {
    if (!adapter_ || !adapter_->validation().permitsRecognition()) {
        return;
    }
    WebWindow* window = window_.data();
    if (!window || !binding_ || !isCurrent_ || !isCurrent_(*binding_) || !window->pageIsReady()) {
        return;
    }
    const std::optional<std::string> address = window->currentURL();
    if (!address || !isObservablePageURL(QUrl(QString::fromStdString(*address)))) {
        return;
    }
    const double at = now();
    if (!std::isfinite(at) || at < 0) {
        return;
    }
    // A clock that ran backwards starts nothing.
    if (lastBudgetTriggerAt_ && *lastBudgetTriggerAt_ > at) {
        return;
    }
    lastBudgetTriggerAt_ = at;
    // The window is fixed, not sliding: with a length of 60 and a start at 100, a trigger at 159
    // still counts in it and one at 160 opens a new one. The negated comparison also opens a new
    // window if the length is not a number.
    if (!budgetWindowStartedAt_ || !(at - *budgetWindowStartedAt_ < policy_.budgetWindow)) {
        budgetWindowStartedAt_ = at;
        bursts_ = 0;
    }
    if (bursts_ >= policy_.maximumBursts) {
        return;
    }
    const std::optional<uint64_t> pause = policy_.pauseNanoseconds();
    if (!pause) {
        return;
    }
    bursts_ += 1;
    generation_ = window->navigationGeneration();
    burstID_ = randomUUIDString();
    readsDone_ = 0;
    // The timer takes whole milliseconds in an int, so the pause is rounded down and capped:
    // 1999999 ns becomes 1 ms, and less than 1 ms becomes 0.
    pauseMs_ = static_cast<int>(std::min<uint64_t>(*pause / 1'000'000, INT32_MAX));
    // The burst runs as a task of its own on the main thread: its first read comes on a later
    // turn, never inside the call that started it.
    pause_.start(0);
}

void ReservationObserver::burstStep(const std::string& burstID) {
    if (burstID_ != burstID) {
        return;
    }
    // The burst ends one step after its last read. With three reads per burst, steps 1 to 3 read
    // and step 4 finishes, which gives the last answer one pause to arrive before its id is
    // cleared.
    if (readsDone_ >= policy_.readsPerBurst) {
        context_->withValue([&] { finishBurst(burstID); });
        return;
    }
    readsDone_ += 1;
    context_->withValue([&] { readOnce(burstID); });
    // readOnce() cancels the burst when the page or binding no longer qualifies; arming another
    // step would then outlive it.
    if (burstID_ != burstID) {
        return;
    }
    if (pauseRunner_) {
        // pauseRunner_, when set, takes the timer's place. Its callback may run after this object
        // is destroyed, hence the guarded pointer, and burstStep() ignores an id that is no longer
        // live.
        QPointer<ReservationObserver> self(this);
        pauseRunner_(pauseMs_, [self, burstID] {
            if (self) {
                self->burstStep(burstID);
            }
        });
        return;
    }
    pause_.start(pauseMs_);
}

// The generation ties the check to one document: a reload of the same address fails it. isCurrent_
// is asked each time, because the binding can lapse while a pause or a script is under way.
bool ReservationObserver::readMayGoOn(const WebWindow* window, int64_t generation) const {
    if (!window || !binding_ || !isCurrent_ || !isCurrent_(*binding_) || !adapter_ ||
        !adapter_->validation().permitsRecognition() || !window->pageIsReady() ||
        window->navigationGeneration() != generation) {
        return false;
    }
    const std::optional<std::string> address = window->currentURL();
    return address && isObservablePageURL(QUrl(QString::fromStdString(*address)));
}

void ReservationObserver::readOnce(const std::string& burstID) {
    if (burstID_ != burstID) {
        return;
    }
    WebWindow* window = window_.data();
    if (!generation_ || !readMayGoOn(window, *generation_)) {
        cancelBurst();
        return;
    }
    // A slow answer does not pile up scripts. The skipped turn still counts in readsDone_, so if
    // the first of three reads outlasts both pauses, the burst runs just one script.
    if (inFlight_) {
        return;
    }
    const std::string readID = randomUUIDString();
    inFlight_ = readID;
    if (!std::isfinite(now())) {
        cancelBurst();
        return;
    }
    QPointer<QObject> weakWindow(window);
    QPointer<ReservationObserver> self(this);
    const int64_t generation = *generation_;
    const ReservationObservationBinding binding = *binding_;
    // The answer comes later through the callback, when the burst, the window or this object may
    // be gone. The callback therefore holds guarded pointers and its own copies of the ids,
    // generation and binding.
    window->webPage()->runJavaScript(
        QString::fromStdString(wrapForEvaluation(reservationPageTextScript())),
        RESERVATION_EVIDENCE_WORLD,
        [self, weakWindow, generation, binding, burstID, readID](const QVariant& result) {
            if (!self) {
                return;
            }
            auto* window = qobject_cast<WebWindow*>(weakWindow.data());
            std::optional<JSONValue> value;
            std::optional<std::string> error;
            // The script may have run in a document that has since been replaced, so its value is
            // not even unpacked unless the generation still matches.
            if (!window || !window->pageIsReady() || window->navigationGeneration() != generation) {
                error = DOCUMENT_SUPERSEDED;
            } else {
                ScriptAnswer answer = unwrapEvaluation(result);
                if (answer.threw) {
                    error = DOCUMENT_UNREADABLE;
                } else {
                    value = jsonFromVariant(answer.value);
                }
            }
            self->context_->withValue([&] {
                self->handleReadResult(burstID, readID, weakWindow, generation, binding,
                                       std::move(value), std::move(error));
            });
        });
}

void ReservationObserver::handleReadResult(const std::string& burstID, const std::string& readID,
                                           const QPointer<QObject>& readWindow, int64_t generation,
                                           const ReservationObservationBinding& binding,
                                           std::optional<JSONValue> value,
                                           std::optional<std::string> error) {
    // This test must come before inFlight_ is cleared: an answer from a cancelled read would
    // otherwise release the slot of a newer one and let two scripts overlap.
    if (!readWindow || burstID_ != burstID || inFlight_ != readID) {
        return;
    }
    inFlight_.reset();
    // A failed read ends only itself. The burst goes on, and its next step may read again.
    if (error) {
        return;
    }
    WebWindow* window = window_.data();
    if (!window || window != readWindow.data() || binding_ != binding ||
        !readMayGoOn(window, generation)) {
        return;
    }
    const std::optional<ReservationPageSnapshot> snapshot = ReservationPageSnapshot::parse(value);
    // The address the script saw must still be the window's address. This drops text read just
    // before the address changed, even if the generation stayed the same.
    if (!snapshot || window->currentURL() != snapshot->url) {
        return;
    }
    const double observedAt = now();
    if (!std::isfinite(observedAt)) {
        return;
    }
    // The adapter decides whether the page shows the account's reservations; what it
    // recognises goes to the hub, which checks it against the attempt and session again.
    std::optional<ReservationObservation> observation =
        adapter_->recognize(*snapshot, binding, observedAt);
    // An observation does not end the burst here, so later reads of the same page can report
    // again.
    if (observation && onObservation_) {
        onObservation_(*observation);
    }
}

}  // namespace tarnbell
