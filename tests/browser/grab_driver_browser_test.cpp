// The whole grab in a real browser engine: the grab driver on its own thread, the booking page a
// QtWebEngine page on the main thread, the imitation booking site behind it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/browser/grab_run.h"

namespace tarnbell {
namespace {

using Site = ImitationBookingSite;

constexpr const char* LABEL = GRAB_LABEL;

bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

TEST(GrabDriverInBrowser, AGrabPutsTheStayInTheCartVerifiesItAndArmsTheTimers) {
    Site site;
    BrowserPage page;
    const GrabRun run = runGrab(site, page);
    ASSERT_TRUE(run.finished);
    const auto activity = run.host->activity();
    EXPECT_TRUE(anyLineStartsWith(activity, std::string("Grabbing ") + LABEL)) << joined(activity);
    EXPECT_TRUE(anyLineStartsWith(activity, std::string("In cart \u00B7 ") + LABEL))
        << joined(activity) << joined(run.host->traces());
    EXPECT_EQ(run.host->count("recordHold"), 1);
    EXPECT_EQ(run.host->count("handoff"), 0);
    ASSERT_TRUE(run.host->recordedObservation());
    EXPECT_GT(run.host->recordedObservation()->remainingSeconds, 880);
    EXPECT_EQ(run.sounds, 1);

    // The seeding script wrote the stay, so the fill script found it on the page.
    const auto traces = joined(run.host->traces());
    EXPECT_NE(traces.find("'seed-ready'"), std::string::npos) << traces;

    const auto calls = run.timers->calls();
    EXPECT_TRUE(anyLineStartsWith(calls, "regrab")) << joined(calls);
    EXPECT_TRUE(anyLineStartsWith(calls, "extension")) << joined(calls);
    EXPECT_TRUE(anyLineStartsWith(calls, "expiry")) << joined(calls);

    ASSERT_EQ(site.addRequests().size(), 1u);
    ASSERT_EQ(site.cart().size(), 1u);
    EXPECT_EQ(site.cart()[0].start, "2030-06-14");
    EXPECT_EQ(site.cart()[0].end, "2030-06-16");
}

// The site's refusals through the whole driver: each ends with its line and its ending.
TEST(GrabDriverInBrowser, RefusalsEndTheGrabWithTheirLine) {
    struct Case {
        Site::AddAnswer answer;
        std::string line;
        std::string event;  // the ending's mark among the host's events
    };
    const std::vector<Case> cases = {
        {Site::AddAnswer::taken, std::string("Missed \u00B7 ") + LABEL, "tryNext 042"},
        {Site::AddAnswer::dateError, std::string("Dates rejected \u00B7 ") + LABEL, "reveal"},
        {Site::AddAnswer::signIn, std::string("Signed out \u00B7 ") + LABEL, "reveal"},
        {Site::AddAnswer::securityCheck, std::string("Security check on ") + LABEL, "reveal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Site site;
        site.edit([&](Site::Script& s) { s.addAnswer = c.answer; });
        BrowserPage page;
        const GrabRun run = runGrab(site, page);
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(anyLineStartsWith(run.host->activity(), c.line))
            << joined(run.host->activity()) << joined(run.host->traces());
        EXPECT_GE(run.host->count(c.event), 1) << joined(run.host->events());
        EXPECT_EQ(run.host->count("recordHold"), 0);
        EXPECT_EQ(site.addRequests().size(), 1u);
    }
}

}  // namespace
}  // namespace tarnbell
