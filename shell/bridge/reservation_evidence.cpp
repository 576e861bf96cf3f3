/*
 * Turns a booking holder into a validated stay, or nothing as soon as one check fails. The dates
 * are parsed first, then the page address is matched against the service origin and its last path
 * piece taken as the campsite. The card and the keys are then compared with values derived from
 * those dates and that campsite.
 */
#include "shell/bridge/reservation_evidence.h"

#include <QUrl>

#include <set>
#include <string>

#include "core/base/service_origin.h"
#include "core/model/rec_gov.h"

namespace tarnbell {

std::optional<ReservationStay> reservationStay(const BookingHolder& holder) {
    const std::optional<Day> checkIn = RecGov::parseExactDay(holder.checkin);
    if (!checkIn) {
        return std::nullopt;
    }
    const std::optional<Day> checkOut = RecGov::parseExactDay(holder.checkout);
    if (!checkOut) {
        return std::nullopt;
    }
    const QUrl url(QString::fromStdString(holder.url), QUrl::StrictMode);
    const QUrl origin(QString::fromStdString(serviceOrigin()));
    const int defaultPort = origin.scheme() == QLatin1String("https") ? 443 : 80;
    // Both an absent port and the written default pass: for an https origin without a port, no
    // port and 443 are accepted.
    const int allowedPort = origin.port(defaultPort);
    if (!url.isValid() || url.scheme() != origin.scheme() || url.host() != origin.host() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        (url.port(-1) != -1 && url.port(-1) != allowedPort)) {
        return std::nullopt;
    }
    // "/camping/campsites/123" splits into four pieces, the first empty; a trailing slash would
    // make a fifth and fail.
    const QStringList pieces = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    if (pieces.size() != 4 || !pieces[0].isEmpty() || pieces[1] != QLatin1String("camping") ||
        pieces[2] != QLatin1String("campsites")) {
        return std::nullopt;
    }
    std::optional<ReservationStay> stay = ReservationStay::make(
        holder.campgroundID, pieces[3].toStdString(), checkIn->iso(), checkOut->iso());
    if (!stay) {
        return std::nullopt;
    }
    const int nights = checkIn->days(*checkOut);
    if (nights < 1 || nights > 366) {
        return std::nullopt;
    }
    if (holder.card) {
        // A card's end is its last night, the day before check-out.
        const Card& card = *holder.card;
        if (card.startISO != stay->checkInISO() || card.endISO != checkOut->adding(-1).iso() ||
            card.nights != nights || card.checkin != holder.checkin ||
            card.checkout != holder.checkout) {
            return std::nullopt;
        }
    }
    // One key per night, check-out day excluded: July 4 to July 6 gives keys for the 4th and 5th.
    std::set<std::string> expected;
    for (int i = 0; i < nights; ++i) {
        expected.insert(stay->campgroundID() + "|" + stay->campsiteID() + "|" +
                        checkIn->adding(i).iso());
    }
    const std::set<std::string> given(holder.keys.begin(), holder.keys.end());
    // The size comparison also rejects a repeated key, which the set would fold away.
    if (holder.keys.size() != expected.size() || given != expected) {
        return std::nullopt;
    }
    return stay;
}

}  // namespace tarnbell
