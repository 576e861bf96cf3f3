#pragma once

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace tarnbell {

// The application's tray item: a drawn ridge-and-tent icon and a menu of commands. A tray shows
// no text beside its icon, so the title (the count of openings, the armed ring, the red dot of a
// held booking) is drawn into the icon and repeated in the tooltip. It knows nothing of the hub:
// the application delegate sets its texts and state and installs its callbacks. It enters the
// desktop's tray only when told to (the toolkit settles, on its first tray icon, which kind of
// tray it uses for the whole process); until then it keeps its menu and state. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT

  public:
    struct State {
        enum class Kind { Found, Idle, Watching, Holding };
        Kind kind = Kind::Idle;
        int count = 0;  // for Found

        static State found(int count) { return {Kind::Found, count}; }
        static State idle() { return {Kind::Idle, 0}; }
        static State watching() { return {Kind::Watching, 0}; }
        static State holding() { return {Kind::Holding, 0}; }
        friend bool operator==(const State&, const State&) = default;
    };

    using Callback = std::function<void()>;

    StatusItem(bool showLabItem, bool showScanMonitor, QObject* parent = nullptr);
    ~StatusItem() override;

    void setUpdateVersion(const std::optional<QString>& version);
    void setStatusText(const QString& text);
    void setMuted(bool muted);
    void setArmed(bool armed);
    void setState(State state);
    void setWatching(bool watching);
    // A line for the tooltip while the service does not answer the watch; none clears it.
    void setServiceQuiet(const std::optional<QString>& line);
    State state() const { return state_; }
    bool armed() const { return armed_; }
    // Redraws the icon and tooltip from the state and the armed mark.
    void redraw();
    // Shows the item in the desktop's tray from now on; once only.
    void enterTray();
    bool inTray() const { return tray_ != nullptr; }

    // The title a menu-bar item would show beside its icon: " 3", " 3 ○", " ●" or empty.
    QString title() const;
    // The icon as drawn now, at `pixels` square, in `ink` (the theme's text colour by default),
    // every mark edged in haloFor(ink) so that it reads on a light panel and on a dark one.
    QImage iconImage(int pixels, std::optional<QColor> ink = std::nullopt) const;
    static QColor haloFor(const QColor& ink);

    QMenu* menu() const { return menu_.get(); }
    // None before the item has entered the tray.
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // The update offer, the status line, the mute switch and the watch switch.
    QAction* updateItem() const { return updateItem_; }
    QAction* statusLine() const { return statusLine_; }
    QAction* muteItem() const { return muteItem_; }
    QAction* watchItem() const { return watchItem_; }

    Callback onOpen, onAccount, onCheckNow, onToggleWatch, onToggleMute, onEdgeLab, onScanMonitor,
        onQuit, onUpdate;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* addCommand(const QString& title, Callback StatusItem::*role);

    // What the icon last sent was drawn from.
    struct Drawn {
        State state;
        bool armed = false;
        QRgb ink = 0;
        friend bool operator==(const Drawn&, const Drawn&) = default;
    };

    std::optional<Drawn> drawn_;
    std::optional<QString> serviceQuiet_;
    bool armed_ = false;
    State state_ = State::idle();
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* updateItem_ = nullptr;
    QAction* statusLine_ = nullptr;
    QAction* muteItem_ = nullptr;
    QAction* watchItem_ = nullptr;
};

}  // namespace tarnbell
