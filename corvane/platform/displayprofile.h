#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>

class QWindow;

// Where the display's ICC profile comes from. Colour-managed X desktops publish
// the profile of monitor n as the root-window property _ICC_PROFILE (n = 0) or
// _ICC_PROFILE_n; everything that needs the display profile asks here.
class CORVANE_EXPORT DisplayProfile
{
public:
    // The ICC bytes published for the monitor; empty when none is published or
    // no X display can be reached (callers then use sRGB).
    static QByteArray iccForScreen(int screenNumber);
    // The same for the monitor that shows the window (its screen's index among
    // the application's screens; the first screen without a window).
    static QByteArray iccForWindow(const QWindow* window);
    // "_ICC_PROFILE" for monitor 0, "_ICC_PROFILE_<n>" for the others.
    static QString propertyName(int screenNumber);
};
