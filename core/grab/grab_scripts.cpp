/*
 * Produces the JavaScript text that a grab evaluates in the booking page. Template text comes
 * through load, which keeps it in one process-wide cache, and the overloads with arguments fill
 * it. The longer bookFill embeds a filled cartVerify, so the page checks the cart against the same
 * site and dates it was told to book. seedSearchDates and the constants need no template.
 */
#include "core/grab/grab_scripts.h"

#include <cctype>
#include <map>
#include <optional>

#include "core/base/asset_locator.h"
#include "core/base/locks.h"
#include "core/grab/site_contracts.h"
#include "core/model/rec_gov.h"

namespace tarnbell {

namespace {

using JS = SiteContracts::JSLiteral;

Locked<std::map<std::string, std::string, std::less<>>>& templateCache() {
    static Locked<std::map<std::string, std::string, std::less<>>> cache;
    return cache;
}

}  // namespace

namespace GrabScripts {

std::string load(std::string_view name) {
    // Lookup, read and insert share one locked call, so two threads asking first for the same name
    // don't both read the asset. A failed read is cached as empty text and isn't tried again.
    return templateCache().with([name](auto& cache) {
        if (auto found = cache.find(name); found != cache.end()) {
            return found->second;
        }
        std::string path = "templates/";
        path += name;
        path += ".js";
        std::string text = AssetLocator::text(path).value_or("");
        cache.emplace(std::string(name), text);
        return text;
    });
}

std::string bookFill() {
    return load(BOOK_FILL_JS_TEMPLATE);
}

std::string grabDiag() {
    return load(GRAB_DIAG_JS_TEMPLATE);
}

std::string bookFill(std::string_view checkin, std::string_view checkout, bool accessibleOK,
                     bool seeded, std::string_view campsiteID) {
    // cartVerify takes the site first while this function takes it last, and all are string views,
    // so swapped arguments would still compile. CART_VERIFY must arrive already filled, because
    // the single pass doesn't look inside inserted text.
    return SiteContracts::fill(bookFill(),
                               {
                                   {"EXPECTED_SITE", JS::string(campsiteID)},
                                   {"CART_VERIFY", cartVerify(campsiteID, checkin, checkout)},
                                   {"CHECKIN", JS::string(checkin)},
                                   {"CHECKOUT", JS::string(checkout)},
                                   {"ACCESSIBLE_OK", JS::boolean(accessibleOK)},
                                   {"SEEDED", JS::boolean(seeded)},
                               })
        .text;
}

std::string cartVerify(std::string_view campsiteID, std::string_view checkin,
                       std::string_view checkout) {
    return SiteContracts::fill(load(CART_VERIFY_JS_TEMPLATE),
                               {
                                   {"WANT_SITE", JS::string(campsiteID)},
                                   {"WANT_IN", JS::string(checkin)},
                                   {"WANT_OUT", JS::string(checkout)},
                               })
        .text;
}

std::string grabDiag(std::string_view checkin, std::string_view checkout) {
    return SiteContracts::fill(grabDiag(),
                               {
                                   {"CHECKIN", JS::string(checkin)},
                                   {"CHECKOUT", JS::string(checkout)},
                               })
        .text;
}

namespace {

// Trims from the end only, and the result still points into the caller's text. "a(); ;" becomes
// "a()", but "a();b();" becomes "a();b()", which is still two statements and won't parse inside an
// array.
std::string_view asExpression(std::string_view script) {
    while (!script.empty() &&
           (std::isspace(static_cast<unsigned char>(script.back())) != 0 || script.back() == ';')) {
        script.remove_suffix(1);
    }
    return script;
}

}  // namespace

std::string withSnapshot(std::string_view script, std::string_view snapshot) {
    script = asExpression(script);
    snapshot = asExpression(snapshot);
    // Tested after trimming, so a script of just blanks and semicolons counts as empty too.
    if (script.empty() || snapshot.empty()) {
        return {};
    }
    // Line ends around each part, so a line comment at the end of either cannot swallow the rest.
    std::string out;
    // The brackets, comma and line ends add 2 + 3 + 2 = 7 characters, which the 8 spare ones
    // cover.
    out.reserve(script.size() + snapshot.size() + 8);
    out.append("[\n").append(script).append("\n,\n").append(snapshot).append("\n]");
    return out;
}

std::string seedSearchDates(std::string_view checkin, std::string_view checkout) {
    // Local storage belongs to the page's origin, so the host name is checked first; on another
    // site the record would land in that site's storage.
    std::string script =
        "(function(){try{var domain=" + JS::string(RecGov::host()) +
        ";if(String(location.hostname||\"\").indexOf(domain)<0){return \"wrong-origin\";}"
        "var key=" +
        JS::string(SEARCH_SESSION_KEY) +
        ";var record=JSON.stringify({checkin_time:" + JS::string(checkin) +
        ",checkout_time:" + JS::string(checkout) +
        "});window.localStorage.setItem(key,record);"
        "return window.localStorage.getItem(key)===record?\"seeded\":\"not-stored\";"
        "}catch(e){return \"blocked\";}})()";
    return script;
}

const std::string DATE_VERIFY =
    R"JS((function(){var body=document.body;var text=body?String(body.innerText||""):"";)JS"
    R"JS(return /don[\u2019']t match our format|dates you entered/i.test(text)?"date-error":"ok";})())JS";

// Availability requests are listed by the last 48 characters of path and hash, without the query,
// as start and end times. A resource with transferSize 0 counts as cached.
const std::string LOAD_PROFILE_PROBE =
    R"JS((function(){try{var parts=[];)JS"
    R"JS(var nav=performance.getEntriesByType("navigation")[0];)JS"
    R"JS(if(nav){parts.push("html="+Math.round(nav.responseEnd)+"ms dcl="+)JS"
    R"JS(Math.round(nav.domContentLoadedEventEnd)+"ms load="+Math.round(nav.loadEventEnd)+"ms");})JS"
    R"JS(var res=performance.getEntriesByType("resource");var cached=0;)JS"
    R"JS(for(var i=0;i<res.length;i++){var r=res[i];if(r.transferSize===0){cached++;})JS"
    R"JS(if(/availability/i.test(r.name)){var path=String(r.name);)JS"
    R"JS(try{var u=new URL(r.name);path=u.pathname+u.hash;}catch(e){})JS"
    R"JS(parts.push(path.slice(-48)+" "+Math.round(r.startTime)+"-"+Math.round(r.responseEnd)+"ms");}})JS"
    R"JS(parts.push("resources="+res.length+" cached="+cached);)JS"
    R"JS(return parts.join(" | ").slice(0,600);}catch(e){return "profile-unavailable";}})())JS";

// The key is spelled out here, so a change to SEARCH_SESSION_KEY has to be repeated in this
// script.
const std::string SEARCH_SESSION_PROBE =
    R"JS((function(){try{var v=window.localStorage.getItem("r1s_search_session");)JS"
    R"JS(return v===null?"absent":String(v).slice(0,200);}catch(e){return "blocked";}})())JS";

// A run of statements rather than one expression, so it can't be passed to withSnapshot.
const std::string FILL_STATE_RESET =
    "window.__tbuAddClicked=false;window.__tbuCheckin=false;window.__tbuCheckout=false;"
    "window.__tbuAddWait=0;window.__tbuCiTries=0;window.__tbuCiDead=0;window.__tbuSeedWait=0;"
    "window.__tbuSeedDone=null;";

const std::string ADD_ERROR_TEXT = R"JS(String(window.__tbuAddError||"").slice(0,300))JS";

}  // namespace GrabScripts

}  // namespace tarnbell
