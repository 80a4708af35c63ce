#pragma once
#include <QByteArray>
#include <lcms2.h>

namespace vltest {
// Publishes ICC bytes as the X root-window property that colour-managed
// desktops set for a monitor (empty bytes remove it); each test program has an
// X server of its own, so no other program sees it. False without an X display.
bool publishDisplayProfile(const QByteArray& bytes, const char* property = "_ICC_PROFILE");

// An RGB matrix-shaper profile with a D65 white, made by Little CMS.
QByteArray makeRgbProfile(double gamma, const cmsCIExyYTRIPLE& primaries);
// Primaries of two wide display gamuts.
extern const cmsCIExyYTRIPLE kRec2020Primaries;
extern const cmsCIExyYTRIPLE kP3Primaries;
}
