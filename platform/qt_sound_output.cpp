#include "platform/qt_sound_output.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include "core/base/main_queue.h"

namespace tarnbell {

namespace {

// Posts `work` to the main thread, where the effects live; dropped when no main queue takes it.
template <typename Work>
void onMainThread(Work&& work) {
    postToMain(std::forward<Work>(work));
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
