// The pixel exchange with the host document: its separate colour planes (8-bit,
// or 16-bit in the host's range 0..32768) to and from working-space images.
#include "imageio/imageiomanager.h"

#include "imageio/colormanagementsystem.h"

#include <QtCore/QDebug>

#include <iostream>
#include <vector>

namespace {

// The host's 16-bit full scale is 32768: doubling maps 0..32768 onto
// 0..65535 (saturating at the top) and the rounded halving maps it back,
// so 32768 survives a round trip instead of wrapping to 0.
inline uint16_t hostToFull(uint16_t v)
{
    // The sum is done in 32 bits because 32768 doubled is 65536, which 16 bits would wrap to 0; it
    // is capped to 65535 instead. 16384 becomes 32768.
    const uint32_t d = uint32_t(v) * 2u;
    return uint16_t(d > 65535u ? 65535u : d);
}

inline uint16_t fullToHost(uint16_t v)
{
    // Below the top, (2v + 1) >> 1 gives v again, so 16384 returns from 32768 unchanged; at the
    // top, 65535 gives 65536 >> 1 = 32768.
    return uint16_t((uint32_t(v) + 1u) >> 1);
}

} // namespace

// Merges the host's planes into one interleaved image, widens 16-bit samples to the full range and
// converts the result from the document's profile into a 16-bit working-space image. The image may
// already have been reallocated when false is returned, so its content counts only after true.
bool ImageIOManager::loadFromPS(uint width, uint height, const void* red, const void* green, const void* blue,
                                const void* alpha, uint rowBytes, int depth, const char* iccData, int iccSize,
                                cv::Mat& image, ColorManagementSystem& cms)
{
    if (depth != 1 && depth != 2) {
        qWarning() << "ERROR!!! loadFromPS: unsupported sample depth" << depth;
        return false;
    }
    // The depth is in bytes per sample, so 100 pixels of 16 bits need rows of at least 200 bytes;
    // anything beyond that is padding which the plane headers skip.
    if (!red || !green || !blue || width == 0 || height == 0
        || rowBytes < width * uint(depth)) {
        qWarning() << "ERROR!!! loadFromPS: invalid planes";
        return false;
    }
    const bool hasAlpha = alpha != nullptr;
    // The channel count of the result tells whether the document had alpha. saveToPS accepts the
    // four-channel type only.
    const int type = hasAlpha ? CV_16UC4 : CV_16UC3;
    if (image.rows != int(height) || image.cols != int(width) || image.type() != type)
        image.create(int(height), int(width), type);

    const int planeType = depth == 1 ? CV_8UC1 : CV_16UC1;
    std::vector<cv::Mat> planes;
    // The order of this list becomes the channel order, red first; a null alpha is left out, which
    // gives three channels.
    for (const void* p : {red, green, blue, alpha}) {
        // The header wraps the host's memory without copying it. The const_cast is there because
        // cv::Mat takes a plain pointer; the planes are only read from.
        if (p)
            planes.emplace_back(int(height), int(width), planeType, const_cast<void*>(p), size_t(rowBytes));
    }
    cv::Mat interleaved;
    // The merge writes to a buffer of its own, so the doubling below does not touch the host's
    // planes.
    cv::merge(planes, interleaved);
    if (depth == 2) {
        cv::parallel_for_(cv::Range(0, interleaved.rows), [&](const cv::Range& r) {
            for (int y = r.start; y < r.end; ++y) {
                uint16_t* row = interleaved.ptr<uint16_t>(y);
                // Counting samples rather than pixels takes the alpha channel through the same
                // doubling as the colours.
                const int n = interleaved.cols * interleaved.channels();
                for (int i = 0; i < n; ++i)
                    row[i] = hostToFull(row[i]);
            }
        });
    }

    qDebug() << "***************************iccProfileSize:**********************" << iccSize;
    const uint inFormat = depth == 1 ? (hasAlpha ? TYPE_RGBA_8 : TYPE_RGB_8) : (hasAlpha ? TYPE_RGBA_16 : TYPE_RGB_16);
    const uint outFormat = hasAlpha ? TYPE_RGBA_16 : TYPE_RGB_16;
    try {
        if (!cms.convert(interleaved, image, inFormat, outFormat, iccData, iccSize,
                         ColorManagementSystem::BufferToWorkspace, hasAlpha)) {
            // An unwritten image must not pass for the document.
            qWarning() << "ERROR!!! loadFromPS: no colour transform for the document profile";
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << "Could not do color conversion because of " << e.what() << std::endl;
        return false;
    }
    if (hasAlpha && depth == 1) {
        // 8-bit alpha widens exactly: 255 becomes 65535.
        cv::Mat alpha8;
        // This must follow the conversion, since it replaces whatever that left in the fourth
        // channel. The factor 257 is 65535 / 255, so 128 becomes 32896.
        cv::extractChannel(interleaved, alpha8, 3);
        cv::Mat alpha16;
        alpha8.convertTo(alpha16, CV_16U, 257.0);
        cv::insertChannel(alpha16, image, 3);
    }
    return true;
}

// Converts the working image into the document's profile in a scratch image, then splits that into
// the host's planes. The planes are written only after the conversion has succeeded, so a false
// return leaves them as they were. A null alpha plane is allowed and skipped.
bool ImageIOManager::saveToPS(uint width, uint height, void* red, void* green, void* blue, void* alpha,
                              uint rowBytes, int depth, const char* iccData, int iccSize, cv::Mat& image,
                              ColorManagementSystem& cms)
{
    qDebug() << "!!!!!!!!!!!!!!!!!!!!!!!!!Output width:" << width << "," << height << rowBytes << depth;
    if (depth != 1 && depth != 2) {
        qWarning() << "ERROR!!! saveToPS: unsupported sample depth" << depth;
        return false;
    }
    if (!red || !green || !blue || image.type() != CV_16UC4 || image.cols != int(width)
        || image.rows != int(height) || rowBytes < width * uint(depth)) {
        qWarning() << "ERROR!!! saveToPS: the image must be 16-bit RGBA of the document's size";
        return false;
    }
    cv::Mat scratch(int(height), int(width), depth == 1 ? CV_8UC4 : CV_16UC4);
    if (!cms.convert(image, scratch, TYPE_RGBA_16, depth == 1 ? TYPE_RGBA_8 : TYPE_RGBA_16, iccData, iccSize,
                     ColorManagementSystem::WorkspaceToBuffer, true)) {
        qWarning() << "ERROR!!! saveToPS: no colour transform for the document profile";
        return false;
    }
    cv::parallel_for_(cv::Range(0, int(height)), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            // The offset is computed as size_t because large documents exceed 32 bits: row 30000
            // of 240000-byte rows starts at 7.2e9.
            const size_t offset = size_t(y) * rowBytes;
            if (depth == 1) {
                const uchar* src = scratch.ptr<uchar>(y);
                // At 8 bits the alpha is taken from the working image, not from the scratch image,
                // so that it undoes the widening of loadFromPS exactly: (32896 + 128) / 257 gives
                // 128 again.
                const uint16_t* alphaRow = image.ptr<uint16_t>(y);
                uchar* r8 = static_cast<uchar*>(red) + offset;
                uchar* g8 = static_cast<uchar*>(green) + offset;
                uchar* b8 = static_cast<uchar*>(blue) + offset;
                uchar* a8 = alpha ? static_cast<uchar*>(alpha) + offset : nullptr;
                for (uint x = 0; x < width; ++x) {
                    r8[x] = src[4 * x];
                    g8[x] = src[4 * x + 1];
                    b8[x] = src[4 * x + 2];
                    // The inverse of the exact widening on the way in.
                    if (a8)
                        a8[x] = uchar((uint32_t(alphaRow[4 * x + 3]) + 128u) / 257u);
                }
            } else {
                const uint16_t* src = scratch.ptr<uint16_t>(y);
                // The offset is added to a byte pointer before the cast, because rowBytes counts
                // bytes; added to a 16-bit pointer it would move twice as far.
                auto* r16 = reinterpret_cast<uint16_t*>(static_cast<uchar*>(red) + offset);
                auto* g16 = reinterpret_cast<uint16_t*>(static_cast<uchar*>(green) + offset);
                auto* b16 = reinterpret_cast<uint16_t*>(static_cast<uchar*>(blue) + offset);
                auto* a16 = alpha ? reinterpret_cast<uint16_t*>(static_cast<uchar*>(alpha) + offset) : nullptr;
                for (uint x = 0; x < width; ++x) {
                    r16[x] = fullToHost(src[4 * x]);
                    g16[x] = fullToHost(src[4 * x + 1]);
                    b16[x] = fullToHost(src[4 * x + 2]);
                    // At 16 bits the alpha comes from the scratch image like the colours, and is
                    // halved to the host's range with them.
                    if (a16)
                        a16[x] = fullToHost(src[4 * x + 3]);
                }
            }
        }
    });
    return true;
}
