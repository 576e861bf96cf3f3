/*
 * Checks the subject, plain text, HTML, links and counts of rendered opening and cart e-mails. One
 * helper builds candidates, which go to renderAvailabilityMessage or renderCartMessage; the
 * returned message is then compared whole, by paragraph, or by searching its bodies. The fixture
 * keeps a service origin override alive around each of its tests, because the expected links are
 * spelled out in full, and the tests that read the ready-made examples create their own before
 * asking for them. The examples are also compared with golden files stored beside this source, so
 * a change of wording has to be made in both places.
 */
#include "core/openings/email_preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/day.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using testing::ServiceOriginOverride;

// 2026-09-10 14:10:00 UTC.
const double WALL = static_cast<double>(daysFromCivil(2026, 9, 10)) * 86400 + 14 * 3600 + 600;

// The check-out date is derived: "2027-07-30" with 2 nights gives 2027-08-01. The check-in text
// and the IDs must be valid, since the results of fromIso and make are dereferenced directly.
// Leaving wall at its default gives a candidate without an observation time, so its entry has no
// "Observed" line.
EmailOpeningCandidate candidate(const std::string& campsite, const std::string& checkIn, int nights,
                                std::vector<EmailSearchMatch> matches,
                                std::optional<double> wall = std::nullopt,
                                const std::string& campground = "Upper Pines",
                                const std::string& site = "001", const std::string& episode = "e") {
    const Day in = *Day::fromIso(checkIn);
    return EmailOpeningCandidate(
        *EmailOpeningKey::make("232447", campsite, checkIn, in.adding(nights).iso(), episode),
        campground, site, matches, 0, 60, wall);
}

// Splits at each empty line, so tests can address parts of an availability mail by index: 0 is the
// headline, 1 the "For:" line, and the entries follow. The result has at least one element, even
// for empty text.
std::vector<std::string> paragraphs(const std::string& plain) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = plain.find("\n\n", start);
        // When no further break is found, end is npos and the length passed is far larger than
        // what remains; substr then stops at the end of the text, which yields the last paragraph.
        out.push_back(plain.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 2;
    }
}

// The search resumes one character after the last hit, not after the whole match, so overlapping
// hits count too: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class EmailPreviewRender : public ::testing::Test {
  protected:
    // As a fixture member it is built before the test body and destroyed after it, so it covers
    // each render call in the body.
    ServiceOriginOverride origin_;
};

// Pins the whole plain body once, in order: headline, searches, the opening with its link, the
// warning about changes, the note on links. The limit of 5 is not reached, so no paragraph about
// remaining openings appears.
TEST_F(EmailPreviewRender, OneOpeningOfOneNightReadsInTheSingular) {
    const EmailPreviewMessage m = renderAvailabilityMessage(
        {candidate("10077451", "2027-07-30", 1, {{"w", "Weekend"}}, WALL)}, 5);
    EXPECT_EQ(m.kind, EmailPreviewKind::availability);
    EXPECT_EQ(m.subject, "1 matching stay option found");
    EXPECT_EQ(m.plainBody,
              "1 matching stay option found across 1 campsite\n\n"
              "For: Weekend\n\n"
              "Upper Pines \u00b7 site 001\n"
              "Check in 2027-07-30; check out 2027-07-31 \u00b7 1 night\n"
              "Observed Sep 10, 2026 at 14:10:00 UTC\n"
              "https://www.recreation.gov/camping/campsites/10077451\n\n"
              "Availability can change before you open this email.\n\n"
              "These links open campsite pages. On another device, you may need to sign in and "
              "select the dates shown. They do not transfer this computer's cart or complete a "
              "reservation.");
    EXPECT_EQ(m.bookingURLs,
              std::vector<std::string>{"https://www.recreation.gov/camping/campsites/10077451"});
    EXPECT_EQ(m.openingCount, 1);
    EXPECT_EQ(m.distinctSiteCount, 1);
    EXPECT_EQ(m.omittedCount, 0);
    EXPECT_EQ(m.searchIDs, std::vector<std::string>{"w"});
}

// Options are counted by stay and campsites by ID, so two stays at one site give 2 and 1. With a
// limit of 1 one stay is listed and 2 - 1 = 1 is left over.
TEST_F(EmailPreviewRender, TwoStaysAtOneSiteAreTwoOptionsAcrossOneCampsite) {
    const EmailPreviewMessage m =
        renderAvailabilityMessage({candidate("10077451", "2027-07-30", 2, {{"w", "W"}}),
                                   candidate("10077451", "2027-08-06", 2, {{"w", "W"}})},
                                  1);
    EXPECT_EQ(m.subject, "2 matching stay options found");
    const std::vector<std::string> entries = paragraphs(m.plainBody);
    EXPECT_EQ(entries[0], "2 matching stay options found across 1 campsite");
    // Paragraph 1 names the searches and 2 is the single listed stay, so the line about the
    // remainder comes at index 3.
    EXPECT_EQ(entries[3], "1 more matching stay option found. Review all openings in TarnbellUSA.");
    EXPECT_EQ(m.distinctSiteCount, 1);
    EXPECT_EQ(m.omittedCount, 1);
}

TEST_F(EmailPreviewRender, ListsOpeningsOfUnrepresentedSearchesFirst) {
    // In sort order (longest stays first, then check-in, campsite, episode), the sixth is the
    // only one for the second search.
    std::vector<EmailOpeningCandidate> due = {
        candidate("10000006", "2027-07-30", 1, {{"b", "B"}}),
        candidate("10000004", "2027-07-30", 2, {{"a", "A"}}),
        candidate("10000001", "2027-07-30", 3, {{"a", "A"}}),
        candidate("10000007", "2027-07-30", 1, {{"a", "A"}}),
        candidate("10000003", "2027-07-30", 2, {{"a", "A"}}),
        candidate("10000005", "2027-07-31", 2, {{"a", "A"}}),
        candidate("10000002", "2027-07-30", 3, {{"a", "A"}}, std::nullopt, "c", "s", "z"),
    };
    // The pick runs in two steps. The first opening for each search is taken, 10000001 for "a" and
    // 10000006 for "b"; the free places then go to the others in sort order, 10000002, 10000003
    // and 10000004. That leaves 10000005 and 10000007, hence an omitted count of 2.
    const EmailPreviewMessage m = renderAvailabilityMessage(due, 5);
    std::vector<std::string> ids;
    for (const std::string& url : m.bookingURLs) {
        // The campsite ID is what follows the last slash of a link.
        ids.push_back(url.substr(url.rfind('/') + 1));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"10000001", "10000006", "10000002", "10000003",
                                             "10000004"}));
    EXPECT_EQ(m.omittedCount, 2);
    // The IDs come out sorted and without repeats, although the first candidate in the input
    // belongs to "b". The labels follow the order of their IDs.
    EXPECT_EQ(m.searchIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(paragraphs(m.plainBody)[1], "For: A; B");
    // The listed openings appear in that order.
    EXPECT_LT(m.plainBody.find("10000006"), m.plainBody.find("10000002"));
}

// One opening matches 21 searches, one more than the mail names. The "For:" line stops after 20
// labels and a separate paragraph counts the remaining 21 - 20 = 1.
TEST_F(EmailPreviewRender, NamesTwentySearchesAndCountsTheRest) {
    std::vector<EmailSearchMatch> matches;
    for (int i = 0; i < 21; ++i) {
        char id[8];
        // Two digits with a leading zero make text order equal to number order; without the zero,
        // "s10" would sort before "s2" and the expected list would not match.
        std::snprintf(id, sizeof id, "s%02d", i);
        // The search at index 3 gets an empty label, which the mail shows as "Your search".
        matches.emplace_back(id, i == 3 ? "" : "Search " + std::to_string(i));
    }
    const EmailPreviewMessage m =
        renderAvailabilityMessage({candidate("10077451", "2027-07-30", 2, matches)}, 5);
    const std::vector<std::string> entries = paragraphs(m.plainBody);
    std::string expected = "For: Search 0; Search 1; Search 2; Your search";
    for (int i = 4; i < 20; ++i) {
        expected += "; Search " + std::to_string(i);
    }
    EXPECT_EQ(entries[1], expected);
    EXPECT_EQ(entries[2], "Plus 1 other matching searches.");
    // The limit applies to the names in the text alone: the message still carries the IDs of all
    // 21 searches.
    EXPECT_EQ(m.searchIDs.size(), 21u);
    EXPECT_EQ(m.searchIDs.back(), "s20");
}

// Both openings carry search "a" under different labels, and the name is printed once. The
// two-night stay is later in the input and also in the longest-first order, so this test does not
// tell which of the two orders decides.
TEST_F(EmailPreviewRender, ALaterOpeningsLabelWinsForOneSearch) {
    const EmailPreviewMessage m =
        renderAvailabilityMessage({candidate("10000001", "2027-07-30", 3, {{"a", "First"}}),
                                   candidate("10000002", "2027-07-30", 2, {{"a", "Second"}})},
                                  5);
    EXPECT_EQ(paragraphs(m.plainBody)[1], "For: Second");
}

TEST_F(EmailPreviewRender, OutsideNamesAreEscapedAndOnlyCampsiteAddressesAreLinked) {
    // Holds all five characters that HTML escaping replaces, and is used as both campground and
    // site name.
    const std::string risky = "A&B <b>\"x\"</b> 'y'";
    const std::string escaped = "A&amp;B &lt;b&gt;&quot;x&quot;&lt;/b&gt; &#39;y&#39;";
    const std::string lure = "https://www.recreation.gov/camping/campsites/10077452";
    const EmailPreviewMessage m = renderAvailabilityMessage(
        {candidate("10077451", "2027-07-30", 2, {{"w", lure}}, std::nullopt, risky, risky)}, 5);
    // The plain body shows the names as they are; escaping belongs to the HTML body alone, or
    // readers of plain text would see entities such as "&amp;".
    EXPECT_NE(m.plainBody.find(risky + " \u00b7 site " + risky + "\n"), std::string::npos);
    EXPECT_NE(m.htmlBody.find("<p>" + escaped + " \u00b7 site " + escaped + "<br>\n"),
              std::string::npos);
    EXPECT_EQ(m.htmlBody.find("<b>"), std::string::npos);
    // A search label that reads like an address is text; only the listed campsite is a link.
    EXPECT_NE(m.htmlBody.find("<p>For: " + lure + "</p>"), std::string::npos);
    // Counting the opening tags proves that the label did not become a second link; finding the
    // expected link by itself would not show that.
    EXPECT_EQ(occurrences(m.htmlBody, "<a "), 1u);
    EXPECT_NE(m.htmlBody.find("<a href=\"https://www.recreation.gov/camping/campsites/10077451\">"
                              "Open campsite on Recreation.gov</a></p>"),
              std::string::npos);
}

TEST_F(EmailPreviewRender, AnUnknownWallTimeLeavesOutTheStampLine) {
    // A time that is absent, not a number or infinite is treated alike: the stamp is dropped and
    // the mail is still rendered.
    for (std::optional<double> wall :
         {std::optional<double>(), std::optional<double>(std::numeric_limits<double>::quiet_NaN()),
          std::optional<double>(std::numeric_limits<double>::infinity())}) {
        const EmailOpeningCandidate c = candidate("10077451", "2027-07-30", 2, {{"w", "W"}}, wall);
        const EmailPreviewMessage m = renderAvailabilityMessage({c}, 5);
        // The link follows the nights line directly, so the dropped stamp leaves no empty line
        // behind.
        EXPECT_NE(m.plainBody.find("2 nights\nhttps://"), std::string::npos);
        EXPECT_EQ(m.plainBody.find("Observed"), std::string::npos);

        // The cart mail gets the same unusable time through the event, and its first paragraph
        // must likewise end after the number of nights.
        const EmailPreviewMessage cart =
            renderCartMessage(EmailCartEvent{"t", c, EmailCartEvent::needsReview(), 0, 1, wall},
                              EmailPreviewKind::cartNeedsReview);
        EXPECT_EQ(paragraphs(cart.plainBody)[0],
                  "Upper Pines \u00b7 site 001\nCheck in 2027-07-30; check out 2027-08-01 \u00b7 "
                  "2 nights");
        // The 5 covers the four characters of the closing tag and the newline after it, so the
        // comparison takes in the whole first HTML paragraph.
        EXPECT_EQ(cart.htmlBody.substr(0, cart.htmlBody.find("</p>") + 5),
                  "<p>Upper Pines \u00b7 site 001<br>\nCheck in 2027-07-30; check out 2027-08-01 "
                  "\u00b7 2 nights</p>\n");
    }
}

// The result begins with its own line break, so it can be appended to the line above; with no
// usable time it is empty and nothing is added.
TEST(EmailPreviewStamp, WritesUtcTimesInAFixedEnglishForm) {
    EXPECT_EQ(stampLine(WALL, "Observed"), "\nObserved Sep 10, 2026 at 14:10:00 UTC");
    // This is 03:04:05.75. The expected text ends in 05, so the fraction is cut off and not
    // rounded up to 06. The day has no leading zero, while hours, minutes and seconds do.
    const double early =
        static_cast<double>(daysFromCivil(2027, 1, 5)) * 86400 + 3 * 3600 + 4 * 60 + 5.75;
    EXPECT_EQ(stampLine(early, "Cart checked"), "\nCart checked Jan 5, 2027 at 03:04:05 UTC");
    EXPECT_EQ(stampLine(std::nullopt, "Observed"), "");
    EXPECT_EQ(stampLine(-std::numeric_limits<double>::infinity(), "Observed"), "");
}

TEST_F(EmailPreviewRender, CartSubjectNamesTheStayAndCarriesItsSearches) {
    // The site name contains a line break, which must become a blank: a subject has to stay on one
    // line. The searches are given as b, a and are expected back sorted.
    const EmailOpeningCandidate c = candidate("10077451", "2027-07-30", 2, {{"b", ""}, {"a", ""}},
                                              std::nullopt, "North & South", "0\n12");
    const EmailPreviewMessage m = renderCartMessage(
        EmailCartEvent{"t", c, EmailCartEvent::verifiedHold(5), 0, 1, std::nullopt},
        EmailPreviewKind::verifiedCart);
    EXPECT_EQ(m.kind, EmailPreviewKind::verifiedCart);
    // The subject is plain text and keeps "&" as it is, while the HTML body below needs "&amp;"
    // for the same name.
    EXPECT_EQ(m.subject, "North & South site 0 12 added to cart \u2014 checkout needed");
    EXPECT_EQ(m.searchIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.openingCount, 1);
    EXPECT_EQ(m.distinctSiteCount, 1);
    EXPECT_EQ(m.omittedCount, 0);
    EXPECT_NE(m.htmlBody.find("<p>North &amp; South \u00b7 site 0 12<br>\n"), std::string::npos);
}

TEST(EmailPreviewKind, RawValues) {
    EXPECT_EQ(rawValue(EmailPreviewKind::availability), "availability");
    EXPECT_EQ(rawValue(EmailPreviewKind::verifiedCart), "verifiedCart");
    EXPECT_EQ(rawValue(EmailPreviewKind::cartNeedsReview), "cartNeedsReview");
}

// The folder is found from the path of this source file as given to the compiler, so the source
// tree must still be there when the test runs. Binary mode keeps line ends as stored, which makes
// the comparison exact to the byte.
std::string readGolden(const std::string& name) {
    const std::filesystem::path path =
        std::filesystem::path(__FILE__).parent_path() / "golden" / name;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened is reported with its path. The function returns a value, so a
    // fatal ASSERT cannot be used here; it goes on and returns empty text, and the comparison in
    // the caller fails as well.
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each example's e-mail is kept as two files: "<id>.txt" with a "Subject: " line, an empty
// line and the plain body, and "<id>.html" with the HTML body; both end with one newline.
TEST(EmailPreviewExamples, MatchTheGoldenTexts) {
    // Must come before all(), because the messages are rendered during that call and contain full
    // links.
    ServiceOriginOverride origin;
    const std::vector<EmailPreviewExample> examples = EmailPreviewExamples::all();
    ASSERT_EQ(examples.size(), 4u);
    for (const EmailPreviewExample& example : examples) {
        // Adds the example's ID to each failure in this pass of the loop, so it is clear which
        // pair of files differs.
        SCOPED_TRACE(example.id);
        EXPECT_EQ("Subject: " + example.message.subject + "\n\n" + example.message.plainBody + "\n",
                  readGolden(example.id + ".txt"));
        EXPECT_EQ(example.message.htmlBody + "\n", readGolden(example.id + ".html"));
    }
}

// Examples are addressed by index, so their order is pinned along with their content. Adding one
// or moving one means changing the count and the indices here, and the golden files must match the
// IDs.
TEST(EmailPreviewExamples, TitlesExplanationsAndFigures) {
    ServiceOriginOverride origin;
    const std::vector<EmailPreviewExample> examples = EmailPreviewExamples::all();
    // Stops the test on a different count, since the code below indexes up to 3.
    ASSERT_EQ(examples.size(), 4u);
    const std::string site = "https://www.recreation.gov/camping/campsites/";

    EXPECT_EQ(examples[0].id, "grouped-drop");
    EXPECT_EQ(examples[0].title, "30 openings at once");
    EXPECT_EQ(examples[0].explanation,
              "One email groups 30 distinct openings after two seconds, with five links and a "
              "count of the remaining choices.");
    // Refers into the vector, which stays unchanged to the end of the test; the last check
    // compares this message with a newly made one.
    const EmailPreviewMessage& first = examples[0].message;
    EXPECT_EQ(first.kind, EmailPreviewKind::availability);
    EXPECT_EQ(first.subject, "30 matching stay options found");
    EXPECT_EQ(first.bookingURLs,
              (std::vector<std::string>{site + "10077451", site + "10077452", site + "10077453",
                                        site + "10077454", site + "10077455"}));
    // All 30 openings are counted, and so are their 30 campsites, although five are linked: 30 - 5
    // = 25 are omitted.
    EXPECT_EQ(first.openingCount, 30);
    EXPECT_EQ(first.distinctSiteCount, 30);
    EXPECT_EQ(first.omittedCount, 25);
    EXPECT_EQ(first.searchIDs, std::vector<std::string>{"weekend"});

    EXPECT_EQ(examples[1].id, "rolling-update");
    EXPECT_EQ(examples[1].title, "A useful follow-up");
    EXPECT_EQ(examples[1].explanation,
              "A longer stay for another search earns the second availability email. More sites "
              "alone do not; availability is capped at two emails per five minutes.");
    const EmailPreviewMessage& second = examples[1].message;
    EXPECT_EQ(second.kind, EmailPreviewKind::availability);
    EXPECT_EQ(second.subject, "1 matching stay option found");
    EXPECT_EQ(second.bookingURLs, std::vector<std::string>{site + "10077482"});
    EXPECT_EQ(second.openingCount, 1);
    EXPECT_EQ(second.distinctSiteCount, 1);
    EXPECT_EQ(second.omittedCount, 0);
    EXPECT_EQ(second.searchIDs, std::vector<std::string>{"long-weekend"});

    EXPECT_EQ(examples[2].id, "verified-cart");
    EXPECT_EQ(examples[2].title, "Added to cart");
    EXPECT_EQ(examples[2].explanation,
              "A verified hold bypasses the availability limit. Checkout still belongs to the "
              "customer; repeated observations of this attempt do not repeat the alert.");
    const EmailPreviewMessage& third = examples[2].message;
    EXPECT_EQ(third.kind, EmailPreviewKind::verifiedCart);
    EXPECT_EQ(third.subject, "Upper Pines site 037 added to cart \u2014 checkout needed");
    EXPECT_EQ(third.bookingURLs, std::vector<std::string>{site + "10077451"});
    EXPECT_EQ(third.searchIDs, std::vector<std::string>{"weekend"});
    EXPECT_EQ(third.openingCount, 1);

    EXPECT_EQ(examples[3].id, "cart-needs-review");
    EXPECT_EQ(examples[3].title, "Cart needs review");
    EXPECT_EQ(examples[3].explanation,
              "Uncertain cart evidence gets its own wording. It never claims a reservation was "
              "completed or missed.");
    const EmailPreviewMessage& fourth = examples[3].message;
    EXPECT_EQ(fourth.kind, EmailPreviewKind::cartNeedsReview);
    EXPECT_EQ(fourth.subject, "Check your Recreation.gov cart");
    EXPECT_EQ(fourth.bookingURLs, std::vector<std::string>{site + "10077451"});

    // Made afresh on every read.
    EXPECT_EQ(EmailPreviewExamples::all()[0].message, first);
}

}  // namespace
}  // namespace tarnbell
