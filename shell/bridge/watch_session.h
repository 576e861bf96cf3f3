#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/model/log_line.h"
#include "core/model/monitor_delegate.h"
#include "core/model/settings.h"

namespace tarnbell {

class Monitor;

// The hub's view of one watch. Every operation may be called from any thread.
class WatchSession {
  public:
    virtual ~WatchSession() = default;

    // Starts the watch once; a second start, or a start after a stop, does nothing.
    virtual void start() = 0;
    // Stops it as the user's stop.
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    // Ends the wait before the next sweep within half a second.
    virtual void requestCheckNow() = 0;
    // A "log" page message with a clock stamp, through the watch's delegate.
    virtual void pushOnly(const std::string& text, LogKind kind) = 0;
    // The watch's own copy of the settings, read at every sweep.
    virtual Settings settings() = 0;
    virtual void setSettings(Settings settings) = 0;
    virtual bool stopRequested() = 0;
    // A superseded watch ends without its stop messages.
    virtual bool superseded() = 0;
    virtual void setSuperseded(bool value) = 0;
};

// Builds a watch for the settings that reports to the delegate (held weakly).
using WatchFactory = std::function<std::shared_ptr<WatchSession>(
    const Settings& settings, std::weak_ptr<MonitorDelegate> delegate)>;

// The core's watch as a WatchSession.
class MonitorWatchSession : public WatchSession {
  public:
    explicit MonitorWatchSession(std::shared_ptr<Monitor> monitor);

    void start() override;
    void stop() override;
    bool isRunning() override;
    void requestCheckNow() override;
    void pushOnly(const std::string& text, LogKind kind) override;
    Settings settings() override;
    void setSettings(Settings settings) override;
    bool stopRequested() override;
    bool superseded() override;
    void setSuperseded(bool value) override;

    const std::shared_ptr<Monitor>& monitor() const { return monitor_; }

  private:
    std::shared_ptr<Monitor> monitor_;
};

// The default factory: a Monitor on a new reservation-service fetcher over the shared rate
// limiter, with a uniform random source in [0, 1).
WatchFactory defaultWatchFactory();

}  // namespace tarnbell
