#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/skits/programme.h"

namespace tarnbell {

// The eight small stories, each with its own story clock (kinds selfTimer ... tailgate).
enum class SmallStory {
    selfTimer,
    hitchhiker,
    coolerHeist,
    hatChase,
    afterYou,
    perfectParking,
    litterRebound,
    tailgate,
};

std::optional<SmallStory> smallStoryOf(ProgrammeKind kind);
std::string_view rawValue(SmallStory story);
std::string familyKeyOf(SmallStory story);
// The event clock stretches the story clock at its start and at its end.
double eventTime(SmallStory story, double storyTime);
double storyTime(SmallStory story, double eventTime);
// Cliff scene seconds (a 420-second climb story) to event seconds.
double cliffEventTime(double sceneTime);

struct StoryBeat {
    double time = 0;  // event seconds
    std::string label;
};

struct StoryVariant {
    std::string title;
    std::vector<StoryBeat> beats;
    bool harmsAnimals = false;

    // The whole catalogue, built once: every kind has at least one variant.
    static const std::vector<StoryVariant>& variants(ProgrammeKind kind);
    // Indices of the kind's variants that may be chosen, ascending.
    static std::vector<int> allowedVariants(ProgrammeKind kind, bool allowsAnimalHarm);
    // The schedulable kinds, in order, with at least one allowed variant.
    static const std::vector<ProgrammeKind>& candidateKinds(bool allowsAnimalHarm);
};

// Any integer, negatives too, reduced into the kind's variant count.
int variantIndex(ProgrammeKind kind, int variant);

}  // namespace tarnbell
