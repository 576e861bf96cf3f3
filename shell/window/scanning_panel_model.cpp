/*
 * Stores the running state and status, emitting changed() when a stored value differs.
 */
#include "shell/window/scanning_panel_model.h"

namespace tarnbell {

void ScanningPanelModel::setRunning(bool value) {
    if (running_ != value) {
        running_ = value;
        Q_EMIT changed();
    }
}

// Changing both emits twice; the first emission still carries the old text.
void ScanningPanelModel::setStatus(const std::string& tone, const std::string& text) {
    if (tone_ != tone) {
        tone_ = tone;
        Q_EMIT changed();
    }
    if (statusText_ != text) {
        statusText_ = text;
        Q_EMIT changed();
    }
}

}  // namespace tarnbell
