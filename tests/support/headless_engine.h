#pragma once

namespace tarnbell::testing {

// Tells the browser engine, before the Qt application exists, that there is no display, no
// sandbox (the tests may run as root), no network to reach and no reason to slow a page that
// nobody sees. Only sets the environment, so it needs no Qt.
void prepareHeadlessEngine();

}  // namespace tarnbell::testing
