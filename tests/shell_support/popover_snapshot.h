#pragma once

// Draws a popover offscreen over a plain backdrop, as it would stand over the window, and keeps
// the picture under the build folder's "snapshots" for anyone who wants to look at it.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <string>

namespace tarnbell::testing {

inline QImage renderPopover(QWidget& popover, const QColor& backdrop) {
    QImage image(popover.size() + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    QPainter painter(&image);
    popover.render(&painter, QPoint(20, 20), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

inline QImage snapshotPopover(QWidget& popover, const std::string& name,
                              const QColor& backdrop = QColor(120, 140, 160)) {
    QImage image = renderPopover(popover, backdrop);
    QDir().mkpath(QStringLiteral("snapshots/popovers"));
    image.save(QStringLiteral("snapshots/popovers/%1.png").arg(QString::fromStdString(name)));
    return image;
}

}  // namespace tarnbell::testing
