/*
 * Opens, copies and describes ICC profiles through Little CMS, and builds new ones from a curve
 * and primaries. Constructors and assignment all go through open(), which first releases what the
 * object holds, so an object owns at most one handle and one byte buffer. A copy opens its own
 * handle from the source's bytes, and a source without bytes yields the built-in sRGB.
 * ofCurveAndPrimaries touches none of this state and returns bytes that open() can take.
 */
#include "imageio/colorprofile.h"
#include <QtCore/QString>
#include <QtCore/QVector>
#include <cstring>
#include <string>

ColorProfile::ColorProfile()
{
    open(nullptr, 0);
}

ColorProfile::ColorProfile(const char* data, int size)
{
    open(data, size);
}

ColorProfile::ColorProfile(const ColorProfile& other)
{
    open(other.m_iccData, other.m_iccSize);
}

ColorProfile& ColorProfile::operator=(const ColorProfile& other)
{
    // Self-assignment must be skipped: open() frees m_iccData before copying, so it would read
    // freed memory.
    if (this != &other)
        open(other.m_iccData, other.m_iccSize);
    return *this;
}

ColorProfile::~ColorProfile()
{
    release();
}

void ColorProfile::release()
{
    if (m_profile)
        cmsCloseProfile(m_profile);
    // The members are reset so that a later release() frees nothing twice.
    m_profile = nullptr;
    delete[] m_iccData;
    m_iccData = nullptr;
    m_iccSize = 0;
}

bool ColorProfile::open(const char* data, int size)
{
    // Reopening must not leak the handle held before.
    release();
    if (!data || size <= 0) {
        m_profile = cmsCreate_sRGBProfile();
        return m_profile != nullptr;
    }
    m_iccData = new char[size];
    std::memcpy(m_iccData, data, size);
    m_iccSize = size;
    m_profile = cmsOpenProfileFromMem(m_iccData, static_cast<cmsUInt32Number>(size));
    // After a failure the bytes stay, so a copy of this object fails in the same way instead of
    // turning into sRGB.
    return m_profile != nullptr;
}

QString ColorProfile::description(cmsHPROFILE profile)
{
    if (!profile)
        return QString();
    // The call without a buffer only asks for the size, which is in bytes, not characters.
    const cmsUInt32Number bytes = cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (bytes == 0)
        return QString();
    QVector<wchar_t> buf(int(bytes / sizeof(wchar_t)) + 1, L'\0');
    cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", buf.data(), bytes);
    QString text = QString::fromWCharArray(buf.constData(), buf.size());
    // Descriptions often carry their terminating NULs into the text.
    text.remove(QChar('\0'));
    return text;
}

QByteArray ColorProfile::ofCurveAndPrimaries(double exponent, const double* xy, bool grey, const QString& name)
{
    static const double kSrgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    if (!xy)
        xy = kSrgb;
    // Written as a negation so that NaN is refused too. The odd entries are y values and must be
    // above zero, since converting xyY to XYZ divides by y.
    for (int i = 0; i < 8; ++i)
        if (!(xy[i] >= 0 && xy[i] <= 1) || (i % 2 == 1 && xy[i] <= 0))
            return QByteArray();
    static const double kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = exponent > 0 ? cmsBuildGamma(nullptr, exponent) : cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve);
    if (!curve)
        return QByteArray();
    const cmsCIExyY white = {xy[0], xy[1], 1.0};
    cmsHPROFILE profile = nullptr;
    if (grey) {
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else {
        const cmsCIExyYTRIPLE primaries = {{xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}, {xy[6], xy[7], 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    // One curve served all three channels, so it is freed once.
    cmsFreeToneCurve(curve);
    if (!profile)
        return QByteArray();
    QByteArray bytes;
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    const std::wstring wide = name.toStdWString();
    cmsUInt32Number size = 0;
    // The description goes in before the profile ID is computed, so that the ID covers it; the
    // first save only measures the size.
    if (text && cmsMLUsetWide(text, "en", "US", wide.c_str()) && cmsWriteTag(profile, cmsSigProfileDescriptionTag, text)
        && cmsMD5computeID(profile) && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(int(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (text)
        cmsMLUfree(text);
    cmsCloseProfile(profile);
    return bytes;
}
