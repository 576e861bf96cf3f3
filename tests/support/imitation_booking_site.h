#pragma once

// An imitation of the reservation site's booking pages for browser tests: a real HTTP server on
// 127.0.0.1 (an ephemeral port) serving a small single-page application that behaves the way the
// real site does where the page scripts care: the page shell arrives first and the application a
// little later, availability comes from an API after a delay, the calendar and the add-to-cart
// button are disabled while the application is busy, and the site's answer to an add arrives
// from the server after a delay of its own.
//
// Pages:
//   /camping/campsites/<id>                  the campsite page: check-in and check-out inputs,
//                                            a two-month availability calendar, "Clear Dates",
//                                            "Add to Cart", notices, an accessible-site prompt
//                                            and a sign-in dialog
//   /camping/reservations/orderdetails?id=N  where a successful add lands (history push): the
//                                            cart item and the hold countdown
//   /cart                                    the cart: items, the hold countdown and an
//                                            "Add Five Minutes" button
//   /log-in                                  the sign-in page: e-mail, password, "Log In"
//   /security-check                          the security-check page (a challenge frame)
//   /clear-cache                             a blank page whose answer asks the browser to
//                                            clear this origin's HTTP cache ("Clear-Site-Data")
//   anything else                            a page outside the booking flow that has an
//                                            add-to-cart button of its own
//
// What the site answers is scripted per test through `ImitationBookingSite::Script`.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarnbell {

class ImitationBookingSite {
  public:
    // The site's answer to an add-to-cart request.
    enum class AddAnswer {
        added,          // the stay goes into the cart and the page moves on to the order page
        taken,          // "no longer available": someone else reserved it
        conflict,       // the account already holds an overlapping cart item or reservation
        dateError,      // the site rejects the dates ("The dates you entered don’t match...")
        signIn,         // the account is signed out: a sign-in dialog opens
        securityCheck,  // the site sends the browser to its security-check page
        unknownError,   // an error banner in words no page script knows (UNKNOWN_ERROR_TEXT)
    };
    static constexpr const char* UNKNOWN_ERROR_TEXT =
        "Our reservation system could not complete this request (reference 7731). Please try "
        "later.";

    struct Script {
        AddAnswer addAnswer = AddAnswer::added;
        // Campsites someone else reserves first: their add is answered taken whatever
        // `addAnswer` says.
        std::set<std::string> takenCampsites;
        // Nights already reserved by others, as "YYYY-MM-DD".
        std::set<std::string> bookedNights;
        // The month the calendar opens on when no dates are set ("YYYY-MM"); the month of the
        // selected check-in otherwise.
        std::string firstMonth = "2030-06";
        // The campsite asks for the accessible-site confirmation before it adds.
        bool accessibleSite = false;
        // Every page is the security-check page (the site challenges the whole visit).
        bool securityCheckEverywhere = false;
        // The site fills its date inputs from the stored search session ("r1s_search_session").
        bool honourSearchSession = true;
        // Dates the site shows on arrival instead of the search session's ("YYYY-MM-DD" pair).
        std::optional<std::pair<std::string, std::string>> preselected;
        // The cart records the stay this many days later than asked (a site that mixed up the
        // dates), so the cart no longer matches what was added.
        int cartShiftDays = 0;
        // Hold length of a cart item and what one extension adds.
        int holdSeconds = 900;
        int extensionSeconds = 300;
        // The cart page offers "Add Five Minutes" once the countdown is at or below this.
        int extendOfferSeconds = 100000;
        // Real sign-in. With an account e-mail set the site keeps sessions of its own: a page is
        // signed in only with the session cookie its log-in form sets, pages learn within about a
        // third of a second when the session ends, and an add-to-cart without one asks for
        // sign-in. Without one, every page is signed in unless `addAnswer` is `signIn`.
        std::string accountEmail;
        std::string accountPassword;
        // The server's answer to a log-in request.
        int signInDelayMs = 150;
        // The site ends every session when the first add-to-cart request arrives, so that add
        // asks for a sign-in: a sign-out between the page and the add.
        bool signOutAtFirstAdd = false;

        std::string siteName = "042";
        std::string loopName = "Loop A";

        // Timing, in milliseconds of real time.
        int appScriptDelayMs = 120;     // the application script arrives after the page shell
        int drawDelayMs = 0;            // and draws the page (header too) this long after load
        int availabilityDelayMs = 150;  // each month of availability
        int selectBusyMs = 60;          // the calendar is busy after each date click
        int addDelayMs = 300;           // the server's answer to an add
        int afterAddNavigateMs = 150;   // the "added" notice shows before the order page
        int cartDelayMs = 120;          // the cart API
    };

    // One add-to-cart request as the server received it.
    struct AddRequest {
        std::string campsiteID;
        std::string start;  // "YYYY-MM-DD"
        std::string end;
        std::string fromPage;  // the Referer path, where the click came from
    };

    // One log-in request as the server received it (the password itself is not kept).
    struct SignInRequest {
        std::string email;
        bool accepted = false;
    };

    // One item in the cart.
    struct CartItem {
        std::string campsiteID;
        std::string start;
        std::string end;
        int remainingSeconds = 0;
    };

    // Starts listening on 127.0.0.1 at an ephemeral port.
    ImitationBookingSite();
    explicit ImitationBookingSite(Script script);
    ~ImitationBookingSite();
    ImitationBookingSite(const ImitationBookingSite&) = delete;
    ImitationBookingSite& operator=(const ImitationBookingSite&) = delete;

    int port() const { return port_; }
    std::string origin() const;  // "http://127.0.0.1:<port>"
    // The same server under the name "localhost": another origin as far as the browser goes.
    std::string otherOrigin() const;
    std::string campsiteURL(const std::string& campsiteID) const;

    // Changes the script; pages already loaded keep the timing they were served with.
    void setScript(Script script);
    void edit(const std::function<void(Script&)>& change);
    Script script() const;

    // Puts an item into the cart directly (as if added earlier), held for `heldSeconds` more.
    void putInCart(const std::string& campsiteID, const std::string& start, const std::string& end,
                   int heldSeconds);

    // Ends every session: each page of the site shows itself signed out within a moment.
    void expireSessions();
    std::vector<SignInRequest> signInRequests() const;
    // Whether any session is open.
    bool hasSession() const;

    std::vector<AddRequest> addRequests() const;
    std::vector<CartItem> cart() const;
    std::size_t extensionRequests() const;
    // Paths of the HTML pages served, in order.
    std::vector<std::string> pagesServed() const;

    void stop();
    // Whether the server still answers (until stop()).
    bool isRunning() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// The application script the imitation serves (its single-page application).
const std::string& imitationBookingAppScript();

}  // namespace tarnbell
