// The two sign-in page scripts in a real browser engine against the imitation booking site: what
// the sign-in check reads on each kind of page, and the log-in fill, which submits the site's own
// form on the service's origin only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/browser/sign_in_scripts.h"
#include "tests/browser/browser_page.h"
#include "tests/support/imitation_booking_site.h"

namespace tarnbell {
namespace {

using Site = ImitationBookingSite;

const std::string EMAIL = "camper@example.com";
// Every kind of character a password may hold that a careless fill would break on.
const std::string PASSWORD = "a'b\"c\\d</script>__EMAIL__ \u00E9\u2028\U0001F332";

Site::Script withAccount() {
    Site::Script script;
    script.accountEmail = EMAIL;
    script.accountPassword = PASSWORD;
    return script;
}

class SignInScriptsTest : public ::testing::Test {
  protected:
    std::optional<std::string> check() { return page.text(SignInScripts::signedInCheck()); }
    std::optional<std::string> fill(const std::string& origin) {
        return page.text(SignInScripts::loginFill(EMAIL, PASSWORD, origin));
    }

    Site site{withAccount()};
    BrowserPage page;
};

TEST_F(SignInScriptsTest, TheCheckReadsEachKindOfPage) {
    ASSERT_TRUE(page.load(site.origin() + "/"));
    EXPECT_EQ(check(), "out") << "the header offers Log In";
    ASSERT_TRUE(page.load(site.origin() + "/log-in"));
    EXPECT_EQ(check(), "out") << "the log-in form";
    page.load(site.origin() + "/security-check");
    EXPECT_EQ(check(), "unknown");

    // A site without sessions: signed in on every page, or signed out on every page.
    Site open;
    ASSERT_TRUE(page.load(open.campsiteURL("70412")));
    ASSERT_TRUE(pumpUntil([&] { return check() == "in"; }));
    open.edit([](Site::Script& s) { s.addAnswer = Site::AddAnswer::signIn; });
    ASSERT_TRUE(page.load(open.campsiteURL("70412")));
    ASSERT_TRUE(pumpUntil([&] { return check() == "out"; }));
}

TEST_F(SignInScriptsTest, TheFillSubmitsTheSiteOwnFormOnTheServiceOriginOnly) {
    // The same page under another origin: nothing typed, nothing sent.
    ASSERT_TRUE(page.load(site.otherOrigin() + "/log-in"));
    EXPECT_EQ(fill(site.origin()), "wrong-origin");
    EXPECT_EQ(page.text("document.querySelector('#email').value + '|' + "
                        "document.querySelector('#password').value"),
              "|");
    pumpEvents(300);
    EXPECT_TRUE(site.signInRequests().empty());

    // No form on the page yet: the caller tries again.
    ASSERT_TRUE(page.load(site.origin() + "/cart"));
    EXPECT_EQ(fill(site.origin()), "no-form");

    ASSERT_TRUE(page.load(site.origin() + "/log-in"));
    EXPECT_EQ(fill(site.origin()), "submitted");
    ASSERT_TRUE(pumpUntil([&] { return !site.signInRequests().empty(); }));
    EXPECT_EQ(site.signInRequests()[0].email, EMAIL);
    EXPECT_TRUE(site.signInRequests()[0].accepted) << "the password arrived as typed";
    ASSERT_TRUE(pumpUntil([&] { return page.url() == site.origin() + "/" && check() == "in"; }));

    // The site ends the session: the open page learns it and reads signed out.
    site.expireSessions();
    ASSERT_TRUE(pumpUntil([&] { return check() == "out"; }));
}

}  // namespace
}  // namespace tarnbell
