#include "imageio/colorprofile.h"
#include <QtCore/QString>
#include <QtCore/QVector>
#include <cstring>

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
    return m_profile != nullptr;
}

QString ColorProfile::description(cmsHPROFILE profile)
{
    if (!profile)
        return QString();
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
