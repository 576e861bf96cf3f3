#pragma once

#include <QObject>

#include <string>

namespace tarnbell {

// The watch's running state and status line, kept in step with the main window model. Writes
// of an equal value notify no one.
class ScanningPanelModel : public QObject {
    Q_OBJECT

  public:
    explicit ScanningPanelModel(QObject* parent = nullptr) : QObject(parent) {}

    bool running() const { return running_; }
    const std::string& tone() const { return tone_; }
    const std::string& statusText() const { return statusText_; }

    void setRunning(bool value);
    void setStatus(const std::string& tone, const std::string& text);

  Q_SIGNALS:
    void changed();

  private:
    bool running_ = false;
    std::string tone_ = "idle";
    std::string statusText_;
};

}  // namespace tarnbell
