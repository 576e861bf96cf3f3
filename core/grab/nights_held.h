#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/day.h"
#include "core/base/locks.h"
#include "core/grab/held_nights.h"
#include "core/model/span.h"

namespace tarnbell {

// The short-lived memory that keeps the system from grabbing what it already holds or was just
// refused, and from taking its own cart for someone else's booking: the nights a verified hold
// of this system covers (until the hold's end plus 8 minutes), the nights the site refused
// because of an overlapping cart item or reservation (2 minutes), and the nights at a campsite
// that the system's own cart just closed (5 minutes).
//
// Stays are check-in and check-out texts in the grab's long form ("July 4, 2025"). Times are
// read from the run context's clock, once per operation and before any lock. Each store has
// its own lock; no operation holds two or calls out while holding one.
class NightsHeld : public HeldNightsView {
  public:
    struct Refusal {
        std::string scope;  // the reservation scope of the campground
        std::set<Day> nights;
        double at = 0;
        std::string why;
    };
    struct OwnCartClosure {
        std::string campsite;  // the campsite page's normalized address
        std::set<Day> nights;
        double at = 0;
    };
    struct Held {
        double until = 0;
        std::string why;
    };

    static constexpr double REFUSAL_LIFETIME = 120;
    static constexpr double OWN_CART_CLOSURE_LIFETIME = 300;
    // A held night stays covered this long past the hold's end.
    static constexpr double HELD_MARGIN_SECONDS = 480;
    // The hold's end when none is given: a fresh hold's length.
    static constexpr double DEFAULT_HOLD_SECONDS = 900;

    NightsHeld() = default;
    NightsHeld(const NightsHeld&) = delete;
    NightsHeld& operator=(const NightsHeld&) = delete;

    // The nights of a stay: from check-in up to, not including, check-out; empty when a date
    // does not read or check-out is not after check-in.
    static std::set<Day> nights(const std::optional<std::string>& checkin,
                                const std::optional<std::string>& checkout);
    // A campsite page address without query, fragment or trailing "/", scheme and host in lower
    // case, so that the same page written two ways is one campsite.
    static std::string normalizedCampsite(const std::string& url);

    // Marks the stay's nights held until `expiresAt` (now + 900 s when not a positive number)
    // plus 8 minutes; a night keeps the latest such end it was ever given, with its reason.
    void note(const std::optional<std::string>& checkin, const std::optional<std::string>& checkout,
              const std::string& why, std::optional<double> expiresAt);
    // The reason when every night of the stay is held now; none otherwise.
    std::optional<std::string> covering(const std::optional<std::string>& checkin,
                                        const std::optional<std::string>& checkout);
    // The held nights that lie in any of the spans, by night, with their reasons.
    std::vector<std::pair<Day, std::string>> coveredWithinWatchedSpans(
        const std::vector<Span>& spans);

    // The site refused these nights in this campground's scope.
    void noteRefused(const std::optional<std::string>& campgroundID,
                     const std::optional<std::string>& checkin,
                     const std::optional<std::string>& checkout, const std::string& why);
    // The reason of a refusal younger than 2 minutes of exactly these nights in the scope.
    std::optional<std::string> refusing(const std::optional<std::string>& campgroundID,
                                        const std::optional<std::string>& checkin,
                                        const std::optional<std::string>& checkout);

    // The system's own cart closed these nights at the campsite page `url`.
    void noteOwnCartClosure(const std::string& url, const std::optional<std::string>& checkin,
                            const std::optional<std::string>& checkout);
    // Takes from the first own-cart closure at that campsite that shares a night with `nights`
    // the shared nights and answers them; empty when there is none.
    std::set<Day> consumeOwnCartClosure(const std::string& url,
                                        const std::set<Day>& nights) override;

    // The booking account changed: forgets everything.
    void resetAccountEvidence();

  private:
    Locked<std::map<Day, Held>> store_;
    Locked<std::vector<Refusal>> refused_;
    Locked<std::vector<OwnCartClosure>> ownCartClosures_;
};

}  // namespace tarnbell
