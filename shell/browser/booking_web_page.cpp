/*
 * Hands navigation requests to the owning window and declines to open further pages.
 */
#include "shell/browser/booking_web_page.h"

#include "shell/browser/web_window.h"

namespace tarnbell {

BookingWebPage::BookingWebPage(QWebEngineProfile* profile, WebWindow* owner)
    : QWebEnginePage(profile, nullptr), owner_(owner) {}

bool BookingWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                             bool isMainFrame) {
    // Once clearOwner() has run, late requests are refused instead of reaching a window that may
    // be gone.
    if (owner_ == nullptr) {
        return false;
    }
    return owner_->decideNavigation(url, static_cast<int>(type), isMainFrame);
}

QWebEnginePage* BookingWebPage::createWindow(WebWindowType) {
    return nullptr;
}

}  // namespace tarnbell
