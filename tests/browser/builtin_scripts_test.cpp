// The catalogue's built-in scripts in a real browser engine against the imitation booking site.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/grab/grab_scripts.h"
#include "tests/browser/browser_page.h"
#include "tests/browser/fill_drive.h"
#include "tests/support/imitation_booking_site.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using Site = ImitationBookingSite;

// GoogleTest builds a new fixture for each test, so every test starts with its own imitation site
// and its own off-the-record page, and nothing seeded or picked in one carries over to the next.
class BuiltinScriptsTest : public ::testing::Test {
  protected:
    void SetUp() override { origin.emplace(site.origin().c_str()); }
    void TearDown() override { origin.reset(); }

    // Waits until the campsite page has its availability.
    bool calendarShows() {
        // A finished load is not enough, as the availability arrives later. A run that gives no
        // answer has a null value, which toInt() turns into 0, so it counts as not ready yet.
        return pumpUntil([&] {
            return page.run("document.querySelector(\"[aria-busy='false']\") ? 1 : 0")
                       .value.toInt() == 1;
        });
    }

    // Members are destroyed in reverse order, so the page goes before the site it loads from.
    Site site;
    std::optional<testing::ServiceOriginOverride> origin;
    BrowserPage page;
};

TEST_F(BuiltinScriptsTest, SeedingWritesTheSearchSessionOnTheSiteOnly) {
    // Another origin (the same server under another name) is refused and keeps nothing.
    ASSERT_TRUE(page.load(site.otherOrigin() + "/"));
    EXPECT_EQ(page.text(GrabScripts::seedSearchDates("06/14/2030", "06/16/2030")), "wrong-origin");
    EXPECT_EQ(page.text(GrabScripts::SEARCH_SESSION_PROBE), "absent");

    ASSERT_TRUE(page.load(site.origin() + "/"));
    // The earlier "absent" was read on the other origin; this one shows the site's own origin is
    // empty too, so the JSON below can only come from the seeding call.
    EXPECT_EQ(page.text(GrabScripts::SEARCH_SESSION_PROBE), "absent");
    EXPECT_EQ(page.text(GrabScripts::seedSearchDates("06/14/2030", "06/16/2030")), "seeded");
    // Compared as exact text, so key order and spacing count as well as the dates.
    EXPECT_EQ(page.text(GrabScripts::SEARCH_SESSION_PROBE),
              "{\"checkin_time\":\"06/14/2030\",\"checkout_time\":\"06/16/2030\"}");

    // The site reads it back as its own search: the campsite page opens on those dates.
    ASSERT_TRUE(page.load(site.campsiteURL("70412")));
    ASSERT_TRUE(calendarShows());
    EXPECT_EQ(page.text("document.getElementById('campsite-start-date').value + ' ' + "
                        "document.getElementById('campsite-end-date').value"),
              "06/14/2030 06/16/2030");
}

TEST_F(BuiltinScriptsTest, DateVerifyReadsTheSitesWordingForRejectedDates) {
    ASSERT_TRUE(page.load(site.campsiteURL("70412")));
    ASSERT_TRUE(calendarShows());
    // The baseline: before any rejection the page reads "ok", so the later "date-error" comes from
    // the message and not from the page itself.
    EXPECT_EQ(page.text(GrabScripts::DATE_VERIFY), "ok");

    // The site's own answer (a typographic apostrophe), then the plain-apostrophe spelling.
    site.edit([](Site::Script& s) { s.addAnswer = Site::AddAnswer::dateError; });
    const FillDrive drive = driveFill(
        page, GrabScripts::bookFill("June 14, 2030", "June 16, 2030", false, false, "70412"), "");
    ASSERT_EQ(drive.final, "date-error") << drive.trail();
    EXPECT_EQ(page.text(GrabScripts::DATE_VERIFY), "date-error");

    // Loading again drops the first rejection from the page, so the next "date-error" can only
    // come from the inserted paragraph.
    ASSERT_TRUE(page.load(site.campsiteURL("70412")));
    ASSERT_TRUE(calendarShows());
    ASSERT_TRUE(page.run("document.body.insertAdjacentHTML('beforeend', '<p>Those DATES don\\'t "
                         "MATCH OUR FORMAT.</p>')")
                    .answered);
    EXPECT_EQ(page.text(GrabScripts::DATE_VERIFY), "date-error");
}

TEST_F(BuiltinScriptsTest, TheLoadProfileSummarisesTheNavigationAndTheAvailabilityCalls) {
    ASSERT_TRUE(page.load(site.campsiteURL("70412")));
    // The availability call must have finished before the probe, or its address might not be in
    // the profile yet.
    ASSERT_TRUE(calendarShows());
    const auto profile = page.text(GrabScripts::LOAD_PROFILE_PROBE);
    ASSERT_TRUE(profile);
    // rfind with position 0 can match only at the very start, which makes this a starts-with
    // check.
    EXPECT_EQ(profile->rfind("html=", 0), 0u) << *profile;
    EXPECT_NE(profile->find("/api/camps/availability/campsite/70412/month"), std::string::npos)
        << *profile;
    EXPECT_NE(profile->find("resources="), std::string::npos) << *profile;
    EXPECT_LE(profile->size(), 600u);
}

TEST_F(BuiltinScriptsTest, TheResetScriptStartsTheFillScriptAfresh) {
    ASSERT_TRUE(page.load(site.campsiteURL("70412")));
    const std::string fill =
        GrabScripts::bookFill("June 14, 2030", "June 16, 2030", false, false, "70412");
    // Poll until the check-in is picked: the fill script's globals now hold progress.
    std::optional<std::string> state;
    // Each turn runs the fill script and so moves the page on; stopping at the first
    // "picked-checkin" freezes it with progress half made. The last answer stays in state, so the
    // assertion below shows where a failed wait got stuck.
    pumpUntil([&] { return (state = page.text(fill)) == "picked-checkin"; });
    ASSERT_EQ(state, "picked-checkin");
    // Separate runs share one isolated world, so globals the fill script left on window can be
    // read here.
    EXPECT_EQ(page.text("typeof window.__tbuCheckin"), "object");
    EXPECT_EQ(page.run("window.__tbuCiTries").value.toInt(), 1);

    ASSERT_FALSE(page.run(GrabScripts::FILL_STATE_RESET).threw);
    // join() writes null and undefined as nothing, which is why the expected text ends in a comma:
    // seven values, then an empty eighth.
    EXPECT_EQ(page.text("[window.__tbuAddClicked, window.__tbuCheckin, window.__tbuCheckout, "
                        "window.__tbuAddWait, window.__tbuCiTries, window.__tbuCiDead, "
                        "window.__tbuSeedWait, window.__tbuSeedDone].join(',')"),
              "false,false,false,0,0,0,0,");
    // Settles what the empty eighth value was: String() gives "null" for null but "undefined" for
    // a global that was never set.
    EXPECT_EQ(page.text("String(window.__tbuSeedDone)"), "null");
}

}  // namespace
}  // namespace tarnbell
