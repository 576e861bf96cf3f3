#pragma once

// Reads the visible text of the reservation site's pages in the booking window, in short bursts
// under a budget, while the user finishes a verified cart the system handed over. Each accepted
// read yields a validated page snapshot, which the page adapter may recognise as a reading of
// the account's reservations for the bound attempt; that reading goes to the hub.
//
// The application installs no observer and has no page adapter: the hub's slot stays empty, so
// completed reservations are reported as not yet verified. Everything here runs on the main
// thread.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/json_value.h"
#include "core/base/run_context.h"
#include "core/grab/reservation_reconciler.h"

namespace tarnbell {

class WebWindow;

// The burst budget; whoever creates an observer supplies it.
struct ReservationObservationPolicy {
    int readsPerBurst = 0;  // at least 0
    double interval = 0;    // seconds of pause after each read of a burst
    int maximumBursts = 0;  // bursts allowed in one budget window
    double budgetWindow = 0;

    // The pause as whole nanoseconds (the fraction dropped); none when it does not fit (not
    // finite, -1 or less, 2^64 or more), which starts no burst.
    std::optional<uint64_t> pauseNanoseconds() const;
};

// One accepted read of a page.
struct ReservationPageSnapshot {
    std::string url;
    std::string title;
    std::string text;

    // From the page-text script's answer: an object with an observable "url" (at most 4096 bytes),
    // a "title" of at most 256 and a "text" of at most 32768 UTF-16 units, and "truncated" false.
    static std::optional<ReservationPageSnapshot> parse(const std::optional<JSONValue>& value);

    friend bool operator==(const ReservationPageSnapshot&,
                           const ReservationPageSnapshot&) = default;
};

// The attempt and account session a reading belongs to.
struct ReservationObservationBinding {
    std::string attemptID;
    std::string sessionEpoch;

    friend bool operator==(const ReservationObservationBinding&,
                           const ReservationObservationBinding&) = default;
};

// Turns a page snapshot into a reading of the account's reservations.
class ReservationPageAdapter {
  public:
    virtual ~ReservationPageAdapter() = default;
    // Reads and bursts happen only while this permits recognition.
    virtual ReservationAdapterValidation validation() const = 0;
    // A reading for the binding's attempt, when the page shows one.
    virtual std::optional<ReservationObservation> recognize(
        const ReservationPageSnapshot& snapshot, const ReservationObservationBinding& binding,
        double observedAt) = 0;
};

// An address the observer may read: the service's own scheme, host (the one the service's
// origin names, its www form) and port (the scheme's default when the origin names none), no
// user or password. Path, query and fragment are free.
bool isObservablePageURL(const QUrl& url);

// The page-text script, answering the page's kept texts or null (see the class comment).
std::string reservationPageTextScript();

// The content world the page-text script runs in, apart from the page's own scripts.
inline constexpr unsigned RESERVATION_EVIDENCE_WORLD = 12;

class ReservationObserver : public QObject {
    Q_OBJECT

  public:
    using IsCurrent = std::function<bool(const ReservationObservationBinding&)>;
    using OnObservation = std::function<void(const ReservationObservation&)>;
    // Runs the pause after a read of a burst: given its length in milliseconds, it calls
    // `resume` on the main thread when the pause is over. A resume of a burst that has ended
    // does nothing.
    using Pause = std::function<void(int ms, std::function<void()> resume)>;

    static constexpr const char* DOCUMENT_SUPERSEDED = "document superseded";
    static constexpr const char* DOCUMENT_UNREADABLE = "document unreadable";

    ReservationObserver(std::shared_ptr<ReservationPageAdapter> adapter,
                        ReservationObservationPolicy policy,
                        std::shared_ptr<RunContext> context = RunContext::current(),
                        QObject* parent = nullptr);

    // Binds the booking window and the attempt; binding the same window and binding again only
    // looks at the navigation.
    void bind(WebWindow* window, const ReservationObservationBinding& binding, IsCurrent isCurrent,
              OnObservation onObservation);
    void reset();
    // After each completed navigation of the booking window.
    void navigationDidChange();
    // After user activity in the booking window.
    void userDidInteract();
    // Replaces the real-time timer that paces the reads of a burst (for tests that end each
    // pause themselves); none restores the timer.
    void setPause(Pause pause) { pauseRunner_ = std::move(pause); }

    // The adapter's validation; unvalidated without an adapter.
    ReservationAdapterValidation validation() const {
        return adapter_ ? adapter_->validation() : ReservationAdapterValidation::unvalidated();
    }
    bool bursting() const { return burstID_.has_value(); }
    int burstsInBudgetWindow() const { return bursts_; }
    const std::optional<ReservationObservationBinding>& binding() const { return binding_; }

  private:
    void startBurst();
    void burstStep(const std::string& burstID);
    void readOnce(const std::string& burstID);
    void cancelBurst();
    void finishBurst(const std::string& burstID);
    void handleReadResult(const std::string& burstID, const std::string& readID,
                          const QPointer<QObject>& window, int64_t generation,
                          const ReservationObservationBinding& binding,
                          std::optional<JSONValue> value, std::optional<std::string> error);
    double now() const;
    // The window, the binding and the page still hold for a read of this generation.
    bool readMayGoOn(const WebWindow* window, int64_t generation) const;

    std::shared_ptr<ReservationPageAdapter> adapter_;
    ReservationObservationPolicy policy_;
    QPointer<WebWindow> window_;
    std::optional<ReservationObservationBinding> binding_;
    IsCurrent isCurrent_;
    OnObservation onObservation_;
    std::shared_ptr<RunContext> context_;

    QTimer pause_;  // the burst task's sleep
    Pause pauseRunner_;
    int pauseMs_ = 0;
    int readsDone_ = 0;
    std::optional<std::string> burstID_;
    std::optional<std::string> inFlight_;
    std::optional<int64_t> generation_;
    int bursts_ = 0;
    std::optional<double> budgetWindowStartedAt_;
    std::optional<double> lastBudgetTriggerAt_;
    std::optional<int64_t> lastNavigationGeneration_;
};

}  // namespace tarnbell
