// The main window's cart status over the real hub and a real booking window in QtWebEngine
// against the imitation booking site: a Book tap grabs a hold through the real page, the
// published snapshots reach the window model in order, the cart's window is handed to the user
// from the model, and a window attached late catches up with the hub's snapshot.

#include <gtest/gtest.h>

#include "shell/app/native_app_window.h"
#include "shell/bridge/booking_ownership.h"
#include "shell/bridge/qt_main_queue.h"
#include "tests/shell/window/fixed_measure.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/support/scoped_main_queue.h"

namespace tarnbell {
namespace {

using testing::BrowserFixture;
using testing::pumpUntil;

Card campsiteCard(BrowserFixture& f) {
    Card c;
    c.campground = "Lower Pines";
    c.campgroundID = "232447";
    c.site = "042";
    c.when = "Jun 14 \u2192 Jun 16";
    c.url = f.site.campsiteURL("70412");
    c.checkin = "June 14, 2030";
    c.checkout = "June 16, 2030";
    c.keys = {"232447|70412|2030-06-14", "232447|70412|2030-06-15"};
    c.startISO = "2030-06-14";
    c.endISO = "2030-06-16";
    c.nights = 2;
    return c;
}

TEST(NativeWindowCart, ABookTapReachesTheCartAndTheWindowModelHandsItsWindowToTheUser) {
    BrowserFixture f;
    f.folder.run([&] {
        testing::ScopedMainQueue queue(std::make_shared<QtMainQueue>());
        ASSERT_TRUE(f.open("/"));
        auto hub = BridgeAPI::make();
        auto side = BookingOwnership::make(hub);
        hub->attachBookingSide(side);
        side->adopt(f.window.get());
        HubFace face;
        face.attachTo(*hub);
        NativeWindowModels models =
            attachNativeWindow(hub, face, std::make_shared<testing::FixedMeasure>(1));
        WindowModel& model = *models.window;
        EXPECT_EQ(model.cartStatus(), CartStatusSnapshot{});

        std::vector<CartStatusSnapshot> seen;
        QObject::connect(&model, &WindowModel::cartStatusChanged,
                         [&] { seen.push_back(model.cartStatus()); });
        const Card card = campsiteCard(f);
        model.book(card);
        EXPECT_FALSE(model.actionError());
        auto phase = [&] {
            const auto& attempt = model.cartStatus().attempt;
            return attempt ? std::optional(attempt->phase) : std::nullopt;
        };
        ASSERT_TRUE(pumpUntil([&] { return phase() == CartStatusPhase::inCart; }))
            << "the window model never saw a verified hold";
        const CartStatusSnapshot held = model.cartStatus();
        EXPECT_EQ(held, hub->cartStatusSnapshot());
        EXPECT_TRUE(held.attempt->canOpenCart);
        EXPECT_EQ(held.attempt->campground, "Lower Pines");
        // Every publication arrived, in order, one revision at a time.
        ASSERT_FALSE(seen.empty());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].revision, i + 1);
        }
        EXPECT_EQ(seen.front().attempt->phase, CartStatusPhase::trying);

        // The cart panel's button: the user gets the booking window with that cart.
        model.openCart();
        EXPECT_FALSE(model.actionError());
        ASSERT_TRUE(pumpUntil([&] { return phase() == CartStatusPhase::customerControl; }));
        EXPECT_EQ(model.cartStatus().attempt->attemptID, held.attempt->attemptID);
        EXPECT_GT(model.cartStatus().revision, held.revision);
        EXPECT_TRUE(model.lockedBookKeys().empty()) << "the hand-over ends the card's booking";
        EXPECT_TRUE(f.window->isVisible());

        // A window attached now starts from the hub's snapshot without waiting for another (once
        // the first window has heard the last change, the snapshot holds still).
        ASSERT_TRUE(pumpUntil([&] { return model.cartStatus() == hub->cartStatusSnapshot(); }));
        NativeWindowModels late =
            attachNativeWindow(hub, face, std::make_shared<testing::FixedMeasure>(1));
        EXPECT_EQ(late.window->cartStatus(), hub->cartStatusSnapshot());
        EXPECT_EQ(late.window->cartStatus(), model.cartStatus());

        side->adopt(nullptr);
        hub->attachBookingSide(nullptr);
    });
}

}  // namespace
}  // namespace tarnbell
