#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/skits/navy_programme.h"

namespace tarnbell {

// The eight small stories, each with its own story clock (kinds selfTimer ... tailgate).
enum class NavySmallStory {
    selfTimer,
    hitchhiker,
    coolerHeist,
    hatChase,
    afterYou,
    perfectParking,
    litterRebound,
    tailgate,
};

std::optional<NavySmallStory> smallStoryOf(NavyProgrammeKind kind);
std::string_view rawValue(NavySmallStory story);
std::string familyKeyOf(NavySmallStory story);
// The event clock stretches the story clock at its start and at its end.
double eventTime(NavySmallStory story, double storyTime);
double storyTime(NavySmallStory story, double eventTime);
// Cliff scene seconds (a 420-second climb story) to event seconds.
double cliffEventTime(double sceneTime);

struct NavyBeat {
    double time = 0;  // event seconds
    std::string label;
};

struct NavyStoryVariant {
    std::string title;
    std::vector<NavyBeat> beats;
    bool harmsAnimals = false;

    // The whole catalogue, built once: every kind has at least one variant.
    static const std::vector<NavyStoryVariant>& variants(NavyProgrammeKind kind);
    // Indices of the kind's variants that may be chosen, ascending.
    static std::vector<int> allowedVariants(NavyProgrammeKind kind, bool allowsAnimalHarm);
    // The schedulable kinds, in order, with at least one allowed variant.
    static const std::vector<NavyProgrammeKind>& candidateKinds(bool allowsAnimalHarm);
};

// Any integer, negatives too, reduced into the kind's variant count.
int variantIndex(NavyProgrammeKind kind, int variant);

}  // namespace tarnbell
