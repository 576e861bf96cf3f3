#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QStringList>
#include <QTransform>

class QObject;
class QPainter;

namespace tarnbell {

enum class VistaAppearance { day, welcome, night };

// How the 1536 x 1024 canvas covers a view: scaled by max(w / 1536, h / 1024) about its centre
// and centred, so the overflow on one axis is cut evenly from both sides.
struct VistaGeometry {
    double scale = 1;
    // The lowest canvas row the view shows.
    double visibleBottom = 1024;
    // Canvas point to view point.
    QTransform canvasToView;
};
VistaGeometry vistaGeometry(const QSizeF& viewSize);

// The night picture's layers, back to front; the first is the approved sky only when
// TARNBELL_SKY is exactly "approved". Read afresh at each call.
QStringList nightVistaLayers();

// The single picture of a day appearance: the colour picture by day, the tinted two-tone one on
// the welcome plate.
QString dayVistaLayer(VistaAppearance appearance);

// What the day scene tells the skits it hosts.
struct SkitHostContext {
    VistaAppearance appearance = VistaAppearance::day;
    bool motionEnabled = false;
    double visibleBottom = 1024;
    // The vista view's frame in the window's coordinates.
    QRectF plateFrame;
};

// Draws the skit programme over the day picture, in canvas units (the painter is already
// transformed), at the continuous clock's `now`.
using SkitLayerPainter =
    std::function<void(QPainter& canvasPainter, const SkitHostContext& context, double now)>;

// One landscape: the appearance's pictures, its motion overlay and, by day, the skits. The still
// pictures are composed once per view size into a cache, so a frame costs one copy of that cache
// plus the light overlays.
//
// Decoding the pictures and composing them takes long (the thirteen night pictures most of a
// second, a large size a third of one), so a view on screen has them composed ahead on the run
// context's task runner (prepare()): a live frame never decodes or composes; while a new size is
// composed it shows the last composition stretched, and the owner is told when the new one is
// ready. A frame with nothing composed at all waits for the composition under way, or composes
// on the spot when none is.
class NativeVistaView {
  public:
    explicit NativeVistaView(VistaAppearance appearance = VistaAppearance::day);
    ~NativeVistaView();
    NativeVistaView(const NativeVistaView&) = delete;
    NativeVistaView& operator=(const NativeVistaView&) = delete;

    VistaAppearance appearance() const { return appearance_; }
    void setAppearance(VistaAppearance appearance);
    bool motionEnabled() const { return motionEnabled_; }
    void setMotionEnabled(bool enabled) { motionEnabled_ = enabled; }
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    // Pictures from this folder instead of the application's resources.
    void setResourceDirectory(std::optional<QString> directory);
    void setSkitLayer(SkitLayerPainter painter) { skitLayer_ = std::move(painter); }
    bool hasSkitLayer() const { return static_cast<bool>(skitLayer_); }
    void setPlateFrame(const QRectF& frame) { plateFrame_ = frame; }

    // The still pictures of the appearance, back to front.
    QStringList layers() const;
    // Whether the light overlay is drawn: motion on, Reduce Motion off, and not the welcome plate.
    bool showsMotionOverlay() const;
    // Whether frames change with time at all (an overlay or hosted skits).
    bool isAnimated() const;
    // The part of a view of `viewSize` that changes from one frame to the next: the overlay's
    // few strokes, the whole view while skits are hosted, nothing when the scene stands still.
    QRegion motionRegion(const QSizeF& viewSize) const;

    // Draws the scene filling a view of `viewSize` whose top-left is the painter's origin;
    // `timeline` drives the overlays, `now` (continuous clock) the skits. A `live` frame (one
    // painted on screen) never composes the pictures itself once prepare() was asked for.
    void paint(QPainter& painter, const QSizeF& viewSize, double timeline, double now,
               bool live = false);

    // Composes the still pictures for `viewSize` on the task runner, unless they already are
    // or are under way. When a composition is ready, `ready` runs on `receiver`'s thread (the
    // main thread), as long as this view and the receiver live. The view's end waits for a
    // composition running for it.
    void prepare(const QSizeF& viewSize, qreal devicePixelRatio);
    void setReadyNotice(QObject* receiver, std::function<void()> ready);
    // Whether the pictures for `viewSize` are composed and kept (or waiting to be taken).
    bool prepared(const QSizeF& viewSize, qreal devicePixelRatio) const;

    // What a composition is made from.
    struct StillKey {
        QSizeF viewSize;
        QSize pixels;
        qreal devicePixelRatio = 1;
        QStringList layers;
        std::optional<QString> resourceDirectory;
        friend bool operator==(const StillKey&, const StillKey&) = default;
    };
    // Decodes (once per process) and composes the pictures of `key`; safe on any thread.
    static QImage composeStill(const StillKey& key);

  private:
    struct Ahead;
    // The same, stopping short (with a picture left unfinished) once `abandoned` is set.
    static QImage composeStill(const StillKey& key, const std::atomic<bool>* abandoned);
    StillKey keyFor(const QSizeF& viewSize, qreal devicePixelRatio) const;
    // The composition for `key`, if kept or ready to take; none otherwise.
    bool takeReady(const StillKey& key);
    // Keeps the composition ready to take of the same pictures as `key`, whatever its size.
    void takeAnyReady(const StillKey& key);
    const QImage* stillPictures(const QSizeF& viewSize, qreal devicePixelRatio, bool live);

    VistaAppearance appearance_;
    bool motionEnabled_ = false;
    bool reduceMotion_ = false;
    std::optional<QString> resourceDirectory_;
    SkitLayerPainter skitLayer_;
    QRectF plateFrame_;

    QImage cache_;
    std::optional<StillKey> cacheKey_;
    std::shared_ptr<Ahead> ahead_;
};

}  // namespace tarnbell
