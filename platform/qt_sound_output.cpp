#include "platform/qt_sound_output.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace tarnbell {

namespace {

// Runs `work` on the main thread: at once when already there, else posted.
template <typename Work>
void onMainThread(Work&& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(app, std::forward<Work>(work), Qt::QueuedConnection);
}

class QtSoundPlayer : public SoundPlayer {
  public:
    explicit QtSoundPlayer(const QString& path) {
        // The effect is made on the main thread and owned by the application, which outlives
        // every player; the player only keeps a guarded pointer to it.
        auto effect = std::make_shared<QPointer<QSoundEffect>>();
        effect_ = effect;
        onMainThread([effect, path] {
            auto* sound = new QSoundEffect(QCoreApplication::instance());
            sound->setSource(QUrl::fromLocalFile(path));
            *effect = sound;
        });
    }

    ~QtSoundPlayer() override {
        auto effect = effect_;
        onMainThread([effect] {
            if (*effect)
                (*effect)->deleteLater();
        });
    }

    void rewind() override {
        auto effect = effect_;
        onMainThread([effect] {
            if (*effect)
                (*effect)->stop();
        });
    }

    void play() override {
        auto effect = effect_;
        onMainThread([effect] {
            if (!*effect)
                return;
            // A sound still playing starts again from the beginning.
            (*effect)->stop();
            (*effect)->play();
        });
    }

  private:
    std::shared_ptr<QPointer<QSoundEffect>> effect_;
};

}  // namespace

std::unique_ptr<SoundPlayer> QtSoundOutput::makePlayer(const std::string& path) {
    const QFileInfo file(QString::fromStdString(path));
    if (!file.isFile() || !file.isReadable())
        return nullptr;
    return std::make_unique<QtSoundPlayer>(file.absoluteFilePath());
}

}  // namespace tarnbell
