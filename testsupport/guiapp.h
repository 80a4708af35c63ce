#pragma once

namespace vltest {
// Before the application object exists: the program's OpenGL 3.3 core default
// surface format with shared contexts, on the X display (Qt's offscreen
// platform gives no real core context). False, with the reason printed, when
// no display is set.
bool prepareGuiApplication();
}
