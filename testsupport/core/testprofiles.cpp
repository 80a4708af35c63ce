#include "core/testprofiles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

const cmsCIExyYTRIPLE vltest::kRec2020Primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
const cmsCIExyYTRIPLE vltest::kP3Primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

bool vltest::publishDisplayProfile(const QByteArray& bytes, const char* property)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    const Atom atom = XInternAtom(dpy, property, False);
    if (bytes.isEmpty())
        XDeleteProperty(dpy, DefaultRootWindow(dpy), atom);
    else
        XChangeProperty(dpy, DefaultRootWindow(dpy), atom, XA_CARDINAL, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

QByteArray vltest::makeRgbProfile(double gamma, const cmsCIExyYTRIPLE& primaries)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}
