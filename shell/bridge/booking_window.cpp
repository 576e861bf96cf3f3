#include "shell/bridge/booking_window.h"

#include <QUrl>

#include "core/base/run_context.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/browser/booking_page.h"
#include "shell/browser/web_window.h"

namespace tarnbell {

BookingWindow::BookingWindow(const BookingContext& context, Events events)
    : context_(context), events_(std::move(events)) {}

void BookingWindow::adopt(WebWindow* window) {
    window_.set(window);
    if (!window) {
        page_.set(nullptr);
        return;
    }
    page_.set(std::make_shared<BookingPage>(window));

    // Every callback locks the side's life first: the window may outlive the side.
    const std::weak_ptr<void> life = context_.life;
    const QPointer<WebWindow> weakWindow = window;
    auto context = RunContext::current();
    window->onNavigate = [this, life, weakWindow](std::optional<std::string> url) {
        auto alive = life.lock();
        if (!alive || !url || !weakWindow || window_.get() != weakWindow) {
            return;
        }
        events_.navigated();
    };
    window->onRecoveryNeeded = context->bind([this, life, weakWindow] {
        if (auto alive = life.lock()) {
            events_.recoveryNeeded(weakWindow ? weakWindow->loadFailure() : std::nullopt);
        }
    });
    window->onSleep = context->bind([this, life] {
        if (auto alive = life.lock()) {
            events_.sleep();
        }
    });
    window->onWake = context->bind([this, life] {
        if (auto alive = life.lock()) {
            events_.wake();
        }
    });
    window->onUserActivity = [this, life] {
        if (auto alive = life.lock()) {
            events_.userActivity();
        }
    };
    window->onClose = [this, life] {
        if (auto alive = life.lock()) {
            events_.closed();
        }
    };
}

void BookingWindow::tearDown() {
    // Torn down, not deleted: its owner frees it, maybe later than this close.
    if (QPointer<WebWindow> window = window_.get()) {
        window->teardown();
    }
    window_.set(QPointer<WebWindow>());
    page_.set(nullptr);
}

std::optional<std::string> BookingWindow::pageRefusal(const WebWindow& window,
                                                      const std::optional<std::string>& url) {
    if (!url || url->empty()) {
        return std::string("There is no booking page for this opening, so nothing was opened.");
    }
    const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || !window.allows(parsed)) {
        return std::string("That booking page is not on Recreation.gov, so it was not opened.");
    }
    return std::nullopt;
}

BookingWindow::Opened BookingWindow::open(const std::optional<std::string>& url, bool reveal,
                                          bool userAsked) {
    const Opened unavailable{
        false, "The booking window is unavailable. Reopen TarnbellUSA, then try again."};
    const QPointer<WebWindow> window = window_.get();
    if (window.isNull()) {
        context_.bookLog("Booking window is unavailable; reopen the app.", LogKind::activity);
        return unavailable;
    }
    // Only the user's own asking counts as use: the automation showing its page must not keep
    // the sign-in repair and the next automatic grab waiting as if the user were at the window.
    if (reveal && userAsked) {
        context_.booking().noteWindowUsed(Clock::now());
    }
    // The window is followed on the main thread only; one gone since opens nothing.
    return BridgeAPI::runOnMainSync([&]() -> Opened {
               if (!window) {
                   return unavailable;
               }
               std::optional<QUrl> address;
               if (url && !url->empty()) {
                   // An address the window would refuse loads nothing: that is a failure, not a
                   // success.
                   if (std::optional<std::string> refusal = pageRefusal(*window, url)) {
                       return {false, *refusal};
                   }
                   address = QUrl(QString::fromStdString(*url), QUrl::StrictMode);
               }
               if (address) {
                   window->setTitle(QStringLiteral("Recreation.gov"));
                   if (reveal) {
                       // The page's request does not wait for the show.
                       window->loadAndShow(*address);
                   } else {
                       window->load(*address);
                   }
               } else if (reveal) {
                   window->show();
               }
               return {true, {}};
           })
        .value_or(Opened{true, {}});
}

bool BookingWindow::retryFailedPage() {
    QPointer<WebWindow> window = window_.get();
    return window && window->retryFailedAppNavigation();
}

std::shared_ptr<PageDriver> BookingWindow::page() const {
    return page_.get();
}

bool BookingWindow::isCurrentPage(const PageDriver& page) const {
    std::shared_ptr<BookingPage> current = page_.get();
    return current && static_cast<const PageDriver*>(current.get()) == &page;
}

bool BookingWindow::seedSearchDates(const std::optional<std::string>& checkin,
                                    const std::optional<std::string>& checkout) {
    return tarnbell::seedSearchDates(window_.get(), checkin, checkout);
}

}  // namespace tarnbell
