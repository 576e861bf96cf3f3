#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_value.h"

namespace tarnbell {

// What the user camps with: a tent, an RV of a length in whole feet, or a group.
class Equipment {
  public:
    enum class Kind { rv, tent, groupSite };

    static Equipment rv(int64_t feet) { return Equipment(Kind::rv, feet); }
    static Equipment tent() { return Equipment(Kind::tent, std::nullopt); }
    static Equipment groupSite() { return Equipment(Kind::groupSite, std::nullopt); }

    // "rv" is an RV of `feet` (24 when absent, at least 1); "group" a group; any other name,
    // absent included, a tent. Names are compared exactly: "RV" is a tent.
    static Equipment fromWire(std::optional<std::string_view> name, std::optional<int64_t> feet);

    Kind kind() const { return kind_; }
    // The RV's length; none for a tent or group.
    std::optional<int64_t> feet() const { return feet_; }
    // "rv", "tent" or "group".
    std::string_view wireName() const;

    friend bool operator==(const Equipment&, const Equipment&) = default;

  private:
    Equipment(Kind kind, std::optional<int64_t> feet) : kind_(kind), feet_(feet) {}

    Kind kind_;
    std::optional<int64_t> feet_;
};

// How a search treats accessible sites.
enum class Accessibility { notIncluded, included, only };

std::string_view rawValue(Accessibility accessibility);  // "not_included", "included", "only"
std::optional<Accessibility> accessibilityFromRaw(std::string_view raw);
// True for included and only: the search declares the user may take accessible sites.
bool declaresEligibility(Accessibility accessibility);

// A search's equipment and accessibility choice, with the rule that admits a campsite.
struct SiteFilter {
    Equipment equipment = Equipment::tent();
    Accessibility accessibility = Accessibility::notIncluded;

    // Tent without accessible sites: a real filter, not a pass-all.
    static SiteFilter any() { return SiteFilter{}; }

    // The filter of a saved search entry ("equipment", "equipment_feet", "accessibility");
    // `any()` for an entry that is not an object.
    static SiteFilter fromEntry(const JSONValue& entry);

    // Whether a campsite fits. An empty ID stands for an absent one. `learnedAccessible` tells
    // whether the site was learned as accessible at run time (AccessibleSites::isLearned).
    // Allocates nothing.
    bool admits(std::string_view campsiteID, bool learnedAccessible) const;

    // Why this filter cannot be watched at a campground (empty ID for an absent one), or none.
    std::optional<std::string> availabilityError(std::string_view campgroundID) const;

    // "RV 30 ft · accessible sites only" and the like; none for a plain tent search.
    std::optional<std::string> caption() const;

    friend bool operator==(const SiteFilter&, const SiteFilter&) = default;
};

inline constexpr std::string_view SITE_FILTER_COVERAGE_ERROR =
    "Group and accessible-only searches are currently available for Yosemite campgrounds. "
    "Choose another site type or campground.";

}  // namespace tarnbell
