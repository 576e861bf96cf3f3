/*
 * Builds the main window's stack of layers and keeps it in step with the model. Model signals lead
 * to applyPhase(), which shows and hides the layers and sets the colours, and to applyBanners(),
 * which fills the notices. The widgets publish their frames to a shared environment, whose change
 * signals steer the figures, the sky and the composer around one another. Popovers are kept in
 * arrays indexed by their kind, and setPopoverShown() is the one place that opens and closes them.
 */
#include "shell/window/views/main_window_view.h"

#include <QAbstractButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "shell/common/hex_color.h"
#include "shell/common/palette.h"
#include "shell/compose/views/compose_view.h"
#include "shell/scenery/hanging_figures.h"
#include "shell/scenery/hanging_figures_presence.h"
#include "shell/scenery/hanging_figures_style.h"
#include "shell/scenery/vista_crossfade.h"
#include "shell/skits/skit_stage.h"
#include "shell/window/views/nearby_drawer.h"
#include "shell/window/views/openings_view.h"
#include "shell/window/views/service_quiet_banner.h"
#include "shell/window/views/watch_view.h"
#include "shell/window/views/window_backdrop.h"
#include "shell/window/views/window_environment.h"
#include "shell/window/views/window_header.h"
#include "shell/window/views/window_popover.h"

namespace tarnbell {

// The card count matters only while a watch runs: (false, 3) is compose, (true, 0) is watching and
// (true, 1) is openings.
WindowPhase windowPhase(bool running, int cardCount) {
    if (!running)
        return WindowPhase::compose;
    return cardCount < 1 ? WindowPhase::watching : WindowPhase::openings;
}

QColor MainWindowView::accent() {
    static const QColor colour = colorFromHex(QStringLiteral("#E08D5A"));
    return colour;
}

// The order of construction matters. The plate is read before the landscape and the figures that
// depend on it, and the stage exists before the presence takes its seed and the environment its
// pointer. Sibling widgets stack in the order they are made, so moving a layer's creation also
// moves it forwards or backwards. The model is held by reference and must outlive the view.
MainWindowView::MainWindowView(WindowModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)) {
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    // The window itself holds the focus at first, so no control opens with a focus ring.
    setFocusPolicy(Qt::ClickFocus);
    plate_ = composePlateFromStored(options_.composePlate.toStdString());
    stage_ = SkitStage::makeStandard(nullptr, options_.clocks.continuous);
    // The figures wander on the stage's seed, so one seed drives the skits and the figures.
    presence_ = new HangingFiguresPresence(stage_->seed(), this);
    environment_ = new WindowEnvironment(this, stage_.get());

    // Layers that fill the window, back to front; the column and the figures go above them.
    backdrop_ = new WindowBackdrop(accent(), this);
    WindowModel* m = &model_;
    std::function<void()> hawk = options_.hawkCall;
    vista_ = new VistaCrossfade(
        plate_ == ComposePlate::mineral ? VistaAppearance::welcome : VistaAppearance::day, false,
        [m] { return m->silent(); },
        [hawk] {
            // The handler is optional, and calling an empty std::function would throw.
            if (hawk)
                hawk();
        },
        options_.reduceMotion, this, options_.clocks);
    if (options_.resourceDirectory)
        vista_->setResourceDirectory(options_.resourceDirectory);
    vista_->setSkitStage(stage_.get());
    // The landscape covers the whole window, so it must let clicks through to what lies beneath
    // it.
    vista_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The watch sky over the landscape, under the column; it keeps its planets clear of the
    // controls and publishes its pill as chrome.
    watch_ = new WatchView(model_, accent(), this, options_.clocks.continuous);
    watch_->setCoordinateRoot(this);
    watch_->setReduceMotion(options_.reduceMotion);
    watch_->hide();
    watch_->setDrawerPanel(new NearbyDrawerPanel(
        model_, [this] { watch_->toggleDrawer(); }, watch_));

    auto* column = new QVBoxLayout(this);
    // Only the column is pushed down by the inset; the full-window layers are not in this layout
    // and get their geometry in resizeEvent().
    column->setContentsMargins(0, options_.topInset, 0, 0);
    column->setSpacing(0);
    header_ = new WindowHeader(model_, *environment_, this);
    column->addWidget(header_);
    signedOut_ = new SignedOutBanner(this);
    column->addWidget(signedOut_);
    // The name is the frame's key among the environment's chrome frames, so two controls need
    // different names.
    environment_->publishChromeFrame(signedOut_, QStringLiteral("banner"));
    serviceQuiet_ = new ServiceQuietBanner(this);
    column->addWidget(serviceQuiet_);
    environment_->publishChromeFrame(serviceQuiet_, QStringLiteral("service-quiet"));
    actionError_ = new ActionErrorBanner(this);
    column->addWidget(actionError_);
    environment_->publishChromeFrame(actionError_, QStringLiteral("action-error"));
    openings_ = new OpeningsView(model_, accent(), this);
    // The list and the composer both have stretch 1, but applyPhase() shows at most one of them. A
    // hidden widget takes no room in the layout, so the visible one fills the middle.
    column->addWidget(openings_, 1);
    // Without a composer model compose_ stays null, which is why its later uses are guarded.
    if (options_.compose) {
        compose_ = new ComposeView(
            *options_.compose, accent(), [this](int value) { setBoysSpinTrigger(value); },
            [this] { openAccount(); }, this, nullptr, options_.clocks.continuous);
        compose_->setReduceMotion(options_.reduceMotion);
        column->addWidget(compose_, 1);
        // The plate travels as its stored text, so a choice made in the composer takes the same
        // path as one set from outside.
        connect(compose_, &ComposeView::plateChanged, this, [this](ComposePlate plate) {
            setComposePlate(QString::fromLatin1(composePlateRawValue(plate).data()));
        });
    }
    // In the watching phase the column's middle is empty: the sky behind it takes the clicks.
    column->addStretch(0);
    // The layout owns the spacer; the pointer is kept so that applyPhase() can change its height.
    bottomBand_ = new QSpacerItem(0, BOTTOM_BAND, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addItem(bottomBand_);

    figures_ = new HangingFigures(plate_, presence_, this, options_.clocks.continuous);
    figures_->setMotionAllowed(!options_.reduceMotion);
    figures_->raise();
    environment_->publishVistaFrame(vista_);
    environment_->publishChromeFrame(watch_->pill(), QStringLiteral("pill"));

    connect(header_, &WindowHeader::emailPreviewRequested, this,
            [this] { setPopoverShown(WindowPopoverKind::emailPreview, true); });
    connect(header_, &WindowHeader::cartStatusRequested, this,
            [this] { setPopoverShown(WindowPopoverKind::cartStatus, true); });
    connect(header_, &WindowHeader::accountRequested, this, &MainWindowView::openAccount);
    connect(signedOut_, &SignedOutBanner::signInRequested, this, &MainWindowView::openAccount);
    connect(actionError_, &ActionErrorBanner::dismissed, this, [this] { model_.dismissError(); });
    // The banners depend on whether a watch runs as well as the phase does, so both are brought up
    // to date.
    connect(&model_, &WindowModel::runningChanged, this, [this] {
        applyPhase();
        applyBanners();
    });
    // Only the count of the cards can move the window to another phase.
    connect(&model_, &WindowModel::cardsChanged, this, [this] {
        // Going from 2 cards to 3 stays in the same phase and skips the work; going from 0 to 1
        // during a watch moves from the sky to the list.
        if (windowPhase(model_.running(), model_.cardCount()) != phase_)
            applyPhase();
    });
    connect(&model_, &WindowModel::authStateChanged, this, &MainWindowView::applyBanners);
    connect(&model_, &WindowModel::bannersChanged, this, &MainWindowView::applyBanners);
    connect(environment_, &WindowEnvironment::chromeFramesChanged, this,
            &MainWindowView::placeFigures);
    // The sky takes its frames under std::string keys, so the map is rebuilt on each change.
    connect(environment_, &WindowEnvironment::chromeFramesChanged, this, [this] {
        std::map<std::string, QRectF> frames;
        for (const auto& [name, frame] : environment_->chromeFrames())
            frames.emplace(name.toStdString(), frame);
        watch_->setChromeFrames(std::move(frames));
    });
    connect(environment_, &WindowEnvironment::vistaFrameChanged, this, [this] {
        watch_->setVistaFrame(environment_->vistaFrame());
        if (compose_)
            compose_->setVistaFrame(environment_->vistaFrame());
    });
    connect(presence_, &HangingFiguresPresence::positionChanged, this,
            &MainWindowView::placeFigures);
    // The figures and the stage work both ways: the figures report where they are, and the stage
    // answers with the spins its skits call for.
    connect(figures_, &HangingFigures::reportedFrameChanged, this,
            [this](std::optional<QRectF> frame) { stage_->setBoysFrame(frame); });
    connect(stage_.get(), &SkitStage::spinTriggerChanged, this,
            [this] { figures_->setSkitSpinTrigger(stage_->spinTrigger()); });

    // The landscape's frame was published before the connection above was made, so the current
    // value is handed over once by hand.
    watch_->setVistaFrame(environment_->vistaFrame());
    if (compose_)
        compose_->setVistaFrame(environment_->vistaFrame());

    // Setting the phase first makes applyPhase() see no change, so construction emits no
    // phaseChanged even when a watch is already running.
    phase_ = windowPhase(model_.running(), model_.cardCount());
    applyPhase();
    applyBanners();
    resize(MIN_WIDTH, MIN_HEIGHT);
    // A hidden window hears of its size only once shown: the landscape's pictures are composed
    // now, off the main thread, so neither the first frame nor the first night waits for them.
    vista_->preparePictures(size());
}

void MainWindowView::setReduceMotion(bool reduceMotion) {
    options_.reduceMotion = reduceMotion;
    vista_->setReduceMotion(reduceMotion);
    watch_->setReduceMotion(reduceMotion);
    if (compose_)
        compose_->setReduceMotion(reduceMotion);
    // The figures take the opposite sense: motion allowed, not motion reduced.
    figures_->setMotionAllowed(!reduceMotion);
}

MainWindowView::~MainWindowView() = default;

void MainWindowView::setComposePlate(const QString& stored) {
    const ComposePlate plate = composePlateFromStored(stored.toStdString());
    if (plate == plate_)
        return;
    // The new plate must be stored before the calls below, because applyPhase() and placeFigures()
    // read it for the landscape, the colours and the figures' anchor.
    plate_ = plate;
    figures_->setPlate(plate_);
    applyPhase();
    placeFigures();
}

// Sets everything that follows from the phase, the running flag and the plate, whether or not the
// phase has moved. This lets setComposePlate() use it to refresh the landscape and the colours
// within the same phase.
void MainWindowView::applyPhase() {
    const WindowPhase phase = windowPhase(model_.running(), model_.cardCount());
    const bool changed = phase != phase_;
    phase_ = phase;
    const bool running = model_.running();

    vista_->setDay(plate_ == ComposePlate::mineral ? VistaAppearance::welcome
                                                   : VistaAppearance::day);
    vista_->setWatching(phase_ == WindowPhase::watching);
    vista_->setVisible(phase_ != WindowPhase::openings);
    watch_->setVisible(phase_ == WindowPhase::watching);
    openings_->setVisible(phase_ == WindowPhase::openings);
    if (compose_)
        compose_->setVisible(phase_ == WindowPhase::compose);
    header_->setWatchingPhase(phase_ == WindowPhase::watching);
    // The clear band at the bottom keeps the landscape and the skits in sight; with the list in
    // front there is no landscape, so the list takes that room for its cards.
    const int band = phase_ == WindowPhase::openings ? OPENINGS_BOTTOM_MARGIN : BOTTOM_BAND;
    if (bottomBand_->sizeHint().height() != band) {
        bottomBand_->changeSize(0, band, QSizePolicy::Minimum, QSizePolicy::Fixed);
        // A layout does not notice changeSize() on its spacer by itself; without this the old band
        // height would stay until something else caused a new layout.
        layout()->invalidate();
    }

    // The figures follow the running flag and not the phase, so they are gone in both the watching
    // and the openings phase.
    figures_->setSkitTargetEnabled(!running);
    figures_->setPresented(!running);
    // Invisible and out of the way of clicks while a watch runs, but kept in place.
    figures_->setVisible(!running);
    applyScheme();
    // Emitted last, so that listeners find the layers and the colours already settled.
    if (changed)
        Q_EMIT phaseChanged(phase_);
}

void MainWindowView::applyScheme() {
    // A running watch is dark whatever the plate is; with no watch, mineral is dark and orange is
    // light.
    const bool dark = model_.running() || plate_ == ComposePlate::mineral;
    // Kept for setPopoverShown(), which gives a popover the scheme in force when it opens.
    dark_ = dark;
    const WindowInks inks = WindowInks::forScheme(dark);
    // Starts from the current palette, so roles not set here keep their colours.
    QPalette p = palette();
    p.setColor(QPalette::Window, dark ? QColor(30, 30, 32) : QColor(246, 246, 246));
    p.setColor(QPalette::WindowText, inks.ink);
    p.setColor(QPalette::ButtonText, inks.ink);
    p.setColor(QPalette::Text, inks.ink);
    // Fields and lists in the popovers follow the scheme too, so their text stays readable.
    p.setColor(QPalette::Base, dark ? QColor(24, 24, 28) : QColor(255, 255, 255));
    p.setColor(QPalette::AlternateBase, dark ? QColor(34, 34, 40) : QColor(244, 244, 246));
    p.setColor(QPalette::Button, dark ? QColor(48, 48, 54) : QColor(236, 236, 238));
    setPalette(p);
    header_->setDark(dark);
    signedOut_->setDark(dark);
    serviceQuiet_->setDark(dark);
    actionError_->setDark(dark);
}

// The signed-out and quiet-service notices show only during a watch, while an action error shows
// at any time. Texts are set before the banner appears, and a banner without a value is hidden
// with its old text left in it.
void MainWindowView::applyBanners() {
    signedOut_->setVisible(model_.authState() == "out" && model_.running());
    const std::optional<std::string>& quietSince = model_.serviceQuietSince();
    if (quietSince)
        serviceQuiet_->setSince(QString::fromStdString(*quietSince));
    serviceQuiet_->setVisible(quietSince.has_value() && model_.running());
    const std::optional<std::string>& error = model_.actionError();
    if (error)
        actionError_->setText(QString::fromStdString(*error));
    actionError_->setVisible(error.has_value());
}

void MainWindowView::setBoysSpinTrigger(int value) {
    // Only a changed value reaches the figures, so a caller must pass a different number to ask
    // for another spin.
    if (value == boysSpinTrigger_)
        return;
    boysSpinTrigger_ = value;
    figures_->setSpinTrigger(value);
}

void MainWindowView::placeFigures() {
    // The figures' band starts below the window's own title strip, as the column does, so
    // they neither hide under the strip nor catch its drags.
    const double inset = options_.topInset;
    std::vector<QRectF> chrome = environment_->chromeRects();
    // The anchor is worked out as if the column's top were zero. With an inset of 28, a control at
    // y 40 counts as 12, and an anchor at y 200 is moved back to 228 below.
    for (QRectF& frame : chrome)
        frame.translate(0, -inset);
    const QPointF anchor =
        hangingFiguresAnchorPoint(plate_, presence_->position(), false, chrome, width());
    // The anchor is the figures' centre, while move() takes the top left corner, hence the halves.
    figures_->move(
        QPointF(anchor.x() - figures_->width() / 2.0, anchor.y() + inset - figures_->height() / 2.0)
            .toPoint());
}

void MainWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is taken only when no control inside has claimed it, so showing the window again
    // leaves an earlier choice alone.
    if (!focusWidget())
        setFocus(Qt::OtherFocusReason);
}

void MainWindowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // These layers lie outside the column's layout, so nothing else would size them; the figures
    // are placed again because their anchor depends on the width.
    backdrop_->setGeometry(rect());
    vista_->setGeometry(rect());
    watch_->setGeometry(rect());
    placeFigures();
}

QWidget* MainWindowView::popoverAnchor(WindowPopoverKind kind) const {
    switch (kind) {
        case WindowPopoverKind::emailPreview:
            return header_->emailPreviewButton();
        case WindowPopoverKind::cartStatus:
            return header_->cartStatusButton();
        case WindowPopoverKind::account:
            return header_->accountAnchor();
    }
    // Reached only by a value outside the enumeration; the header then serves as the anchor.
    return header_;
}

bool MainWindowView::popoverShown(WindowPopoverKind kind) const {
    // The kind's numeric value is the index here and in the two arrays beside it, so a fourth kind
    // needs all three arrays enlarged.
    return popoverShown_[static_cast<size_t>(kind)];
}

WindowPopover* MainWindowView::popover(WindowPopoverKind kind) const {
    return popovers_[static_cast<size_t>(kind)].data();
}

void MainWindowView::setPopoverContent(WindowPopoverKind kind, PopoverContent content) {
    // Takes effect at the next opening; a popover already on screen keeps the content it was built
    // with.
    popoverContent_[static_cast<size_t>(kind)] = std::move(content);
}

void MainWindowView::setPopoverShown(WindowPopoverKind kind, bool shown) {
    const auto i = static_cast<size_t>(kind);
    if (shown == popoverShown_[i])
        return;
    // The flag stays false and no signal goes out, so a request made before the content is set has
    // no effect.
    if (shown && !popoverContent_[i])
        return;  // nothing to show
    // The flag changes before anything opens or closes. If close() below leads to the closed
    // signal, the nested call finds the flag already false and returns, so popoverShownChanged
    // goes out once.
    popoverShown_[i] = shown;
    if (shown) {
        auto* popover = new WindowPopover(popoverContent_[i](nullptr), dark_, this);
        popovers_[i] = popover;
        // When the popover closes by itself, the pointer is cleared first, so the call that
        // follows only lowers the flag and emits the signal, without closing it a second time.
        connect(popover, &WindowPopover::closed, this, [this, kind, i] {
            popovers_[i] = nullptr;  // it closes itself
            setPopoverShown(kind, false);
        });
        // Opened only after the pointer and the connection are in place, so a popover that closes
        // straight away is still accounted for.
        popover->openBelow(popoverAnchor(kind));
    } else if (WindowPopover* popover = popovers_[i].data()) {
        popovers_[i] = nullptr;
        popover->close();
    }
    Q_EMIT popoverShownChanged(kind, shown);
}

}  // namespace tarnbell
