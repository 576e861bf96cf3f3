#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarnbell {

// The page scripts a grab evaluates in the booking page: three templates read from the
// resources ("templates/<NAME>.js") and filled through placeholders, and the built-in scripts.
//
// Every value goes into a script as a JavaScript literal (SiteContracts::JSLiteral) and each
// template is filled in one pass, so a filled value is never read for placeholders again.
namespace GrabScripts {

// The template names; each is read from "templates/" + name + ".js".
inline constexpr std::string_view BOOK_FILL_JS_TEMPLATE = "BOOK_FILL_JS_TEMPLATE";
inline constexpr std::string_view CART_VERIFY_JS_TEMPLATE = "CART_VERIFY_JS_TEMPLATE";
inline constexpr std::string_view GRAB_DIAG_JS_TEMPLATE = "GRAB_DIAG_JS_TEMPLATE";

// The three templates in the order the catalogue lists them.
inline constexpr std::array<std::string_view, 3> REQUIRED = {
    BOOK_FILL_JS_TEMPLATE, GRAB_DIAG_JS_TEMPLATE, CART_VERIFY_JS_TEMPLATE};

// The reservation site's own local-storage key for its search dates.
inline constexpr std::string_view SEARCH_SESSION_KEY = "r1s_search_session";

// A template's text by name, read once per process and kept (a missing or unreadable
// resource stays the empty text). Safe from any thread.
std::string load(std::string_view name);

// The fill and diagnostic templates as loaded, placeholders unfilled.
std::string bookFill();
std::string grabDiag();

// The fill script: "__EXPECTED_SITE__" the campsite id literal, "__CART_VERIFY__" the whole
// filled cart-verify script as code, "__CHECKIN__" and "__CHECKOUT__" the date literals,
// "__ACCESSIBLE_OK__" and "__SEEDED__" the bare words true or false.
std::string bookFill(std::string_view checkin, std::string_view checkout, bool accessibleOK,
                     bool seeded, std::string_view campsiteID);
// The cart-verify script: "__WANT_SITE__", "__WANT_IN__", "__WANT_OUT__" as literals.
std::string cartVerify(std::string_view campsiteID, std::string_view checkin,
                       std::string_view checkout);
// The grab-diagnostic script: "__CHECKIN__" and "__CHECKOUT__" as literals.
std::string grabDiag(std::string_view checkin, std::string_view checkout);

// Two scripts in one evaluation: answers the pair [the script's answer, the snapshot's], the
// script run first. Each must be one expression (a trailing ";" is dropped); either empty gives
// the empty text, as there is then nothing to pair.
std::string withSnapshot(std::string_view script, std::string_view snapshot);

// Stores {"checkin_time": checkin, "checkout_time": checkout} (JSON) under SEARCH_SESSION_KEY
// and answers "seeded" when it reads back the same text, "not-stored" when it does not,
// "wrong-origin" on a page whose host name does not contain the reservation service's, and
// "blocked" when anything throws.
std::string seedSearchDates(std::string_view checkin, std::string_view checkout);

// "date-error" when the page's visible text carries the site's wording for rejected dates,
// else "ok".
extern const std::string DATE_VERIFY;
// A one-line summary of how the page loaded (navigation and availability timings, resource and
// cached counts), at most 600 characters; "profile-unavailable" when it cannot be read.
extern const std::string LOAD_PROFILE_PROBE;
// The site's stored search session: "absent", its first 200 characters, or "blocked".
extern const std::string SEARCH_SESSION_PROBE;
// Resets the fill script's page globals, so that a retried grab starts the flow afresh.
extern const std::string FILL_STATE_RESET;
// The site's own words of an error that answered the add ("add-error"), as the fill script kept
// them; empty when none were kept.
extern const std::string ADD_ERROR_TEXT;

}  // namespace GrabScripts

}  // namespace tarnbell
