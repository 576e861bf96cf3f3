#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

// One loaded sound, ready to play again and again. The application's player lives on the main
// thread and marshals these calls there; a test records them.
class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    // Back to the start, so that the next play() begins from the beginning.
    virtual void rewind() = 0;
    // Starts playing and returns at once; a sound still playing is cut off and restarted. Called
    // under the sound lock, so it must never wait for another thread (post, don't block).
    virtual void play() = 0;
};

// Where the core's sounds come out: the desktop's audio in the application, a recording fake in
// tests.
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // A player for the sound file at `path`; null when the file cannot be loaded.
    virtual std::unique_ptr<SoundPlayer> makePlayer(const std::string& path) = 0;
};

namespace Sounds {

// The alert sound among the application's resources.
inline constexpr std::string_view FILE_NAME = "hawk.wav";

// How a resource name becomes a file path; AssetLocator::find unless a test says otherwise.
using Locator = std::function<std::optional<std::string>(std::string_view)>;

// The path of the alert sound, or none when it is missing. Looked up once per process (per
// installed output): a missing file stays missing.
std::optional<std::string> path();

// Installs the process's sound output (none to remove it) and the locator; forgets the looked-up
// path and the player made by the output it replaces.
void install(std::shared_ptr<SoundOutput> output, Locator locate = nullptr);

}  // namespace Sounds

// Plays the alert sound, unless sound is silenced or the file is missing. Any thread. One player
// serves every caller: a second call rewinds it and starts again.
void playSound();
// The booking alert: the alert sound.
void chimeBooking();
void chime();
void previewSound();

// Process-wide silencing of the alert sound, set once at launch; false until set.
bool soundIsSilenced();
void setSoundIsSilenced(bool silenced);

// Whether the command line asks for silence: never when "--soundtest" is among the arguments;
// otherwise whenever an argument begins with "--" and is neither "--appdir" nor "--autostart".
// The program path takes part like any other argument.
bool shouldSilenceSound(const std::vector<std::string>& arguments);

}  // namespace tarnbell
