#include "core/testprofiles.h"

#include <algorithm>
#include <cmath>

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

QByteArray vltest::profileBytes(cmsHPROFILE profile, const char* description)
{
    if (description) {
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

namespace {

QByteArray greyProfileOf(cmsToneCurve* curve, const char* description)
{
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return vltest::profileBytes(profile, description);
}

} // namespace

QByteArray vltest::makeRgbProfile(double gamma, const cmsCIExyYTRIPLE& primaries)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profileBytes(profile);
}

QByteArray vltest::makeGreyProfile(const char* description, double gamma)
{
    return greyProfileOf(cmsBuildGamma(nullptr, gamma), description);
}

QByteArray vltest::makeGreyProfile(const char* description, const std::vector<double>& luminance)
{
    std::vector<cmsUInt16Number> table;
    for (double y : luminance)
        table.push_back(cmsUInt16Number(std::lround(std::clamp(y, 0.0, 1.0) * 65535.0)));
    return greyProfileOf(cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data()),
                         description);
}

std::vector<double> vltest::dotGainLuminance(double gain)
{
    std::vector<double> luminance;
    for (int i = 0; i < 256; ++i) {
        const double ink = 1.0 - i / 255.0;
        luminance.push_back(1.0 - (ink + 4.0 * gain * ink * (1.0 - ink)));
    }
    return luminance;
}
