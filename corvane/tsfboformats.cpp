/*
 * Answers questions about GL internal formats from one constant table. Queries by format find
 * their row through formatInfo() and have an answer of their own when there is none; toGlType()
 * searches the same rows the other way, from an OpenCV type to a format. The table never changes,
 * so no call depends on an earlier one.
 */
#include "tsfbo.h"
#include <QtCore/QDebug>

// One row per internal format the system allocates: every per-format answer
// comes from this table.
namespace {
struct FormatInfo
{
    uint glFormat;
    int bytes;       // per pixel
    int channels;
    int cvType;      // what a read-back gives by default
    bool alpha;
    bool preferred;  // a format the passes are written for; others are reported
    int uploadOf;    // the OpenCV type uploaded into this format by default, or -1
};

// An uploadOf type may stand in one row only, since toGlType() takes the first match. The CV_32F
// types sit on the half-float rows, so a full 32-bit texture has to be asked for by name.
const FormatInfo kFormats[] = {
    {GL_R8, 1, 1, CV_8UC1, false, true, CV_8UC1},
    {GL_R16, 2, 1, CV_16UC1, false, true, CV_16UC1},
    {GL_R16F, 2, 1, CV_32FC1, false, true, CV_32FC1},
    {GL_R32F, 4, 1, CV_32FC1, false, true, -1},
    {GL_RG8, 2, 2, CV_8UC2, false, true, CV_8UC2},
    {GL_RG16, 4, 2, CV_16UC2, false, true, CV_16UC2},
    {GL_RG16F, 4, 2, CV_32FC2, false, true, CV_32FC2},
    {GL_RG32F, 8, 2, CV_32FC2, false, true, -1},
    {GL_RGB10_A2, 4, 3, CV_16UC3, false, true, CV_8UC3},
    {GL_R11F_G11F_B10F, 4, 3, CV_16UC3, false, true, -1},
    {GL_RGB16, 6, 3, CV_16UC3, false, true, CV_16UC3},
    {GL_RGB16F, 6, 3, CV_32FC3, false, true, CV_32FC3},
    {GL_RGB32F, 12, 3, CV_32FC3, false, false, -1},
    {GL_RGBA8, 4, 4, CV_8UC4, true, true, CV_8UC4},
    {GL_RGBA16, 8, 4, CV_16UC4, true, true, CV_16UC4},
    {GL_RGBA16F, 8, 4, CV_32FC4, true, true, CV_32FC4},
    {GL_RGBA32F, 16, 4, CV_32FC4, true, true, -1},
};

const FormatInfo* formatInfo(uint glFormat)
{
    for (const FormatInfo& f : kFormats)
        if (f.glFormat == glFormat)
            return &f;
    return nullptr;
}
}

int TSFbo::bytesPerPixel(uint f)
{
    if (const FormatInfo* info = formatInfo(f))
        return info->bytes;
    qWarning() << "TSFbo::textureSize() - unknown format, please Add" << f;
    return 4;
}

int TSFbo::channels(uint f)
{
    const FormatInfo* info = formatInfo(f);
    return info ? info->channels : 0;
}

bool TSFbo::hasAlpha(uint f)
{
    const FormatInfo* info = formatInfo(f);
    return info && info->alpha;
}

// Returns 0 when no row takes the type, as for CV_32SC1.
uint TSFbo::toGlType(int cvType)
{
    for (const FormatInfo& f : kFormats)
        if (f.uploadOf == cvType)
            return f.glFormat;
    return 0;
}

// Need not mirror the upload: CV_8UC3 goes into GL_RGB10_A2, which reads back as CV_16UC3.
int TSFbo::toCvType(uint f)
{
    const FormatInfo* info = formatInfo(f);
    return info ? info->cvType : CV_8UC1;
}

// GL_RGB32F has a row but is not preferred, so it gets the same warning as an unknown format.
bool TSFbo::isPreferedFormat(uint f)
{
    const FormatInfo* info = formatInfo(f);
    if (info && info->preferred)
        return true;
    qWarning() << "Error!!! - unsupported format: " << f;
    return false;
}
