#include "shell/app/status_item.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace tarnbell {

namespace {

// The icon's own design size, in points; drawn with y upwards from the bottom left.
constexpr double DESIGN = 18.0;

bool isFilled(const StatusItem::State& state) {
    return state.kind != StatusItem::State::Kind::Idle;
}

}  // namespace

StatusItem::StatusItem(bool showLabItem, bool showScanMonitor, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
    updateItem_ = addCommand(QString(), &StatusItem::onUpdate);
    updateItem_->setVisible(false);
    addCommand(QStringLiteral("Open TarnbellUSA"), &StatusItem::onOpen);
    addCommand(QStringLiteral("Account…"), &StatusItem::onAccount);
    menu_->addSeparator();
    statusLine_ = menu_->addAction(QStringLiteral("Not watching"));
    statusLine_->setEnabled(false);
    watchItem_ = addCommand(QStringLiteral("Start Watching"), &StatusItem::onToggleWatch);
    addCommand(QStringLiteral("Check Now"), &StatusItem::onCheckNow);
    menu_->addSeparator();
    muteItem_ = addCommand(QStringLiteral("Mute chime"), &StatusItem::onToggleMute);
    muteItem_->setCheckable(true);
    if (showLabItem) {
        menu_->addSeparator();
        addCommand(QStringLiteral("Edging Room…"), &StatusItem::onEdgeLab);
    }
    if (showScanMonitor) {
        if (!showLabItem)
            menu_->addSeparator();
        addCommand(QStringLiteral("Scanning activity…"), &StatusItem::onScanMonitor);
    }
    menu_->addSeparator();
    QAction* quit = addCommand(QStringLiteral("Quit"), &StatusItem::onQuit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    qApp->installEventFilter(this);
}

StatusItem::~StatusItem() {
    // The menu's actions hold only a guarded pointer; nothing runs once the item is gone.
    if (tray_)
        tray_->setContextMenu(nullptr);
}

void StatusItem::enterTray() {
    if (tray_)
        return;
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_.get());
    // A click on the icon itself opens the window, as the menu's first command does.
    QPointer<StatusItem> self(this);
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [self](QSystemTrayIcon::ActivationReason reason) {
                if (self && reason == QSystemTrayIcon::Trigger && self->onOpen)
                    self->onOpen();
            });
    drawn_.reset();
    redraw();
    tray_->show();
}

QAction* StatusItem::addCommand(const QString& title, Callback StatusItem::*role) {
    QAction* action = menu_->addAction(title);
    QPointer<StatusItem> owner(this);
    connect(action, &QAction::triggered, menu_.get(), [owner, role] {
        if (!owner)
            return;
        const Callback& callback = (*owner).*role;
        if (callback)
            callback();
    });
    return action;
}

void StatusItem::setUpdateVersion(const std::optional<QString>& version) {
    if (version) {
        updateItem_->setText(QStringLiteral("Update to TarnbellUSA ") + *version +
                             QStringLiteral("…"));
        updateItem_->setVisible(true);
    } else {
        updateItem_->setVisible(false);
    }
}

void StatusItem::setStatusText(const QString& text) {
    statusLine_->setText(text);
    redraw();
}

void StatusItem::setMuted(bool muted) {
    muteItem_->setText(muted ? QStringLiteral("Chime muted") : QStringLiteral("Mute chime"));
    muteItem_->setChecked(muted);
}

void StatusItem::setArmed(bool armed) {
    armed_ = armed;
    redraw();
}

void StatusItem::setState(State state) {
    state_ = state;
    redraw();
}

void StatusItem::setServiceQuiet(const std::optional<QString>& line) {
    serviceQuiet_ = line;
    redraw();
}

void StatusItem::setWatching(bool watching) {
    watchItem_->setText(watching ? QStringLiteral("Stop Watching")
                                 : QStringLiteral("Start Watching"));
}

QString StatusItem::title() const {
    if (state_.kind == State::Kind::Holding)
        return QStringLiteral(" ●");
    QString text;
    if (state_.kind == State::Kind::Found && state_.count >= 1) {
        text = QStringLiteral(" ") + QString::number(state_.count);
    }
    if (armed_)
        text += QStringLiteral(" ○");
    return text;
}

QColor StatusItem::haloFor(const QColor& ink) {
    return ink.lightness() < 128 ? QColor(0xF4, 0xF4, 0xF4) : QColor(0x1C, 0x1C, 0x1C);
}

QImage StatusItem::iconImage(int pixels, std::optional<QColor> ink) const {
    const QColor colour = ink.value_or(QGuiApplication::palette().color(QPalette::WindowText));
    // The panel behind the icon may be light or dark whatever the application's own palette
    // says (a dark top bar under a light theme is common), so every mark is edged in the
    // colour opposite its ink and reads on either.
    const QColor halo = haloFor(colour);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = pixels / DESIGN;
    const double edge = 0.9 * scale;
    // Design coordinates have y upwards; the image's run downwards.
    const auto at = [&](double x, double y) { return QPointF(x * scale, (DESIGN - y) * scale); };

    QPainterPath ridge(at(1.5, 6.5));
    ridge.lineTo(at(6, 13));
    ridge.lineTo(at(8.5, 10));
    ridge.lineTo(at(12, 15));
    ridge.lineTo(at(16.5, 6.5));

    QPainterPath tent(at(4.5, 3));
    tent.lineTo(at(9, 9.5));
    tent.lineTo(at(13.5, 3));
    tent.closeSubpath();

    // The edge first, under the ink: the same strokes, wider.
    for (const bool under : {true, false}) {
        const QColor paint = under ? halo : colour;
        const double width = 1.3 * scale + (under ? 2 * edge : 0);
        p.setPen(QPen(paint, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(ridge);
        if (isFilled(state_)) {
            p.fillPath(tent, paint);
            if (under)
                p.drawPath(tent);
        } else {
            p.drawPath(tent);
        }
    }

    // The title, drawn into the icon's corners: the red dot of a held booking, else the count
    // (bottom right) and the armed ring (top right).
    const double badge = pixels * 0.42;
    if (state_.kind == State::Kind::Holding) {
        p.setPen(QPen(halo, pixels * 0.05));
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawEllipse(QRectF(pixels - badge, pixels - badge, badge, badge).adjusted(1, 1, -1, -1));
        return image;
    }
    if (state_.kind == State::Kind::Found && state_.count >= 1) {
        const QString digits =
            state_.count > 99 ? QStringLiteral("99+") : QString::number(state_.count);
        QFont font = QGuiApplication::font();
        font.setBold(true);
        font.setPixelSize(static_cast<int>(pixels * 0.40));
        font.setStyleHint(QFont::Monospace);
        QPainterPath text;
        text.addText(0, 0, font, digits);
        const QRectF bounds = text.boundingRect();
        text.translate(pixels - bounds.right() - pixels * 0.02,
                       pixels - bounds.bottom() - pixels * 0.02);
        // The edge keeps the digits readable over the tent and on any panel.
        p.strokePath(text, QPen(halo, pixels * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.fillPath(text, colour);
    }
    if (armed_) {
        p.setBrush(Qt::NoBrush);
        const double ring = pixels * 0.26;
        const QRectF box(pixels - ring - pixels * 0.04, pixels * 0.04, ring, ring);
        p.setPen(QPen(halo, pixels * 0.07 + 2 * edge));
        p.drawEllipse(box);
        p.setPen(QPen(colour, pixels * 0.07));
        p.drawEllipse(box);
    }
    return image;
}

void StatusItem::redraw() {
    if (!tray_)
        return;
    // The tray host is another process: the icon and the tooltip go over the bus only when they
    // change, not on every status line of every sweep.
    const Drawn now{state_, armed_, QGuiApplication::palette().color(QPalette::WindowText).rgba()};
    if (drawn_ != now) {
        QIcon icon;
        for (int size : {16, 22, 24, 32, 48, 64})
            icon.addPixmap(QPixmap::fromImage(iconImage(size)));
        tray_->setIcon(icon);
        drawn_ = now;
    }
    QString tip = QStringLiteral("TarnbellUSA") + title();
    if (!statusLine_->text().isEmpty())
        tip += QStringLiteral("\n") + statusLine_->text();
    if (serviceQuiet_)
        tip += QStringLiteral("\n") + *serviceQuiet_;
    if (tray_->toolTip() != tip)
        tray_->setToolTip(tip);
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    // The desktop's theme changed: the ink follows it.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        redraw();
    return QObject::eventFilter(watched, event);
}

}  // namespace tarnbell
