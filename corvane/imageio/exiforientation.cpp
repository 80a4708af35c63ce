#include "imageio/exiforientation.h"
#include <QtCore/QDebug>
#include <cstring>

namespace {
// How each orientation is made upright: transposed first or not, then flipped
// (cv::flip code: 1 left-right, 0 top-bottom, -1 both; 2 for none).
struct Turn
{
    bool transpose;
    int flip;
};
const Turn kUpright[9] = {
    {false, 2},  // 0: not an orientation
    {false, 2},  // 1: upright
    {false, 1},  // 2: mirrored left to right
    {false, -1}, // 3: rotated 180
    {false, 0},  // 4: mirrored top to bottom
    {true, 2},   // 5: transposed
    {true, 1},   // 6: needs 90 clockwise
    {true, -1},  // 7: transverse
    {true, 0},   // 8: needs 90 counter-clockwise
};

void turn(cv::Mat& image, const Turn& t)
{
    cv::Mat out = image;
    if (t.transpose)
        cv::transpose(image, out);
    if (t.flip != 2)
        cv::flip(out, out, t.flip);
    image = out;
}
}

void ExifOrientation::apply(cv::Mat& image, int orientation)
{
    if (orientation < 1 || orientation > 8) {
        qWarning() << "ERROR!!! unknow orientation" << orientation;
        return;
    }
    turn(image, kUpright[orientation]);
}

void ExifOrientation::undo(cv::Mat& image, int orientation)
{
    if (orientation < 1 || orientation > 8)
        return;
    // Every turn is its own inverse except the quarter turns, which swap.
    const int inverse = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
    turn(image, kUpright[inverse]);
}

int ExifOrientation::ofExifBlock(const unsigned char* t, std::size_t tn)
{
    if (tn < 8)
        return 0;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M'))
        return 0;
    const auto u16 = [&](std::size_t o) {
        return little ? unsigned(t[o]) | unsigned(t[o + 1]) << 8 : unsigned(t[o]) << 8 | unsigned(t[o + 1]);
    };
    const auto u32 = [&](std::size_t o) {
        return little ? std::size_t(u16(o)) | std::size_t(u16(o + 2)) << 16
                      : std::size_t(u16(o)) << 16 | std::size_t(u16(o + 2));
    };
    const std::size_t ifd = u32(4);
    if (ifd + 2 > tn)
        return 0;
    const std::size_t entries = u16(ifd);
    for (std::size_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= tn; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) == 274 && u16(e + 2) == 3 && u32(e + 4) == 1) {
            const unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? int(v) : 0;
        }
    }
    return 0;
}

int ExifOrientation::ofJpeg(const unsigned char* d, std::size_t size)
{
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return 0;
    std::size_t at = 2;
    while (at + 4 <= size && d[at] == 0xFF) {
        const int marker = d[at + 1];
        if (marker == 0xDA || marker == 0xD9) // the scan or the end: no Exif before it
            return 0;
        const std::size_t length = std::size_t(d[at + 2]) << 8 | d[at + 3];
        if (length < 2 || at + 2 + length > size)
            return 0;
        const unsigned char* seg = d + at + 4;
        const std::size_t n = length - 2;
        if (marker == 0xE1 && n >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0)
            return ofExifBlock(seg + 6, n - 6);
        at += 2 + length;
    }
    return 0;
}
