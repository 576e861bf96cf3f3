#pragma once

// A booking window on the imitation booking site: the site on 127.0.0.1 as the service's origin,
// a persistent profile in a temporary application folder, a sleep source the test drives, and
// helpers that keep the event loop running while they wait.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/service_origin.h"
#include "platform/sleep_wake_source.h"
#include "shell/bridge/qt_main_queue.h"
#include "shell/browser/booking_profile.h"
#include "shell/browser/web_window.h"
#include "tests/support/hang_limit.h"
#include "tests/support/imitation_booking_site.h"
#include "tests/support/scoped_main_queue.h"
#include "tests/support/service_origin_override.h"
#include "tests/support/temp_app_folder.h"

namespace tarnbell::testing {

// Runs the event loop until `done` holds or the time is up; answers `done()`.
inline bool pumpUntil(const std::function<bool()>& done, int ms = HANG_MS) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

inline void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Runs `work` on a thread of its own while the main thread serves the window, and answers its
// result.
template <typename F>
auto offMain(F work) {
    using Result = decltype(work());
    std::optional<Result> result;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        result.emplace(work());
        done.store(true);
    });
    pumpUntil([&] { return done.load(); });
    thread.join();
    return std::move(*result);
}

class BrowserFixture {
  public:
    explicit BrowserFixture(ImitationBookingSite::Script script = {})
        : site(std::move(script)), origin(site.origin().c_str()) {
        profile = makeBookingProfile(folder.appDir(), nullptr);
        window = std::make_unique<WebWindow>(profile, &sleep);
        window->makeWindow(QStringLiteral("Recreation.gov"), QSize(1200, 850), true);
    }

    ~BrowserFixture() {
        window.reset();
        // Whatever else went through deleteLater, which a plain processEvents leaves alone: pages
        // must be gone before their profile.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitUntilTheProfileIsIdle();
        delete profile;
    }

    // A wipe goes on after its window has gone, and the engine's removal of the HTTP cache even
    // after the wipe has ended: when that removal ends the engine reads the profile, so a profile
    // deleted before then is read after it was freed. The engine says nothing when it ends, but it
    // runs one removal at a time, in order, and holds back an answer that asks for its origin's
    // cache to be cleared until that later removal is done: a page of such an answer that has
    // loaded means every earlier removal has ended. (A stopped site answers nothing; no test
    // stops it with a wipe still running.)
    void waitUntilTheProfileIsIdle() {
        // The wipe's own page belongs to the profile until the wipe ends.
        const bool pagesGone = pumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return profile->findChildren<QWebEnginePage*>().isEmpty();
        });
        EXPECT_TRUE(pagesGone) << "a page made on the profile never went";
        if (!site.isRunning()) {
            return;
        }
        QWebEnginePage page(profile);
        std::optional<bool> loaded;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        QElapsedTimer timer;
        timer.start();
        // A load can be cut short (the end of an earlier removal renews the engine's network
        // state); the next one is sent after that.
        while (timer.elapsed() < HANG_MS) {
            loaded.reset();
            page.load(QUrl(QString::fromStdString(site.origin() + "/clear-cache")));
            pumpUntil([&] { return loaded.has_value(); },
                      static_cast<int>(HANG_MS - timer.elapsed()));
            if (loaded.value_or(false)) {
                return;
            }
        }
        ADD_FAILURE() << "the engine's removals never ended";
    }

    // Loads an address of the site and waits until the page is ready.
    bool open(const std::string& path) {
        window->load(QUrl(QString::fromStdString(site.origin() + path)));
        return waitReady();
    }

    bool waitReady(int ms = HANG_MS) {
        return pumpUntil([&] { return window->pageIsReady(); }, ms);
    }

    // A script's answer through the window's queue, on the main thread.
    struct Answer {
        bool answered = false;
        std::optional<JSONValue> value;
        std::optional<std::string> error;
    };
    std::shared_ptr<Answer> post(const std::string& js,
                                 PageReadiness readiness = PageReadiness::loaded,
                                 std::optional<int64_t> expected = std::nullopt) {
        auto answer = std::make_shared<Answer>();
        window->post(js, readiness, expected,
                     [answer](std::optional<JSONValue> value, std::optional<std::string> error) {
                         answer->answered = true;
                         answer->value = std::move(value);
                         answer->error = std::move(error);
                     });
        return answer;
    }
    std::optional<std::string> text(const std::string& js) {
        auto answer = post(js);
        pumpUntil([&] { return answer->answered; });
        return answer->value && answer->value->stringValue()
                   ? std::optional<std::string>(*answer->value->stringValue())
                   : std::nullopt;
    }

    // A real click on the view at a point of the page (CSS pixels).
    void clickAt(QPoint point) {
        QWidget* target = window->webView()->focusProxy();
        QTest::mouseClick(target ? target : window->webView(), Qt::LeftButton, {}, point);
    }
    // The centre of the first element matching a selector, in page coordinates.
    QPoint centreOf(const std::string& selector) {
        const auto text =
            this->text("(function(){var r=document.querySelector(" + quoted(selector) +
                       ").getBoundingClientRect();return Math.round(r.left+r.width/2)+','+"
                       "Math.round(r.top+r.height/2);})()");
        if (!text) {
            return {};
        }
        const auto comma = text->find(',');
        return QPoint(std::stoi(text->substr(0, comma)), std::stoi(text->substr(comma + 1)));
    }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    // First in, last out: the window reaches the main thread through the queue.
    ScopedMainQueue mainQueue{std::make_shared<QtMainQueue>()};
    ImitationBookingSite site;
    ServiceOriginOverride origin;
    TempAppFolder folder;
    SleepWakeSource sleep;
    QWebEngineProfile* profile = nullptr;
    // The fixture owns the window, as the application's launch does; everyone else watches it.
    std::unique_ptr<WebWindow> window;
};

}  // namespace tarnbell::testing
