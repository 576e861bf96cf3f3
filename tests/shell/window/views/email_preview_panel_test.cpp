// The e-mail popover with the core's own examples on the offscreen platform: the first example
// on opening, another chosen with the keyboard, no examples at all, and a long body that scrolls
// inside its fixed area.

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/window/views/email_preview_panel.h"
#include "tests/shell_support/browser_fixture.h"
#include "tests/shell_support/popover_snapshot.h"

namespace tarnbell {
namespace {

// Each test builds its panel straight from a vector of items and compares the widgets with those
// same items, so the picker's index decides which subject, body and explanation are expected. The
// helper finds fixed texts by an exact match on labels that are not hidden within the panel. It
// asks for visibility relative to the panel, which also works before the panel itself has been
// shown.
bool showsText(QWidget& panel, const QString& text) {
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&panel) && label->text() == text) {
            return true;
        }
    }
    return false;
}

TEST(EmailPreview, ThePanelShowsThePlannersExamplesOneAtATime) {
    const std::vector<EmailPreviewItem> examples = emailPreviewItems();
    // The test stops here on another count, because entries 0, 1 and 3 are read by index below.
    ASSERT_EQ(examples.size(), 4u);
    EmailPreviewPanel panel(examples);
    panel.show();
    EXPECT_EQ(panel.picker()->count(), 4);
    EXPECT_EQ(panel.picker()->currentText().toStdString(), examples[0].title);
    ASSERT_TRUE(panel.messageArea());
    EXPECT_EQ(panel.subject()->text().toStdString(), examples[0].subject);
    EXPECT_EQ(panel.body()->text().toStdString(), examples[0].plainBody);
    EXPECT_EQ(panel.explanation()->text().toStdString(), examples[0].explanation);
    EXPECT_FALSE(examples[0].subject.empty());
    EXPECT_TRUE(showsText(panel, "Delivery is not connected. These examples will not send email."));
    EXPECT_TRUE(panel.subject()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(panel.body()->textInteractionFlags() & Qt::TextSelectableByMouse);
    testing::snapshotPopover(panel, "email-first");

    // The keyboard moves the picker on; explanation and message follow at once.
    panel.picker()->setFocus();
    // On a closed combo box the Down key moves the current index by one, here from 0 to 1, without
    // opening the list.
    QTest::keyClick(panel.picker(), Qt::Key_Down);
    ASSERT_EQ(panel.selection(), 1);
    EXPECT_EQ(panel.subject()->text().toStdString(), examples[1].subject);
    EXPECT_EQ(panel.body()->text().toStdString(), examples[1].plainBody);
    EXPECT_EQ(panel.explanation()->text().toStdString(), examples[1].explanation);
    // Selecting from code is the other way in: the picker has to follow the panel, not only the
    // panel the picker.
    panel.select(3);
    EXPECT_EQ(panel.picker()->currentIndex(), 3);
    EXPECT_EQ(panel.subject()->text().toStdString(), examples[3].subject);
    testing::snapshotPopover(panel, "email-cart-needs-review");
}

TEST(EmailPreview, WithoutExamplesTheHeaderNoticeAndRulesStay) {
    EmailPreviewPanel panel({});
    EXPECT_EQ(panel.picker()->count(), 0);
    EXPECT_FALSE(panel.messageArea());
    EXPECT_FALSE(panel.explanation()->isVisibleTo(&panel));
    for (const char* text :
         {"Email alerts", "Preview",
          "Delivery is not connected. These examples will not send email.",
          "Planned delivery rules", "Email setup and delivery \u00B7 Coming soon"}) {
        EXPECT_TRUE(showsText(panel, QString::fromUtf8(text))) << text;
    }
    testing::snapshotPopover(panel, "email-none");
}

TEST(EmailPreview, ALongBodyScrollsInsideItsAreaAndThePanelKeepsItsHeight) {
    EmailPreviewItem shortOne{"Short", "A short one.", "Subject", "One line."};
    EmailPreviewItem longOne = shortOne;
    longOne.title = "Long";
    for (int i = 0; i < 80; ++i) {
        longOne.plainBody += "Line " + std::to_string(i) + " of a long message.\n";
    }
    EmailPreviewPanel panel({shortOne, longOne});
    panel.show();
    // Read while the short example is selected, so that it can serve as the measure once the long
    // one is in.
    const int height = panel.height();
    panel.select(1);
    ASSERT_TRUE(panel.messageArea());
    // The scroll area sizes its content on a later turn.
    EXPECT_TRUE(testing::pumpUntil(
        [&] { return panel.messageArea()->verticalScrollBar()->maximum() > 0; }));
    EXPECT_EQ(panel.height(), height);
    EXPECT_EQ(panel.messageArea()->height(), EmailPreviewPanel::MESSAGE_HEIGHT);
}

}  // namespace
}  // namespace tarnbell
