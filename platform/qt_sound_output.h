#pragma once

#include <memory>
#include <string>

#include "core/openings/alert_sound.h"

namespace tarnbell {

// The alert sound through Qt Multimedia. A QSoundEffect belongs to the main thread, so a player
// made or played from any other thread posts its work there and returns at once.
class QtSoundOutput : public SoundOutput {
  public:
    std::unique_ptr<SoundPlayer> makePlayer(const std::string& path) override;
};

}  // namespace tarnbell
