#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <map>
#include <vector>

namespace tarnbell {

class SkitStage;

// Where the window's controls and its landscape are, measured in the main window view's own
// coordinates, and the window's skit stage: what the window hands down to the views inside it.
// Views publish a control's frame under a chrome name; the figures and the watch sky keep clear
// of those frames, and the compose plate and the sky place themselves against the landscape.
// A widget's frame follows it as it moves, resizes, shows and hides; a hidden or destroyed
// widget publishes nothing. Main thread only.
class WindowEnvironment : public QObject {
    Q_OBJECT

  public:
    // `root` is the view whose coordinates every frame is measured in.
    explicit WindowEnvironment(QWidget* root, SkitStage* stage = nullptr);

    QWidget* root() const { return root_; }
    SkitStage* skitStage() const { return stage_; }
    // The landscape's frame; the zero rectangle while no landscape is shown.
    QRectF vistaFrame() const { return vistaFrame_; }
    // Every published control by name; when two widgets publish one name, the later one wins.
    const std::map<QString, QRectF>& chromeFrames() const { return chromeFrames_; }
    std::vector<QRectF> chromeRects() const;

    // Publishes `widget`'s frame under `name` for as long as it lives and can be seen.
    void publishChromeFrame(QWidget* widget, const QString& name);
    // The landscape whose frame is the vista frame.
    void publishVistaFrame(QWidget* widget);
    // Measures every published widget again; changes notify, equal values do not.
    void refresh();

  Q_SIGNALS:
    void vistaFrameChanged();
    void chromeFramesChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow(QWidget* widget);
    QRectF frameOf(QWidget* widget) const;

    QPointer<QWidget> root_;
    SkitStage* stage_;
    struct Entry {
        QString name;
        QPointer<QWidget> widget;
    };
    std::vector<Entry> entries_;
    QPointer<QWidget> vista_;
    QRectF vistaFrame_;
    std::map<QString, QRectF> chromeFrames_;
};

}  // namespace tarnbell
