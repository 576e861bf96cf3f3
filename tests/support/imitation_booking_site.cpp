/*
 * Runs a booking site on a local port for tests, serving the single-page application and the JSON
 * calls it makes. Handlers run on pool threads: they take a copy of the current Script, wait as
 * long as it says, then answer from shared state under one mutex. Tests change the Script while
 * the server runs and read back the recorded adds, sign-ins, pages and extensions through
 * accessors that take the same mutex. The waits use a separate lock, so a slow answer does not
 * hold up the others and stop can cut it short.
 */
#include "tests/support/imitation_booking_site.h"

#include <httplib.h>

#include "core/base/json_reader.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

namespace tarnbell {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed; without this cast UTF-8 bytes would be negative, fall below
        // 0x20 and be escaped as control characters.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // Inside a script element "</" would end it; "<" and ">" travel escaped.
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                if (u < 0x20) {
                    // The escape takes six characters and a terminating zero, so eight bytes are
                    // enough.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string jsonBool(bool value) {
    return value ? "true" : "false";
}

// A civil day as "YYYY-MM-DD" read or written; days from 1970-01-01 for stepping.
struct Civil {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
};

// Accepts exactly ten characters with dashes at positions 4 and 7, and checks the month and day
// ranges but not the length of the month. So 2023-02-31 is accepted, and the day arithmetic below
// counts it as 2023-03-03.
std::optional<Civil> parseISO(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    Civil c;
    // The number must fill its whole field: from_chars stops at the first non-digit, and the end
    // check then refuses something like "7x". The output is generic because the year is signed and
    // the other two are not.
    auto read = [&](std::size_t at, std::size_t n, auto& out) {
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, out);
        return ec == std::errc() && end == text.data() + at + n;
    };
    if (!read(0, 4, c.y) || !read(5, 2, c.m) || !read(8, 2, c.d) || c.m < 1 || c.m > 12 ||
        c.d < 1 || c.d > 31) {
        return std::nullopt;
    }
    return c;
}

// Counts years from March, so a leap day falls at the end of its year, and groups them in eras of
// 400 years, which are 146097 days long. The last constant moves the zero point to 1970-01-01.
// That day has y 1969, era 4, yoe 369 and doy 306, so doe is 135080, and 584388 + 135080 - 719468
// gives 0.
long daysFromCivil(Civil c) {
    const int y = c.y - (c.m <= 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March counts as month 0 and February as 11. Adding -3 to an unsigned month wraps around and
    // still gives the right small number. The fraction yields the days before the month: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * (c.m + (c.m > 2 ? -3 : 9)) + 2) / 5 + c.d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Undoes daysFromCivil. For -1 the shifted count is 719467, which gives era 4, doe 135079, yoe 369
// and doy 305; mp is then 9 and d is 31, so the result is 1969-12-31.
Civil civilFromDays(long z) {
    z += 719468;
    // Division truncates toward zero, so negative counts are lowered first to land in the era
    // before.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began in the previous calendar
    // year, so they get one year more.
    return Civil{static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

// The zero padding makes text order equal date order for four-digit years, and gives the same
// spelling that bookedNights is looked up with.
std::string isoText(Civil c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.y, c.m, c.d);
    return buf;
}

// Moves a day across month and year ends: "2023-09-30" shifted by 1 is "2023-10-01". Text that
// does not parse comes back unchanged.
std::string shiftISO(const std::string& text, int days) {
    const auto c = parseISO(text);
    return c ? isoText(civilFromDays(daysFromCivil(*c) + days)) : text;
}

// The value of a string field of a flat JSON object; enough for the application's own requests.
std::string jsonField(const std::string& body, std::string_view name) {
    // The quotes are part of the key, so a search for "start" does not match inside "start_date".
    const std::string key = "\"" + std::string(name) + "\"";
    auto at = body.find(key);
    if (at == std::string::npos) {
        return {};
    }
    at = body.find(':', at + key.size());
    if (at == std::string::npos) {
        return {};
    }
    at = body.find('"', at);
    if (at == std::string::npos) {
        return {};
    }
    // The value runs to the next quote and escapes are not decoded, which suits campsite ids and
    // dates. A field that is not found gives an empty string, and an empty date is later refused
    // by parseISO.
    const auto end = body.find('"', at + 1);
    return end == std::string::npos ? std::string() : body.substr(at + 1, end - at - 1);
}

// A text field of a JSON object body: the log-in form sends whatever the password holds.
std::optional<std::string> bodyText(const std::string& body, const std::string& name) {
    // A real parser is used because a password may hold quotes or backslashes that arrive escaped.
    // A body that is not an object, a missing field and a field that is not a string all give
    // nullopt, which logIn can tell apart from an empty password.
    const std::optional<JSONValue> value = JSONReader::parse(body);
    const auto object = value ? value->objectValue() : std::nullopt;
    if (!object) {
        return std::nullopt;
    }
    const auto found = object->find(name);
    if (found == object->end() || !found->second.stringValue()) {
        return std::nullopt;
    }
    return *found->second.stringValue();
}

// Changes ASCII letters alone, whatever the locale; other bytes stay as they are. logIn uses it to
// compare email addresses without regard to case.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Shared by logIn, which sets the cookie, and hasSession, which looks for it.
constexpr std::string_view SESSION_COOKIE = "tb_session";

// Sent by page with status 403 when the script asks for a security check everywhere, and by
// /security-check as an ordinary page. Its frame loads from this same server.
const char* SECURITY_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Security check</title></head>"
    "<body><main class=\"challenge\"><h1>Security check</h1>"
    "<p>Please verify you are a human to continue to the reservation site.</p>"
    "<iframe title=\"Security challenge\" src=\"/challenge/captcha-frame\" width=\"320\" "
    "height=\"120\"></iframe></main></body></html>";

const char* CHALLENGE_FRAME =
    "<!doctype html><html><body><label><input type=\"checkbox\"> I am human</label>"
    "</body></html>";

}  // namespace

// Holds the server, its thread, the state that requests share and the handlers. The member called
// mutex guards the script, cart, sessions and records; sleepMutex guards just the stopping flag.
// Neither mutex is recursive, so code that holds mutex must not call current, hasSession or
// cartJSON, which lock it themselves. The handlers also release it before they call delay.
struct ImitationBookingSite::Impl {
    httplib::Server server;
    std::thread thread;

    mutable std::mutex mutex;
    Script script;
    // One item in the cart. Its dates are ISO text, and its expiry is on the steady clock, so a
    // change of the system time does not shorten or lengthen a hold.
    struct Held {
        std::string campsiteID;
        std::string start;
        std::string end;
        SteadyClock::time_point expires;
    };
    // Expired items may stay here until cartJSON next removes them, so other readers have to check
    // the expiry themselves.
    std::vector<Held> cart;
    // Holds each add request that arrives, including those that are then refused.
    std::vector<AddRequest> adds;
    std::size_t extensions = 0;
    std::vector<std::string> pages;
    int orders = 0;
    std::set<std::string> sessions;
    std::vector<SignInRequest> signIns;
    int sessionCounter = 0;

    std::mutex sleepMutex;
    std::condition_variable sleepChanged;
    bool stopping = false;

    // Waits like a slow server; cut short when the imitation stops.
    void delay(int ms) {
        // Zero or a negative time means no wait and no lock.
        if (ms <= 0) {
            return;
        }
        std::unique_lock lock(sleepMutex);
        // The predicate ignores spurious wakeups, and makes a wait that begins after stop has set
        // the flag return at once.
        sleepChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }

    // Returns a copy, so a handler works with one consistent set of settings even if a test
    // changes the script during its delay.
    Script current() const {
        std::lock_guard lock(mutex);
        return script;
    }

    // The request's session cookie when the site knows it.
    bool hasSession(const httplib::Request& req) {
        const std::string cookies = req.get_header_value("Cookie");
        // The equals sign belongs to the prefix, so a cookie whose name merely starts the same way
        // does not match.
        const std::string prefix = std::string(SESSION_COOKIE) + "=";
        for (std::size_t at = 0; at < cookies.size();) {
            std::size_t end = cookies.find(';', at);
            if (end == std::string::npos) {
                end = cookies.size();
            }
            std::string pair = cookies.substr(at, end - at);
            // Cookies are separated by a semicolon and a space: in "a=1; tb_session=s1x5" the
            // second pair starts with a space that must go before the prefix test. For a blank
            // pair find_first_not_of gives npos, and the whole pair is erased.
            pair.erase(0, pair.find_first_not_of(' '));
            if (pair.rfind(prefix, 0) == 0) {
                std::lock_guard lock(mutex);
                // An unknown token does not end the search, so a later cookie of the same name can
                // still match.
                if (sessions.count(pair.substr(prefix.size()))) {
                    return true;
                }
            }
            // When no semicolon was left, end is the length of the text, so this steps past it and
            // ends the loop.
            at = end + 1;
        }
        return false;
    }

    // With no account in the script there is nothing to log in to, so the answer follows the
    // scripted add result: signed out just when adds are to be answered with a sign-in demand.
    // With an account, the request's cookie decides.
    bool signedIn(const httplib::Request& req, const Script& s) {
        if (s.accountEmail.empty()) {
            return s.addAnswer != AddAnswer::signIn;
        }
        return hasSession(req);
    }

    void logIn(const httplib::Request& req, httplib::Response& res) {
        const Script s = current();
        const std::string email = bodyText(req.body, "email").value_or("");
        const std::optional<std::string> password = bodyText(req.body, "password");
        // The wait comes before the lock, so other requests go on meanwhile. The attempt is
        // recorded after it, judged by the settings copied before it.
        delay(s.signInDelayMs);
        // The test for an empty account email comes first because a missing email is read as "",
        // which would otherwise equal it. A missing password fails even if the account's password
        // is empty.
        const bool accepted = !s.accountEmail.empty() &&
                              lowered(email) == lowered(s.accountEmail) && password &&
                              *password == s.accountPassword;
        std::lock_guard lock(mutex);
        // The record keeps the email and the outcome but not the password. An accepted attempt and
        // its session are stored under one lock, so a test that sees the record does not get ahead
        // of the session.
        signIns.push_back(SignInRequest{email, accepted});
        if (!accepted) {
            res.status = 401;
            res.set_content(
                "{\"code\":\"BAD_CREDENTIALS\",\"message\":\"The email or password you entered is "
                "incorrect.\"}",
                "application/json");
            return;
        }
        // The counter, raised under the lock, keeps tokens distinct even if two clock readings are
        // equal.
        const std::string token =
            "s" + std::to_string(++sessionCounter) + "x" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        sessions.insert(token);
        // HttpOnly hides the cookie from page scripts, so the application learns its state from
        // the page config and from /api/auth/session. The root path makes the browser send it with
        // the API calls too.
        res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + token +
                                         "; Path=/; HttpOnly; SameSite=Lax");
        res.set_content("{\"ok\":true}", "application/json");
    }

    // Locks the mutex itself, so callers must have released it. Expired items are dropped first,
    // which means that reading the cart is what cleans it.
    std::string cartJSON() {
        std::lock_guard lock(mutex);
        const auto now = SteadyClock::now();
        std::erase_if(cart, [&](const Held& h) { return h.expires <= now; });
        std::string out = "{\"items\":[";
        bool first = true;
        for (const auto& h : cart) {
            // The cast cuts off fractions: 90.7 seconds left is reported as 90, and an item in its
            // last second is listed with 0.
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(h.expires - now).count();
            out += first ? "" : ",";
            first = false;
            // The site and loop names come from the current script and not from the item, so items
            // share them whatever their campsite id is.
            out += "{\"campsite_id\":" + jsonString(h.campsiteID) +
                   ",\"site_name\":" + jsonString(script.siteName) +
                   ",\"loop_name\":" + jsonString(script.loopName) +
                   ",\"start_date\":" + jsonString(h.start) + ",\"end_date\":" + jsonString(h.end) +
                   ",\"remaining_seconds\":" + std::to_string(left) + "}";
        }
        return out + "]}";
    }

    void page(const httplib::Request& req, httplib::Response& res) {
        const Script s = current();
        {
            std::lock_guard lock(mutex);
            // The path is recorded before the security check is considered, so a blocked page also
            // appears in pagesServed.
            pages.push_back(req.path);
        }
        // This switch affects pages alone; the API handlers do not look at it.
        if (s.securityCheckEverywhere) {
            res.status = 403;
            res.set_content(SECURITY_PAGE, "text/html; charset=utf-8");
            return;
        }
        // The key names are the ones the application script reads from its CFG object, so a change
        // here needs the same change there. The "sessions" key turns on the application's polling
        // of the session address.
        std::string config = "{\"firstMonth\":" + jsonString(s.firstMonth) +
                             ",\"accessibleSite\":" + jsonBool(s.accessibleSite) +
                             ",\"signedIn\":" + jsonBool(signedIn(req, s)) +
                             ",\"sessions\":" + jsonBool(!s.accountEmail.empty()) +
                             ",\"honourSearchSession\":" + jsonBool(s.honourSearchSession) +
                             ",\"preselected\":";
        // A pair of check-in and check-out, or null. The application tries this before the search
        // session in its local storage.
        config += s.preselected ? "[" + jsonString(s.preselected->first) + "," +
                                      jsonString(s.preselected->second) + "]"
                                : "null";
        config += ",\"siteName\":" + jsonString(s.siteName) +
                  ",\"loopName\":" + jsonString(s.loopName) +
                  ",\"selectBusyMs\":" + std::to_string(s.selectBusyMs) +
                  ",\"afterAddNavigateMs\":" + std::to_string(s.afterAddNavigateMs) +
                  ",\"extendOfferSeconds\":" + std::to_string(s.extendOfferSeconds) +
                  ",\"drawDelayMs\":" + std::to_string(s.drawDelayMs) + "}";
        // The inline config script stands before app.js because scripts run in document order, and
        // the application reads the config as soon as it starts. The loading text stays in the
        // root element until the application draws over it.
        std::string html =
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>Recreation</title></head><body><div id=\"root\">"
            "<div class=\"page-loading\" role=\"status\">Loading…</div></div>"
            "<script>window.__IMITATION__ = " +
            config + ";</script><script src=\"/assets/app.js\"></script></body></html>";
        res.set_content(html, "text/html; charset=utf-8");
    }

    void availability(const httplib::Request& req, httplib::Response& res) {
        const Script s = current();
        delay(s.availabilityDelayMs);
        const auto start = parseISO(req.get_param_value("start_date"));
        if (!start) {
            res.status = 400;
            res.set_content("{\"error\":\"start_date\"}", "application/json");
            return;
        }
        // The answer covers the whole month whichever day was asked for: 2023-09-15 gives the
        // nights from 2023-09-01 to 2023-09-30.
        Civil day{start->y, start->m, 1};
        long n = daysFromCivil(day);
        std::string out =
            "{\"campsite_id\":" + jsonString(req.matches[1].str()) + ",\"availabilities\":{";
        bool first = true;
        // Steps by day number and stops when the month changes, so month lengths and leap years
        // need no table. December ends as well, since January's number differs.
        for (Civil c = civilFromDays(n); c.m == start->m; c = civilFromDays(++n)) {
            const std::string text = isoText(c);
            out += first ? "" : ",";
            first = false;
            // The key carries a midnight time after the date, and the application cuts it back to
            // ten characters. Booked nights are looked up by date alone, so they apply to
            // whichever campsite is asked about.
            out += jsonString(text + "T00:00:00Z") + ":" +
                   (s.bookedNights.count(text) ? "\"Reserved\"" : "\"Available\"");
        }
        res.set_content(out + "}}", "application/json");
    }

    // Records the request, waits, then picks one answer. Refusals return from the switch; an added
    // answer goes on to the date check and stores the item.
    void add(const httplib::Request& req, httplib::Response& res) {
        const Script s = current();
        AddRequest r{jsonField(req.body, "campsite_id"),
                     jsonField(req.body, "start_date"),
                     jsonField(req.body, "end_date"),
                     {}};
        const std::string referer = req.get_header_value("Referer");
        const auto pathAt = referer.find('/', referer.find("//") + 2);
        r.fromPage = pathAt == std::string::npos ? referer : referer.substr(pathAt);
        {
            std::lock_guard lock(mutex);
            adds.push_back(r);
            // The request was just stored, so a size of 1 means the first add since the site was
            // made. The sessions are cleared before the check further down, so with an account
            // this same request is already answered as signed out.
            if (s.signOutAtFirstAdd && adds.size() == 1) {
                sessions.clear();
            }
        }
        // The wait follows the recording, so a test can see the request while the page is still
        // busy with it.
        delay(s.addDelayMs);
        const auto refuse = [&](int status, const char* code, const char* message) {
            res.status = status;
            res.set_content(
                std::string("{\"code\":\"") + code + "\",\"message\":" + jsonString(message) + "}",
                "application/json");
        };
        // A campsite listed as taken overrides the scripted answer, and a missing session below
        // overrides both.
        AddAnswer answer = s.takenCampsites.count(r.campsiteID) ? AddAnswer::taken : s.addAnswer;
        if (!s.accountEmail.empty() && !hasSession(req)) {
            answer = AddAnswer::signIn;
        }
        switch (answer) {
            case AddAnswer::taken:
                refuse(409, "SITE_TAKEN",
                       "Sorry, this site is no longer available for the dates you selected. "
                       "Someone else may have reserved it.");
                return;
            case AddAnswer::conflict:
                refuse(409, "OVERLAP",
                       "You already have a reservation or cart item that overlaps these dates. "
                       "Only one site per night is allowed.");
                return;
            case AddAnswer::dateError:
                refuse(422, "DATE_FORMAT",
                       "The dates you entered don\u2019t match our format. Please check them and "
                       "try again.");
                return;
            case AddAnswer::signIn:
                refuse(401, "SIGN_IN", "Please sign in.");
                return;
            case AddAnswer::unknownError:
                refuse(503, "UNAVAILABLE", UNKNOWN_ERROR_TEXT);
                return;
            case AddAnswer::securityCheck:
                // The application follows the redirect in this body by loading /security-check,
                // which then shows up among the recorded pages.
                res.status = 403;
                res.set_content("{\"code\":\"CHALLENGE\",\"redirect\":\"/security-check\"}",
                                "application/json");
                return;
            case AddAnswer::added:
                break;
        }
        // Once both dates have parsed, comparing the text compares the days. Equal dates are
        // refused, so a stored stay has at least one night. Empty dates, which the button outside
        // the booking flow sends, end here too.
        if (!parseISO(r.start) || !parseISO(r.end) || !(r.start < r.end)) {
            refuse(400, "BAD_REQUEST", "Choose your dates.");
            return;
        }
        std::lock_guard lock(mutex);
        // Both ends move by the same number of days, so the count of nights is kept: a shift of 1
        // turns 2031-07-10 to 2031-07-12 into 2031-07-11 to 2031-07-13. The page still shows the
        // dates it asked for, and just the cart differs.
        cart.push_back(Held{r.campsiteID, shiftISO(r.start, s.cartShiftDays),
                            shiftISO(r.end, s.cartShiftDays),
                            SteadyClock::now() + std::chrono::seconds(s.holdSeconds)});
        res.set_content("{\"order_id\":\"" + std::to_string(++orders) + "\"}", "application/json");
    }

    void extend(httplib::Response& res) {
        const Script s = current();
        {
            std::lock_guard lock(mutex);
            ++extensions;
            // One request lengthens the hold of each item in the cart, since the application sends
            // no item id.
            for (auto& h : cart) {
                h.expires += std::chrono::seconds(s.extensionSeconds);
            }
        }
        // The block above has to end first, because cartJSON locks the same mutex and would
        // otherwise wait for itself.
        res.set_content(cartJSON(), "application/json");
    }
};

ImitationBookingSite::ImitationBookingSite() : ImitationBookingSite(Script{}) {}

ImitationBookingSite::ImitationBookingSite(Script script) : impl_(std::make_unique<Impl>()) {
    // No lock is needed yet, as the server thread has not started.
    impl_->script = std::move(script);
    auto& server = impl_->server;
    // The handlers capture this plain pointer. It stays valid while they run because the
    // destructor stops the server and joins its thread before impl_ is released.
    Impl* impl = impl_.get();
    // A handler that sleeps in delay occupies a worker, so several are needed for quick requests
    // to be answered beside slow ones.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection: a kept-alive connection that the server closes when idle
    // races the browser's next request on it, which the browser then sends again on a new
    // connection, and its private-network check refuses that retry (a page's fetch blocked by
    // "CORS policy" now and then under load).
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    // Nothing may be kept from one test's pages to the next.
    server.set_default_headers({{"Cache-Control", "no-store"}});

    server.Get("/assets/app.js", [impl](const httplib::Request&, httplib::Response& res) {
        impl->delay(impl->current().appScriptDelayMs);
        res.set_content(imitationBookingAppScript(), "text/javascript; charset=utf-8");
    });
    // The captured part of the address is the campsite id, which availability reads as matches[1].
    server.Get(R"(/api/camps/availability/campsite/([^/]+)/month)",
               [impl](const httplib::Request& req, httplib::Response& res) {
                   impl->availability(req, res);
               });
    server.Post("/api/cart/items", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->add(req, res);
    });
    server.Get("/api/cart", [impl](const httplib::Request&, httplib::Response& res) {
        impl->delay(impl->current().cartDelayMs);
        res.set_content(impl->cartJSON(), "application/json");
    });
    server.Post("/api/cart/extend",
                [impl](const httplib::Request&, httplib::Response& res) { impl->extend(res); });
    server.Post("/api/auth/login", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->logIn(req, res);
    });
    server.Get("/api/auth/session", [impl](const httplib::Request& req, httplib::Response& res) {
        const bool in = impl->signedIn(req, impl->current());
        res.set_content(std::string("{\"signedIn\":") + jsonBool(in) + "}", "application/json");
    });
    server.Get("/security-check", [impl](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(impl->mutex);
            impl->pages.push_back(req.path);
        }
        res.set_content(SECURITY_PAGE, "text/html; charset=utf-8");
    });
    server.Get("/challenge/captcha-frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(CHALLENGE_FRAME, "text/html; charset=utf-8");
    });
    // The browser delivers this answer only once it has cleared the cache it asks to clear.
    server.Get("/clear-cache", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Clear-Site-Data", "\"cache\"");
        res.set_content("<!doctype html><title></title>", "text/html; charset=utf-8");
    });
    // Without this route the browser's own icon request would reach the catch-all below and be
    // recorded as a page.
    server.Get("/favicon.ico",
               [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The server tries patterns in the order they were added, so this one has to follow the
    // specific API routes and precede the catch-all for pages. An unknown API address then gets a
    // JSON 404 and not the application's HTML.
    server.Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("{\"error\":\"not found\"}", "application/json");
    });
    // Every other address is a page of the application, which routes it itself.
    server.Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->page(req, res);
    });

    // The system picks a free port, so several sites can run side by side. Binding here and not on
    // the thread means port_ is known before the constructor returns.
    port_ = server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // Polls about once a millisecond, up to 5000 times, so that the server is normally accepting
    // when the constructor returns. If it is not up by then the constructor returns anyway, and
    // isRunning tells the difference.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ImitationBookingSite::~ImitationBookingSite() {
    stop();
}

// Wakes the sleeping handlers first, then stops the server and joins its thread. In the other
// order the join would have to sit out the remaining scripted delays.
void ImitationBookingSite::stop() {
    {
        std::lock_guard lock(impl_->sleepMutex);
        // The flag is set under sleepMutex so that a handler between testing it and going to sleep
        // cannot miss the wakeup.
        impl_->stopping = true;
    }
    impl_->sleepChanged.notify_all();
    impl_->server.stop();
    // The destructor calls stop again after a test has done so; by then the thread is no longer
    // joinable and this step is skipped.
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

bool ImitationBookingSite::isRunning() const {
    return impl_->server.is_running();
}

std::string ImitationBookingSite::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// The same server under another host name. A browser compares hosts as text, so it treats this as
// a different origin from the one origin returns.
std::string ImitationBookingSite::otherOrigin() const {
    return "http://localhost:" + std::to_string(port_);
}

// The id goes into the path as given, without percent-encoding, while the application decodes what
// it finds there.
std::string ImitationBookingSite::campsiteURL(const std::string& campsiteID) const {
    return origin() + "/camping/campsites/" + campsiteID;
}

// Replaces the settings but leaves the cart, sessions and records alone. Requests already working
// from a copy finish with the old settings.
void ImitationBookingSite::setScript(Script script) {
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

// The change runs with the mutex held, so it is one step as far as the handlers can see. The
// callback must not call other methods of the site that take the same lock, or it would wait for
// itself.
void ImitationBookingSite::edit(const std::function<void(Script&)>& change) {
    std::lock_guard lock(impl_->mutex);
    change(impl_->script);
}

ImitationBookingSite::Script ImitationBookingSite::script() const {
    return impl_->current();
}

// Places an item directly, without add's date checks, day shift, order number or request record.
void ImitationBookingSite::putInCart(const std::string& campsiteID, const std::string& start,
                                     const std::string& end, int heldSeconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->cart.push_back(
        Impl::Held{campsiteID, start, end, SteadyClock::now() + std::chrono::seconds(heldSeconds)});
}

// The browser keeps its cookie, but the token is no longer known, so later requests count as
// signed out. Open pages that poll the session address notice and redraw their header.
void ImitationBookingSite::expireSessions() {
    std::lock_guard lock(impl_->mutex);
    impl_->sessions.clear();
}

std::vector<ImitationBookingSite::SignInRequest> ImitationBookingSite::signInRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->signIns;
}

// Tells whether some session exists on the server, whichever browser holds it.
bool ImitationBookingSite::hasSession() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->sessions.empty();
}

std::vector<ImitationBookingSite::AddRequest> ImitationBookingSite::addRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->adds;
}

std::vector<ImitationBookingSite::CartItem> ImitationBookingSite::cart() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<CartItem> out;
    const auto now = SteadyClock::now();
    for (const auto& h : impl_->cart) {
        // This method is const, so it skips expired items where cartJSON erases them. Both treat
        // an item as gone at the very moment it expires.
        if (h.expires > now) {
            out.push_back(CartItem{
                h.campsiteID, h.start, h.end,
                static_cast<int>(
                    std::chrono::duration_cast<std::chrono::seconds>(h.expires - now).count())});
        }
    }
    return out;
}

std::size_t ImitationBookingSite::extensionRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->extensions;
}

// Lists the paths in the order they were recorded, repeats included. API calls and the application
// script are not in it.
std::vector<std::string> ImitationBookingSite::pagesServed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pages;
}

}  // namespace tarnbell
