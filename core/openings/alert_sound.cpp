/*
 * Plays the alert sound through whichever output is installed, loading it at first use. The
 * output, the remembered path and the player sit together in one locked state, so lookup, load and
 * play run as one step for any thread. Silencing has its own lock and is checked before that state
 * is touched. Installing an output replaces the whole state, so path and player start afresh.
 */
#include "core/openings/alert_sound.h"

#include <utility>

#include "core/base/asset_locator.h"
#include "core/base/locks.h"

namespace tarnbell {

namespace {

struct SoundState {
    enum class Lookup { notYet, missing, found };

    // Declared before `player`: members are destroyed in reverse, so the player goes before this
    // hold on the output that made it.
    std::shared_ptr<SoundOutput> output;
    Sounds::Locator locate;
    Lookup lookup = Lookup::notYet;
    std::string path;
    std::unique_ptr<SoundPlayer> player;
};

Locked<SoundState>& soundBox() {
    static Locked<SoundState> box;
    return box;
}

Locked<bool>& silencedBox() {
    static Locked<bool> box(false);
    return box;
}

// Looks the file up the first time only; answers the remembered path. Under the sound lock.
const std::string* lookedUpPath(SoundState& state) {
    if (state.lookup == SoundState::Lookup::notYet) {
        // An installed locator replaces the default search altogether, and an empty path from
        // either counts as missing.
        std::optional<std::string> found =
            state.locate ? state.locate(Sounds::FILE_NAME) : AssetLocator::find(Sounds::FILE_NAME);
        if (found && !found->empty()) {
            state.path = std::move(*found);
            state.lookup = SoundState::Lookup::found;
        } else {
            state.lookup = SoundState::Lookup::missing;
        }
    }
    return state.lookup == SoundState::Lookup::found ? &state.path : nullptr;
}

}  // namespace

namespace Sounds {

std::optional<std::string> path() {
    return soundBox().with([](SoundState& state) -> std::optional<std::string> {
        const std::string* found = lookedUpPath(state);
        // The path is copied while the lock is held, since the pointer leads into state that
        // install may replace.
        return found ? std::optional<std::string>(*found) : std::nullopt;
    });
}

void install(std::shared_ptr<SoundOutput> output, Locator locate) {
    SoundState fresh;
    fresh.output = std::move(output);
    fresh.locate = std::move(locate);
    soundBox().with([&fresh](SoundState& state) {
        std::swap(state, fresh);
        return 0;
    });
    // `fresh` now holds the old output and player; they go here, outside the lock.
}

}  // namespace Sounds

void playSound() {
    if (soundIsSilenced()) {
        return;
    }
    soundBox().with([](SoundState& state) {
        const std::string* file = lookedUpPath(state);
        if (file == nullptr) {
            return 0;
        }
        if (!state.player) {
            if (!state.output) {
                return 0;
            }
            // A file that will not load leaves no player, so the next call tries again.
            state.player = state.output->makePlayer(*file);
            if (!state.player) {
                return 0;
            }
        }
        // Rewinding comes first, so an alert during playback is heard from the start.
        state.player->rewind();
        state.player->play();
        return 0;
    });
}

void chimeBooking() {
    playSound();
}

void chime() {
    chimeBooking();
}

void previewSound() {
    chimeBooking();
}

bool soundIsSilenced() {
    return silencedBox().get();
}

void setSoundIsSilenced(bool silenced) {
    silencedBox().set(silenced);
}

bool shouldSilenceSound(const std::vector<std::string>& arguments) {
    bool silence = false;
    for (const std::string& argument : arguments) {
        // Returning at once makes this argument win wherever it stands, even after one that
        // already set `silence`.
        if (argument == "--soundtest") {
            return false;
        }
        if (argument.starts_with("--") && argument != "--appdir" && argument != "--autostart") {
            silence = true;
        }
    }
    return silence;
}

}  // namespace tarnbell
