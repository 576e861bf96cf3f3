/*
 * Installs itself as Qt's process-wide message handler for its lifetime and keeps the text of each
 * message, whatever its severity. The handler is a plain function, so it finds the living object
 * through a static pointer, which leaves room for one log at a time.
 */
#pragma once

// Collects the log lines Qt's warnings produce while a test runs.

#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace tarnbell::testing {

class WarningLog {
  public:
    WarningLog() {
        instance() = this;
        previous_ = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    static WarningLog*& instance() {
        static WarningLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        // Messages are stored but not passed on to the previous handler.
        if (WarningLog* log = instance()) {
            std::lock_guard lock(log->mutex_);
            log->lines_.push_back(text.toStdString());
        }
    }
    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tarnbell::testing
