#pragma once

// The booking side's window and its page: the one booking window (its owner's, only watched
// here), the page the grab drives over it, the factory of a fresh window, and loading or showing
// its pages. It holds no booking fields: the window and the page sit in boxes of their own, so
// any thread may read them with or without the book lock.

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/locks.h"
#include "core/model/page_driver.h"
#include "shell/bridge/booking_context.h"

namespace tarnbell {

class BookingPage;
class WebWindow;

class BookingWindow {
  public:
    // The factory's windows belong to whoever made it; the side only watches them.
    using Factory = std::function<WebWindow*()>;

    // What the adopted window tells the side, each on the main thread, never after the side is
    // gone. `navigated` only for a completed navigation of the window still adopted.
    struct Events {
        std::function<void()> navigated;
        std::function<void(std::optional<std::string> loadFailure)> recoveryNeeded;
        std::function<void()> sleep;
        std::function<void()> wake;
        std::function<void()> userActivity;
        std::function<void()> closed;
    };

    struct Opened {
        bool ok = false;
        std::string error;
    };

    BookingWindow(const BookingContext& context, Events events);
    BookingWindow(const BookingWindow&) = delete;
    BookingWindow& operator=(const BookingWindow&) = delete;

    void setFactory(Factory factory) { factory_ = std::move(factory); }
    // A fresh window from the factory, or none without one.
    WebWindow* makeFresh() const { return factory_ ? factory_() : nullptr; }

    // Main thread: installs a window (or none) with a page over it and wires its callbacks.
    void adopt(WebWindow* window);
    // Main thread: tears the window down (its owner frees it, maybe later) and forgets it.
    void tearDown();
    // Followed on the main thread only.
    QPointer<WebWindow> window() const { return window_.get(); }

    // Loads the address (when given) and/or brings the window forward. False with an error
    // when there is no window, or when an address was given that the window will not load. A
    // reveal the user asked for counts as the user's use of the window; the automation's does not.
    Opened open(const std::optional<std::string>& url, bool reveal, bool userAsked);
    // Why the window would not load this booking page, or none when it would.
    static std::optional<std::string> pageRefusal(const WebWindow& window,
                                                  const std::optional<std::string>& url);
    // Reloads the page when its last load failed; whether it did.
    bool retryFailedPage();

    std::shared_ptr<PageDriver> page() const;
    bool isCurrentPage(const PageDriver& page) const;
    bool seedSearchDates(const std::optional<std::string>& checkin,
                         const std::optional<std::string>& checkout);

  private:
    const BookingContext& context_;
    const Events events_;
    Factory factory_;
    Locked<QPointer<WebWindow>> window_;
    Locked<std::shared_ptr<BookingPage>> page_;
};

}  // namespace tarnbell
