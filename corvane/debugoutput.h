#pragma once
#include "corvane_global.h"
#include <QtCore/QString>

// Where the debugging viewers (imshow) may put their output. Both are off by
// default so that a stray imshow in a release build or a test does nothing:
// - VL_DEBUG_DIR: a folder for debug image files; unset or empty means none.
// - VL_DEBUG_WINDOW: "1" (or "true") lets imshow open OpenCV windows.
namespace DebugOutput {
// The debug folder (created when missing), or an empty string when none is set.
CORVANE_EXPORT QString folder();
CORVANE_EXPORT bool windowsAllowed();
// A file name for name + suffix inside the debug folder; any folder part of
// name is dropped so a name coming from QML cannot point outside the folder.
CORVANE_EXPORT QString filePath(const QString& name, const QString& suffix);
}
