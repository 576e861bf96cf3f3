/*
 * Shows one line of warning text on a tinted strip. setDark picks the warning colour for the label
 * and keeps it for paintEvent, which tints the background and draws a line along the bottom edge;
 * setSince fills in the text.
 */
#include "shell/window/views/service_quiet_banner.h"

#include <QHBoxLayout>
#include <QPainter>

#include "shell/common/palette.h"
#include "shell/window/views/plain_button.h"
#include "shell/window/views/window_header.h"

namespace tarnbell {

ServiceQuietBanner::ServiceQuietBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("service-quiet"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 9, 20, 9);
    text_ = new QLabel(this);
    text_->setFont(windowFont(12.5, QFont::Medium));
    text_->setTextFormat(Qt::PlainText);
    row->addWidget(text_, 1);
    // setDark returns early when nothing changes, so the field first takes the opposite value.
    // Without this the label and warning_ would not get their first colours.
    dark_ = true;
    setDark(false);
}

void ServiceQuietBanner::setDark(bool dark) {
    if (dark == dark_)
        return;
    dark_ = dark;
    warning_ = WindowInks::forScheme(dark).warning;
    QPalette p = text_->palette();
    p.setColor(QPalette::WindowText, withOpacity(warning_, 0.9));
    text_->setPalette(p);
    update();
}

void ServiceQuietBanner::setSince(const QString& since) {
    text_->setText(
        QStringLiteral("Recreation.gov hasn’t answered since %1. Still trying.").arg(since));
}

void ServiceQuietBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(warning_, dark_ ? 0.07 : 0.10));
    painter.fillRect(QRectF(0, height() - 1, width(), 1), withOpacity(warning_, 0.15));
}

}  // namespace tarnbell
