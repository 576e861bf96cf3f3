#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

class QWindow;

namespace tarnbell {

// One of the window's own buttons in its title area: a small round mark with its glyph, reached
// by Tab and pressed with Space like any button, named for assistive tools.
class TitleButton : public QAbstractButton {
    Q_OBJECT

  public:
    enum class Kind { minimize, zoom, close };
    static constexpr int DIAMETER = 14;
    // The band around the mark that its keyboard focus ring takes.
    static constexpr int FOCUS_ROOM = 5;

    TitleButton(Kind kind, QWidget* parent);
    Kind kind() const { return kind_; }
    // The zoom button restores once the window fills the screen.
    void setWindowZoomed(bool zoomed);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    Kind kind_;
    bool zoomed_ = false;
    bool hovered_ = false;
};

// The top strip of a window that the desktop draws no frame around: the window's content runs
// on beneath it (the strip itself is clear), its buttons sit at the trailing end, dragging the
// strip moves the window (through the desktop's own move where it offers one, else by hand), and
// a double click fills the screen or restores. It keeps itself across the top of its window.
class WindowTitleArea : public QWidget {
    Q_OBJECT

  public:
    static constexpr int HEIGHT = 28;

    explicit WindowTitleArea(QWidget* window);

    TitleButton* minimizeButton() const { return minimize_; }
    TitleButton* zoomButton() const { return zoom_; }
    TitleButton* closeButton() const { return close_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void toggleZoom();
    void follow();

    QWidget* window_;
    TitleButton* minimize_;
    TitleButton* zoom_;
    TitleButton* close_;
    // While the strip is pressed: the pointer's offset from the window's top-left corner, where
    // it went down, and whether the drag has begun moving the window.
    std::optional<QPoint> grab_;
    QPoint pressedAt_;
    bool moving_ = false;
};

// Lets the edges of a window without the desktop's frame resize it: over a thin band along an
// edge the pointer shows the resize shape, and a press there starts the desktop's own resize,
// or resizes by hand where the desktop offers none. The window's least size holds either way.
class WindowEdgeResizer : public QObject {
    Q_OBJECT

  public:
    static constexpr int BAND = 5;

    explicit WindowEdgeResizer(QWidget* window);
    ~WindowEdgeResizer() override;

    // The edges under a point of the window (none while it fills the screen).
    Qt::Edges edgesAt(const QPoint& point) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool windowEvent(QEvent* event);
    void showShape(Qt::Edges edges);

    QWidget* window_;
    QPointer<QWindow> handle_;
    Qt::Edges shown_;
    // A resize by hand in progress: the edges, where the pointer went down and the frame then.
    Qt::Edges dragging_;
    QPoint pressedAt_;
    QRect startGeometry_;
};

}  // namespace tarnbell
