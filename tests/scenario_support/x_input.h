#pragma once

// Real input events on the X display (XTEST, through xdotool), as a user's mouse and keyboard
// produce them.

#include <QPoint>
#include <QRect>

#include <string>

namespace tarnbell::testing {

bool clickAt(QPoint point);
bool clickCentre(const QRect& area);
bool typeText(const std::string& text);
// One key or chord in xdotool's names ("Return", "ctrl+q").
bool pressKey(const std::string& key);

}  // namespace tarnbell::testing
