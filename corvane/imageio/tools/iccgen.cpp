// Build-time generator of the ICC profiles the library carries as resources.
// Each profile is made by Little CMS from the colour space's published
// primaries, white point and tone curve, so the resources hold no third-party
// profile bytes. Usage: iccgen <output folder>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const cmsCIExyY kD50 = {0.3457, 0.3585, 1.0};
const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// ICC header bytes 24..35 hold the creation time; a fixed date keeps the
// generated files identical from one build to the next.
void fixCreationDate(std::vector<unsigned char>& icc)
{
    const unsigned short date[6] = {2000, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        icc[24 + 2 * i] = static_cast<unsigned char>(date[i] >> 8);
        icc[25 + 2 * i] = static_cast<unsigned char>(date[i] & 0xff);
    }
}

bool setText(cmsHPROFILE h, cmsTagSignature sig, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    const bool ok = mlu && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(h, sig, mlu);
    cmsMLUfree(mlu);
    return ok;
}

bool finishAndSave(cmsHPROFILE h, const char* description, const std::string& path)
{
    bool ok = h != nullptr;
    ok = ok && setText(h, cmsSigProfileDescriptionTag, description);
    ok = ok && setText(h, cmsSigCopyrightTag, "No copyright, use freely");
    cmsUInt32Number size = 0;
    ok = ok && cmsSaveProfileToMem(h, nullptr, &size) && size > 128;
    std::vector<unsigned char> bytes(ok ? size : 0);
    ok = ok && cmsSaveProfileToMem(h, bytes.data(), &size);
    if (h)
        cmsCloseProfile(h);
    if (!ok) {
        std::fprintf(stderr, "iccgen: cannot build %s\n", path.c_str());
        return false;
    }
    fixCreationDate(bytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "iccgen: cannot write %s\n", path.c_str());
        if (f)
            std::fclose(f);
        return false;
    }
    return std::fclose(f) == 0;
}

// A display-class RGB matrix/shaper profile with one curve for all channels.
bool writeRgb(const std::string& path, const char* description, const cmsCIExyY& white,
              const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
{
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
    cmsFreeToneCurve(curve);
    return finishAndSave(h, description, path);
}

// RGB taken as XYZ itself: the colorants are the unit axes, the curves identity.
bool writeXyzIdentity(const std::string& path)
{
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    if (!h)
        return finishAndSave(nullptr, "", path);
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigDisplayClass);
    cmsSetColorSpace(h, cmsSigRgbData);
    cmsSetPCS(h, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    const cmsCIEXYZ x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    bool ok = identity != nullptr;
    ok = ok && cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    ok = ok && cmsWriteTag(h, cmsSigRedColorantTag, &x);
    ok = ok && cmsWriteTag(h, cmsSigGreenColorantTag, &y);
    ok = ok && cmsWriteTag(h, cmsSigBlueColorantTag, &z);
    ok = ok && cmsWriteTag(h, cmsSigRedTRCTag, identity);
    ok = ok && cmsLinkTag(h, cmsSigGreenTRCTag, cmsSigRedTRCTag);
    ok = ok && cmsLinkTag(h, cmsSigBlueTRCTag, cmsSigRedTRCTag);
    cmsFreeToneCurve(identity);
    if (!ok) {
        cmsCloseProfile(h);
        h = nullptr;
    }
    return finishAndSave(h, "D50 XYZ profile", path);
}

// The IEC 61966-2-1 curve sampled in 1024 points.
cmsToneCurve* srgbTable()
{
    std::vector<cmsUInt16Number> table(1024);
    for (int i = 0; i < 1024; ++i) {
        const double v = i / 1023.0;
        const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = static_cast<cmsUInt16Number>(std::lround(lin * 65535.0));
    }
    return cmsBuildTabulatedToneCurve16(nullptr, 1024, table.data());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: iccgen <output folder>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    // The 8.8 fixed-point values of gamma 1.8 and 2.2, as these spaces define them.
    const double gamma18 = 460.0 / 256.0; // 1.796875
    const double gamma22 = 563.0 / 256.0; // 2.19921875

    const cmsCIExyYTRIPLE prophoto = {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    const cmsCIExyYTRIPLE apple = {{0.625, 0.34, 1}, {0.28, 0.595, 1}, {0.155, 0.07, 1}};
    const cmsCIExyYTRIPLE wide = {{0.7347, 0.2653, 1}, {0.1152, 0.8264, 1}, {0.1566, 0.0177, 1}};
    const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};

    bool ok = true;
    ok &= writeRgb(dir + "ProPhoto.icc", "ProPhoto", kD50, prophoto, cmsBuildGamma(nullptr, gamma18));
    ok &= writeRgb(dir + "Adobe98.icc", "Adobe98", kD65, adobe, cmsBuildGamma(nullptr, gamma22));
    ok &= writeRgb(dir + "AppleRGB.icc", "Apple RGB", kD65, apple, cmsBuildGamma(nullptr, gamma18));
    ok &= writeRgb(dir + "WideGamut.icc", "WideGamut", kD50, wide, cmsBuildGamma(nullptr, gamma22));
    ok &= writeXyzIdentity(dir + "D50_XYZ.icc");
    ok &= writeRgb(dir + "sRGB_IEC61966-2-1_black_scaled.icc", "sRGB IEC61966-2-1 black scaled", kD65, srgb,
                   srgbTable());
    return ok ? 0 : 1;
}
