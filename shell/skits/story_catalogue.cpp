/*
 * Holds the titles and timed captions of the skit variants, and the clock conversions that put
 * them on event time. Beats are written as literals in buildVariants and pass through build, which
 * converts climb and small-story times and leaves the rest as written. StoryVariant::variants runs
 * this once for the whole catalogue and keeps the result. allowedVariants, candidateKinds and
 * variantIndex all read that stored copy, so the indices they return refer to the same lists.
 * Callers need no setup, because the first call builds whatever it needs.
 */
#include "shell/skits/story_catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace tarnbell {

namespace {

// One small story's piecewise-linear clock. Story time up to introLength is multiplied by
// introStretch, the stretch up to middleEnd runs one to one, and time after it is multiplied by
// tailStretch. eventTime and storyTime read the same row, so changing a field moves the captions
// and the inverse together.
struct StoryClock {
    double introLength;   // l, story seconds
    double introStretch;  // h
    double middleEnd;     // m, story seconds
    double tailStretch;   // g
};

// Indexed by int(SmallStory), so the rows must stay in enum order. The rows with introLength 0 and
// both stretches 1 (perfectParking and tailgate) leave time unchanged: eventTime returns its input
// there, and middleEnd has no effect.
constexpr StoryClock CLOCKS[] = {
    {7, 4, 52, 1},    {10, 2.5, 41, 2.4}, {11, 2.4, 34, 2.2}, {12, 2.2, 31, 1.4},
    {14, 2, 35, 2.1}, {0, 1, 53, 1},      {10, 2.4, 26, 1.8}, {0, 1, 44, 1},
};

// Also indexed by int(SmallStory). These strings go into the family keys, so renaming one changes
// the key that familyKeyOf returns.
constexpr std::string_view STORY_NAMES[] = {"selfTimer",     "hitchhiker", "coolerHeist",
                                            "hatChase",      "afterYou",   "perfectParking",
                                            "litterRebound", "tailgate"};

// A beat as typed in the tables below, with time still on the skit's own clock. build turns it
// into a StoryBeat, which holds event seconds and its own copy of the label.
struct LiteralBeat {
    double time;
    const char* label;
};

// The clamp makes the curve flat outside 0 to 1, so a motion built on it rests at its start before
// its window and at its end after it.
double smoothstep(double u) {
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

// The motorhome's x in the campsite skit around its arrival (the skit draws the same motion).
double campsiteMotorhomeX(double t) {
    // The first ramp runs from 52 - 14 / 2.25 (about 45.78) to 52 and carries x from -202 to 973.
    // The second runs from 89 to 93 and adds 1100. Between them both ramps are flat, so x rests at
    // 973.
    double a = std::clamp((52 + 2.25 * (t - 52) - 38) / 14, 0.0, 1.0);
    double b = std::clamp((89 + 2.25 * (t - 89) - 89) / 9, 0.0, 1.0);
    return 1175 * smoothstep(a) - 320 + 1100 * smoothstep(b) + 118;
}

double campsiteTimeFor(double target) {
    double low = 52 - 14 / 2.25;
    double high = 52;
    double mid = (low + high) / 2;
    // Each pass halves a bracket about 6.2 seconds wide, so 45 passes leave an error far smaller
    // than any caption timing could show. The fixed count also guarantees that the loop ends.
    for (int i = 0; i < 45; ++i) {
        mid = (low + high) / 2;
        if (campsiteMotorhomeX(mid) < target) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return (low + high) / 2;
}

// Solves a constant-speed run for time: from second 68 the motion covers 810 units a second, and
// the extra 0.04 puts the caption just after the moment itself. For x 480 and offset 36.1 the
// distance is 605.9, so the beat falls at about 68.79.
double scenicDriveBeat(double x, double bodyOffset) {
    return 68 + 0.04 + (x - bodyOffset - 118 + 280) / 810;
}

// Creates one variant and converts its beats in the order given. Nothing sorts them, so tables
// must be written in ascending time. harmsAnimals defaults to false, so a variant that hurts an
// animal must pass true or the filter in allowedVariants will let it through.
StoryVariant build(ProgrammeKind kind, const char* title, std::initializer_list<LiteralBeat> beats,
                   bool harmsAnimals = false) {
    StoryVariant variant{title, {}, harmsAnimals};
    auto story = smallStoryOf(kind);
    for (const LiteralBeat& beat : beats) {
        double time = beat.time;
        // Picks the clock by kind. A climb beat at 423 becomes 195.5 and a selfTimer beat at 16
        // becomes 37, while a kind that is neither keeps its literal time. Tables for the first
        // two groups must therefore use scene or story seconds, never event seconds.
        if (isClimb(kind)) {
            time = cliffEventTime(time);
        } else if (story) {
            time = eventTime(*story, time);
        }
        variant.beats.push_back({time, beat.label});
    }
    return variant;
}

// Returns the variants of one kind. A variant's position in its list is the index that
// allowedVariants hands out and variantIndex reduces to, so inserting or reordering entries
// changes what an existing index selects.
std::vector<StoryVariant> buildVariants(ProgrammeKind kind) {
    using K = ProgrammeKind;
    switch (kind) {
        case K::car:
        case K::pickup:
        case K::passenger:
        case K::bear: {
            // The caption sits at the midpoint of the programme, except for the bear, which uses a
            // fixed 5 seconds. Both directions share it, so the two variants differ only in title.
            double passing = kind == K::bear ? 5 : durationOf(kind) / 2;
            return {build(kind, "Left \u2192 right \u00b7 ordinary", {{passing, "Passing"}}),
                    build(kind, "Right \u2192 left \u00b7 ordinary", {{passing, "Passing"}})};
        }
        case K::skunk:
            return {build(kind, "Personal space",
                          {{14, "Spots the skunk"},
                           {27, "Too close"},
                           {29.9, "Boundary enforced"},
                           {34, "Retreat"}}),
                    build(kind, "All-weather tourist",
                          {{14, "A very serious sun hat"},
                           {25, "Lower the brim"},
                           {29.9, "Not that kind of weather"},
                           {30.9, "The brim gives up"},
                           {32, "There goes the hat"},
                           {35, "Retreat"}})};
        // These times follow photoStop, which draws on the same clock. The captions trail the
        // drawing slightly: the horn at 18.15 follows the pulse at 18.1, and 19.24 follows the
        // camera flash at 19.2.
        case K::photoStop:
            return {build(kind, "One last photo",
                          {{12.85, "The photograph"},
                           {17.4, "Bumper to bumper"},
                           {18.15, "The horn"},
                           {19.24, "Absolutely still taking pictures"},
                           {20.15, "A fist out the window"},
                           {23, "Words"},
                           {29.8, "One exchange"},
                           {36.4, "Wrong car flies"},
                           {45.24, "Still needs the photo"}})};
        // The only variant of this kind is marked as harming animals. When harm is not allowed,
        // allowedVariants returns an empty list and candidateKinds leaves the kind out altogether.
        case K::rightOfWay:
            return {build(kind, "False retreat",
                          {{14, "Pickup objects"},
                           {28, "Bear objects"},
                           {36, "Reverse"},
                           {44.6, "Changed his mind"},
                           {46, "Airborne"}},
                          true)};
        case K::climb:
            return {build(kind, "The missed high-five",
                          {{95, "A pitch"},
                           {423, "Together"},
                           {431, "Offer a high-five"},
                           {433, "Already leaving"},
                           {438, "Pretend to stretch"}}),
                    build(kind, "A bear at the summit",
                          {{95, "A pitch"},
                           {427, "Take in the view"},
                           {432, "Behind the ridge"},
                           {437, "A visitor"},
                           {439.5, "Recognition"},
                           {441.8, "One gulp"},
                           {443.7, "Run"},
                           {450, "Bear heads back"}}),
                    build(kind, "Unexpected shower",
                          {{195, "Halfway"},
                           {212, "Visitor"},
                           {219, "Forecast changed"},
                           {425, "Made it anyway"}}),
                    build(kind, "Room for one",
                          {{423, "At the top"},
                           {429, "Celebrate"},
                           {433.8, "The push"},
                           {435, "One less climber"}}),
                    build(kind, "Missed a hold",
                          {{250, "Still climbing"},
                           {256.4, "Slip"},
                           {258, "Falling"},
                           {425, "One at the top"}})};
        case K::slingshot:
            return {build(kind, "Return postage",
                          {{9, "Sizing up"},
                           {17, "Flight"},
                           {18.1, "Spin"},
                           {19.6, "Coming back"},
                           {20.04, "Forehead"},
                           {21.2, "Not getting up"},
                           {25, "A bear notices"},
                           {32.8, "Inspection"},
                           {34.4, "One gulp"},
                           {35.7, "No tourist"},
                           {41, "Bear leaves"}})};
        case K::queue:
            return {build(kind, "The accordion",
                          {{14, "One photographer"},
                           {25, "Four cars"},
                           {31, "Compression"},
                           {34.1, "Still taking pictures"},
                           {43, "Release"}}),
                    build(kind, "Pickup bowling",
                          {{7.6, "The road is a tripod"},
                           {24.8, "A late impatient pickup"},
                           {29, "Enough"},
                           {31.25, "First strike"},
                           {31.485, "Second strike"},
                           {31.685, "Last strike"},
                           {36, "Forgot my car"}}),
                    build(kind, "Bear takes the wheel",
                          {{15.44, "Four distracted photographers"},
                           {18.5, "An unattended car"},
                           {20.8, "Bear takes the wheel"},
                           {22.8, "That is my car"},
                           {25.5, "Borrow the pickup"},
                           {27.7, "Into the bed"},
                           {30, "Go, go, go"},
                           {36, "Back the other way"},
                           {42, "Still chasing"},
                           {48, "One more pass"},
                           {51.4, "Anyway"},
                           {54.3, "Find a quieter turnout"}})};
        case K::selfTimer:
            return {build(kind, "Uninvited plus-one",
                          {{7, "Set the camera"},
                           {16, "Best side"},
                           {21, "Uninvited plus-one"},
                           {23.04, "Flash"},
                           {27, "Do not make a scene"},
                           {32, "Forgot something"},
                           {42, "Exit with tripod"}}),
                    build(kind, "The photographer is lunch",
                          {{8, "Tripod on the other side"},
                           {17, "Best side"},
                           {22, "Bear enters the portrait"},
                           {24.4, "One gulp"},
                           {27, "A thoughtful pause"},
                           {34, "Set the timer"},
                           {39.04, "Bear selfie"},
                           {44, "New camera owner"}})};
        case K::hitchhiker:
            return {build(kind, "Room for a bear",
                          {{10, "A hopeful thumb"},
                           {17, "A ride arrives"},
                           {23, "Someone cuts in"},
                           {27.1, "One enormous passenger"},
                           {30, "Absolutely not my ride"},
                           {36, "Still waiting"},
                           {43, "Walking it is"}}),
                    build(kind, "Now there are two",
                          {{10, "Thumb out"},
                           {18, "A ride?"},
                           {20, "Passenger gets out"},
                           {29, "Truck leaves both"},
                           {35, "Two thumbs"},
                           {45, "Opposite directions"}})};
        case K::coolerHeist:
            return {build(kind, "Bear takes the cooler",
                          {{11, "Heavy luggage"},
                           {18, "Admire the view"},
                           {22, "Light work"},
                           {26, "The cooler is leaving"},
                           {28, "Hey! My lunch!"},
                           {31, "Run after the bear"},
                           {34, "Still chasing"}})};
        case K::hatChase:
            return {build(kind, "Let the skunk keep it",
                          {{12, "A nice photograph"},
                           {18.5, "Passing pickup"},
                           {21.5, "The skunk wears it"},
                           {26.4, "Almost within reach"},
                           {27.2, "The tail turns toward him"},
                           {27.7, "Keep the hat!"},
                           {28.6, "Immediate regret"},
                           {30.5, "Tourist runs left"},
                           {35, "Skunk keeps the hat and goes right"}}),
                    build(kind, "No, that is MY hat",
                          {{18.5, "Pickup gust"},
                           {23, "New owner"},
                           {26, "Take it back"},
                           {27.6, "Ownership disputed"},
                           {29, "Hat returned"},
                           {34, "Tourist runs"}})};
        case K::afterYou:
            return {build(kind, "Mutual headbutt",
                          {{14, "Meet"},
                           {18, "Both this way"},
                           {22, "Both that way"},
                           {27, "Please, after you"},
                           {30.7, "Mutual respect"},
                           {33, "Ow"},
                           {42, "Go back where we came from"}}),
                    build(kind, "Take the high road",
                          {{14, "Meet"},
                           {22, "Same sidestep"},
                           {28, "A courteous bow"},
                           {30.8, "Leapfrog"},
                           {34, "Did that just happen?"},
                           {43, "Go on then"}})};
        case K::perfectParking:
            return {build(kind, "Forgot the handbrake",
                          {{10, "Park"},
                           {18, "No, a little back"},
                           {24, "Perfect"},
                           {31.05, "Document the achievement"},
                           {36, "Handbrake"},
                           {40, "Quiet defeat"},
                           {48, "Try another valley"}})};
        case K::litterRebound:
            return {build(kind, "Wheel mail",
                          {{10, "Done with coffee"},
                           {12, "Not a bin"},
                           {18.3, "Delivery service"},
                           {18.7, "Return to sender"},
                           {22, "Consider your choices"},
                           {25, "Pick it up"},
                           {34, "Carry it out"}}),
                    build(kind, "The bear is the bin inspector",
                          {{12, "Not a bin"},
                           {20, "Bear finds litter"},
                           {24, "Take it back"},
                           {25, "Firm reminder"},
                           {30, "Pick it up"},
                           {39, "Escorted out"}})};
        case K::tailgate:
            return {build(kind, "Unsecured passenger",
                          {{7, "A scenic ride"},
                           {12, "A rather large bump"},
                           {12.6, "A missing truck"},
                           {14.4, "Unscheduled stop"},
                           {18.5, "Take a moment"},
                           {22, "Someone noticed"},
                           {25.4, "Lunch inspection"},
                           {26.7, "One quiet gulp"},
                           {29, "Nothing to see here"},
                           {35, "Bear walks away"}})};
        case K::quietClimb:
            return {build(kind, "A quiet climb",
                          {{95, "A pitch"},
                           {213, "A short belay"},
                           {423, "At the summit"},
                           {430, "Take in the view"},
                           {437, "Walk on"}})};
        // The four computed beats are tied to motorhome positions, so they follow if
        // campsiteMotorhomeX changes. They land between the literals 48 and 54.5 and rise with
        // their targets: 584.9 gives about 49.73 with its delay, 766 about 50.38 and 900 about
        // 51.06.
        case K::campsite: {
            StoryVariant spot = build(kind, "Your spot is my spot",
                                      {{8, "A car arrives"},
                                       {18, "Pitch the tent"},
                                       {23, "Set out the chair"},
                                       {31, "A peaceful fire"},
                                       {48, "An RV arrives"},
                                       {campsiteTimeFor(584.9) + 0.12, "That was the car"},
                                       {campsiteTimeFor(766) + 0.04, "And the camper"},
                                       {campsiteTimeFor(844), "The fire goes out"},
                                       {campsiteTimeFor(900), "And the entire campsite"},
                                       {54.5, "Roll out the awning"},
                                       {65.7, "Make yourself at home"},
                                       {72, "Lovely spot. Nobody here."},
                                       {77.5, "Fold the chair"},
                                       {85.5, "Back aboard"},
                                       {89.5, "Drive away"}});
            // Marked as harming animals, so only index 0 of this kind remains when harm is not
            // allowed. The three computed beats come to about 68.79, 69.45 and 69.78, which keeps
            // them in order between 68 and 73.5.
            StoryVariant drive = build(kind, "A scenic drive",
                                       {{18, "A bear minds its business"},
                                        {34.24, "A safe photograph"},
                                        {48, "Three quiet visitors"},
                                        {68, "An enormous arrival"},
                                        {scenicDriveBeat(480, 36.1), "Bear"},
                                        {scenicDriveBeat(990, 12.42), "Skunk"},
                                        {scenicDriveBeat(1250, 6), "Tourist"},
                                        {73.5, "Never even slowed down"}},
                                       true);
            return {spot, drive};
        }
    }
    // Reached by a kind without a case above. Its empty list gives variantIndex nothing to reduce
    // into, so a new kind needs a case here.
    return {};
}

}  // namespace

// Maps a kind to its small story by subtracting the position of selfTimer, and gives nullopt for
// kinds outside the range. This works only while selfTimer to tailgate are contiguous in
// ProgrammeKind and in the same order as SmallStory.
std::optional<SmallStory> smallStoryOf(ProgrammeKind kind) {
    int k = int(kind);
    if (k >= int(ProgrammeKind::selfTimer) && k <= int(ProgrammeKind::tailgate)) {
        return SmallStory(k - int(ProgrammeKind::selfTimer));
    }
    return std::nullopt;
}

std::string_view rawValue(SmallStory story) {
    return STORY_NAMES[int(story)];
}

// For selfTimer the key is "small-story-selfTimer".
std::string familyKeyOf(SmallStory story) {
    return "small-story-" + std::string(rawValue(story));
}

// Adds up the three segments, each limited to its own part of the story, so the result is
// continuous and rising. For hitchhiker at 43: 2.5 * 10 for the intro, 31 for the middle and 2.4 *
// 2 for the tail, 60.8 in total.
double eventTime(SmallStory story, double t) {
    const StoryClock& c = CLOCKS[int(story)];
    return c.introStretch * std::min(t, c.introLength) +
           std::max(std::min(t, c.middleEnd) - c.introLength, 0.0) +
           c.tailStretch * std::max(t - c.middleEnd, 0.0);
}

// Exact inverse of eventTime, choosing the segment by event time. For hitchhiker at 60.8 the intro
// ends at 25 and the middle at 56, so the answer is 41 + 4.8 / 2.4 = 43. The stretches must not be
// zero, since both are divisors.
double storyTime(SmallStory story, double x) {
    const StoryClock& c = CLOCKS[int(story)];
    double stretchedIntro = c.introStretch * c.introLength;
    if (x <= stretchedIntro)
        return x / c.introStretch;
    double middleEndEvent = c.middleEnd + stretchedIntro - c.introLength;
    if (x <= middleEndEvent)
        return x - stretchedIntro + c.introLength;
    return c.middleEnd + (x - middleEndEvent) / c.tailStretch;
}

// Compresses the climb into 60-second cycles that take 27.5 event seconds each. The first 33
// seconds of a cycle run at two thirds and take 22; the other 27 run at about 0.2037 and take 5.5.
// Scene time 95 is 35 seconds into the second cycle, so it maps to 27.5 + 22 + 0.41, about 49.91.
double cliffEventTime(double t) {
    if (t <= 0)
        return t;
    // Seven full cycles make 7 * 27.5 = 192.5, so the two formulas meet at 420. From there the
    // summit scene runs in real time, and the 420 and 192.5 must change along with the cycle
    // length.
    if (t >= 420)
        return t - 420 + 192.5;
    double k = std::floor(t / 60);
    double r = t - 60 * k;
    return 27.5 * k + (r > 33 ? 22 : r * 2 / 3) + std::max(r - 33, 0.0) * 0.20370370370370372;
}

// The static local is filled on the first call and never changed, so the returned reference stays
// valid and later calls only index it. int(kind) must be below PROGRAMME_KIND_COUNT, as nothing
// checks the range.
const std::vector<StoryVariant>& StoryVariant::variants(ProgrammeKind kind) {
    static const auto catalogue = [] {
        std::array<std::vector<StoryVariant>, PROGRAMME_KIND_COUNT> all;
        for (ProgrammeKind k : allProgrammeKinds())
            all[int(k)] = buildVariants(k);
        return all;
    }();
    return catalogue[int(kind)];
}

// Returns positions in the full list, not in the filtered one, so a result can index
// variants(kind) directly. It may be empty, as for rightOfWay without harm.
std::vector<int> StoryVariant::allowedVariants(ProgrammeKind kind, bool allowsAnimalHarm) {
    std::vector<int> allowed;
    const auto& list = variants(kind);
    for (size_t i = 0; i < list.size(); ++i) {
        if (allowsAnimalHarm || !list[i].harmsAnimals)
            allowed.push_back(int(i));
    }
    return allowed;
}

// Builds both answers on the first call, slot 0 without harm and slot 1 with it, where the loop
// counter doubles as the flag. It goes through allowedVariants, so it also triggers the catalogue
// build if that has not happened yet.
const std::vector<ProgrammeKind>& StoryVariant::candidateKinds(bool allowsAnimalHarm) {
    static const auto lists = [] {
        std::array<std::vector<ProgrammeKind>, 2> both;
        for (int harm = 0; harm < 2; ++harm) {
            for (ProgrammeKind kind : schedulableKinds()) {
                if (!allowedVariants(kind, harm).empty())
                    both[harm].push_back(kind);
            }
        }
        return both;
    }();
    return lists[allowsAnimalHarm ? 1 : 0];
}

// The remainder keeps the sign of variant in C++, hence the second step. With five variants, -1
// gives -1, then 4; 7 gives 2, then 7, then 2 again. The list must not be empty, as n is the
// divisor.
int variantIndex(ProgrammeKind kind, int variant) {
    int n = int(StoryVariant::variants(kind).size());
    return ((variant % n) + n) % n;
}

}  // namespace tarnbell
