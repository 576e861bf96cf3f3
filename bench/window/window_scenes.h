/*
 * Builds main windows ready to be drawn offscreen: a table of scenes says what state the model
 * gets, and a rig turns one entry into a live window. The rig's constructor makes the models, the
 * view and the window, then feeds the scene into the model and shows the window. From then on the
 * caller moves time by hand, through setTime or render, and the clocks given to the models and the
 * view read that one number. Qt's timers still follow real time and fire only while events are
 * processed. A QApplication must exist before a rig is made.
 */
#pragma once

// The main window in each of its phases, over a window model filled as a watch would fill it, on
// a clock the caller sets: shared by the snapshot program and the frame benchmark.

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "shell/app/native_app_window.h"
#include "shell/compose/compose_model.h"
#include "shell/window/views/main_window_view.h"
#include "shell/window/views/window_popover.h"
#include "shell/window/views/window_title_area.h"
#include "shell/window/window_model.h"

namespace tarnbell::bench {

// The table below fills these fields by position, so a new field belongs at the end with a
// default; one placed among the bools would shift the later values and still compile.
struct WindowScene {
    const char* name;
    bool running;
    // At most 5, since the rig takes each card's site from an array of five.
    int cards;
    bool nearby;
    bool signedOut;
    bool error;
    bool armed;
    bool drawer = false;  // the sky's other-dates drawer open
    // Read only when `running` is set; the rig cuts its six sample rows to this length.
    int searches = 3;     // watched searches
};

// The benchmark and the snapshot program pick scenes by index (0, 1 and 3), so new ones go at the
// end. The vector is static, which keeps references and pointers to its entries valid.
inline const std::vector<WindowScene>& windowScenes() {
    static const std::vector<WindowScene> scenes = {
        {"compose", false, 0, false, false, false, false},
        {"watching", true, 0, false, true, false, false},
        {"watching-drawer", true, 0, true, false, false, false, true},
        {"openings", true, 3, true, false, false, true},
        {"openings-error", true, 5, true, true, true, true},
        {"openings-six-searches", true, 5, true, false, false, false, false, 6},
    };
    return scenes;
}

// The end date is the last night, while the caption shows the departure day: day 17 with 2 nights
// ends on 2026-07-18 but reads "Jul 17 → Jul 19". Nothing carries over into August, so day +
// nights must stay within 31.
inline Card sceneCard(const std::string& campground, const std::string& site, int day, int nights,
                      bool isNew) {
    Card c;
    c.campground = campground;
    c.campgroundID = "232447";
    c.site = site;
    c.nights = nights;
    const auto iso = [](int d) {
        return "2026-07-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    };
    c.startISO = iso(day);
    c.endISO = iso(day + nights - 1);
    c.when = "Jul " + std::to_string(day) + " → Jul " + std::to_string(day + nights);
    c.url = "https://www.recreation.gov/camping/campsites/" + site;
    for (int n = 0; n < nights; ++n)
        c.keys.push_back("232447|" + site + "|" + iso(day + n));
    c.isNew = isNew;
    return c;
}

// A window model and its view in one scene.
class WindowSceneRig {
  public:
    // The clocks capture `this`, so a rig must stay at the address where it was built.
    explicit WindowSceneRig(const WindowScene& scene)
        : model_(
              std::make_shared<WindowModel>([this] { return now_; }, QTimeZone::systemTimeZone())),
          account_(std::make_shared<AccountSheetModel>(nullptr, [this] { return now_; })) {
        MainWindowView::Options options;
        options.clocks = SceneClocks{[this] { return now_; }, [this] { return now_; }};
        options.compose = &compose_;
        // As the application shows it: the view under the window's own title strip.
        options.topInset = WindowTitleArea::HEIGHT;
        view_ = new MainWindowView(*model_, std::move(options));
        window_ = std::make_unique<NativeMainWindow>(view_);
        installWindowPopovers(*view_, *model_, *account_);
        model_->setAuthState(scene.signedOut ? "out" : "in");
        model_->setArmed(scene.armed);
        if (scene.running) {
            model_->setRunning(true);
            std::vector<WatchRow> rows = {
                WatchRow("2026-07-03", "2026-07-06", 2, "Upper Pines", false, std::nullopt),
                WatchRow("2026-07-10", "2026-07-12", 1, "North Pines", true, std::nullopt),
                WatchRow("2026-08-01", "2026-08-04", 2, "Lower Pines", false, "Tent"),
                WatchRow("2026-08-14", "2026-08-16", 2, "Wawona", false, std::nullopt),
                WatchRow("2026-08-21", "2026-08-23", 1, "Hodgdon Meadow", false, "RV up to 30 ft"),
                WatchRow("2026-09-04", "2026-09-07", 3, "Tuolumne Meadows", false, std::nullopt),
            };
            rows.resize(static_cast<size_t>(scene.searches));
            model_->setWatchRows(rows);
        }
        std::vector<Card> cards;
        const char* sites[] = {"012", "044", "A17", "B03", "091"};
        // Nights cycle through 1, 2, 3 and only the first card is new: i = 4 gives Upper Pines,
        // site 091, from July 7 for 2 nights.
        for (int i = 0; i < scene.cards; ++i)
            cards.push_back(sceneCard(i % 2 ? "North Pines" : "Upper Pines", sites[i], 3 + i,
                                      1 + i % 3, i == 0));
        model_->updateCards(cards);
        if (scene.nearby)
            model_->updateNearby({sceneCard("Upper Pines", "077", 17, 2, false),
                                  sceneCard("North Pines", "B21", 20, 1, false)},
                                 "2026-07-03..2026-07-28");
        if (scene.drawer)
            model_->toggleNearbyDrawer(now_ - 10);  // opened a while ago: settled
        if (scene.error)
            model_->setActionError(std::string(WindowModel::BOOKING_UNAVAILABLE));
        window_->resize(1024, 672);
        window_->show();
        // Delivers the events queued by resizing and showing before the caller draws its first
        // frame.
        QApplication::processEvents();
    }

    void setTime(double t) { now_ = t; }
    // Lets the views' own timers run for a while, as they would on screen.
    static void run(int milliseconds) {
        // Waits in real milliseconds while the rig's own time stands still.
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }
    MainWindowView& view() { return *view_; }
    NativeMainWindow& window() { return *window_; }
    WindowModel& model() { return *model_; }

    // The whole window as it looks at `t`, title strip included, with the open popover drawn
    // where it stands.
    void render(QImage& image, double t) {
        // Set before drawing, because painting reads the clocks; the time stays at `t` afterwards.
        now_ = t;
        window_->render(&image);
        // Popovers stand at their own screen positions and are not part of the window's render, so
        // they are drawn on top, moved into window coordinates. Leaving out DrawWindowBackground
        // keeps Qt from filling the popover's rectangle first.
        for (WindowPopoverKind kind : {WindowPopoverKind::emailPreview,
                                       WindowPopoverKind::cartStatus, WindowPopoverKind::account}) {
            if (WindowPopover* popover = view_->popover(kind))
                popover->render(&image, window_->mapFromGlobal(popover->pos()), QRegion(),
                                QWidget::DrawChildren);
        }
    }

  private:
    // Declared first so that it has its value before the models are built with clocks that read
    // it.
    double now_ = 800000000;
    std::shared_ptr<WindowModel> model_;
    std::shared_ptr<AccountSheetModel> account_;
    ComposeModel compose_{nullptr};
    MainWindowView* view_ = nullptr;  // the window's own
    // Declared last so that it is destroyed first, taking the view with it while the models and
    // the time they use still exist.
    std::unique_ptr<NativeMainWindow> window_;
};

}  // namespace tarnbell::bench
