/*
 * Gives both dial hooks empty bodies, so overriding them is optional.
 */
#include "core/watch/watch_sweeper.h"

namespace tarnbell {

void WatchSweeper::pushCacheDial(WatchOutlet&) {}

void WatchSweeper::refreshCacheDial(WatchOutlet&) {}

}  // namespace tarnbell
