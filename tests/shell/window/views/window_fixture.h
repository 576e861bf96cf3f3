/*
 * Gives window tests a shown MainWindowView over a WindowModel and a ComposeModel, plus sample
 * cards to feed them. The model and both scene clocks read the one field now, so raising it moves
 * them together. A test changes the model, then calls settle() so that queued events run before it
 * looks at the view.
 */
#pragma once

// A main window view over a window model on a clock the test moves, shown on the offscreen
// platform, with the landscape's real pictures.

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "shell/compose/compose_model.h"
#include "shell/window/views/main_window_view.h"
#include "shell/window/window_model.h"
#include "tests/shell/window/fixed_measure.h"
#include "tests/support/hang_limit.h"

namespace tarnbell::testing {

// The keys come from startISO and endISO themselves, so 2026-07-03 with 2026-07-04 names two
// nights. The when, checkin and checkout texts stay the same whatever dates are passed.
inline Card openingCard(const std::string& campground, const std::string& site,
                        const std::string& startISO, const std::string& endISO, int nights,
                        bool isNew = false) {
    Card c;
    c.campground = campground;
    c.campgroundID = "232447";
    c.site = site;
    c.when = "Jul 3 → Jul 5";
    c.nights = nights;
    c.startISO = startISO;
    c.endISO = endISO;
    c.url = "https://www.recreation.gov/camping/campsites/" + site;
    c.checkin = "July 3, 2026";
    c.checkout = "July 5, 2026";
    c.keys = {"232447|" + site + "|" + startISO, "232447|" + site + "|" + endISO};
    c.isNew = isNew;
    return c;
}

class WindowFixture : public ::testing::Test {
  protected:
    WindowFixture() {
        MainWindowView::Options options;
        options.clocks = SceneClocks{[this] { return now; }, [this] { return now; }};
        options.resourceDirectory = QStringLiteral(TARNBELL_SOURCE_RESOURCES "/vista-layers");
        options.hawkCall = [this] { ++hawks; };
        options.compose = &compose;
        view = std::make_unique<MainWindowView>(model, std::move(options));
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), testing::HANG_MS));
    }

    // Lets queued layout and paint work run.
    static void settle() { QApplication::processEvents(); }

    double now = 800000000;
    int hawks = 0;
    WindowModel model{[this] { return now; }, QTimeZone::utc(), std::make_shared<FixedMeasure>(6)};
    ComposeModel compose{nullptr};
    // Declared last so that it is destroyed first, while the model, compose and now it uses still
    // exist.
    std::unique_ptr<MainWindowView> view;
};

}  // namespace tarnbell::testing
