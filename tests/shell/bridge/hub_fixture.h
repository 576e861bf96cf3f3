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
#include "shell/bridge/qt_main_queue.h"
#include "tests/support/fake_alert_services.h"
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

// A window-side channel that records what reaches it, from any thread.
class RecordingChannel : public UIChannel {
  public:
    using UIChannel::post;
    using UIChannel::push;

    bool push(const PageMessage::Wire& message) override {
        record(message);
        return true;
    }
    void post(const PageMessage::Wire& message) override { record(message); }
    bool setCards(const std::vector<Card>& cards, const std::string&) override {
        record(PageMessage::Wire{{"type", "set_cards"}, {"count", cards.size()}});
        return true;
    }
    bool setNearby(const std::vector<Card>&, const std::string&, const std::string&, int64_t,
                   int64_t) override {
        record(PageMessage::Wire{{"type", "set_nearby"}});
        return true;
    }
    bool setCacheDial(const std::vector<CacheDialUnit>&) override { return true; }
    bool setSearchLines(const std::vector<JSONValue>& searches) override {
        record(PageMessage::Wire{{"type", "set_search_lines"}, {"count", searches.size()}});
        return true;
    }

    std::vector<PageMessage::Wire> messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    // The "type" of every message, with "value" appended for the switch messages.
    std::vector<std::string> summary() const {
        std::vector<std::string> out;
        for (const auto& m : messages()) {
            std::string text = m.get("type").value_or(JSONValue()).asString().value_or("?");
            if (auto value = m.get("value")) {
                text += "=" + value->asString().value_or("?");
            }
            out.push_back(text);
        }
        return out;
    }
    // summary() of the switch messages alone ("armed", "crazy", "silent", "running").
    std::vector<std::string> switches() const {
        std::vector<std::string> out;
        for (const std::string& s : summary()) {
            for (const char* type : {"armed=", "crazy=", "silent=", "running="}) {
                if (s.rfind(type, 0) == 0) {
                    out.push_back(s);
                }
            }
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.clear();
    }

  private:
    void record(const PageMessage::Wire& message) {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(message);
    }
    mutable std::mutex lock_;
    std::vector<PageMessage::Wire> messages_;
};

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
    bool spinUntil(F&& condition, int limitMs = 10000) {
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
