/*
 * Shows the watch sky and handles its input: stars, planets, activity panels, the pill and the
 * sliding drawer. Model signals and moved frames drop the cached geometry, skyGeometry rebuilds it
 * when asked, and frameAt joins it with the physics and the model into a Frame. Painting, clicks
 * and screen readers each build a Frame of their own. While the view can be seen a timer runs
 * advanceSky, which steps the physics and places the child widgets. Motion runs on monotonic time;
 * the wall time passed to frameAt serves the overdue test and the log lines.
 */
#include "shell/window/views/watch_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include "shell/common/palette.h"
#include "shell/skits/window_visibility.h"

namespace tarnbell {

namespace {

constexpr int FRAME_INTERVAL_MS = 33;  // 30 frames a second
constexpr double DRAWER_SLIDE_SECONDS = 0.7;
constexpr double DRAWER_WIDTH = 320;
// Lines an activity panel takes from the feed.
constexpr size_t PANEL_LINES = 5;

// A critically damped spring of response 0.7 s: how far a move has come after `elapsed` s.
double springProgress(double elapsed) {
    // Written as a negation so that NaN, like zero and negative times, counts as not started.
    if (!(elapsed > 0)) {
        return 0;
    }
    // About 8.98 per second. After 0.35 s the product with the time is pi, and the move has come 1
    // - (1 + 3.14) × 0.043 = 0.82 of its way. It nears 1 without overshooting.
    const double omega = 2 * std::numbers::pi / DRAWER_SLIDE_SECONDS;
    return 1 - (1 + omega * elapsed) * std::exp(-omega * elapsed);
}

const QFont& pillFont() {
    static const QFont font = [] {
        QFont made;
        made.setPixelSize(12);
        return made;
    }();
    return font;
}

// The pill's chevron: 8-point semibold, drawn as a stroke.
constexpr double CHEVRON_WIDTH = 4.5;
constexpr double PILL_SPACING = 6;

// Draws the capsule, text and chevron from left to right: 10 of padding, the text, the spacing,
// the chevron. pillRect adds up the same parts for the width, so a change here needs the same
// change there.
void drawPill(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath capsule = AppGlassShape::capsule().path(rect);
    painter.fillPath(capsule, QColor(0, 0, 0, static_cast<int>(std::lround(0.28 * 255))));
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(std::lround(0.12 * 255))), 1));
    // Drawn half a point further in, so that the 1-point line lies wholly inside the rectangle and
    // isn't cut at the widget's edge.
    painter.drawPath(AppGlassShape::capsule().path(rect.adjusted(0.5, 0.5, -0.5, -0.5)));
    const QFontMetricsF metrics(pillFont());
    painter.setFont(pillFont());
    painter.setPen(withOpacity(Palette::mist(), 0.65));
    const double baseline = rect.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(QPointF(rect.left() + 10, baseline), QStringLiteral("Other Dates"));
    const double x =
        rect.left() + 10 + metrics.horizontalAdvance(QStringLiteral("Other Dates")) + PILL_SPACING;
    const double cy = rect.center().y();
    QPen chevron(withOpacity(Palette::mist(), 0.5), 1.3);
    chevron.setCapStyle(Qt::RoundCap);
    chevron.setJoinStyle(Qt::RoundJoin);
    painter.setPen(chevron);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path(QPointF(x + 1, cy - 3.5));
    path.lineTo(QPointF(x + CHEVRON_WIDTH - 0.5, cy));
    path.lineTo(QPointF(x + 1, cy + 3.5));
    painter.drawPath(path);
    painter.restore();
}

// The "Other Dates" control: a button of its own, so that the window can follow its frame and
// screen readers find it.
class SkyPill : public QAbstractButton {
  public:
    explicit SkyPill(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Other Dates"));
        setAccessibleName(QStringLiteral("Other Dates"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        // Stays hidden until publishPill finds that there are openings and the drawer is closed.
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawPill(painter, QRectF(rect()));
    }
};

// ---- Accessibility: every planet and open panel is an element of its own ----

enum class SkyElementKind { planet, panel };

// Stands for one planet or panel by kind and index and keeps no state of it. Each question builds
// the current frame again, so the answers follow moving planets, and the element turns invalid
// when its planet or panel is gone.
class SkyElement : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    SkyElement(WatchView* view, SkyElementKind kind, int index)
        : view_(view), kind_(kind), index_(index) {}

    bool isValid() const override { return view_ && current().has_value(); }
    // No QObject stands behind an element, so it can be reached only through the view's interface.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const auto frame = current();
        if (!frame) {
            return {};
        }
        switch (kind_) {
            case SkyElementKind::planet: {
                // Indexing needs no check of its own, because current() returns a frame only if it
                // holds this index.
                const PlanetField::Planet& planet = frame->planets[static_cast<size_t>(index_)];
                if (t == QAccessible::Name) {
                    return PlanetField::accessibleName(planet);
                }
                if (t == QAccessible::Value) {
                    return PlanetField::accessibleValue(planet);
                }
                if (t == QAccessible::Description) {
                    return PlanetField::accessibleHint();
                }
                return {};
            }
            case SkyElementKind::panel:
                // panel() can't return null here, since current() has already found the placement
                // in this frame.
                return t == QAccessible::Name ? panel(*frame)->panel.accessibleText() : QString();
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto frame = current();
        if (!frame) {
            return {};
        }
        QRectF local;
        switch (kind_) {
            case SkyElementKind::planet:
                local = PlanetField::accessibleRect(frame->planets[static_cast<size_t>(index_)]);
                break;
            case SkyElementKind::panel:
                local = panel(*frame)->visible;
                break;
        }
        // Widened to whole pixels first, then moved to screen coordinates as Qt expects.
        const QRect r = local.toAlignedRect();
        return QRect(view_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return kind_ == SkyElementKind::panel ? QAccessible::StaticText : QAccessible::Button;
    }
    QAccessible::State state() const override { return {}; }
    // Qt asks for the action interface through this call, so without it the actions below would
    // not be found.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        return kind_ == SkyElementKind::panel ? QStringList{QStringLiteral("Close")}
                                              : QStringList{pressAction()};
    }
    QString localizedActionName(const QString& name) const override { return name; }
    void doAction(const QString& name) override {
        const auto frame = current();
        // The names depend on the kind, so a "Close" sent to a planet is ignored.
        if (!frame || !actionNames().contains(name)) {
            return;
        }
        switch (kind_) {
            case SkyElementKind::planet:
                // Goes straight to the view, with the same push as a click on the planet's centre.
                view_->tapPlanet(index_, PlanetField::DEFAULT_PUSH_DIRECTION);
                break;
            case SkyElementKind::panel:
                // The panel in this frame carries the callback that frameAt gave it.
                panel(*frame)->panel.tap();
                break;
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    std::optional<WatchView::Frame> current() const {
        if (!view_) {
            return std::nullopt;
        }
        WatchView::Frame frame = view_->frameAt(view_->now(), view_->monotonicNow());
        // Planets are numbered without gaps, so a size test is enough. Panels carry the index of
        // their planet, not their place in the list, and have to be searched for.
        const bool present =
            (kind_ == SkyElementKind::planet && index_ < static_cast<int>(frame.planets.size())) ||
            (kind_ == SkyElementKind::panel && panel(frame));
        if (!present) {
            return std::nullopt;
        }
        return frame;
    }
    // The result points into the frame passed in, so it must not be used after that frame is gone.
    const WatchView::PanelPlacement* panel(const WatchView::Frame& frame) const {
        for (const auto& placement : frame.panels) {
            if (placement.index == index_) {
                return &placement;
            }
        }
        return nullptr;
    }

    // A guarded pointer: it turns null if the view is destroyed while an assistive tool still
    // holds this element.
    QPointer<WatchView> view_;
    SkyElementKind kind_;
    int index_;
};

// Lists the planets first, then the panels, then the view's real child widgets. childCount, child
// and indexOfChild must keep to this one order: with 3 planets and 1 panel, child 3 is the panel
// and child 4 the first widget.
class WatchViewAccessible : public QAccessibleWidget {
  public:
    explicit WatchViewAccessible(WatchView* view) : QAccessibleWidget(view, QAccessible::Pane) {}
    ~WatchViewAccessible() override {
        // The elements belong to no QObject whose end would clear them from Qt's cache, so they
        // are deleted here by their ids.
        for (auto& [key, id] : elements_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override {
        const auto keys = currentKeys();
        return static_cast<int>(keys.size()) + QAccessibleWidget::childCount();
    }
    QAccessibleInterface* child(int index) const override {
        const auto keys = currentKeys();
        if (index >= 0 && index < static_cast<int>(keys.size())) {
            return element(keys[static_cast<size_t>(index)]);
        }
        return QAccessibleWidget::child(index - static_cast<int>(keys.size()));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto keys = currentKeys();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (element(keys[i]) == child) {
                return static_cast<int>(i);
            }
        }
        const int widgetIndex = QAccessibleWidget::indexOfChild(child);
        // A result of -1 has to stay -1; adding the offset would turn "not found" into the index
        // of some element.
        return widgetIndex < 0 ? -1 : widgetIndex + static_cast<int>(keys.size());
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QStringLiteral("Watch sky") : QAccessibleWidget::text(t);
    }

  private:
    using Key = std::pair<SkyElementKind, int>;
    // The cast holds because the constructor takes nothing but a WatchView.
    WatchView* view() const { return static_cast<WatchView*>(widget()); }
    std::vector<Key> currentKeys() const {
        const WatchView::Frame frame = view()->frameAt(view()->now(), view()->monotonicNow());
        std::vector<Key> keys;
        for (size_t i = 0; i < frame.planets.size(); ++i) {
            keys.push_back({SkyElementKind::planet, static_cast<int>(i)});
        }
        for (const auto& placement : frame.panels) {
            keys.push_back({SkyElementKind::panel, placement.index});
        }
        return keys;
    }
    QAccessibleInterface* element(const Key& key) const {
        // The same key gives the same object each time, which the pointer comparison in
        // indexOfChild relies on. The entry of a closed panel stays and serves again when that
        // panel is reopened.
        auto found = elements_.find(key);
        if (found != elements_.end()) {
            return QAccessible::accessibleInterface(found->second);
        }
        auto* made = new SkyElement(view(), key.first, key.second);
        elements_[key] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    // Mutable because the const queries fill it as elements are first asked for.
    mutable std::map<Key, QAccessible::Id> elements_;
};

QAccessibleInterface* watchViewAccessibleFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<WatchView*>(object)) {
        return new WatchViewAccessible(view);
    }
    // A null result tells Qt to go on to its other factories, so other widgets keep their usual
    // interfaces.
    return nullptr;
}

}  // namespace

// physics_ takes its start time from monotonic_, so monotonic_ has to be initialised first. The
// order in which the class declares its members decides that, not the order of this list.
WatchView::WatchView(WindowModel& model, QColor accent, QWidget* parent, SceneClock monotonic)
    : QWidget(parent),
      model_(model),
      accent_(std::move(accent)),
      monotonic_(std::move(monotonic)),
      physics_(std::make_unique<SkyPhysics>(monotonic_())) {
    // The factory serves the whole process, so it is installed once however many views are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(watchViewAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Watch sky"));
    frameTimer_.setInterval(FRAME_INTERVAL_MS);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        // Each tick moves the sky on and then asks for a repaint. Painting itself steps nothing,
        // so extra repaints don't speed the planets up.
        advanceSky(now(), monotonic_());
        update();
    });
    // The sky draws the searches, the activity, the panels and the planets' launch; the drawer
    // and its pill follow the other-date openings.
    for (auto signal : {&WindowModel::watchRowsChanged, &WindowModel::planetLaunchChanged}) {
        // The homes are worked out from the rows and the launch, so the cached geometry is dropped
        // before the repaint.
        connect(&model_, signal, this, [this] {
            geometry_.reset();
            update();
        });
    }
    connect(&model_, &WindowModel::launchOriginsChanged, this, [this] {
        // A hidden view leaves the origins in the model, and showEvent launches them later. The
        // test for empty also ends the round if clearing the origins signals again.
        if (isVisible() && !model_.launchOrigins().empty()) {
            launchPlanets(monotonic_());
        }
        update();
    });
    connect(&model_, &WindowModel::nearbyChanged, this, [this] {
        // The drawer's height depends on the openings, so the geometry goes first and
        // drawerChanged then works with the new one.
        geometry_.reset();
        drawerChanged();
    });
    connect(&model_, &WindowModel::nearbyDrawerChanged, this, &WatchView::drawerChanged);
    // These changes leave the geometry as it is, so a repaint is enough.
    for (auto signal : {&WindowModel::runningChanged, &WindowModel::activityChanged,
                        &WindowModel::panelsChanged, &WindowModel::pendingPokesChanged}) {
        connect(&model_, signal, this, qOverload<>(&QWidget::update));
    }
    visibility_ = new WindowVisibility(this, [this](bool visible) {
        windowVisible_ = visible;
        updateTimer();
    });
    pill_ = new SkyPill(this);
    connect(pill_, &QAbstractButton::clicked, this, &WatchView::toggleDrawer);
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    // Off until placeDrawer finds the drawer open, so that Escape stays free for the rest of the
    // window.
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (model_.nearbyDrawerOpen()) {
            toggleDrawer();
        }
    });
}

WatchView::~WatchView() = default;

void WatchView::setVistaFrame(const QRectF& frame) {
    if (frame == vistaFrame_) {
        return;
    }
    vistaFrame_ = frame;
    geometry_.reset();
    update();
}

void WatchView::setChromeFrames(std::map<std::string, QRectF> frames) {
    if (frames == chromeFrames_) {
        return;
    }
    chromeFrames_ = std::move(frames);
    geometry_.reset();
    update();
}

void WatchView::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    update();
}

void WatchView::setGlassAppearance(std::optional<GlassAppearance> appearance) {
    glassAppearance_ = appearance;
    update();
}

void WatchView::setDrawerPanel(QWidget* panel) {
    if (drawerPanel_ == panel) {
        return;
    }
    if (drawerPanel_) {
        // The former panel is only hidden; it remains a child of the view and is not deleted.
        drawerPanel_->hide();
    }
    drawerPanel_ = panel;
    if (panel) {
        // The view becomes the panel's parent and so its owner.
        panel->setParent(this);
        panel->hide();
        // Fades with its slide; off while it stands still, so a settled drawer draws directly.
        auto* fade = new QGraphicsOpacityEffect(panel);
        fade->setEnabled(false);
        panel->setGraphicsEffect(fade);
        // Placed at once, since the panel may arrive while the drawer is already open.
        placeDrawer(skyGeometry(), monotonic_());
    }
}

void WatchView::setCoordinateRoot(QWidget* root) {
    coordinateRoot_ = root;
    frameMoved();
}

// Gives the view's frame in the coordinates of the root, or of the window if none is set. The
// landscape, chrome and launch points are measured against this frame, so they must use the same
// coordinates. mapTo needs the root to be an ancestor of the view.
QRectF WatchView::windowFrame() const {
    const QWidget* top = coordinateRoot_ ? coordinateRoot_.data() : window();
    const QPoint origin = top && top != this ? mapTo(top, QPoint(0, 0)) : QPoint(0, 0);
    return QRectF(origin, QSizeF(size()));
}

const SkyGeometry& WatchView::skyGeometry() const {
    // Recomputed only when the rows, the launch, the other-date openings, the frames or the
    // size change, not on every frame.
    if (!geometry_) {
        geometry_ = computeGeometry();
    }
    // The reference points into the cache and holds only until geometry_ is next reset.
    return *geometry_;
}

SkyGeometry WatchView::computeGeometry() const {
    SkyGeometry g;
    g.size = QSizeF(size());
    g.frame = windowFrame();
    g.vista = vistaFrame_;
    g.groundLine = makeGroundLine(g.frame, g.vista, g.size);
    // Adding this takes a point from the window's coordinates to the view's own.
    const QPointF shift = -g.frame.topLeft();
    for (const auto& [name, frame] : chromeFrames_) {
        g.chromeRects.push_back(frame.translated(shift).adjusted(-3, -3, 3, 3));
        // The pill is placed 14 below chromeBottom. If its own frame counted here, each round
        // would push it further down. It still counts as a chrome rectangle for the physics.
        if (name != "pill") {
            g.chromeBottom = std::max(g.chromeBottom, frame.bottom() + shift.y());
        }
    }
    const bool vistaKnown = g.vista.width() > 0 && g.vista.height() > 0;
    if (vistaKnown) {
        // The window's top-right corner, where the title strip keeps the window's own buttons.
        g.chromeRects.push_back(
            QRectF(g.vista.right() - 72 + shift.x(), g.vista.top() + shift.y(), 72, 30)
                .adjusted(-3, -3, 3, 3));
    }
    g.homes = planetHomes(model_.watchRows(), model_.planetLaunch(), g.size, g.chromeBottom,
                          g.groundLine);
    const double vistaBottom = vistaKnown ? g.vista.bottom() + shift.y() : g.size.height();
    const double drawerTop = std::max(g.chromeBottom + 14, 20.0);
    const size_t groups = model_.nearbyGroups().size();
    // Group headings take room only from two groups on.
    const double groupHeads = groups >= 2 ? 26.0 * static_cast<double>(groups) : 0.0;
    // Counts at least one card, so an empty list still gets a drawer of sensible height.
    const double cards = static_cast<double>(std::max<size_t>(model_.nearby().size(), 1));
    // Three openings in two groups want 52 + 198 + 64 = 314. The height is cut to end 20 above the
    // landscape's bottom, but doesn't go below 150 even where there is less room.
    const double drawerHeight = std::min(std::max(groupHeads + 66 * cards + 64, 150.0),
                                         std::max(vistaBottom - drawerTop - 20, 150.0));
    g.drawerRect = QRectF(20, drawerTop, DRAWER_WIDTH, drawerHeight);
    return g;
}

QPointF WatchView::planetCenter(const SkyGeometry& g, int index, double monotonic) const {
    const std::vector<QPointF>& origins = model_.launchOrigins();
    // Until the view has launched them, planets wait where their searches were composed.
    if (!reduceMotion_ && index < static_cast<int>(origins.size())) {
        // Launch origins are in window coordinates, so the view's own offset is taken off.
        return origins[static_cast<size_t>(index)] - g.frame.topLeft();
    }
    return physics_->position(index, monotonic, g.homes[static_cast<size_t>(index)].home);
}

QRectF WatchView::pillRect(const SkyGeometry& g) const {
    // Uses the same font and parts as drawPill. With text 66 wide the width is 10 + 66 + 6 + 4.5 +
    // 10 = 96.5.
    const QFontMetricsF metrics(pillFont());
    const double width = 10 + metrics.horizontalAdvance(QStringLiteral("Other Dates")) +
                         PILL_SPACING + CHEVRON_WIDTH + 10;
    const double height = 5 + metrics.height() + 5;
    return {20, g.chromeBottom + 14, width, height};
}

// Takes a picture of one moment without changing the model or the physics, so it can be called at
// any time and from const code. Planets keep the order of the rows; panels refer to them by index.
WatchView::Frame WatchView::frameAt(double at, double monotonic) const {
    Frame frame;
    frame.geometry = skyGeometry();
    const SkyGeometry& g = frame.geometry;
    const double t = monotonic - physics_->epoch();
    const WatchActivityFeed& feed = model_.activityFeed();
    for (size_t i = 0; i < g.homes.size(); ++i) {
        const int index = static_cast<int>(i);
        // A slow wave for each planet, with its own phase and period so that they don't glint
        // together: planet 0 takes 13 s a round, planet 2 takes 14.82 s.
        const double s = std::sin(1.73 * index + 2 * std::numbers::pi * t / (0.91 * index + 13));
        PlanetField::Planet planet;
        planet.row = g.homes[i].row;
        planet.hue = g.homes[i].hue;
        planet.appearance = accentColorForRow(index);
        planet.center = planetCenter(g, index, monotonic);
        // The tenth power turns the wave into a short flash: 0.9 gives about 0.35, while 0.5 gives
        // about 0.001. Negative values are cut first, as an even power would make a second flash
        // of each trough.
        planet.shimmer = std::pow(std::max(s, 0.0), 10);
        planet.open = model_.openPlanets().count(index) > 0;
        // A stopped watch isn't expected to check, so nothing counts as overdue then.
        planet.unwell = model_.running() && feed.isOverdue(planet.row, at);
        frame.planets.push_back(std::move(planet));
    }
    // Captions appear as the launch runs out: with 0.3 of it remaining they stand at 0.7.
    frame.labelAlpha = 1 - physics_->launchRemaining(0, true, monotonic);

    const double w = g.size.width();
    // Panels and the drawer move on the monotonic clock: a wall clock set back never freezes
    // them half open.
    for (int index : model_.visiblePanels(monotonic, reduceMotion_)) {
        // The model's index is checked against the homes before it is used to look one up.
        if (index < 0 || index >= static_cast<int>(g.homes.size())) {
            continue;
        }
        std::vector<ActivityLine> lines =
            feed.linesFor(g.homes[static_cast<size_t>(index)].row, model_.measure());
        if (lines.size() > PANEL_LINES) {
            // Keeps the last lines of the list: of 8, the first 3 go.
            lines.erase(lines.begin(), lines.end() - PANEL_LINES);
        }
        const double reveal = model_.panelReveal(index, monotonic, reduceMotion_);
        const double v = LogPanel::visibleHeight(reveal);
        const QPointF c = frame.planets[static_cast<size_t>(index)].center;
        // Keeps the panel's centre 158 from either side. In a view narrower than 316 both can't
        // hold, and the right-hand limit wins.
        const double cx = std::min(w - 158, std::max(c.x(), 158.0));
        // The panel grows upwards from 14 above the planet's centre, but its top stays at least 6
        // below the view's edge. With the centre at y 100 and a height of 120, the bottom is 126
        // rather than 86, and the top is 6.
        const double bottom = std::max(v + 6, c.y() - 14);
        const QRectF visible(cx - LogPanel::WIDTH / 2, bottom - v, LogPanel::WIDTH, v);
        // The callback holds the view by plain pointer, so a panel from this frame must not be
        // tapped after the view is gone.
        frame.panels.push_back(
            {index, visible,
             LogPanel(LogLayout::rows(lines, at, reduceMotion_),
                      g.homes[static_cast<size_t>(index)].hue, reveal,
                      [this, index] { model_.closePanel(index, monotonicNow()); })});
    }
    if (!model_.nearby().empty() && !model_.nearbyDrawerOpen()) {
        // Rounded to whole pixels in the same way as the button in publishPill, so a rendered
        // image shows the pill where the widget has it.
        frame.pill = QRectF(pillRect(g).toAlignedRect());
    }
    return frame;
}

void WatchView::drawStars(QPainter& painter, const QSizeF& size) {
    // Drawn as 46 small discs each frame: cheaper than blending a whole-window picture.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const SkyStar& star : skyStars()) {
        painter.setBrush(withOpacity(Palette::paper(), star.opacity));
        painter.drawEllipse(QPointF(size.width() * star.x, size.height() * star.y), star.radius,
                            star.radius);
    }
    painter.restore();
}

// Draws from back to front: stars, planets, panels, pill. mouseReleaseEvent tests the panels from
// the front, so the two orders must stay opposite.
void WatchView::paintFrame(QPainter& painter, const Frame& frame, bool withPill) const {
    if (frame.geometry.size.isEmpty()) {
        return;
    }
    drawStars(painter, frame.geometry.size);
    // This field only draws and is never tapped, so it gets an empty callback.
    PlanetField field(frame.planets, frame.geometry.size, frame.labelAlpha, {});
    field.paint(painter);
    // The sky shows only while a watch runs, when the window is dark.
    const GlassAppearance appearance = glassAppearance_.value_or(GlassAppearance{true});
    for (const PanelPlacement& placement : frame.panels) {
        placement.panel.paint(painter, placement.visible, appearance);
    }
    if (frame.pill && withPill) {
        drawPill(painter, *frame.pill);
    }
}

// Renders one moment to an image, one pixel to a point, with the pill included. The physics isn't
// stepped, so the planets stand where the last step and the given time put them.
QImage WatchView::renderFrame(double at, double monotonic) const {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintFrame(painter, frameAt(at, monotonic));
    return image;
}

double WatchView::drawerSlideOffset(bool open, double elapsed, double distance) {
    // NaN has to be caught first, because clamp would let it through.
    double p = std::isnan(elapsed) ? 0 : std::clamp(elapsed / DRAWER_SLIDE_SECONDS, 0.0, 1.0);
    // Slow at both ends and fast in the middle. A quarter of the way in time, q is 4 × 0.0156 =
    // 0.0625, so an opening drawer with 364 to go is still 341.25 away. The physics uses this
    // curve; placeDrawer moves the panel itself by springProgress.
    const double q = p < 0.5 ? 4 * p * p * p : 1 - std::pow(2 - 2 * p, 3) / 2;
    return open ? distance * (1 - q) : distance * q;
}

std::vector<QRectF> WatchView::drawerObstacles(const SkyGeometry& g, double at) const {
    const bool open = model_.nearbyDrawerOpen();
    const std::optional<double>& toggled = model_.nearbyDrawerToggledAt();
    // Without a toggle time there is no slide to follow, so the drawer is either fully there or
    // absent.
    if (!toggled) {
        return open ? std::vector<QRectF>{g.drawerRect} : std::vector<QRectF>{};
    }
    const double elapsed = at - *toggled;
    if (elapsed >= DRAWER_SLIDE_SECONDS && !open) {
        return {};
    }
    // Once an opening slide is over the offset is 0, so an open drawer goes on keeping the planets
    // away.
    const double offset = drawerSlideOffset(open, elapsed, g.drawerRect.right() + 24);
    return {g.drawerRect.translated(-offset, 0)};
}

// Moves the sky on by one tick. Pokes are handled before the step so that their push counts in it,
// and the drawer and pill are placed last.
void WatchView::advanceSky(double /*now*/, double monotonic) {
    if (!model_.pendingPokes().empty()) {
        for (const WindowModel::Poke& poke : model_.takePendingPokes()) {
            const std::vector<WatchRow>& rows = model_.watchRows();
            if (poke.index >= 0 && poke.index < static_cast<int>(rows.size())) {
                // A booked planet isn't pushed, but its panel opens all the same.
                if (!rows[static_cast<size_t>(poke.index)].booked) {
                    physics_->poke(poke.index, poke.direction);
                }
                model_.openPanel(poke.index, monotonic);
            }
        }
    }
    const SkyGeometry& g = skyGeometry();
    const int count = static_cast<int>(g.homes.size());
    std::vector<QPointF> homes;
    std::vector<bool> booked;
    std::vector<double> heights;
    for (int i = 0; i < count; ++i) {
        homes.push_back(g.homes[static_cast<size_t>(i)].home);
        booked.push_back(g.homes[static_cast<size_t>(i)].row.booked);
        // A panel that is half revealed passes a height of 50 to the physics.
        heights.push_back(model_.panelReveal(i, monotonic, reduceMotion_) * 100);
    }
    // The homes, booked flags and heights run in row order and have the same length, so one index
    // means one planet in all three.
    physics_->step(monotonic, homes, booked, heights, g.groundLine, drawerObstacles(g, monotonic),
                   g.chromeRects, g.size.width());
    placeDrawer(g, monotonic);
    publishPill(g);
}

void WatchView::launchPlanets(double monotonic) {
    const std::vector<QPointF>& origins = model_.launchOrigins();
    const QRectF frame = windowFrame();
    // A view without a size yet can't place the origins. They stay in the model until frameMoved
    // or showEvent tries again.
    if (origins.empty() || frame.isEmpty()) {
        return;
    }
    if (!reduceMotion_) {
        std::vector<QPointF> local;
        std::vector<double> times;
        const std::vector<double>& flights = model_.planetLaunch().flightTimes;
        for (size_t i = 0; i < origins.size(); ++i) {
            local.push_back(origins[i] - frame.topLeft());
            // Flight times repeat when there are more planets than times, and each is 1 when there
            // are none.
            times.push_back(flights.empty() ? 1 : flights[i % flights.size()]);
        }
        physics_->launch(local, monotonic, times);
    }
    // Also done under reduced motion. While origins remain and motion is allowed, planetCenter
    // holds the planets at them, so clearing them lets the physics take over. The origins
    // reference above follows the model's list and must not be used after this.
    model_.setLaunchOrigins({});
}

void WatchView::tapPlanet(int index, const QPointF& direction) {
    const std::vector<WatchRow>& rows = model_.watchRows();
    // The tap may come from a frame older than the present rows, so the index is checked again.
    if (index < 0 || index >= static_cast<int>(rows.size())) {
        return;
    }
    if (!rows[static_cast<size_t>(index)].booked) {
        physics_->poke(index, direction);
    }
    model_.openPanel(index, monotonic_());
    update();
}

void WatchView::toggleDrawer() {
    model_.toggleNearbyDrawer(monotonic_());
    // Placed right away rather than at the next tick, so the panel and the Escape shortcut follow
    // the new state at once.
    placeDrawer(skyGeometry(), monotonic_());
    updateTimer();
    update();
}

void WatchView::placeDrawer(const SkyGeometry& g, double at) {
    const bool open = model_.nearbyDrawerOpen();
    const bool shown = !model_.nearby().empty();
    // Set before the early return, so Escape closes the drawer even when no panel has been given.
    escape_->setEnabled(open && isVisible());
    if (!drawerPanel_) {
        return;
    }
    // Far enough to take the panel wholly out of sight: its right edge at 340 plus 24 gives 364.
    const double distance = g.drawerRect.right() + 24;
    double offset = open ? 0 : distance;
    double opacity = open ? 1 : 0;
    bool moving = false;
    if (const std::optional<double>& toggled = model_.nearbyDrawerToggledAt();
        toggled && !reduceMotion_) {
        // The spring has a long tail. Over 364 points it comes within half a point only after
        // about 1 s, so moving outlasts the nominal 0.7 s.
        const double p = springProgress(at - *toggled);
        // Settled once less than half a point is left to go.
        moving = distance * (1 - p) >= 0.5;
        offset = open ? distance * (1 - p) : distance * p;
        opacity = open ? p : 1 - p;
    }
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(drawerPanel_->graphicsEffect())) {
        fade->setEnabled(moving);
        fade->setOpacity(std::clamp(opacity, 0.0, 1.0));
    }
    const QRect target = g.drawerRect.translated(-offset, 0).toAlignedRect();
    if (drawerPanel_->geometry() != target) {
        drawerPanel_->setGeometry(target);
    }
    // A closing panel stays visible until it has settled outside, otherwise it would vanish at the
    // start of its slide.
    drawerPanel_->setVisible(shown && (open || moving));
}

void WatchView::publishPill(const SkyGeometry& g) {
    const bool shown = !model_.nearby().empty() && !model_.nearbyDrawerOpen();
    const QRect local = pillRect(g).toAlignedRect();
    if (pill_->geometry() != local) {
        pill_->setGeometry(local);
    }
    pill_->setVisible(shown);
    std::optional<QRectF> pill;
    if (isVisible() && shown) {
        // Listeners get the frame in window coordinates, the same kind that setChromeFrames takes.
        pill = QRectF(local).translated(g.frame.topLeft());
    }
    if (pill != pillFrame_) {
        // Runs on every tick but signals only a change. The new frame is stored before the signal,
        // so a slot that leads back here finds nothing left to report.
        pillFrame_ = pill;
        Q_EMIT pillFrameChanged(pill);
    }
}

void WatchView::drawerChanged() {
    // A copy, so it stays whole even if the geometry is reset while the drawer and pill are being
    // placed.
    const SkyGeometry g = skyGeometry();
    placeDrawer(g, monotonic_());
    publishPill(g);
    update();
}

void WatchView::frameMoved() {
    geometry_.reset();
    const QRectF frame = windowFrame();
    // A launch may have been waiting for a frame with a size, so a changed frame is the moment to
    // try it again.
    if (frame != lastFrame_) {
        lastFrame_ = frame;
        if (isVisible()) {
            launchPlanets(monotonic_());
        }
    }
    const SkyGeometry g = skyGeometry();
    placeDrawer(g, monotonic_());
    publishPill(g);
}

void WatchView::updateTimer() {
    // Both the view and its window have to be visible; otherwise the timer stops, and no frames
    // are worked out that nobody sees.
    if (isVisible() && windowVisible_) {
        if (!frameTimer_.isActive()) {
            frameTimer_.start();
        }
    } else {
        frameTimer_.stop();
    }
}

void WatchView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The pill draws itself as a button of its own.
    paintFrame(painter, frameAt(now(), monotonic_()), false);
}

void WatchView::mousePressEvent(QMouseEvent* event) {
    // An accepted press makes Qt send the matching release to this view; otherwise the press would
    // go on to the parent.
    event->accept();
}

void WatchView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF point = event->position();
    // Built for the moment of the click, not kept from the last paint, so moving planets are
    // tested where they are now.
    const Frame frame = frameAt(now(), monotonic_());
    // Panels stand over the planets; the newest drawn is on top.
    for (auto it = frame.panels.rbegin(); it != frame.panels.rend(); ++it) {
        if (it->visible.contains(point)) {
            it->panel.tap();
            update();
            return;
        }
    }
    PlanetField field(frame.planets, frame.geometry.size, frame.labelAlpha,
                      [this](int index, const QPointF& direction) { tapPlanet(index, direction); });
    field.handleTap(point);
}

void WatchView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Stored here so that a later frameMoved with the same frame doesn't try to launch a second
    // time.
    lastFrame_ = windowFrame();
    launchPlanets(monotonic_());
    visibility_->check();
    // Follows the visibility check, so that the timer starts from the window's current state.
    updateTimer();
    const SkyGeometry g = skyGeometry();
    placeDrawer(g, monotonic_());
    publishPill(g);
}

void WatchView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the watching phase ends this sky; the next watch starts a new one. A window that
    // is only hidden or minimised keeps it.
    if (isHidden()) {
        // isHidden is true only when the view itself was hidden, not when just its window was.
        physics_ = std::make_unique<SkyPhysics>(monotonic_());
    }
    frameTimer_.stop();
    escape_->setEnabled(false);
    // The view is no longer visible here, so this reports that the pill has no frame.
    publishPill(skyGeometry());
}

void WatchView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frameMoved();
}

void WatchView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The position matters as well as the size, since the ground line and the launch points depend
    // on where the view lies in the window.
    frameMoved();
}

}  // namespace tarnbell
