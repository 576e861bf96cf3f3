#pragma once

// The booking window's page: every navigation the engine asks about goes to the window's link
// policy, and the page never creates a second page (requests for a new window are the window's
// to decide).

#include <QWebEnginePage>

namespace tarnbell {

class WebWindow;

class BookingWebPage : public QWebEnginePage {
    Q_OBJECT

  public:
    BookingWebPage(QWebEngineProfile* profile, WebWindow* owner);

    void clearOwner() { owner_ = nullptr; }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

  private:
    WebWindow* owner_;
};

}  // namespace tarnbell
