/*
 * Lays out the popover's controls and keeps them in step with two stores, the model's pending
 * filter and the "rvFeet" setting. A click writes to a store and leaves the controls alone;
 * refresh() then reads both stores back and derives the selections, length text, button states,
 * row visibility and refusal text from them. It runs when the model reports a relevant change,
 * after a length step and once at the end of construction. Both stores are held by reference, so
 * they must outlive the panel.
 */
#include "shell/compose/views/site_filter_panel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "shell/common/glass_button.h"
#include "shell/common/palette.h"
#include "shell/compose/compose_model.h"
#include "shell/compose/views/compose_look.h"
#include "shell/compose/views/glass_segments.h"

namespace tarnbell {

namespace {

// Changes a copy of the label's own palette, so its other colour roles stay as they were.
void colourLabel(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// A missing entry or text that is not a number makes toInt() clear ok, and the default of 24 is
// returned. A stored number comes back as it is, without a range check: 60 stays 60, and refresh()
// has to cope with it.
int SiteFilterPanel::storedFeet(QSettings& settings) {
    bool ok = false;
    const int feet = settings.value(QStringLiteral("rvFeet")).toInt(&ok);
    return ok ? feet : DEFAULT_FEET;
}

// Reads dark_, so it may be called in the constructor body only because the initialiser list has
// already set that member.
QLabel* SiteFilterPanel::title(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setFont(composeFont(12.5));
    colourLabel(label, withOpacity(composeInk(dark_), 0.65));
    return label;
}

// The control pointers have no initial values, so the controls must exist before refresh() uses
// them at the end. The widgets are owned through their Qt parents.
SiteFilterPanel::SiteFilterPanel(ComposeModel& model, QSettings& settings, bool dark,
                                 QWidget* parent, SceneClock clock)
    : QWidget(parent), model_(model), settings_(settings), dark_(dark) {
    setAccessibleName(QStringLiteral("Site filter"));
    setFixedWidth(WIDTH);
    const QColor ink = composeInk(dark);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);

    QLabel* camping = title(QStringLiteral("Camping with"));
    column->addWidget(camping);
    column->addSpacing(6);
    equipment_ = new GlassSegments({{tent, QStringLiteral("Tent")},
                                    {rv, QStringLiteral("RV")},
                                    {group, QStringLiteral("Group")}},
                                   ink, dark, this, clock);
    equipment_->setAccessibleName(QStringLiteral("Camping with"));
    column->addWidget(equipment_);
    // The stored length is read at the moment of the click, so choosing the RV picks up the latest
    // step even if it was made while another search was open.
    connect(equipment_, &GlassSegments::chosen, this, [this](int choice) {
        model_.replacePendingEquipment(choice == tent ? Equipment::tent()
                                       : choice == rv ? Equipment::rv(storedFeet(settings_))
                                                      : Equipment::groupSite());
    });

    lengthRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(lengthRow_);
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(10);
    auto* lengthTitle = new QLabel(QStringLiteral("Length"), lengthRow_);
    lengthTitle->setFont(composeFont(12.5));
    colourLabel(lengthTitle, withOpacity(ink, 0.65));
    row->addWidget(lengthTitle);
    row->addStretch(1);
    // The buttons carry no text, so the accessible name is what a screen reader has to announce.
    // The lambda captures locals by reference and must not outlive the constructor.
    auto stepButton = [&](const QString& name) {
        auto* button =
            new AppGlassButton(QString(), false, AppGlassButtonShape::circle, lengthRow_);
        button->setAccessibleName(name);
        button->setIconSize(QSize(26, 26));
        button->setFixedSize(26 + 2 * AppGlassButton::RING_MARGIN,
                             26 + 2 * AppGlassButton::RING_MARGIN);
        GlassAppearance appearance;
        appearance.dark = dark_;
        button->setAppearance(appearance);
        return button;
    };
    minus_ = stepButton(QStringLiteral("Shorter"));
    length_ = new QLabel(lengthRow_);
    length_->setFont(composeFont(13, QFont::Medium));
    length_->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the two step buttons in place when the number changes its width.
    length_->setFixedWidth(44);
    colourLabel(length_, ink);
    plus_ = stepButton(QStringLiteral("Longer"));
    row->addWidget(minus_);
    row->addWidget(length_);
    row->addWidget(plus_);
    column->addWidget(lengthRow_);
    connect(minus_, &QAbstractButton::clicked, this, [this] { stepFeet(-1); });
    connect(plus_, &QAbstractButton::clicked, this, [this] { stepFeet(1); });

    auto* hairline = new QWidget(this);
    hairline->setFixedHeight(1);
    // A plain QWidget paints no background by itself; with this set it fills its one-pixel height
    // with the palette's Window colour.
    hairline->setAutoFillBackground(true);
    QPalette linePalette = hairline->palette();
    linePalette.setColor(QPalette::Window, withOpacity(ink, 0.12));
    hairline->setPalette(linePalette);
    column->addSpacing(14);
    column->addWidget(hairline);
    column->addSpacing(14);

    column->addWidget(title(QStringLiteral("Accessible sites")));
    column->addSpacing(6);
    // The segment values are the enumerators themselves, which lets the handler below and
    // refresh() convert with a plain cast.
    accessibility_ = new GlassSegments(
        {{static_cast<int>(Accessibility::notIncluded), QStringLiteral("Leave out")},
         {static_cast<int>(Accessibility::included), QStringLiteral("Include")},
         {static_cast<int>(Accessibility::only), QStringLiteral("Only")}},
        ink, dark, this, clock);
    accessibility_->setAccessibleName(QStringLiteral("Accessible sites"));
    column->addWidget(accessibility_);
    connect(accessibility_, &GlassSegments::chosen, this, [this](int value) {
        model_.replacePendingAccessibility(static_cast<Accessibility>(value));
    });

    error_ = new QLabel(this);
    error_->setFont(composeFont(12));
    error_->setWordWrap(true);
    error_->setContentsMargins(0, 12, 0, 0);
    colourLabel(error_, withOpacity(ink, 0.8));
    column->addWidget(error_);

    connect(&model_, &ComposeModel::changed, this, [this](ComposeModel::Field field) {
        if (field == ComposeModel::Field::pendingFilter ||
            field == ComposeModel::Field::chosenCampground ||
            field == ComposeModel::Field::catalog) {
            refresh();
        }
    });
    // Brings the new controls to the current state, including whether the length row and the
    // refusal show at all.
    refresh();
}

// From a stored 24, a delta of 1 saves 25. There is no clamp here: the limits hold because
// refresh() disables the button that would step past them.
void SiteFilterPanel::stepFeet(int delta) {
    const int feet = storedFeet(settings_) + delta;
    // Saved before the model is told, because a change signal from the model can run refresh(),
    // which reads the length from the settings.
    settings_.setValue(QStringLiteral("rvFeet"), feet);
    // The length row stands only while the equipment is an RV: the new length is the filter's.
    if (model_.pendingFilter().equipment.kind() == Equipment::Kind::rv) {
        model_.replacePendingEquipment(Equipment::rv(feet));
    }
    // QSettings sends no change signal, so the label and buttons are updated from here whether or
    // not the filter took the new length.
    refresh();
}

// Derives the state afresh, so repeated calls are harmless. The buttons must be enabled or
// disabled before their icons are made, because the icon's opacity depends on isEnabled().
void SiteFilterPanel::refresh() {
    const SiteFilter& filter = model_.pendingFilter();
    const Equipment::Kind kind = filter.equipment.kind();
    equipment_->setSelection(kind == Equipment::Kind::tent ? tent
                             : kind == Equipment::Kind::rv ? rv
                                                           : group);
    accessibility_->setSelection(static_cast<int>(filter.accessibility));
    const int feet = storedFeet(settings_);
    length_->setText(QStringLiteral("%1 ft").arg(feet));
    // Out-of-range lengths from an older store are shown; only the step back is offered.
    minus_->setEnabled(feet > MIN_FEET);
    plus_->setEnabled(feet < MAX_FEET);
    // The step symbols: ink at 0.9 while the step is offered, at 0.35 while it is not.
    for (auto [button, symbol] :
         {std::pair{minus_, ComposeSymbol::minus}, std::pair{plus_, ComposeSymbol::plus}}) {
        QSize size;
        button->setIcon(
            composeLabelIcon(symbol, 11, QString(), composeFont(11),
                             undimmedLabel(composeInk(dark_), button->isEnabled() ? 0.9 : 0.35,
                                           button->labelOpacity()),
                             0, &size));
    }
    // isVisibleTo(this) tells whether the row would show within the panel. isVisible() would be
    // false for both states while the popover is closed and would hide the change.
    const bool hadRow = lengthRow_->isVisibleTo(this);
    lengthRow_->setVisible(kind == Equipment::Kind::rv);
    const auto refusal = model_.filterAvailabilityError();
    const bool hadError = error_->isVisibleTo(this);
    error_->setText(refusal ? QString::fromStdString(*refusal) : QString());
    error_->setVisible(refusal.has_value());
    // The panel takes its new size before the signal goes out, so a listener that reads the height
    // gets the new one.
    if (hadRow != lengthRow_->isVisibleTo(this) || hadError != error_->isVisibleTo(this)) {
        adjustSize();
        Q_EMIT resized();
    }
}

}  // namespace tarnbell
