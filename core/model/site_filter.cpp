/*
 * Turns a saved search's equipment and accessibility choice into a filter and decides which
 * campsites pass it. fromEntry builds the filter from JSON, falling back to a tent and to no
 * accessible sites. admits then weighs a campsite's row in SiteTable together with what was
 * learned at run time, while availabilityError tells beforehand whether the campground has the
 * rows that some filters depend on. The functions here change no shared state.
 */
#include "core/model/site_filter.h"

#include <algorithm>

#include "core/model/site_table.h"

namespace tarnbell {

namespace {

constexpr int64_t DEFAULT_RV_FEET = 24;

// Kinds not named here, such as cabin, boatIn, equestrian and other, refuse a tent.
bool tentFits(SiteKind kind) {
    return kind == SiteKind::standard || kind == SiteKind::tentOnly || kind == SiteKind::walkTo ||
           kind == SiteKind::hikeTo;
}

}  // namespace

Equipment Equipment::fromWire(std::optional<std::string_view> name, std::optional<int64_t> feet) {
    // An absent name compares unequal to both literals and so ends as a tent.
    if (name == "rv") {
        return rv(feet ? std::max<int64_t>(*feet, 1) : DEFAULT_RV_FEET);
    }
    if (name == "group") {
        return groupSite();
    }
    return tent();
}

std::string_view Equipment::wireName() const {
    switch (kind_) {
        case Kind::rv:
            return "rv";
        case Kind::groupSite:
            return "group";
        case Kind::tent:
            break;
    }
    return "tent";
}

std::string_view rawValue(Accessibility accessibility) {
    switch (accessibility) {
        case Accessibility::included:
            return "included";
        case Accessibility::only:
            return "only";
        case Accessibility::notIncluded:
            break;
    }
    return "not_included";
}

std::optional<Accessibility> accessibilityFromRaw(std::string_view raw) {
    // Searching through rawValue keeps reading and writing in step. A new enumerator must be added
    // to this list too, or its text is not recognised.
    for (Accessibility a :
         {Accessibility::notIncluded, Accessibility::included, Accessibility::only}) {
        if (raw == rawValue(a)) {
            return a;
        }
    }
    return std::nullopt;
}

bool declaresEligibility(Accessibility accessibility) {
    return accessibility != Accessibility::notIncluded;
}

SiteFilter SiteFilter::fromEntry(const JSONValue& entry) {
    if (entry.objectPairs() == nullptr) {
        return any();
    }
    std::optional<std::string> name;
    if (const JSONValue* equipment = entry.find("equipment")) {
        name = equipment->asString();
    }
    std::optional<int64_t> feet;
    if (const JSONValue* length = entry.find("equipment_feet")) {
        feet = length->intValue();
    }
    Accessibility accessibility = Accessibility::notIncluded;
    if (const JSONValue* choice = entry.find("accessibility")) {
        if (std::optional<std::string> text = choice->asString()) {
            accessibility = accessibilityFromRaw(*text).value_or(Accessibility::notIncluded);
        }
    }
    // The view borrows the characters of `name`, which must stay alive until fromWire returns.
    std::optional<std::string_view> nameView;
    if (name) {
        nameView = *name;
    }
    return SiteFilter{Equipment::fromWire(nameView, feet), accessibility};
}

bool SiteFilter::admits(std::string_view campsiteID, bool learnedAccessible) const {
    std::optional<SiteFacts> facts = SiteTable::facts(campsiteID);
    // Either source is enough: a site learned as accessible counts as such even when its row says
    // otherwise or it has no row.
    bool accessible = learnedAccessible || (facts && facts->accessible);
    // These two checks come before the table lookup result is tested, so they bind unlisted sites
    // as well. With `included`, neither applies.
    if (accessibility == Accessibility::notIncluded && accessible) {
        return false;
    }
    if (accessibility == Accessibility::only && !accessible) {
        return false;
    }
    // Without a row the kind and length limit are unknown. A tent or an RV gets the benefit of the
    // doubt, but a group does not, since nothing shows that the site is a group site.
    if (!facts) {
        return equipment.kind() != Equipment::Kind::groupSite;
    }
    if (facts->kind == SiteKind::management) {
        return false;
    }
    switch (equipment.kind()) {
        case Equipment::Kind::tent:
            return tentFits(facts->kind);
        case Equipment::Kind::groupSite:
            return facts->kind == SiteKind::group;
        case Equipment::Kind::rv:
            if (facts->kind != SiteKind::standard && facts->kind != SiteKind::rv) {
                return false;
            }
            // An unknown limit admits the RV. For a 30 ft RV, a limit of 27 refuses, 30 admits,
            // and 0 refuses. Reading feet() without a check relies on Equipment::rv being the one
            // factory that makes this kind, always with a length.
            return !facts->maxVehicleFeet || *facts->maxVehicleFeet >= *equipment.feet();
    }
    return false;
}

std::optional<std::string> SiteFilter::availabilityError(std::string_view campgroundID) const {
    // Only these choices need rows: admits refuses unlisted sites to a group, and to
    // accessible-only unless learned as accessible. Tent and RV searches otherwise work anywhere.
    // An empty campground ID is not in the covered set, so it gets the error.
    bool needsCoverage =
        equipment.kind() == Equipment::Kind::groupSite || accessibility == Accessibility::only;
    if (!needsCoverage) {
        return std::nullopt;
    }
    const SiteTable::IDSet& covered = SiteTable::coveredCampgroundIDs();
    if (covered.find(campgroundID) != covered.end()) {
        return std::nullopt;
    }
    return std::string(SITE_FILTER_COVERAGE_ERROR);
}

std::optional<std::string> SiteFilter::caption() const {
    std::string text;
    // Puts the separator only between parts, so a lone part stands without one: an RV of 24 ft
    // with `included` gives both parts, a group with `notIncluded` just "group site".
    auto addPart = [&text](std::string_view part) {
        if (!text.empty()) {
            text += " \u00B7 ";
        }
        text += part;
    };
    if (equipment.kind() == Equipment::Kind::rv) {
        addPart("RV " + std::to_string(*equipment.feet()) + " ft");
    } else if (equipment.kind() == Equipment::Kind::groupSite) {
        addPart("group site");
    }
    if (accessibility == Accessibility::included) {
        addPart("with accessible sites");
    } else if (accessibility == Accessibility::only) {
        addPart("accessible sites only");
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace tarnbell
