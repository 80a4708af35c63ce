/*
 * Builds ICC profiles in memory with Little CMS and returns their bytes, and can put such bytes on
 * the X root window. The grey, RGB and CMYK makers each assemble a profile handle and pass it to
 * profileBytes, which serialises and closes it, so the handle is dead afterwards. Curves and
 * pipelines are freed once the profile holds its own copy.
 */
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
    // False creates the atom when the server does not know the name yet, so a property never set
    // before still works.
    const Atom atom = XInternAtom(dpy, property, False);
    if (bytes.isEmpty())
        XDeleteProperty(dpy, DefaultRootWindow(dpy), atom);
    else
        XChangeProperty(dpy, DefaultRootWindow(dpy), atom, XA_CARDINAL, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    // Waits until the server has handled the change, so a reader on another connection sees it
    // once this returns.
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
    // With a null buffer Little CMS only reports the size; the second call then fills a buffer of
    // that length.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

namespace {

// Takes over the curve: callers pass a freshly built one and must not free it.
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
    // One curve serves all three channels, so it is freed once.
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
    // Clamping keeps the cast from wrapping outside 16 bits; 0.5 becomes 32768.
    for (double y : luminance)
        table.push_back(cmsUInt16Number(std::lround(std::clamp(y, 0.0, 1.0) * 65535.0)));
    return greyProfileOf(cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data()),
                         description);
}

std::vector<double> vltest::dotGainLuminance(double gain)
{
    std::vector<double> luminance;
    // Runs from full ink (luminance 0) to bare paper (1). With gain 0.2, i = 204 means ink 0.2,
    // which grows to 0.328 and gives luminance 0.672. A gain above 0.25 dips below 0 near full
    // ink, which makeGreyProfile clamps.
    for (int i = 0; i < 256; ++i) {
        const double ink = 1.0 - i / 255.0;
        luminance.push_back(1.0 - (ink + 4.0 * gain * ink * (1.0 - ink)));
    }
    return luminance;
}

namespace {

// Lab of an ink mix: each ink's coverage grows by its dot gain, absorbs
// mostly its own third of the light and a little of the others, and black
// leaves a bluish tint.
cmsInt32Number cmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    static const double absorb[4][3] = {{0.92, 0.18, 0.04}, {0.10, 0.88, 0.16}, {0.02, 0.07, 0.90},
                                        {0.93, 0.92, 0.89}};
    double rgb[3] = {1.0, 1.0, 1.0};
    for (int ink = 0; ink < 4; ++ink) {
        const double v = in[ink] / 65535.0;
        // Coverage 0 and 1 stay put while 0.5 grows to 0.65; the first ink alone then leaves 1 -
        // 0.92 * 0.65 = 0.402 of the first component.
        const double covered = v + 0.6 * v * (1.0 - v);
        for (int c = 0; c < 3; ++c)
            rgb[c] *= 1.0 - absorb[ink][c] * covered;
    }
    // Linear sRGB primaries adapted to D50.
    cmsCIEXYZ xyz;
    // The rows sum to about 0.9642, 1 and 0.8252, the D50 white, so paper without ink comes out as
    // Lab white.
    xyz.X = 0.4360747 * rgb[0] + 0.3850649 * rgb[1] + 0.1430804 * rgb[2];
    xyz.Y = 0.2225045 * rgb[0] + 0.7168786 * rgb[1] + 0.0606169 * rgb[2];
    xyz.Z = 0.0139322 * rgb[0] + 0.0971045 * rgb[1] + 0.7141733 * rgb[2];
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    cmsFloat2LabEncoded(out, &lab);
    // Zero would stop the sampling.
    return 1;
}

} // namespace

QByteArray vltest::makeCmykProfile(const char* description)
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // cmsFloat2LabEncoded writes the version 4 Lab encoding, so the profile must be version 4 too.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    // Calls cmykToLab at each of the 9^4 = 6561 grid nodes.
    cmsStageSampleCLut16bit(table, cmykToLab, nullptr, 0);
    // Curves around the table: the form an A-to-B tag is saved in.
    cmsPipelineInsertStage(toLab, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(toLab, cmsAT_END, table);
    cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
    // The pipeline owns its inserted stages, so this frees the table as well.
    cmsPipelineFree(toLab);
    return profileBytes(profile, description);
}
