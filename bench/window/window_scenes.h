#pragma once

// The main window in each of its phases, over a window model filled as a watch would fill it, on
// a clock the caller sets: shared by the snapshot program and the frame benchmark.

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>
#include <string>
#include <vector>

#include "shell/compose/compose_model.h"
#include "shell/window/redesign_model.h"
#include "shell/window/views/redesign_window_view.h"

namespace tarnbell::bench {

struct WindowScene {
    const char* name;
    bool running;
    int cards;
    bool nearby;
    bool signedOut;
    bool error;
    bool armed;
};

inline const std::vector<WindowScene>& windowScenes() {
    static const std::vector<WindowScene> scenes = {
        {"compose", false, 0, false, false, false, false},
        {"watching", true, 0, false, true, false, false},
        {"openings", true, 3, true, false, false, true},
        {"openings-error", true, 5, true, true, true, true},
    };
    return scenes;
}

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
    explicit WindowSceneRig(const WindowScene& scene)
        : model_([this] { return now_; }, QTimeZone::systemTimeZone()) {
        RedesignWindowView::Options options;
        options.clocks = SceneClocks{[this] { return now_; }, [this] { return now_; }};
        options.compose = &compose_;
        view_ = std::make_unique<RedesignWindowView>(model_, std::move(options));
        model_.setAuthState(scene.signedOut ? "out" : "in");
        model_.setArmed(scene.armed);
        if (scene.running) {
            model_.setRunning(true);
            model_.setWatchRows({
                WatchRow("2026-07-03", "2026-07-06", 2, "Upper Pines", false, std::nullopt),
                WatchRow("2026-07-10", "2026-07-12", 1, "North Pines", true, std::nullopt),
                WatchRow("2026-08-01", "2026-08-04", 2, "Lower Pines", false, "Tent"),
            });
        }
        std::vector<Card> cards;
        const char* sites[] = {"012", "044", "A17", "B03", "091"};
        for (int i = 0; i < scene.cards; ++i)
            cards.push_back(sceneCard(i % 2 ? "North Pines" : "Upper Pines", sites[i], 3 + i,
                                      1 + i % 3, i == 0));
        model_.updateCards(cards);
        if (scene.nearby)
            model_.updateNearby({sceneCard("Upper Pines", "077", 17, 2, false),
                                 sceneCard("North Pines", "B21", 20, 1, false)},
                                "2026-07-03..2026-07-28");
        if (scene.error)
            model_.setActionError(std::string(RedesignModel::BOOKING_UNAVAILABLE));
        view_->resize(1024, 672);
        view_->show();
        QApplication::processEvents();
    }

    void setTime(double t) { now_ = t; }
    RedesignWindowView& view() { return *view_; }
    RedesignModel& model() { return model_; }

    // The whole window as it looks at `t`.
    void render(QImage& image, double t) {
        now_ = t;
        view_->render(&image);
    }

  private:
    double now_ = 800000000;
    RedesignModel model_;
    ComposeModel compose_{nullptr};
    std::unique_ptr<RedesignWindowView> view_;
};

}  // namespace tarnbell::bench
