/*
 * Filters the page script's messages and passes the accepted ones to the booking window. All three
 * slots go through accepts(), which also covers a window that is already gone, so they can use the
 * owner without testing it again.
 */
#include "shell/browser/booking_activity_handler.h"

#include <QUrl>
#include <QWebEnginePage>

#include "shell/browser/app_origin.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

BookingActivityHandler::BookingActivityHandler(WebWindow* owner) : owner_(owner) {}

bool BookingActivityHandler::accepts(bool topFrame, const QString& origin) const {
    if (owner_ == nullptr || !topFrame || owner_->webPage() == nullptr) {
        return false;
    }
    // The claim must name an app origin, and the main frame must be showing that origin now.
    const QUrl claimed(origin);
    const QUrl page = owner_->webPage()->url();
    if (!isAppOrigin(claimed) || !isAppOrigin(page)) {
        return false;
    }
    return claimed.scheme().toLower() == page.scheme().toLower() &&
           claimed.host().toLower() == page.host().toLower() && claimed.port(-1) == page.port(-1);
}

void BookingActivityHandler::userActivity(bool topFrame, const QString& origin) {
    if (accepts(topFrame, origin)) {
        owner_->userUsedWindow();
    }
}

void BookingActivityHandler::documentStarted(bool topFrame, const QString& origin,
                                             const QString& href) {
    if (accepts(topFrame, origin)) {
        owner_->documentStarted(href);
    }
}

void BookingActivityHandler::pageChanged(bool topFrame, const QString& origin) {
    if (accepts(topFrame, origin)) {
        owner_->pageChanged();
    }
}

}  // namespace tarnbell
