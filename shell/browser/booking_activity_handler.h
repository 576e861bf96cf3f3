#pragma once

// The receiving end of the user-activity script: an object published to the page over a
// QWebChannel in the script's own world. The engine does not say which frame or origin a channel
// message came from, so the script sends what it is (top frame, origin) and the handler accepts
// a message only when those claims hold and the page's main frame is on an app origin now.

#include <QObject>
#include <QPointer>
#include <QString>

namespace tarnbell {

class WebWindow;

class BookingActivityHandler : public QObject {
    Q_OBJECT

  public:
    explicit BookingActivityHandler(WebWindow* owner);

    void clearOwner() { owner_.clear(); }

  public Q_SLOTS:
    // The user clicked, typed or pressed in the page (trusted events only).
    void userActivity(bool topFrame, const QString& origin);
    // A new document of an app origin was created in the main frame: its navigation committed.
    void documentStarted(bool topFrame, const QString& origin, const QString& href);
    // The elements of the main frame's document changed (reported at most once per throttle
    // interval), so a grab waiting between two looks at the page looks again at once.
    void pageChanged(bool topFrame, const QString& origin);

  private:
    bool accepts(bool topFrame, const QString& origin) const;

    QPointer<WebWindow> owner_;
};

}  // namespace tarnbell
