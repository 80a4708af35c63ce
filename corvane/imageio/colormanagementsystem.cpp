/*
 * Converts pixels between the working colour space and image files, buffers, host images, sRGB and
 * the display, using Little CMS transforms that mostly run row by row in parallel. File, buffer
 * and host conversions build a transform per call and drop it afterwards. Two sRGB transforms are
 * built on first use under m_lazyMutex, and a pair for the display is cached under m_displayMutex
 * with a generation number that tells when the display profile has changed. Opening a working
 * profile touches neither cache, so it belongs before the first request for a cached transform.
 */
#include "imageio/colormanagementsystem.h"
#include "platform/displayprofile.h"
#include "imageio/workspace.h"
#include <QtCore/QDebug>
#include <QtGui/QImage>
#include <QtGui/QWindow>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Calls perRow once for each row, from several threads and in no fixed order, so a callback may
// write nothing but its own row. It returns when the last row is done, which lets callers delete
// their transform right after it.
void rowsInParallel(int rows, const std::function<void(int)>& perRow)
{
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            perRow(y);
    });
}

// Sources in these formats have no alpha to copy, so alphaPass makes their pixels fully opaque.
bool isRgbOrGreyWithoutAlpha(uint f)
{
    return f == TYPE_RGB_8 || f == TYPE_RGB_16 || f == TYPE_GRAY_8 || f == TYPE_GRAY_16;
}

// The transform leaves the alpha channel alone; fill it from the source. 8-bit
// alpha widens by 257 so that 255 stays fully opaque (65535), and narrows back
// by the same factor.
void alphaPass(const cv::Mat& src, cv::Mat& dst, uint inFormat, uint outFormat)
{
    // Just these two layouts are filled; a BGRA or float destination keeps the alpha it has.
    if (outFormat != TYPE_RGBA_16 && outFormat != TYPE_RGBA_8)
        return;
    const bool in8 = inFormat == TYPE_RGBA_8, in16 = inFormat == TYPE_RGBA_16;
    if (!isRgbOrGreyWithoutAlpha(inFormat) && !in8 && !in16)
        return;
    // The stride counts samples, not bytes: RGBA_16 has 8 bytes per pixel at 2 per sample, so 4.
    // The check above leaves formats of 1 or 2 bytes per sample, so the divisor cannot be 0.
    const int inStride = ColorManagementSystem::formatBytes(inFormat) / int(T_BYTES(inFormat));
    rowsInParallel(src.rows, [&](int y) {
        if (outFormat == TYPE_RGBA_16) {
            auto* d = dst.ptr<ushort>(y);
            for (int x = 0; x < src.cols; ++x) {
                ushort a = 65535;
                if (in8)
                    a = ushort(src.ptr<uchar>(y)[x * inStride + 3] * 257);
                else if (in16)
                    a = src.ptr<ushort>(y)[x * inStride + 3];
                d[x * 4 + 3] = a;
            }
        } else {
            auto* d = dst.ptr<uchar>(y);
            for (int x = 0; x < src.cols; ++x) {
                // In the 16-bit case, adding 128 before dividing by 257 rounds to the nearest
                // value: 32896 gives 128, and 65535 gives 255 without overflowing the byte.
                uchar a = 255;
                if (in8)
                    a = src.ptr<uchar>(y)[x * inStride + 3];
                else if (in16)
                    a = uchar((src.ptr<ushort>(y)[x * inStride + 3] + 128) / 257);
                d[x * 4 + 3] = a;
            }
        }
    });
}

// Compares bytes per pixel, not channel order: a CV_8UC4 image fits RGBA_8 and BGRA_8 alike.
// Little CMS knows nothing of the matrix, so a format wider than the pixels would make it run past
// the end of a row.
bool fitsFormat(const cv::Mat& m, uint format)
{
    return !m.empty() && int(m.elemSize()) == ColorManagementSystem::formatBytes(format);
}

// The product is formed as an int, so it cannot wrap before the clamp: 16384 gives 32768, 32767
// gives 65534 and 32768 gives 65535.
ushort doubled(ushort v)
{
    return ushort(std::min(65535, int(v) * 2));
}

} // namespace

ColorManagementSystem::ColorManagementSystem() = default;

// Goes through the assignment, so the copy takes over profiles but no transform; a raw handle held
// by two objects would be deleted twice.
ColorManagementSystem::ColorManagementSystem(const ColorManagementSystem& other)
{
    *this = other;
}

ColorManagementSystem& ColorManagementSystem::operator=(const ColorManagementSystem& other)
{
    if (this == &other)
        return *this;
    // The other object's list is copied under its mutex, which is released before this object's is
    // taken. The two are never held together, so two objects assigned to each other at the same
    // time cannot deadlock.
    std::vector<ColorProfile> displays;
    {
        std::lock_guard<std::mutex> lock(other.m_displayMutex);
        displays = other.m_deviceProfiles;
    }
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        // The old profiles move into the local list and are closed when the function ends, after
        // m_displayMutex has been released.
        m_deviceProfiles.swap(displays);
        m_workingToDisplay8.reset();
        m_sRGBToDisplay8.reset();
        // With the built generation at 0 and the current one raised, the two differ and the next
        // displayTransform() builds the pair again.
        m_displayForTransforms = 0;
        ++m_displayGeneration;
    }
    m_workingProfile = other.m_workingProfile;
    // The raw sRGB transforms belong to the former state. Emptying their slots makes the next
    // request build new ones, and a caller must not go on using a handle it fetched before the
    // assignment.
    std::lock_guard<std::mutex> lock(m_lazyMutex);
    if (m_sRGBToWorking16)
        cmsDeleteTransform(m_sRGBToWorking16);
    if (m_workingToSRGB16)
        cmsDeleteTransform(m_workingToSRGB16);
    m_sRGBToWorking16 = m_workingToSRGB16 = nullptr;
    return *this;
}

ColorManagementSystem::~ColorManagementSystem()
{
    if (m_sRGBToWorking16)
        cmsDeleteTransform(m_sRGBToWorking16);
    if (m_workingToSRGB16)
        cmsDeleteTransform(m_workingToSRGB16);
    // This drops the object's own references; a conversion that still holds one of these pointers
    // keeps its transform alive.
    m_workingToDisplay8.reset();
    m_sRGBToDisplay8.reset();
    if (m_sRGBProfile)
        cmsCloseProfile(m_sRGBProfile);
}

// Gives the bytes of one pixel, extra channels included: RGBA_16 has 3 colours and 1 extra at 2
// bytes, so 8, and RGB_FLT has 3 at 4 bytes, so 12.
int ColorManagementSystem::formatBytes(uint format)
{
    int bytes = int(T_BYTES(format));
    if (bytes == 0)
        bytes = 8; // Little CMS codes doubles as 0 bytes
    return bytes * int(T_CHANNELS(format) + T_EXTRA(format));
}

// Turns a raw handle into a shared pointer that deletes the transform with its last owner. A null
// handle becomes an empty pointer, which callers test before converting.
ColorManagementSystem::Transform ColorManagementSystem::wrap(cmsHTRANSFORM t)
{
    if (!t)
        return Transform();
    return Transform(t, [](void* p) { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(p)); });
}

ColorProfile& ColorManagementSystem::getWorkingProfile()
{
    return m_workingProfile;
}

// Little CMS may replace a transform by a faster, less exact approximation. That is switched off
// as soon as either side has 16-bit integers, at the cost of speed; half floats also take 2 bytes
// but are excluded by T_FLOAT.
cmsUInt32Number ColorManagementSystem::transformFlags(cmsUInt32Number inFormat, cmsUInt32Number outFormat)
{
    const bool sixteen = (T_BYTES(inFormat) == 2 && !T_FLOAT(inFormat)) ||
                         (T_BYTES(outFormat) == 2 && !T_FLOAT(outFormat));
    return sixteen ? cmsFLAGS_NOOPTIMIZE : 0;
}

// A null profile on either side gives a null transform, so callers need to test just the result. A
// finished transform no longer needs its profiles, and callers rely on this when they close theirs
// before converting.
cmsHTRANSFORM ColorManagementSystem::createTransform(cmsHPROFILE from, cmsUInt32Number inFormat, cmsHPROFILE to,
                                                     cmsUInt32Number outFormat, cmsUInt32Number intent)
{
    if (!from || !to)
        return nullptr;
    return cmsCreateTransform(from, inFormat, to, outFormat, intent, transformFlags(inFormat, outFormat));
}

bool ColorManagementSystem::setWorkingColorProfile(const char* data, int size)
{
    m_workingProfile.open(data, size);
    return true;
}

bool ColorManagementSystem::getImageColorProfile(const OIIO::ImageSpec& spec, const char*& data, int& size)
{
    data = nullptr;
    size = 0;
    // TypeUnknown matches the attribute whatever type it was stored with. The pointer handed back
    // leads into the spec, so it is valid only while the spec lives and keeps this attribute.
    const OIIO::ParamValue* p = spec.find_attribute("ICCProfile", OIIO::TypeUnknown, false);
    if (!p)
        return false;
    data = static_cast<const char*>(p->data());
    // Covers both ways of storing the bytes: one array value of 3000 bytes and 3000 single-byte
    // values each give 3000.
    size = int(p->type().size() * size_t(p->nvalues()));
    return data && size > 0;
}

bool ColorManagementSystem::setImageColorProfile(OIIO::ImageSpec& spec, const char* data, int size)
{
    // The old entry goes first, whatever its type, so that the spec holds one profile. The new one
    // is stored as a single array value of size bytes.
    spec.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, size), data);
    return true;
}

// Fills the given slot on first use; the lock keeps two threads from building the same transform
// twice. A failed build leaves the slot null and is tried again at the next call. The handle
// returned stays owned by this object, so callers must not delete it.
cmsHTRANSFORM ColorManagementSystem::lazySRGBTransform(cmsHTRANSFORM& slot, bool toWorking)
{
    std::lock_guard<std::mutex> lock(m_lazyMutex);
    if (!slot) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // The working profile is that of the shared Workspace system, not of the object the call
        // is made on.
        cmsHPROFILE working = Workspace::m_colorManagementSystem.getWorkingProfile().profile();
        if (srgb && working)
            slot = toWorking ? createTransform(srgb, TYPE_RGB_16, working, TYPE_RGB_16, INTENT_PERCEPTUAL)
                             : createTransform(working, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL);
        if (srgb)
            cmsCloseProfile(srgb);
    }
    return slot;
}

cmsHTRANSFORM ColorManagementSystem::sRGB2WorkingRGB16Transform()
{
    return lazySRGBTransform(m_sRGBToWorking16, true);
}

cmsHTRANSFORM ColorManagementSystem::workingRGB2sRGB16Transform()
{
    return lazySRGBTransform(m_workingToSRGB16, false);
}

bool ColorManagementSystem::setDeviceColorProfile(QWindow* window)
{
    const QByteArray icc = DisplayProfile::iccForWindow(window);
    ColorProfile profile;
    if (icc.isEmpty()) {
        qDebug() << "No display profile published, using sRGB";
    } else if (!profile.open(icc.constData(), icc.size())) {
        qWarning() << "ERROR!!! the display profile cannot be opened, using sRGB";
        profile.open(nullptr, 0);
    }
    // The profile was opened before the lock is taken, so display conversions on other threads
    // wait only for the exchange of the list. This overload replaces the whole list, while the one
    // taking data appends to it.
    std::lock_guard<std::mutex> lock(m_displayMutex);
    m_deviceProfiles.clear();
    m_deviceProfiles.push_back(profile);
    ++m_displayGeneration;
    return true;
}

bool ColorManagementSystem::setDeviceColorProfile(const char* data, int size)
{
    ColorProfile profile;
    if (!profile.open(data, size)) {
        // A display list entry without a handle would make every display
        // conversion fail; sRGB is the documented fallback.
        qWarning() << "ERROR!!! the display profile cannot be opened, using sRGB";
        profile.open(nullptr, 0);
    }
    std::lock_guard<std::mutex> lock(m_displayMutex);
    m_deviceProfiles.push_back(profile);
    // Transforms use the front entry, so the cached pair goes stale only when the first entry
    // arrives; further displays leave it valid.
    if (m_deviceProfiles.size() == 1)
        ++m_displayGeneration;
    return true;
}

int ColorManagementSystem::deviceProfileCount() const
{
    std::lock_guard<std::mutex> lock(m_displayMutex);
    return int(m_deviceProfiles.size());
}

QString ColorManagementSystem::deviceProfileDescription() const
{
    // The lock is held while the description is read, so the front profile cannot be replaced
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_displayMutex);
    return m_deviceProfiles.empty() ? QString() : ColorProfile::description(m_deviceProfiles.front().profile());
}

ColorManagementSystem::Transform ColorManagementSystem::makeDisplayTransform(cmsHPROFILE from, uint format) const
{
    // Called with m_displayMutex held, so the display profile stays open.
    if (m_deviceProfiles.empty() || !from || !m_deviceProfiles.front().profile())
        return Transform();
    // Both sides have the same format, which lets callers pass one row as input and output.
    return wrap(createTransform(from, format, m_deviceProfiles.front().profile(), format, INTENT_PERCEPTUAL));
}

ColorManagementSystem::Transform ColorManagementSystem::displayTransform(bool fromWorking)
{
    std::lock_guard<std::mutex> lock(m_displayMutex);
    if (m_deviceProfiles.empty())
        return Transform();
    // Both transforms are rebuilt together when the display has changed since they were made. The
    // generation is recorded even if a build fails, so a failure is not retried until the next
    // change.
    if (m_displayForTransforms != m_displayGeneration) {
        if (!m_sRGBProfile)
            m_sRGBProfile = cmsCreate_sRGBProfile();
        // Replacing the pointers only drops our reference: a conversion still
        // running on another thread keeps the old transform alive.
        m_workingToDisplay8 = makeDisplayTransform(m_workingProfile.profile(), TYPE_BGRA_8);
        m_sRGBToDisplay8 = makeDisplayTransform(m_sRGBProfile, TYPE_BGRA_8);
        m_displayForTransforms = m_displayGeneration;
    }
    // The caller gets its own reference and converts without the lock, so a long conversion does
    // not hold up a change of profile.
    return fromWorking ? m_workingToDisplay8 : m_sRGBToDisplay8;
}

// Works in place on 32-bit images and leaves the image as it is when there is no transform. The
// fourth byte is an extra channel that Little CMS does not write, so alpha survives.
void ColorManagementSystem::convertToDeviceProfile(QImage& image, bool fromWorking)
{
    if (image.isNull() || image.depth() != 32)
        return;
    const Transform t = displayTransform(fromWorking);
    if (!t)
        return;
    // bits() may detach an image that shares its pixels, so it is called once here, before the
    // threads start, and not per row.
    uchar* bits = image.bits();
    const int bpl = image.bytesPerLine();
    const int width = image.width();
    rowsInParallel(image.height(), [&](int y) {
        // The widened product keeps the row offset from overflowing an int in very large images.
        uchar* row = bits + qsizetype(y) * bpl;
        cmsDoTransform(t.get(), row, row, cmsUInt32Number(width));
    });
}

void ColorManagementSystem::convertWorking2DeviceProfile(cv::Mat& rgba8)
{
    if (rgba8.empty() || rgba8.type() != CV_8UC4)
        return;
    Transform t;
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        // The cached pair is for BGRA, so RGBA pixels need a transform of their own at each call.
        // It is built under the lock, since that reads the display list, and used after the lock
        // is released.
        t = makeDisplayTransform(m_workingProfile.profile(), TYPE_RGBA_8);
    }
    if (!t)
        return;
    rowsInParallel(rgba8.rows, [&](int y) {
        cmsDoTransform(t.get(), rgba8.ptr(y), rgba8.ptr(y), cmsUInt32Number(rgba8.cols));
    });
}

void ColorManagementSystem::convertWorking2DeviceProfile(void* data, FORMAT format, int count)
{
    // count is in pixels of three floats; other formats are left as they are.
    if (!data || format != RGB_FLOAT || count <= 0)
        return;
    Transform t;
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        t = makeDisplayTransform(m_workingProfile.profile(), TYPE_RGB_FLT);
    }
    if (t)
        cmsDoTransform(t.get(), data, data, cmsUInt32Number(count));
}

bool ColorManagementSystem::convertWorking2DeviceProfile(float* data, int count)
{
    if (!data || count <= 0)
        return false;
    Transform t;
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        t = makeDisplayTransform(m_workingProfile.profile(), TYPE_RGB_FLT);
    }
    if (!t)
        return false;
    // The pixels go through in runs of at most 32768: a count of 70000 is converted as 32768,
    // 32768 and 4464.
    constexpr int kRun = 32768;
    for (int start = 0; start < count; start += kRun) {
        float* p = data + size_t(start) * 3;
        cmsDoTransform(t.get(), p, p, cmsUInt32Number(std::min(kRun, count - start)));
    }
    return true;
}

bool ColorManagementSystem::convertRGB(const cv::Mat& source, cv::Mat& destination, uint inFormat, uint outFormat,
                                       int toWorking)
{
    // The destination is not allocated here: it must already have the source's size and the pixel
    // size of outFormat.
    if (!fitsFormat(source, inFormat) || !fitsFormat(destination, outFormat) || source.size != destination.size) {
        qWarning() << "ERROR!!! ColorManagementSystem::convertRGB: images do not match their formats";
        return false;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE working = m_workingProfile.profile();
    cmsHTRANSFORM t = nullptr;
    if (srgb && working)
        t = toWorking ? createTransform(srgb, inFormat, working, outFormat, INTENT_PERCEPTUAL)
                      : createTransform(working, inFormat, srgb, outFormat, INTENT_PERCEPTUAL);
    if (srgb)
        cmsCloseProfile(srgb);
    if (!t) {
        qWarning() << "ERROR!!! ColorManagementSystem::convertRGB: no transform";
        return false;
    }
    rowsInParallel(source.rows, [&](int y) {
        cmsDoTransform(t, source.ptr(y), destination.ptr(y), cmsUInt32Number(source.cols));
    });
    cmsDeleteTransform(t);
    return true;
}

// The common path of the file and buffer conversions. The profile passed in takes one side and the
// working profile the other, with toWorking choosing the direction; the destination must be
// allocated by the caller.
bool ColorManagementSystem::convertWithProfile(const cv::Mat& source, cv::Mat& destination, uint inFormat,
                                               uint outFormat, const ColorProfile& other, bool toWorking, bool alpha)
{
    if (!fitsFormat(source, inFormat) || !fitsFormat(destination, outFormat) || source.size != destination.size) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: images do not match their formats";
        return false;
    }
    cmsHPROFILE working = m_workingProfile.profile();
    cmsHTRANSFORM t = nullptr;
    if (other.profile() && working)
        t = toWorking ? createTransform(other.profile(), inFormat, working, outFormat, INTENT_PERCEPTUAL)
                      : createTransform(working, inFormat, other.profile(), outFormat, INTENT_PERCEPTUAL);
    if (!t) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: empty transform";
        return false;
    }
    rowsInParallel(source.rows, [&](int y) {
        cmsDoTransform(t, source.ptr(y), destination.ptr(y), cmsUInt32Number(source.cols));
    });
    cmsDeleteTransform(t);
    // Runs after the colour transform, which does not write the extra channel; without it a newly
    // allocated destination would keep undefined alpha.
    if (alpha)
        alphaPass(source, destination, inFormat, outFormat);
    return true;
}

bool ColorManagementSystem::convert(const cv::Mat& source, cv::Mat& destination, const OIIO::ImageSpec& spec,
                                    uint inFormat, uint outFormat, DIRECTION direction, bool alpha)
{
    // An empty image counts as converted, and the destination is left alone.
    if (source.empty() || source.total() == 0)
        return true;
    if (direction != FileToWorkspace && direction != WorkspaceToFile) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: wrong direction" << int(direction);
        return false;
    }
    const char* icc = nullptr;
    int iccSize = 0;
    // The result is not tested: a file without a profile leaves icc null and iccSize 0, and
    // ColorProfile is built from these.
    getImageColorProfile(spec, icc, iccSize);
    qDebug() << "*************************** file iccProfileSize:**********************" << iccSize;
    qDebug() << (direction == FileToWorkspace ? "File to Workspace" : "Workspace to File");
    const ColorProfile file(icc, iccSize);
    return convertWithProfile(source, destination, inFormat, outFormat, file, direction == FileToWorkspace, alpha);
}

bool ColorManagementSystem::convert(const cv::Mat& source, cv::Mat& destination, uint inFormat, uint outFormat,
                                    const char* iccData, int iccSize, DIRECTION direction, bool alpha)
{
    if (source.empty())
        return true;
    const ColorProfile other(iccData, iccSize);
    // BufferToWorkspace converts into the working space; every other direction value converts out
    // of it.
    return convertWithProfile(source, destination, inFormat, outFormat, other, direction == BufferToWorkspace,
                              alpha);
}

// Builds the transform for the host overloads, with 16-bit RGB on the working side. They ask for
// absolute colorimetric intent, which keeps the white points as measured, where the other
// conversions here use perceptual. On failure out is empty and the result false.
bool ColorManagementSystem::hostTransform(const void* iccData, int iccSize, bool toWorking, uint hostFormat,
                                          Transform& out)
{
    const ColorProfile host(static_cast<const char*>(iccData), iccSize);
    cmsHPROFILE working = m_workingProfile.profile();
    if (!host.profile() || !working) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: the host profile cannot be opened";
        return false;
    }
    out = wrap(toWorking
                   ? createTransform(host.profile(), hostFormat, working, TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC)
                   : createTransform(working, TYPE_RGB_16, host.profile(), hostFormat, INTENT_ABSOLUTE_COLORIMETRIC));
    if (!out)
        qWarning() << "ERROR!!! ColorManagementSystem::convert: empty transform";
    return bool(out);
}

// Host samples: 16-bit ones use the range 0..32767 and are doubled on the way in
// (saturating, so the host's 32768 is full scale) and halved on the way out;
// 8-bit ones pass as they are.
bool ColorManagementSystem::convert(void* buffer, void* alphaBuffer, int width, int height, int channels,
                                    int rowBytes, int depth, void* iccData, int iccSize, cv::Mat& destination)
{
    // rowBytes may exceed the pixels to allow for padding, but not fall short: 100 pixels at depth
    // 2 need at least 600 bytes.
    if (!buffer || width <= 0 || height <= 0 || channels != 3 || (depth != 1 && depth != 2) ||
        rowBytes < width * 3 * depth) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: unsupported host buffer";
        return false;
    }
    destination.create(height, width, CV_16UC3);
    if (alphaBuffer)
        return false;
    Transform t;
    if (!hostTransform(iccData, iccSize, true, depth == 2 ? TYPE_RGB_16 : TYPE_RGB_8, t))
        return false;
    const auto* base = static_cast<const uchar*>(buffer);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
        // One scratch row for the rows this thread converts.
        std::vector<ushort> scratch(depth == 2 ? size_t(width) * 3 : 0);
        for (int y = r.start; y < r.end; ++y) {
            const uchar* row = base + size_t(y) * size_t(rowBytes);
            if (depth == 1) {
                cmsDoTransform(t.get(), row, destination.ptr(y), cmsUInt32Number(width));
                continue;
            }
            // Doubling happens in the scratch row, so the host's buffer stays unchanged. Copying
            // bytes also spares the host's rows from having to be aligned for ushort.
            std::memcpy(scratch.data(), row, scratch.size() * sizeof(ushort));
            for (ushort& v : scratch)
                v = doubled(v);
            cmsDoTransform(t.get(), scratch.data(), destination.ptr(y), cmsUInt32Number(width));
        }
    });
    return true;
}

bool ColorManagementSystem::convert(const cv::Mat& source, void* buffer, void* alphaBuffer, int width, int height,
                                    int channels, int rowBytes, int depth, void* iccData, int iccSize)
{
    // The rows written are the image's own; the buffer's declared size must hold them.
    if (!buffer || source.type() != CV_16UC3 || channels != 3 || (depth != 1 && depth != 2) ||
        source.cols > width || source.rows > height || rowBytes < source.cols * 3 * depth) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: unsupported host buffer";
        return false;
    }
    if (alphaBuffer)
        return false;
    Transform t;
    if (!hostTransform(iccData, iccSize, false, depth == 2 ? TYPE_RGB_16 : TYPE_RGB_8, t))
        return false;
    auto* base = static_cast<uchar*>(buffer);
    rowsInParallel(source.rows, [&](int y) {
        uchar* row = base + size_t(y) * size_t(rowBytes);
        cmsDoTransform(t.get(), source.ptr(y), row, cmsUInt32Number(source.cols));
        // The transform has written full-range values into the host's row, and these are now
        // halved in place: 65535 becomes 32767, so 32768 is never written.
        if (depth == 2) {
            auto* s = reinterpret_cast<ushort*>(row);
            for (int i = 0; i < source.cols * 3; ++i)
                s[i] = ushort(s[i] >> 1);
        }
    });
    return true;
}

bool ColorManagementSystem::convert(const cv::Mat& source, void* plane0, void* plane1, void* plane2, void*,
                                    int width, int height, int channels, int rowStride, int depth, void* iccData,
                                    int iccSize)
{
    if (!plane0 || !plane1 || !plane2 || (source.type() != CV_16UC3 && source.type() != CV_16UC4) ||
        channels != 3 || (depth != 1 && depth != 2) || source.cols > width || source.rows > height ||
        rowStride < source.cols) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: unsupported host planes";
        return false;
    }
    // The transform works on 16-bit samples for both depths; 8-bit planes are narrowed when the
    // samples are distributed.
    Transform t;
    if (!hostTransform(iccData, iccSize, false, TYPE_RGB_16, t))
        return false;
    // A four-channel working image drops its alpha before the transform.
    cv::Mat rgb = source;
    // The type differs from the source's, so cvtColor allocates new pixels for rgb and the source
    // is not changed.
    if (source.channels() == 4)
        cv::cvtColor(source, rgb, cv::COLOR_RGBA2RGB);
    void* planes[3] = {plane0, plane1, plane2};
    rowsInParallel(rgb.rows, [&](int y) {
        // Little CMS writes the three channels interleaved here, so a row goes through a buffer
        // before it is split into planes. The buffer is local to the callback because rows run at
        // the same time.
        std::vector<ushort> scratch(size_t(rgb.cols) * 3);
        cmsDoTransform(t.get(), rgb.ptr(y), scratch.data(), cmsUInt32Number(rgb.cols));
        for (int c = 0; c < 3; ++c) {
            // rowStride counts samples, not bytes, since it is added to a typed pointer: with a
            // stride of 1024, row 2 starts at sample 2048, which is byte 4096 of a 16-bit plane.
            const size_t start = size_t(y) * size_t(rowStride);
            if (depth == 2) {
                ushort* p = static_cast<ushort*>(planes[c]) + start;
                for (int x = 0; x < rgb.cols; ++x)
                    p[x] = ushort(scratch[size_t(x) * 3 + c] >> 1);
            } else {
                uchar* p = static_cast<uchar*>(planes[c]) + start;
                // Rounds to the nearest 8-bit value: 32896 gives 128 and 65535 gives 255.
                for (int x = 0; x < rgb.cols; ++x)
                    p[x] = uchar((scratch[size_t(x) * 3 + c] + 128) / 257);
            }
        }
    });
    return true;
}

bool ColorManagementSystem::convert(void* plane0, void* plane1, void* plane2, void*, int width, int height,
                                    int channels, int rowStride, int depth, void* iccData, int iccSize,
                                    cv::Mat& destination)
{
    if (!plane0 || !plane1 || !plane2 || width <= 0 || height <= 0 || channels != 3 || (depth != 1 && depth != 2) ||
        rowStride < width) {
        qWarning() << "ERROR!!! ColorManagementSystem::convert: unsupported host planes";
        return false;
    }
    destination.create(height, width, CV_16UC3);
    Transform t;
    if (!hostTransform(iccData, iccSize, true, TYPE_RGB_16, t))
        return false;
    const void* planes[3] = {plane0, plane1, plane2};
    rowsInParallel(height, [&](int y) {
        std::vector<ushort> scratch(size_t(width) * 3);
        const size_t start = size_t(y) * size_t(rowStride);
        // Interleaves the planes into full-range 16-bit samples. A 16-bit host value is doubled,
        // and an 8-bit one is multiplied by 257, which takes 255 exactly to 65535 and 128 to
        // 32896.
        for (int c = 0; c < 3; ++c) {
            for (int x = 0; x < width; ++x)
                scratch[size_t(x) * 3 + c] = depth == 2
                                                 ? doubled(static_cast<const ushort*>(planes[c])[start + x])
                                                 : ushort(static_cast<const uchar*>(planes[c])[start + x] * 257);
        }
        cmsDoTransform(t.get(), scratch.data(), destination.ptr(y), cmsUInt32Number(width));
    });
    return true;
}
