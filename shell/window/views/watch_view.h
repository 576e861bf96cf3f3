#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/common/glass_surface.h"
#include "shell/common/scene_clock.h"
#include "shell/window/sky_physics.h"
#include "shell/window/views/log_panel.h"
#include "shell/window/views/planet_field.h"
#include "shell/window/views/planet_field_layout.h"
#include "shell/window/window_model.h"

class QAbstractButton;
class QShortcut;

namespace tarnbell {

class WindowVisibility;

// Where the sky's pieces stand for the view's current geometry.
struct SkyGeometry {
    QSizeF size;
    QRectF frame;  // the view in the window
    QRectF vista;  // the landscape in the window; empty until known
    GroundLine groundLine;
    std::vector<QRectF> chromeRects;  // in the view, grown by 3
    double chromeBottom = 0;          // the pill aside
    std::vector<PlanetHome> homes;
    QRectF drawerRect;
};

// The sky the main window shows while a watch runs: one planet per watched search over faint
// stars, drifting and pushing each other clear of the window's chrome and the open drawer. A
// click nudges a planet and opens its activity panel; the panel's own click closes it. When the
// watch has found openings on other dates, an "Other Dates" pill opens the nearby drawer, which
// slides in from the left.
//
// A frame is a pure function of two times: the model's clock (the activity lines and their
// lateness) and a monotonic clock (the planets' physics, flight and shimmer, and the panels' and
// the drawer's opening and closing, so setting the wall clock never freezes them). The frame
// timer runs only while the window can be seen.
class WatchView : public QWidget {
    Q_OBJECT

  public:
    WatchView(WindowModel& model, QColor accent, QWidget* parent = nullptr,
              SceneClock monotonic = continuousSeconds);
    ~WatchView() override;

    // The widget whose coordinates the window's frames are measured in; the top-level window
    // by default.
    void setCoordinateRoot(QWidget* root);
    // What the window tells the sky, in the coordinate root's coordinates.
    void setVistaFrame(const QRectF& frame);
    void setChromeFrames(std::map<std::string, QRectF> frames);
    void setReduceMotion(bool reduceMotion);
    // The look of the activity panels' glass; dark by default, as the window is while watching.
    void setGlassAppearance(std::optional<GlassAppearance> appearance);
    // The nearby drawer's panel, which this view slides in and out of the drawer's place.
    void setDrawerPanel(QWidget* panel);
    QWidget* drawerPanel() const { return drawerPanel_; }

    // One moment of the sky, drawn and laid out.
    struct PanelPlacement {
        int index;
        QRectF visible;  // the part of the 292 × 100 card that shows
        LogPanel panel;
    };
    struct Frame {
        SkyGeometry geometry;
        std::vector<PlanetField::Planet> planets;
        double labelAlpha = 1;
        std::vector<PanelPlacement> panels;
        std::optional<QRectF> pill;
    };
    Frame frameAt(double now, double monotonic) const;
    // Draws a frame; the pill is left out when the live pill button draws itself.
    void paintFrame(QPainter& painter, const Frame& frame, bool withPill = true) const;
    // Renders the moment into an image of the view's size.
    QImage renderFrame(double now, double monotonic) const;

    // The per-frame work: queued pokes, then one physics step.
    void advanceSky(double now, double monotonic);
    // Starts the planets' flight from the model's launch origins, once the view has a frame.
    void launchPlanets(double monotonic);
    // A click on planet `index`: a push unless its search is booked, and its panel opens.
    void tapPlanet(int index, const QPointF& direction);
    void toggleDrawer();
    // How far the drawer's obstacle is slid out to the left, `elapsed` s after a toggle.
    static double drawerSlideOffset(bool open, double elapsed, double distance);

    // The two clocks' current readings.
    double now() const { return model_.clock()(); }
    double monotonicNow() const { return monotonic_(); }

    const SkyGeometry& skyGeometry() const;
    const SkyPhysics& physics() const { return *physics_; }
    WindowModel& model() const { return model_; }
    const QColor& accent() const { return accent_; }
    bool frameTimerRunning() const { return frameTimer_.isActive(); }
    // The pill's frame in the coordinate root, when it shows, and the pill itself.
    std::optional<QRectF> pillFrame() const { return pillFrame_; }
    QAbstractButton* pill() const { return pill_; }

  Q_SIGNALS:
    // The pill's frame in the coordinate root: the chrome element "pill".
    void pillFrameChanged(std::optional<QRectF> frame);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    QRectF windowFrame() const;
    SkyGeometry computeGeometry() const;
    QPointF planetCenter(const SkyGeometry& geometry, int index, double monotonic) const;
    std::vector<QRectF> drawerObstacles(const SkyGeometry& geometry, double monotonic) const;
    QRectF pillRect(const SkyGeometry& geometry) const;
    // Places the other-dates drawer and its pill as the model now has them.
    void drawerChanged();
    void frameMoved();
    void updateTimer();
    void placeDrawer(const SkyGeometry& geometry, double monotonic);
    void publishPill(const SkyGeometry& geometry);
    static void drawStars(QPainter& painter, const QSizeF& size);

    WindowModel& model_;
    QColor accent_;
    SceneClock monotonic_;
    std::unique_ptr<SkyPhysics> physics_;
    QRectF vistaFrame_;
    std::map<std::string, QRectF> chromeFrames_;
    bool reduceMotion_ = false;
    std::optional<GlassAppearance> glassAppearance_;
    QPointer<QWidget> drawerPanel_;
    QPointer<QWidget> coordinateRoot_;
    QAbstractButton* pill_ = nullptr;
    QRectF lastFrame_;
    std::optional<QRectF> pillFrame_;
    bool windowVisible_ = false;
    WindowVisibility* visibility_ = nullptr;
    QShortcut* escape_ = nullptr;
    mutable std::optional<SkyGeometry> geometry_;
    QTimer frameTimer_;
};

}  // namespace tarnbell
