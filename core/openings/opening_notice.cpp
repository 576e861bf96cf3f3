/*
 * Turns one opening card into an e-mail notice and decides whether it goes out. Control starts in
 * notifyOpeningAsync, which checks the sender, its switch and its recipient, claims the card's key
 * in a ledger, composes the notice and posts the send as a background task. The sender, log sink
 * and user agent come from the current run context, so the task is bound to that context before it
 * leaves the calling thread. The booking link goes through address checks that keep nothing of the
 * card's URL but its campsite ID.
 */
#include "core/openings/opening_notice.h"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/run_context.h"
#include "core/base/service_origin.h"
#include "core/base/task_runner.h"
#include "core/base/text.h"
#include "core/model/rec_gov.h"
#include "core/openings/email_text.h"
#include "core/openings/opening_cards.h"

namespace tarnbell {

namespace {

// Both texts go into the HTML body without escaping, so they must stay free of markup characters
// such as "<" and "&".
constexpr std::string_view AVAILABILITY_WARNING =
    "Availability can change before you open this email.";
constexpr std::string_view OTHER_DEVICE_NOTE =
    "On another device, you may need to sign in and select these dates. This link does not "
    "transfer this computer's cart or complete a reservation.";

// Expects a hex digit, which isAddressText has already checked for each escape. 'F' is lowered to
// 'f' and gives 5 + 10 = 15.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return asciiLower(c) - 'a' + 10;
}

// Whether every byte may stand in an address as written (RFC 3986 characters, with each "%"
// starting a two-digit escape); anything else means the text is no address at all.
bool isAddressText(std::string_view text) {
    static constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text, so "%4" at the end is refused before text[i +
            // 2] could be read out of range.
            if (i + 2 >= text.size() || !isAsciiHexDigit(text[i + 1]) ||
                !isAsciiHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (allowed.find(text[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            // "%2F" gives 2 * 16 + 15 = 47, the code of "/".
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The canonical campsite ID of an address that is exactly a campsite page of the reservation
// service over https, with no user, password or port; none for any other address.
std::optional<std::string> campsiteIDOfBookingURL(std::string_view url) {
    // Must come first: the decoding further down relies on every "%" being followed by two hex
    // digits.
    if (!isAddressText(url)) {
        return std::nullopt;
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || asciiLower(url.substr(0, colon)) != "https") {
        return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") {
        return std::nullopt;  // no host
    }
    rest.remove_prefix(2);
    // The authority ends at the first "/", "?" or "#". When none follows, it is the whole rest and
    // the path is empty, which fails the three-piece test below.
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // A user or password, and any port (even an empty one), disqualify the address.
    if (authority.find('@') != std::string_view::npos ||
        authority.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string host = asciiLower(authority);
    const std::string serviceHost = asciiLower(RecGov::host());
    std::string bareServiceHost = serviceHost;
    if (bareServiceHost.starts_with("www.")) {
        bareServiceHost.erase(0, 4);
    }
    if (host.empty() || (host != serviceHost && host != bareServiceHost)) {
        return std::nullopt;
    }

    // The query and fragment are cut off before decoding, so an escaped "%3F" stays part of the
    // path instead of starting a query. The pieces below are views into this string, which
    // therefore has to outlive them.
    const std::string path = percentDecoded(rest.substr(0, rest.find_first_of("?#")));
    std::vector<std::string_view> pieces;
    std::string_view remaining = path;
    while (!remaining.empty()) {
        const std::size_t slash = remaining.find('/');
        const std::string_view piece = remaining.substr(0, slash);
        // Empty pieces are dropped, so "/camping/campsites/123/" and "/camping//campsites/123"
        // both yield the same three pieces.
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        remaining.remove_prefix(slash + 1);
    }
    if (pieces.size() != 3 || pieces[0] != "camping" || pieces[1] != "campsites") {
        return std::nullopt;
    }
    return canonicalNumericID(pieces[2]);
}

// Card addresses come from outside data, so the notice links only a campsite page rebuilt from
// its checked ID; anything else links the service's home page.
std::string vettedBookingURL(std::string_view url) {
    // The link starts from the service's own origin, so host, query and fragment of the card's
    // address never reach the e-mail.
    const std::string origin = serviceOrigin();
    if (const std::optional<std::string> id = campsiteIDOfBookingURL(url)) {
        return origin + "/camping/campsites/" + *id;
    }
    return origin + "/";
}

void logEmail(const std::string& line) {
    // Without a log sink in the run context the line is silently dropped.
    if (const RunContext::LineSink log = EmailAlerts::fileLog()) {
        log(line);
    }
}

}  // namespace

OpeningNotice EmailNotify::compose(const Card& card) {
    // Nights of 0 or 1 read "1 night", while 3 reads "3 nights".
    const int nightsShown = card.nights < 2 ? 1 : card.nights;
    const std::string nightsText =
        std::to_string(nightsShown) + (card.nights >= 2 ? " nights" : " night");

    // Flattened once here, since both bodies and the subject are built from these values. A line
    // break left in a card text would split a line of the plain body.
    const std::string campground = singleLine(card.campground);
    const std::string loop = singleLine(card.loop);
    const std::string site = singleLine(card.site);
    const std::string when = singleLine(card.when);
    const std::string checkin = singleLine(card.checkin);
    const std::string checkout = singleLine(card.checkout);
    // The check-in line needs both dates; with either one missing it is left out of both bodies.
    const bool showDates = !checkin.empty() && !checkout.empty();

    std::string place = campground;
    if (!loop.empty() && loop != campground) {
        place += " · " + loop;
    }
    const std::string heading = place + " · site " + site;

    OpeningNotice notice;
    notice.subject = singleLine(campground + " site " + site + " is open · " + when);
    notice.bookingURL = vettedBookingURL(card.url);

    std::vector<std::string> lines = {heading, when + " · " + nightsText};
    if (showDates) {
        lines.push_back("Check in " + checkin + ", out " + checkout);
    }
    lines.insert(lines.end(), {"", std::string(AVAILABILITY_WARNING), "",
                               "Book it:", notice.bookingURL, std::string(OTHER_DEVICE_NOTE)});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            notice.plainBody += '\n';
        }
        notice.plainBody += lines[i];
    }

    // The HTML escapes the same flattened values the plain body uses. nightsText needs no escaping
    // because it is built from a number and a fixed word.
    std::string first = "<p><strong>" + htmlEscaped(heading) + "</strong><br>\n" +
                        htmlEscaped(when) + " · " + nightsText;
    if (showDates) {
        first += "<br>Check in " + htmlEscaped(checkin) + ", out " + htmlEscaped(checkout);
    }
    first += "</p>";
    notice.htmlBody = first + "\n<p>" + std::string(AVAILABILITY_WARNING) + "</p>\n" +
                      "<p><a href=\"" + htmlEscaped(notice.bookingURL) +
                      "\">Book it on Recreation.gov</a></p>\n<p>" + std::string(OTHER_DEVICE_NOTE) +
                      "</p>";

    // Taken from the card itself, not from the flattened texts, so it equals the key
    // notifyOpeningAsync claims in the ledger.
    notice.signature = cardSig(card);
    return notice;
}

NoticeLedger::NoticeLedger(double horizon) : horizon_(horizon) {}

bool NoticeLedger::claim(const std::string& key, double now) {
    return sent_.with([&](std::map<std::string, double>& sent) {
        // Expired claims go first, since an old entry under the same key would make emplace fail.
        // With a horizon of 1320, a claim made at 1000 still blocks at 2320 and is gone at 2321.
        std::erase_if(sent, [&](const auto& entry) { return now - entry.second > horizon_; });
        // A refused claim keeps its first time, so repeated attempts do not extend the horizon.
        return sent.emplace(key, now).second;
    });
}

void NoticeLedger::reset() {
    sent_.with([](std::map<std::string, double>& sent) { sent.clear(); });
}

NoticeLedger& openingNotices() {
    // A function-local static is initialized once even when several threads make the first call
    // together.
    static NoticeLedger ledger(OPENING_NOTICE_HORIZON_SECONDS);
    return ledger;
}

void notifyOpeningAsync(const Card& card, NoticeLedger& ledger) {
    // The parenthesis stays open on purpose; each message closes it, as in "email (North Camp site
    // 12): SKIPPED, email notify is off".
    const std::string prefix = "email (" + card.campground + " site " + card.site;
    const std::shared_ptr<EmailAlerting> sender = EmailAlerts::sender();
    if (!sender) {
        logEmail(prefix + "): SKIPPED, email notify is not in this build");
        return;
    }
    if (!sender->enabled()) {
        logEmail(prefix + "): SKIPPED, email notify is off");
        return;
    }
    if (trimWhitespaceAndNewlines(sender->recipient()).empty()) {
        logEmail(prefix + "): SKIPPED, no email address set");
        return;
    }
    // Claimed after the other checks, so an opening skipped because e-mail is off or has no
    // recipient uses up no claim and can still be sent once that changes.
    if (!ledger.claim(cardSig(card), Clock::now())) {
        logEmail(prefix + "): SKIPPED, already sent for this opening");
        return;
    }
    OpeningNotice notice = EmailNotify::compose(card);
    // The task owns its sender, prefix and notice, because the card reference may be gone by the
    // time it runs. Binding matters for logEmail, which looks up the sink through the current
    // context on the task's thread.
    auto send = RunContext::current()->bind([sender, prefix, notice = std::move(notice)] {
        const EmailOutcome outcome = sender->send(notice);
        logEmail(prefix + "): " + (outcome.ok ? "sent" : "FAILED") + " · " + outcome.detail);
    });
    if (!RunContext::current()->tasks().post(std::move(send))) {
        // Stopping, or no thread to send on: the claim stands, like any other failed send.
        logEmail(prefix + "): FAILED · no thread to send on");
    }
}

std::shared_ptr<EmailAlerting> EmailAlerts::sender() {
    return RunContext::current()->value(&RunContext::Values::emailSender);
}

bool EmailAlerts::isAvailable() {
    return sender() != nullptr;
}

RunContext::LineSink EmailAlerts::fileLog() {
    return RunContext::current()->value(&RunContext::Values::emailLog);
}

std::string EmailAlerts::userAgent() {
    return RunContext::current()->value(&RunContext::Values::userAgent);
}

EmailOutcome EmailAlerts::test() {
    // Held in a local so that the null check, the recipient and the test message all concern the
    // same sender, even if the context's value changes meanwhile.
    const std::shared_ptr<EmailAlerting> current = sender();
    if (!current) {
        return {false, "email notify is not in this build"};
    }
    if (trimWhitespaceAndNewlines(current->recipient()).empty()) {
        return {false, "no email address set"};
    }
    return current->test();
}

}  // namespace tarnbell
