/*
 * Checks the e-mail about an opening, from the texts composed out of a card to the background send
 * and its log line. EmailNotify::compose turns a card into a subject, two bodies, a booking
 * address and a signature. notifyOpeningAsync takes the sender and the log from the current run
 * context, logs a reason if it cannot send, claims the card's signature in a NoticeLedger, and
 * only then sends on another thread. The send tests therefore wait for the log line before they
 * look at what the sender recorded.
 */
#include "core/openings/opening_notice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/run_context.h"
#include "core/openings/opening_cards.h"
#include "tests/support/manual_clock.h"
#include "tests/support/service_origin_override.h"

namespace tarnbell {
namespace {

using testing::ManualClock;
using testing::ServiceOriginOverride;

// This helper takes loop before site, while the Card constructor takes site before loop. Both are
// strings, so the compiler would not notice a swap. The dates stay fixed when nights changes, so
// the count and the dates may disagree.
Card card(std::string campground = "Upper Pines", std::string loop = "Loop B",
          std::string site = "037", int nights = 3,
          std::string url = "https://www.recreation.gov/camping/campsites/10077451") {
    return Card(std::move(campground), "232447", std::move(site), std::move(loop),
                "Fri, Jul 30 \u2192 Mon, Aug 2", nights, "2027-07-30", "2027-08-01", std::move(url),
                {}, true, "July 30, 2027", "August 2, 2027");
}

class OpeningNoticeCompose : public ::testing::Test {
  protected:
    // Held as a member, the override is in place before the test body starts and ends with the
    // fixture, which GoogleTest builds anew for each test.
    ServiceOriginOverride origin_;
};

// Compares the complete texts, so a change of wording, line break or markup in compose has to be
// made here as well.
TEST_F(OpeningNoticeCompose, BuildsSubjectBodiesAddressAndSignature) {
    const OpeningNotice notice = EmailNotify::compose(card());
    // The subject leaves out the loop and the night count, which appear in the bodies.
    EXPECT_EQ(notice.subject, "Upper Pines site 037 is open \u00b7 Fri, Jul 30 \u2192 Mon, Aug 2");
    EXPECT_EQ(notice.bookingURL, "https://www.recreation.gov/camping/campsites/10077451");
    EXPECT_EQ(notice.plainBody,
              "Upper Pines \u00b7 Loop B \u00b7 site 037\n"
              "Fri, Jul 30 \u2192 Mon, Aug 2 \u00b7 3 nights\n"
              "Check in July 30, 2027, out August 2, 2027\n"
              "\n"
              "Availability can change before you open this email.\n"
              "\n"
              "Book it:\n"
              "https://www.recreation.gov/camping/campsites/10077451\n"
              "On another device, you may need to sign in and select these dates. This link does "
              "not transfer this computer's cart or complete a reservation.");
    EXPECT_EQ(notice.htmlBody,
              "<p><strong>Upper Pines \u00b7 Loop B \u00b7 site 037</strong><br>\n"
              "Fri, Jul 30 \u2192 Mon, Aug 2 \u00b7 3 nights"
              "<br>Check in July 30, 2027, out August 2, 2027</p>\n"
              "<p>Availability can change before you open this email.</p>\n"
              "<p><a href=\"https://www.recreation.gov/camping/campsites/10077451\">Book it on "
              "Recreation.gov</a></p>\n"
              "<p>On another device, you may need to sign in and select these dates. This link "
              "does not transfer this computer's cart or complete a reservation.</p>");
    // Made from the campground ID, loop, site and date label. The campsite number from the address
    // is not part of it, so two campsites that agree in those four texts share a signature.
    EXPECT_EQ(notice.signature, "232447|Loop B|037|Fri, Jul 30 \u2192 Mon, Aug 2");
}

// The count comes straight from the card and is not derived from its dates. Values below 2,
// including -1, read as 1 night.
TEST_F(OpeningNoticeCompose, NightsBelowTwoReadAsOneNight) {
    const struct {
        int nights;
        std::string shown;
    } cases[] = {{-1, "1 night"}, {0, "1 night"}, {1, "1 night"}, {2, "2 nights"}, {3, "3 nights"}};
    for (const auto& c : cases) {
        const OpeningNotice notice = EmailNotify::compose(card("Upper Pines", "", "037", c.nights));
        const std::string line = "Fri, Jul 30 \u2192 Mon, Aug 2 \u00b7 " + c.shown;
        // Each search includes what follows the count, a line break here and a tag below. Without
        // it, a wrong "1 nights" would still match "1 night".
        EXPECT_NE(notice.plainBody.find(line + "\n"), std::string::npos) << c.nights;
        EXPECT_NE(notice.htmlBody.find(line + "<br>Check in"), std::string::npos) << c.nights;
    }
}

// Whitespace is cleaned before the loop is compared with the campground, so a stray line break or
// blank does not make a repeated name look like a different loop.
TEST_F(OpeningNoticeCompose, HeadingNamesTheLoopOnlyWhenItAddsSomething) {
    const struct {
        std::string loop;
        std::string heading;
    } cases[] = {
        {"", "Upper Pines \u00b7 site 037"},
        {"Upper Pines", "Upper Pines \u00b7 site 037"},
        {"  Upper\nPines ", "Upper Pines \u00b7 site 037"},  // equal once cleaned
        {"Loop B", "Upper Pines \u00b7 Loop B \u00b7 site 037"},
    };
    for (const auto& c : cases) {
        const OpeningNotice notice = EmailNotify::compose(card("Upper Pines", c.loop));
        // The heading is compared as a whole, up to the line break or the closing tag, so an
        // unwanted extra loop name fails the test, which a plain search would let through.
        EXPECT_EQ(notice.plainBody.substr(0, notice.plainBody.find('\n')), c.heading) << c.loop;
        EXPECT_EQ(notice.htmlBody.substr(0, notice.htmlBody.find("</strong>")),
                  "<p><strong>" + c.heading)
            << c.loop;
    }
}

// A date made only of whitespace counts as unknown, like an empty one. One unknown date drops the
// whole line, even though the other is there.
TEST_F(OpeningNoticeCompose, DatesLineOnlyWhenBothDatesAreKnown) {
    Card noCheckout = card();
    noCheckout.checkout = " \n ";
    Card noCheckin = card();
    noCheckin.checkin = "";
    for (const Card& c : {noCheckout, noCheckin}) {
        const OpeningNotice notice = EmailNotify::compose(c);
        EXPECT_EQ(notice.plainBody.find("Check in"), std::string::npos);
        EXPECT_EQ(notice.htmlBody.find("Check in"), std::string::npos);
        // The text around the dropped line must close up: one blank line in the plain body, and no
        // leftover line break before the end of the HTML paragraph.
        EXPECT_NE(notice.plainBody.find("3 nights\n\nAvailability"), std::string::npos);
        EXPECT_NE(notice.htmlBody.find("3 nights</p>"), std::string::npos);
    }
}

// The address in the notice is rebuilt, not copied: the configured origin, the campsite path and
// the number that was read. An address that fails a check is replaced by the home page, so the
// notice still has a link.
TEST_F(OpeningNoticeCompose, BookingAddressIsACheckedCampsitePageOrTheHomePage) {
    const std::string home = "https://www.recreation.gov/";
    const std::string site = "https://www.recreation.gov/camping/campsites/10077451";
    // Letter case in scheme and host, a query, a fragment, doubled slashes and leading zeros do
    // not matter, and %31%30 reads as 10. The path itself is case-sensitive. A user name, http, or
    // a port, even 443 or an empty one, leads to the home page. The number must be above 0 and fit
    // 64 unsigned bits: 18446744073709551615 passes, and one more does not.
    const struct {
        std::string url;
        std::string expected;
    } cases[] = {
        {"https://www.recreation.gov/camping/campsites/10077451", site},
        {"HTTPS://WWW.Recreation.GOV/camping/campsites/10077451/?tab=x#top", site},
        {"https://recreation.gov/camping/campsites/10077451", site},
        {"https://www.recreation.gov//camping//campsites/10077451//", site},
        {"https://www.recreation.gov/camping/campsites/0010077451", site},
        {"https://www.recreation.gov/camping/campsites/%31%30077451", site},
        {"https://www.recreation.gov/camping/campsites/18446744073709551615",
         "https://www.recreation.gov/camping/campsites/18446744073709551615"},
        {"http://www.recreation.gov/camping/campsites/10077451", home},
        {"https://www.recreation.gov:443/camping/campsites/10077451", home},
        {"https://www.recreation.gov:/camping/campsites/10077451", home},
        {"https://user@www.recreation.gov/camping/campsites/10077451", home},
        {"https://user:pw@www.recreation.gov/camping/campsites/10077451", home},
        {"https://evil.example/camping/campsites/10077451", home},
        {"https://www.recreation.gov.evil.example/camping/campsites/10077451", home},
        {"https://www.www.recreation.gov/camping/campsites/10077451", home},
        {"https://www.recreation.gov/camping/campsites/10077451/extra", home},
        {"https://www.recreation.gov/camping/campgrounds/232447", home},
        {"https://www.recreation.gov/Camping/campsites/10077451", home},
        {"https://www.recreation.gov/camping/campsites/1007a", home},
        {"https://www.recreation.gov/camping/campsites/0", home},
        {"https://www.recreation.gov/camping/campsites/18446744073709551616", home},
        // The path is read decoded, and empty pieces do not count.
        {"https://www.recreation.gov/camping/campsites/%2F10077451", site},
        {"https://www.recreation.gov/camping%2Fcampsites%2F10077451", site},
        {"https://www.recreation.gov/camping/campsites/10077451%", home},
        {"https://www.recreation.gov/camping/campsites/10077451%zz", home},
        {"https://www.recreation.gov/camping/campsites/10077451\"><script>", home},
        {"https://www.recreation.gov/camping/campsites/ 10077451", home},
        {"https:/www.recreation.gov/camping/campsites/10077451", home},
        {"javascript:alert(1)", home},
        {"/camping/campsites/10077451", home},
        {"", home},
    };
    for (const auto& c : cases) {
        const OpeningNotice notice = EmailNotify::compose(card("Upper Pines", "", "037", 2, c.url));
        // The bodies are checked too, since they must show the rebuilt address and not the one on
        // the card.
        EXPECT_EQ(notice.bookingURL, c.expected) << c.url;
        EXPECT_NE(notice.plainBody.find("Book it:\n" + c.expected + "\n"), std::string::npos);
        EXPECT_NE(notice.htmlBody.find("<a href=\"" + c.expected + "\">"), std::string::npos);
    }
}

// The accepted hosts come from the configured origin. When that starts with www, the same host
// without it is accepted as well, and the result uses the origin's own form.
TEST_F(OpeningNoticeCompose, BookingHostsFollowTheConfiguredOrigin) {
    {
        // The origin ends in a slash here, and the expected addresses still have a single one
        // after the host. The braces end this override before the next block sets its own.
        ServiceOriginOverride origin("https://www.example.test/");
        EXPECT_EQ(
            EmailNotify::compose(card("A", "", "1", 2, "https://example.test/camping/campsites/42"))
                .bookingURL,
            "https://www.example.test/camping/campsites/42");
        // The default card points to a host that does not belong to this origin, so even a
        // well-formed campsite address gives the home page.
        EXPECT_EQ(EmailNotify::compose(card()).bookingURL, "https://www.example.test/");
    }
    {
        // Without a leading "www" label only the origin's own host qualifies.
        ServiceOriginOverride origin("https://book.example.test");
        EXPECT_EQ(EmailNotify::compose(
                      card("A", "", "1", 2, "https://book.example.test/camping/campsites/42"))
                      .bookingURL,
                  "https://book.example.test/camping/campsites/42");
        EXPECT_EQ(
            EmailNotify::compose(card("A", "", "1", 2, "https://example.test/camping/campsites/42"))
                .bookingURL,
            "https://book.example.test/");
    }
}

// Puts the same markup characters into each text taken from the card. The plain body and the
// subject keep them, as neither is read as HTML, while the HTML body has to replace all five:
// ampersand, both angle brackets and both kinds of quote.
TEST_F(OpeningNoticeCompose, OutsideTextsAreEscapedInHtmlAndKeptInPlainText) {
    const std::string risky = "A&B <i>\"x\"</i> 'y'";
    const std::string escaped = "A&amp;B &lt;i&gt;&quot;x&quot;&lt;/i&gt; &#39;y&#39;";
    Card c = card(risky, risky + " loop", risky + " site");
    c.when = risky + " when";
    c.checkin = risky + " in";
    c.checkout = risky + " out";
    const OpeningNotice notice = EmailNotify::compose(c);

    EXPECT_EQ(notice.plainBody.substr(0, notice.plainBody.find('\n')),
              risky + " \u00b7 " + risky + " loop \u00b7 site " + risky + " site");
    EXPECT_NE(notice.plainBody.find("Check in " + risky + " in, out " + risky + " out"),
              std::string::npos);
    EXPECT_EQ(notice.subject, risky + " site " + risky + " site is open \u00b7 " + risky + " when");
    EXPECT_EQ(notice.htmlBody.substr(0, notice.htmlBody.find("</p>")),
              "<p><strong>" + escaped + " \u00b7 " + escaped + " loop \u00b7 site " + escaped +
                  " site</strong><br>\n" + escaped + " when \u00b7 3 nights<br>Check in " +
                  escaped + " in, out " + escaped + " out");
    // The only markup is the notice's own.
    EXPECT_EQ(notice.htmlBody.find("<i>"), std::string::npos);
    // find returns the first apostrophe in the body, and it has to be the one in the fixed
    // wording: "computer" has 8 letters, so it sits 8 places after the start of that word. An
    // unescaped apostrophe from the card would come earlier.
    EXPECT_EQ(notice.htmlBody.find('\''), notice.htmlBody.find("computer's") + 8);
}

TEST_F(OpeningNoticeCompose, SubjectIsOneLineOfAtMost180Characters) {
    // A subject is a mail header, where a raw line break would end the line. The line break and
    // tab together become one space.
    const OpeningNotice tabbed = EmailNotify::compose(card("Upper\n\tPines"));
    EXPECT_EQ(tabbed.subject, "Upper Pines site 037 is open \u00b7 Fri, Jul 30 \u2192 Mon, Aug 2");

    // 175 letters and the 5 characters of " site" make exactly 180, so the cut falls before the
    // site number.
    const OpeningNotice longName = EmailNotify::compose(card(std::string(175, 'N')));
    EXPECT_EQ(longName.subject, std::string(175, 'N') + " site");
}

// The texts go in uncleaned, with line break, tab and blanks kept, although the subject cleans
// them. Cards that differ only in whitespace therefore have different signatures.
TEST_F(OpeningNoticeCompose, SignatureUsesTheCardsOwnTexts) {
    Card c = card("Upper\nPines", "Loop\tB", " 037 ");
    EXPECT_EQ(EmailNotify::compose(c).signature,
              "232447|Loop\tB| 037 |Fri, Jul 30 \u2192 Mon, Aug 2");
    c.campgroundID = "";
    EXPECT_EQ(EmailNotify::compose(c).signature,
              "Upper\nPines|Loop\tB| 037 |Fri, Jul 30 \u2192 Mon, Aug 2");
}

// Times are in seconds. A claim made at 1000 with a horizon of 1320 is still held at 2320 and free
// at 2320.5. Claims on different keys do not affect each other.
TEST(NoticeLedger, AClaimHoldsForTheHorizonInclusive) {
    NoticeLedger ledger(1320);
    EXPECT_TRUE(ledger.claim("a", 1000));
    EXPECT_FALSE(ledger.claim("a", 1000));
    EXPECT_TRUE(ledger.claim("b", 1001));
    EXPECT_FALSE(ledger.claim("a", 1000 + 1320));
    EXPECT_TRUE(ledger.claim("a", 1000 + 1320.5));
    // The renewed claim starts its own horizon.
    EXPECT_FALSE(ledger.claim("a", 1000 + 2000));
    // The renewed claim would hold until 3640.5, so the grant at 3000 below is possible only
    // because reset dropped it.
    ledger.reset();
    EXPECT_TRUE(ledger.claim("a", 1000 + 2000));
    EXPECT_TRUE(ledger.claim("b", 1000 + 2000));
}

// 22 minutes are 1320 seconds. Repeated calls must return the same object, since separate ledgers
// would not know of each other's claims.
TEST(NoticeLedger, ProcessLedgerHoldsFor22Minutes) {
    EXPECT_EQ(openingNotices().horizon(), 1320);
    EXPECT_EQ(&openingNotices(), &openingNotices());
}

// Looking up a key and recording it must be one step. If they were separate, two threads could
// both find the key free, and the total would exceed 200.
TEST(NoticeLedger, ConcurrentClaimsOfOneKeyGrantExactlyOne) {
    NoticeLedger ledger(1320);
    constexpr int THREADS = 8;
    // Holds the threads back until all eight have arrived, so that their claims really overlap
    // instead of the first thread finishing before the last one starts.
    std::latch start(THREADS);
    // Each thread writes only its own element, so no lock is needed. A vector<bool> would not do,
    // because its packed elements can share memory.
    std::vector<int> granted(THREADS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int k = 0; k < 200; ++k) {
                // Every claim uses the same time, 5, so no horizon passes and each key can be
                // granted once across all threads.
                granted[i] += ledger.claim("key-" + std::to_string(k), 5) ? 1 : 0;
            }
        });
    }
    // The counts may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& t : threads) {
        t.join();
    }
    int total = 0;
    for (int g : granted) {
        total += g;
    }
    EXPECT_EQ(total, 200);
}

// A sender that records what it is asked and can hold a send until the test lets it finish.
class RecordingSender : public EmailAlerting {
  public:
    // The test sets these four fields and the methods below only read them. The mutex covers what
    // send records.
    bool isEnabled = true;
    std::string address = "camper@example.test";
    EmailOutcome outcome{true, "250 queued"};
    EmailOutcome testOutcome{true, "test sent"};

    bool enabled() const override { return isEnabled; }
    std::string recipient() const override { return address; }
    // Runs on the send thread while the test thread may be looking on, so the records are written
    // under the lock.
    EmailOutcome send(const OpeningNotice& notice) override {
        std::lock_guard<std::mutex> guard(mutex);
        sent.push_back(notice);
        sendThread = std::this_thread::get_id();
        // Gives the manual time only if the run context reached this thread, which lets a test
        // check that it did.
        clockDuringSend = Clock::now();
        return outcome;
    }
    EmailOutcome test() override { return testOutcome; }

    std::mutex mutex;
    std::vector<OpeningNotice> sent;
    std::thread::id sendThread;
    double clockDuringSend = 0;
};

// Collects e-mail log lines and lets a test wait for the line that the send thread writes.
class LogRecorder : public std::enable_shared_from_this<LogRecorder> {
  public:
    // The sink keeps the recorder alive, so a send thread that is still finishing never
    // writes to a dead one.
    RunContext::LineSink sink() {
        return [self = shared_from_this()](const std::string& line) {
            {
                // The inner braces release the lock before the notification, so a woken waiter can
                // take it at once.
                std::lock_guard<std::mutex> guard(self->mutex_);
                self->lines_.push_back(line);
            }
            self->changed_.notify_all();
        };
    }
    // Waits (real time, only as a guard against a hang) until `count` lines have arrived.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers lines that came before the wait began as well as spurious wake-ups.
        // After a timeout the lines so far are returned, so a caller has to check how many it got.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= count; });
        return lines_;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Connects sender, log and manual clock through one run context. notifyOpeningAsync takes no
// sender or log as a parameter, so the tests call it inside clock_->run.
class NotifyOpening : public ::testing::Test {
  protected:
    // May be called again to replace the sender. A null sender stands for a build without e-mail.
    void install(std::shared_ptr<EmailAlerting> sender) {
        clock_->context()->update([&](RunContext::Values& values) {
            values.emailSender = std::move(sender);
            values.emailLog = log_->sink();
        });
    }

    ServiceOriginOverride origin_;
    std::shared_ptr<ManualClock> clock_ = ManualClock::make();
    std::shared_ptr<LogRecorder> log_ = std::make_shared<LogRecorder>();
};

// The reasons are checked in turn: no sender, sender switched off, no address. The log is read
// without waiting, because these lines are written before notifyOpeningAsync returns.
TEST_F(NotifyOpening, EachReasonNotToSendIsOneLogLine) {
    NoticeLedger ledger(1320);
    const Card c = card();

    install(nullptr);
    clock_->run([&] { notifyOpeningAsync(c, ledger); });

    auto sender = std::make_shared<RecordingSender>();
    sender->isEnabled = false;
    install(sender);
    clock_->run([&] { notifyOpeningAsync(c, ledger); });

    // No new install is needed, since the context shares this same sender object and sees the
    // changed fields.
    sender->isEnabled = true;
    sender->address = " \n\t";
    clock_->run([&] { notifyOpeningAsync(c, ledger); });

    EXPECT_EQ(log_->lines(),
              (std::vector<std::string>{
                  "email (Upper Pines site 037): SKIPPED, email notify is not in this build",
                  "email (Upper Pines site 037): SKIPPED, email notify is off",
                  "email (Upper Pines site 037): SKIPPED, no email address set",
              }));
    // None of these used up the opening's claim.
    EXPECT_TRUE(ledger.claim(cardSig(c), clock_->now()));
    EXPECT_TRUE(sender->sent.empty());
}

TEST_F(NotifyOpening, SendsOnceInTheBackgroundAndLogsTheOutcome) {
    NoticeLedger ledger(1320);
    const Card c = card();
    // The send waits for the test: notifyOpeningAsync must return before it completes.
    auto gate = std::make_shared<std::latch>(1);
    // Waits before anything is recorded, so while the gate is closed the send has neither a record
    // nor a result to log.
    struct GatedSender : RecordingSender {
        std::shared_ptr<std::latch> gate;
        EmailOutcome send(const OpeningNotice& notice) override {
            gate->wait();
            return RecordingSender::send(notice);
        }
    };
    auto gated = std::make_shared<GatedSender>();
    gated->gate = gate;
    install(gated);

    clock_->run([&] { notifyOpeningAsync(c, ledger); });
    // Cannot race with the send thread, which is still held at the gate. A send on the calling
    // thread would have blocked above and never got here.
    EXPECT_TRUE(log_->lines().empty());
    // A second sighting while the first send is still under way is refused by the claim.
    clock_->run([&] { notifyOpeningAsync(c, ledger); });
    // Opened only after the second call, which fixes the order of the log: the skipped line first,
    // then the result of the first send.
    gate->count_down();

    const std::vector<std::string> lines = log_->waitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "email (Upper Pines site 037): SKIPPED, already sent for this opening");
    EXPECT_EQ(lines[1], "email (Upper Pines site 037): sent \u00b7 250 queued");

    // The result is logged after send returns, so the records are complete once both lines have
    // arrived.
    std::lock_guard<std::mutex> guard(gated->mutex);
    ASSERT_EQ(gated->sent.size(), 1u);
    EXPECT_EQ(gated->sent[0], EmailNotify::compose(c));
    EXPECT_NE(gated->sendThread, std::this_thread::get_id());
    // The send ran inside the caller's run context.
    EXPECT_EQ(gated->clockDuringSend, clock_->now());
}

// The claim is taken before the send and is not given back on failure, so a failed notice is not
// tried again at the next sighting but only after the horizon.
TEST_F(NotifyOpening, AFailedSendKeepsItsClaimUntilTheHorizonPasses) {
    NoticeLedger ledger(1320);
    const Card c = card("North \"Camp\"", "", "12");
    auto sender = std::make_shared<RecordingSender>();
    sender->outcome = {false, "relay refused"};
    install(sender);

    // The first result is awaited before the clock moves on, so the log order is certain.
    clock_->run([&] { notifyOpeningAsync(c, ledger); });
    EXPECT_EQ(log_->waitFor(1).back(),
              "email (North \"Camp\" site 12): FAILED \u00b7 relay refused");

    // Exactly 1320 seconds later the claim still holds, as the horizon is inclusive. One more
    // second, below, frees it and a second send is made.
    clock_->advance(1320);
    clock_->run([&] { notifyOpeningAsync(c, ledger); });
    EXPECT_EQ(log_->lines().back(),
              "email (North \"Camp\" site 12): SKIPPED, already sent for this opening");

    clock_->advance(1);
    clock_->run([&] { notifyOpeningAsync(c, ledger); });
    // The third line is the second failure, after the first failure and the skipped call. It is
    // written by the send thread, hence the wait.
    EXPECT_EQ(log_->waitFor(3).back(),
              "email (North \"Camp\" site 12): FAILED \u00b7 relay refused");
}

// EmailAlerts holds no sender of its own: what it answers depends on the run context current at
// the call. Without a sender, test() returns a failed outcome with a reason.
TEST_F(NotifyOpening, EmailAlertsReadTheRunContext) {
    clock_->context()->update([](RunContext::Values& values) { values.userAgent = "agent/1"; });
    clock_->run([&] {
        EXPECT_FALSE(EmailAlerts::isAvailable());
        EXPECT_EQ(EmailAlerts::sender(), nullptr);
        EXPECT_EQ(EmailAlerts::userAgent(), "agent/1");
        const EmailOutcome none = EmailAlerts::test();
        EXPECT_FALSE(none.ok);
        EXPECT_EQ(none.detail, "email notify is not in this build");
    });

    auto sender = std::make_shared<RecordingSender>();
    // An address of whitespace counts as not set for a test message too, and the sender is not
    // asked, or its successful outcome would come back.
    sender->address = "\n ";
    install(sender);
    clock_->run([&] {
        EXPECT_TRUE(EmailAlerts::isAvailable());
        EXPECT_EQ(EmailAlerts::sender(), sender);
        const EmailOutcome noAddress = EmailAlerts::test();
        EXPECT_FALSE(noAddress.ok);
        EXPECT_EQ(noAddress.detail, "no email address set");

        // Switched off or not, a test message goes to the sender.
        sender->address = "camper@example.test";
        sender->isEnabled = false;
        const EmailOutcome sent = EmailAlerts::test();
        EXPECT_TRUE(sent.ok);
        EXPECT_EQ(sent.detail, "test sent");

        // fileLog() returns the log sink from the run context. As this is the only line found
        // afterwards, the test() calls above wrote nothing to the log.
        EmailAlerts::fileLog()("a line");
    });
    EXPECT_EQ(log_->lines(), std::vector<std::string>{"a line"});
}

}  // namespace
}  // namespace tarnbell
