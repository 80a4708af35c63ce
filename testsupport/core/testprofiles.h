#pragma once
#include <QByteArray>
#include <lcms2.h>
#include <vector>

namespace vltest {
// Publishes ICC bytes as the X root-window property that colour-managed
// desktops set for a monitor (empty bytes remove it); each test program has an
// X server of its own, so no other program sees it. False without an X display.
bool publishDisplayProfile(const QByteArray& bytes, const char* property = "_ICC_PROFILE");

// A profile's bytes, with its description replaced when one is given; the
// profile is closed.
QByteArray profileBytes(cmsHPROFILE profile, const char* description = nullptr);
// An RGB matrix-shaper profile with a D65 white, made by Little CMS.
QByteArray makeRgbProfile(double gamma, const cmsCIExyYTRIPLE& primaries);
// A grey profile with a D50 white (an XYZ connection space) describing itself
// as `description`: a gamma curve, or a curve sampled at equal steps from
// black to white (`luminance` from 0 to 1).
QByteArray makeGreyProfile(const char* description, double gamma);
QByteArray makeGreyProfile(const char* description, const std::vector<double>& luminance);
// A press's dot gain as grey luminance at 256 steps: at ink coverage k the
// printed dot grows by 4 gain k (1 - k), `gain` at mid-tone.
std::vector<double> dotGainLuminance(double gain);
// A CMYK output profile made by Little CMS: a 9-point table from inks to Lab
// (D50) of a press with coloured inks, dot gain and a black that is not
// neutral, the kind a press profile holds (no conversion from RGB back).
QByteArray makeCmykProfile(const char* description);
// Primaries of two wide display gamuts.
extern const cmsCIExyYTRIPLE kRec2020Primaries;
extern const cmsCIExyYTRIPLE kP3Primaries;
}
