#pragma once

#include <memory>

#include "core/model/ui_channel.h"
#include "shell/window/scanning_panel_model.h"
#include "shell/window/window_model.h"

namespace tarnbell {

// The hub's way into the main window's models: every page message becomes a change of the
// window model and the scanning model on the main thread. A push waits until the change is
// applied; a post does not; on the main thread both apply inline. Messages posted from one
// thread are applied in the order posted. Callable from any thread.
class NativeUIChannel : public UIChannel {
  public:
    using UIChannel::post;
    using UIChannel::push;

    NativeUIChannel(std::shared_ptr<ScanningPanelModel> scanning,
                    std::shared_ptr<WindowModel> window);

    bool push(const PageMessage::Wire& message) override;
    void post(const PageMessage::Wire& message) override;
    bool setCards(const std::vector<Card>& cards, const std::string& checkedAt) override;
    bool setNearby(const std::vector<Card>& cards, const std::string& at, const std::string& window,
                   int64_t opened, int64_t closed) override;
    bool setCacheDial(const std::vector<CacheDialUnit>& units) override;
    bool setSearchLines(const std::vector<JSONValue>& searches) override;

    // Reads the message's fields here and applies its change on the main thread; a private,
    // unknown or malformed message changes nothing.
    void dispatchPageMessage(const PageMessage::Wire& message, bool sync);

  private:
    std::shared_ptr<ScanningPanelModel> scanning_;
    std::shared_ptr<WindowModel> window_;
};

}  // namespace tarnbell
