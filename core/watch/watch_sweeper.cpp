#include "core/watch/watch_sweeper.h"

namespace tarnbell {

void WatchSweeper::pushCacheDial(Monitor&) {}

void WatchSweeper::refreshCacheDial(Monitor&) {}

}  // namespace tarnbell
