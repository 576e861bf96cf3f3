#pragma once

#include <limits>
#include <optional>

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace tarnbell {

// Glass thickness: the regular panels and controls, or the clearer watch panels.
enum class AppGlassMaterial { regular, clear };

// The outline of a glass surface.
struct AppGlassShape {
    enum class Kind { capsule, circle, roundedRectangle };
    Kind kind = Kind::capsule;
    double radius = 0;  // for rounded rectangles

    static AppGlassShape capsule() { return {Kind::capsule, 0}; }
    static AppGlassShape circle() { return {Kind::circle, 0}; }
    static AppGlassShape rounded(double radius) { return {Kind::roundedRectangle, radius}; }

    QPainterPath path(const QRectF& rect) const;
};

// What the desktop asks of every glass surface: more contrast, less transparency (a plain
// opaque panel). The application sets it from the desktop's settings; main thread only.
struct DesktopGlassPreferences {
    bool increasedContrast = false;
    bool reduceTransparency = false;
};
DesktopGlassPreferences desktopGlassPreferences();
// Keeps the preferences and repaints every window when they change.
void setDesktopGlassPreferences(DesktopGlassPreferences preferences);

// What of the desktop's look the drawn glass follows; contrast and transparency start as the
// desktop asks.
struct GlassAppearance {
    bool dark = false;
    bool increasedContrast = desktopGlassPreferences().increasedContrast;
    bool reduceTransparency = desktopGlassPreferences().reduceTransparency;

    // The application palette's scheme (a dark window colour reads as the dark scheme).
    static GlassAppearance fromPalette(const QPalette& palette);
};

// The white rim's opacity at its top-leading and bottom-trailing corners.
struct GlassRim {
    double topLeading;
    double bottomTrailing;
};
GlassRim glassRim(const GlassAppearance& appearance);

// The soft shadow under the whole surface.
struct GlassShadow {
    double opacity;
    double radius;
    double offsetY;
};
GlassShadow glassShadow(AppGlassMaterial material, const GlassAppearance& appearance);

// Draws the glass of `shape` in `rect`, bottom to top: the shadow, the material (or the opaque
// window background under Reduce Transparency), the tint as given (its own opacity included)
// and the white rim inside the edge. There is no system glass here, so this is always the look.
// `shadowReach` bounds how far the shadow may spread beyond `rect`: a widget that paints its own
// glass has only its margin to spread into, and a shadow cut at the widget's edge shows as a box.
void paintGlassSurface(QPainter& painter, const QRectF& rect, const AppGlassShape& shape,
                       AppGlassMaterial material, const std::optional<QColor>& tint,
                       const GlassAppearance& appearance,
                       double shadowReach = std::numeric_limits<double>::infinity());

// A plain container whose background is a glass surface; its children take every click.
class AppGlassPanel : public QWidget {
  public:
    AppGlassPanel(AppGlassMaterial material, AppGlassShape shape,
                  std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);

    void setTint(std::optional<QColor> tint);
    void setAppearance(std::optional<GlassAppearance> appearance);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AppGlassMaterial material_;
    AppGlassShape shape_;
    std::optional<QColor> tint_;
    std::optional<GlassAppearance> appearance_;
};

}  // namespace tarnbell
