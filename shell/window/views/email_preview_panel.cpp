/*
 * Builds the whole e-mail popover once in its constructor and afterwards only swaps texts. The
 * picker's rows follow the order of the stored examples, so one index serves both. A choice in the
 * picker and a call from code both end in select, which fills the labels, shows or hides the
 * example's parts, brings the picker into line and fits the panel's height. The constructor calls
 * select last, when the widgets it touches exist.
 */
#include "shell/window/views/email_preview_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "shell/window/views/status_symbol.h"

namespace tarnbell {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Writes a colour for a style sheet: red, green and blue as 0 to 255, alpha as a fraction from 0
// to 1. Opaque black gives "rgba(0,0,0,1)".
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF());
}

}  // namespace

// The list is moved into examples_, so the body must read the member; the parameter has been
// emptied into it by then.
EmailPreviewPanel::EmailPreviewPanel(std::vector<EmailPreviewItem> examples, QWidget* parent,
                                     bool dark)
    : PopoverSurface(parent, dark), examples_(std::move(examples)) {
    setObjectName(QStringLiteral("email-preview-panel"));
    setAccessibleName(QStringLiteral("Email alerts preview"));
    const QColor secondary = faded(ink(), SECONDARY);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    QLabel* title = text(QStringLiteral("Email alerts"), 17, QFont::DemiBold, ink(), this);
    title->setWordWrap(false);
    header->addWidget(title);
    QLabel* badge = text(QStringLiteral("Preview"), 11, QFont::DemiBold, ink(), this);
    badge->setWordWrap(false);
    badge->setObjectName(QStringLiteral("email-preview-badge"));
    // The radius is half the badge's height, text plus 4 pixels of padding above and below, which
    // rounds the ends fully: a font height of 14 gives (14 + 8) / 2 = 11. The selector names the
    // badge, so the object name set above must match it.
    badge->setStyleSheet(
        QStringLiteral("QLabel#email-preview-badge{background:%1;border-radius:%2px;"
                       "padding:4px 8px;}")
            .arg(rgba(faded(ink(), 0.1)))
            .arg((badge->fontMetrics().height() + 8) / 2));
    header->addWidget(badge);
    header->addStretch(1);
    addDoneButton(header);
    column->addLayout(header);

    QLabel* notice =
        text(QStringLiteral("Delivery is not connected. These examples will not send email."), 14,
             QFont::Normal, secondary, this);
    notice->setObjectName(QStringLiteral("email-delivery-disconnected"));
    column->addWidget(notice);

    auto* pickerRow = new QHBoxLayout();
    pickerRow->addWidget(text(QStringLiteral("Example"), 13, QFont::Normal, ink(), this));
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("email-preview-example"));
    picker_->setAccessibleName(QStringLiteral("Example"));
    // Filled before the signal is connected. Adding the first row moves the current index from -1
    // to 0, and with the connection in place that would call select while explanation_ and
    // message_ are still null.
    for (const EmailPreviewItem& example : examples_) {
        picker_->addItem(q(example.title));
    }
    pickerRow->addWidget(picker_, 1);
    column->addLayout(pickerRow);

    explanation_ = text(QString(), 14, QFont::Normal, secondary, this);
    column->addWidget(explanation_);

    message_ = new QScrollArea(this);
    message_->setObjectName(QStringLiteral("email-message-preview"));
    message_->setAccessibleName(QStringLiteral("Example message"));
    // A fixed height keeps the panel from growing with a long body; the message scrolls inside it.
    message_->setFixedHeight(MESSAGE_HEIGHT);
    // The content follows the viewport's width, so wrapped text fits and the horizontal bar can
    // stay off.
    message_->setWidgetResizable(true);
    message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->setFrameShape(QFrame::NoFrame);
    // The alpha works out at 0.045, a fainter ground than the badge's 0.1. Selecting by object
    // name keeps this style off the widgets inside the area.
    message_->setStyleSheet(
        QStringLiteral("QScrollArea#email-message-preview{background:%1;border-radius:12px;}")
            .arg(rgba(faded(ink(), 0.1 * 0.45))));
    message_->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget below takes ownership of it.
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(16, 16, 16, 16);
    lines->setSpacing(12);
    subject_ = text(QString(), 16, QFont::DemiBold, ink(), content);
    subject_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(subject_);
    lines->addWidget(rule(faded(ink(), 0.15), content));
    body_ = text(QString(), 14, QFont::Normal, ink(), content);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps a short body at the top, directly under the rule.
    body_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    lines->addWidget(body_);
    lines->addStretch(1);
    message_->setWidget(content);
    // Taken into the scroll area, the content would paint the default window colour over the
    // message ground.
    content->setAutoFillBackground(false);
    column->addWidget(message_);

    column->addWidget(rule(faded(ink(), 0.15), this));
    auto* rules = new QVBoxLayout();
    rules->setSpacing(6);
    rules->addWidget(
        text(QStringLiteral("Planned delivery rules"), 14, QFont::DemiBold, ink(), this));
    rules->addWidget(text(QStringLiteral("Group availability alerts, with up to two in five "
                                         "minutes. Cart updates are separate and never delay Add "
                                         "to Cart."),
                          14, QFont::Normal, secondary, this));
    auto* soon = new QHBoxLayout();
    soon->setSpacing(6);
    auto* wrench = new QLabel(this);
    wrench->setPixmap(statusSymbolPixmap(StatusSymbol::wrench, 13, secondary));
    soon->addWidget(wrench);
    QLabel* soonText = text(QStringLiteral("Email setup and delivery \u00B7 Coming soon"), 13,
                            QFont::Normal, secondary, this);
    soonText->setWordWrap(false);
    soon->addWidget(soonText);
    soon->addStretch(1);
    rules->addLayout(soon);
    column->addLayout(rules);

    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) { select(index); });
    // An empty list selects -1, which hides the example's parts but still sizes the panel. For a
    // filled list the picker is already at 0, so this call does not set off its signal.
    select(examples_.empty() ? -1 : 0);
}

// Shows one example, or none for an index out of range. With three examples, 0 to 2 are shown,
// while -1 and 3 hide the explanation and the message. The index is stored as given, so
// selection() can return one that is out of range.
void EmailPreviewPanel::select(int index) {
    selection_ = index;
    // The sign is tested before the cast, so a negative index is never turned into a huge unsigned
    // one.
    const bool valid = index >= 0 && static_cast<size_t>(index) < examples_.size();
    explanation_->setHidden(!valid);
    message_->setHidden(!valid);
    if (valid) {
        const EmailPreviewItem& example = examples_[static_cast<size_t>(index)];
        setText(explanation_, q(example.explanation));
        setText(subject_, q(example.subject));
        setText(body_, q(example.plainBody));
        // Without this a new message would open at the place the last one was scrolled to.
        message_->verticalScrollBar()->setValue(0);
        // Needed when the call came from code and not from the picker. Setting the index emits the
        // signal and enters select once more; by then the two agree, so it goes no deeper.
        if (picker_->currentIndex() != index) {
            picker_->setCurrentIndex(index);
        }
    }
    // Comes after the hiding and the new texts, since both change the height the panel needs.
    fitToWidth(WIDTH);
}

// Tests the area's own hidden flag, so the answer is right even before the panel has been shown.
QScrollArea* EmailPreviewPanel::messageArea() const {
    return message_->isHidden() ? nullptr : message_;
}

}  // namespace tarnbell
