#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/settings_store.h"
#include "core/model/ui_channel.h"
#include "core/openings/keep_awake.h"
#include "shell/bridge/bridge_hub.h"
#include "shell/bridge/checkout_host.h"
#include "shell/bridge/qt_main_queue.h"
#include "shell/bridge/watch_commands.h"
#include "shell/bridge/watch_relay.h"
#include "tests/shell_support/recording_ui_channel.h"
#include "tests/support/fake_alert_services.h"
#include "tests/support/hang_limit.h"
#include "tests/support/imitation_service.h"
#include "tests/support/scoped_main_queue.h"
#include "tests/support/service_origin_override.h"
#include "tests/support/temp_app_folder.h"

// Replies print as JSON in failure messages.
inline void PrintTo(const QVariantMap& map, std::ostream* out) {
    *out << QJsonDocument(QJsonObject::fromVariantMap(map))
                .toJson(QJsonDocument::Compact)
                .toStdString();
}

namespace tarnbell::testing {

// A hub over a private application folder, the Qt main queue and an imitation reservation
// service; the test body runs with the folder's run context bound (inside()).
class HubTest : public ::testing::Test {
  protected:
    HubTest()
        : origin_(service.origin().c_str(), folder.context()),
          installed_(std::make_shared<QtMainQueue>()),
          previousAwake_(KeepAwake::install(keepAwake)) {
        folder.run([&] {
            hub = BridgeAPI::make();
            hub->setMakeWatch(defaultWatchFactory());
            hub->attachNativeChannel(channel);
        });
    }
    ~HubTest() override {
        folder.run([&] {
            if (auto watch = hub ? hub->currentWatch() : nullptr) {
                watch->stop();
            }
        });
        service.stop();
        hub.reset();
        KeepAwake::install(previousAwake_);
    }

    template <typename F>
    decltype(auto) inside(F&& body) {
        return folder.run(std::forward<F>(body));
    }

    // A bridge call as the interface makes it; a refusal fails the test.
    QVariantMap call(const std::string& method, const QVariantList& arguments = {}) {
        return inside([&] {
            auto reply = hub->call(method, arguments);
            EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error().description());
            return reply.ok() ? reply.value() : QVariantMap{};
        });
    }

    Settings stored() {
        return inside([] { return SettingsStore::shared()->load(); });
    }

    // Turns the event loop until the condition holds or the real-time limit passes.
    template <typename F>
    bool spinUntil(F&& condition, int limitMs = HANG_MS) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > limitMs) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    ImitationService service;
    TempAppFolder folder;
    std::shared_ptr<FakeKeepAwakeService> keepAwake = std::make_shared<FakeKeepAwakeService>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::shared_ptr<BridgeAPI> hub;

  private:
    ServiceOriginOverride origin_;
    ScopedMainQueue installed_;
    std::shared_ptr<KeepAwakeService> previousAwake_;
};

}  // namespace tarnbell::testing
