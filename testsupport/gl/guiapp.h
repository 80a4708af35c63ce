#pragma once

namespace vltest {
// Before the application object exists: the program's OpenGL 3.3 core default
// surface format with shared contexts, on the X display (Qt's offscreen
// platform gives no real core context). False, with the reason printed, when
// no display is set.
bool prepareGuiApplication();

// After the tests, while their log is still open (a QtQuickTest setup's
// cleanupTestCase): what the program does when its event loop returns. The
// application's aboutToQuit cancels a request in flight and stops the
// processing thread, which is then waited for. A QtQuickTest main never leaves
// an event loop of its own, so without this the thread could still be drawing
// while the application unloads the OpenGL driver under it, or logging into
// the test log after it closed.
void endProcessing();
}
