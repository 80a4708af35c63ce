/*
 * Holds the program's shared colour state and converts colours between sRGB and the working space
 * with transforms that the colour manager supplies. Both conversions pack RGB into 16-bit values,
 * run Little CMS and carry alpha around it; without a transform the colours come back unchanged.
 * The HSL helpers are plain arithmetic and touch none of the shared state.
 */
#include "imageio/workspace.h"
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtGui/QRgba64>
#include <algorithm>
#include <cmath>
#include <vector>

ColorManagementSystem Workspace::m_colorManagementSystem;
float Workspace::m_workingGamma = 2.2f;
QByteArray Workspace::m_workingICCData;
TImageSpec Workspace::m_fileInfo;
QVariantMap Workspace::qMetaInfo;

Workspace::Workspace() : QObject(nullptr) {}

Workspace::~Workspace() = default;

ColorManagementSystem& Workspace::colorManagmentSystem()
{
    return m_colorManagementSystem;
}

float Workspace::workingGamma()
{
    return m_workingGamma;
}

void Workspace::setWorkingGamma(float gamma)
{
    m_workingGamma = gamma;
}

QByteArray Workspace::workingICCData()
{
    return m_workingICCData;
}

void Workspace::setWorkingColorProfile(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both end as an empty array, so one test covers them; the
    // previous profile's bytes are replaced either way.
    m_workingICCData = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (m_workingICCData.isEmpty())
        qWarning() << "WARNING!!! cannot read the working profile" << path << "- using sRGB";
    m_colorManagementSystem.getWorkingProfile().open(m_workingICCData.constData(), m_workingICCData.size());
}

void Workspace::setDeviceColorProfile(const char* bytes, uint count)
{
    m_colorManagementSystem.setDeviceColorProfile(bytes, int(count));
}

TImageSpec& Workspace::fileInfo()
{
    return m_fileInfo;
}

QVariantMap& Workspace::metaInfo()
{
    return qMetaInfo;
}

bool Workspace::setMetaInfo()
{
    qMetaInfo.clear();
    return true;
}

QColor Workspace::sRGB2WorkingRGB(const QColor& colour, bool toWorking)
{
    cmsHTRANSFORM t = toWorking ? m_colorManagementSystem.sRGB2WorkingRGB16Transform()
                                : m_colorManagementSystem.workingRGB2sRGB16Transform();
    if (!t)
        return colour;
    cmsUInt16Number in[3] = {cmsUInt16Number(colour.redF() * 65535.0), cmsUInt16Number(colour.greenF() * 65535.0),
                             cmsUInt16Number(colour.blueF() * 65535.0)};
    cmsUInt16Number out[3] = {0, 0, 0};
    cmsDoTransform(t, in, out, 1);
    // Alpha is no channel of the transform, so it is taken straight from the input.
    return QColor::fromRgbF(out[0] / 65535.0, out[1] / 65535.0, out[2] / 65535.0, colour.alphaF());
}

QList<QVariant> Workspace::sRGB2WorkingRGB(const QList<QVariant>& colours, bool toWorking)
{
    QList<QVariant> result = colours;
    cmsHTRANSFORM t = toWorking ? m_colorManagementSystem.sRGB2WorkingRGB16Transform()
                                : m_colorManagementSystem.workingRGB2sRGB16Transform();
    if (!t || colours.isEmpty())
        return result;
    // Keeps each colour's alpha, which the three-channel buffer has no room for.
    std::vector<QRgba64> rgba(size_t(colours.size()));
    std::vector<cmsUInt16Number> buf(size_t(colours.size()) * 3);
    for (int i = 0; i < colours.size(); ++i) {
        // value<QColor>() gives the default colour for anything that names none.
        rgba[size_t(i)] = colours.at(i).value<QColor>().rgba64();
        buf[size_t(i) * 3 + 0] = rgba[size_t(i)].red();
        buf[size_t(i) * 3 + 1] = rgba[size_t(i)].green();
        buf[size_t(i) * 3 + 2] = rgba[size_t(i)].blue();
    }
    // One call converts the whole list; it can work in place because input and output share the
    // same 16-bit RGB layout.
    cmsDoTransform(t, buf.data(), buf.data(), cmsUInt32Number(colours.size()));
    for (int i = 0; i < colours.size(); ++i)
        result[i] = QColor(QRgba64::fromRgba64(buf[size_t(i) * 3 + 0], buf[size_t(i) * 3 + 1],
                                               buf[size_t(i) * 3 + 2], rgba[size_t(i)].alpha()));
    return result;
}

// Gives one channel from its hue in turns: it climbs from p to q over the first sixth, holds q up
// to a half and falls back to p at two thirds. With p = 0, q = 1 and h = 1/12 the result is 0.5.
float Workspace::Hue2RGB(float p, float q, float h)
{
    if (h < 0.0f)
        h += 1.0f;
    if (h > 1.0f)
        h -= 1.0f;
    if (6.0f * h < 1.0f)
        return p + (q - p) * 6.0f * h;
    if (2.0f * h < 1.0f)
        return q;
    if (3.0f * h < 2.0f)
        return p + (q - p) * (2.0f / 3.0f - h) * 6.0f;
    return p;
}

namespace {
float toByte(float v)
{
    // Cuts the fraction before limiting, so 254.9 gives 254 and 300 gives 255.
    return float(qBound(0, int(v), 255));
}
}

QVector3D Workspace::HSL2RGB(const QVector3D& hsl)
{
    const float H = hsl.x(), S = hsl.y(), L = hsl.z();
    if (S == 0.0f) {
        const float v = toByte(L * 255.0f);
        return QVector3D(v, v, v);
    }
    // q becomes the largest channel and p the smallest: S = 0.5 and L = 0.25 give q = 0.375 and p
    // = 0.125.
    const float q = L < 0.5f ? L * (1.0f + S) : L + S - S * L;
    const float p = 2.0f * L - q;
    const float h = H / 360.0f;
    // Red is read a third of a turn ahead of the hue and blue a third behind, which is why Hue2RGB
    // wraps its argument.
    return QVector3D(toByte(Hue2RGB(p, q, h + 1.0f / 3.0f) * 255.0f), toByte(Hue2RGB(p, q, h) * 255.0f),
                     toByte(Hue2RGB(p, q, h - 1.0f / 3.0f) * 255.0f));
}

QVector3D Workspace::RGB2HSL(const QVector3D& rgb)
{
    const float r = rgb.x() / 255.0f, g = rgb.y() / 255.0f, b = rgb.z() / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float L = (mx + mn) / 2.0f;
    // Greys leave here because d would be 0 as a divisor below, and for black or white the divisor
    // of S as well.
    if (mx == mn)
        return QVector3D(0.0f, 0.0f, L);
    const float d = mx - mn;
    const float S = L <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    float h;
    // The largest channel picks the third of the circle, with red winning ties. Magenta (255, 0,
    // 255) gives -1/6 here, which the wrap below turns into 5/6.
    if (r == mx)
        h = (g - b) / 6.0f / d;
    else if (g == mx)
        h = (b - r) / 6.0f / d + 1.0f / 3.0f;
    else
        h = (r - g) / 6.0f / d + 2.0f / 3.0f;
    if (h < 0.0f)
        h += 1.0f;
    if (h > 1.0f)
        h -= 1.0f;
    // Hue is cut to whole degrees, while S and L keep their fractions.
    return QVector3D(float(int(h * 360.0f)), S, L);
}
