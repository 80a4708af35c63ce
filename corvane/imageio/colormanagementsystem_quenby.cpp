// The pixel exchange with the sibling masking program: interleaved 8-bit sRGB
// pixels (blue, green, red, alpha) and an 8-bit mask.
#include "imageio/colormanagementsystem.h"

#include <QtCore/QDebug>
#include <opencv2/core/utility.hpp>
#include <vector>

// Both directions go row by row through a scratch row of the working thread:
// no whole-image intermediate copy, each pixel read and written once.
void ColorManagementSystem::convertToQuenby(const cv::Mat& image, uchar* pixels, int rowBytes)
{
    // Rows are read through uint16_t pointers, so other depths are refused; a refused call leaves
    // the destination pixels untouched.
    if (!pixels || image.empty() || image.depth() != CV_16U || image.channels() < 3)
        return;
    // Fetched once, before the parallel loop, so that the workers only use the handle and none of
    // them has to make it.
    cmsHTRANSFORM toSRGB = workingRGB2sRGB16Transform();
    if (!toSRGB)
        qWarning() << "ERROR!!! convertToQuenby: no working-to-sRGB transform";
    const int cols = image.cols, cn = image.channels();
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        // Allocated inside the lambda, one per range, so that parallel workers do not overwrite
        // each other's row.
        std::vector<uint16_t> scratch(size_t(cols) * 3);
        for (int y = r.start; y < r.end; ++y) {
            const uint16_t* src = image.ptr<uint16_t>(y);
            uint16_t* row = scratch.data();
            if (toSRGB && cn == 3) {
                cmsDoTransform(toSRGB, src, row, cmsUInt32Number(cols));
            } else {
                // Channels past the third are dropped before the transform, which then runs in
                // place on the packed triples.
                for (int x = 0; x < cols; ++x)
                    for (int c = 0; c < 3; ++c)
                        row[3 * x + c] = src[cn * x + c];
                if (toSRGB)
                    cmsDoTransform(toSRGB, row, row, cmsUInt32Number(cols));
            }
            // Widened before multiplying, so that the offset of a late row in a large image does
            // not overflow int.
            uchar* out = pixels + size_t(y) * size_t(rowBytes);
            for (int x = 0; x < cols; ++x) {
                // Keeps the high byte, which truncates: 65535 gives 255 and 0x80FF gives 128. The
                // swapped indices turn RGB into blue first.
                out[4 * x] = uchar(row[3 * x + 2] >> 8);
                out[4 * x + 1] = uchar(row[3 * x + 1] >> 8);
                out[4 * x + 2] = uchar(row[3 * x] >> 8);
                out[4 * x + 3] = 255;
            }
        }
    });
}

cv::Mat ColorManagementSystem::convertFromQuenby(const uchar* pixels, int rowBytes, const uchar* mask,
                                                 int maskRowBytes, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0)
        return cv::Mat();
    // With a mask the result carries it as alpha, written in the same pass.
    cv::Mat result(height, width, mask ? CV_16UC4 : CV_16UC3);
    cmsHTRANSFORM toWorking = sRGB2WorkingRGB16Transform();
    if (!toWorking)
        qWarning() << "ERROR!!! convertFromQuenby: no sRGB-to-working transform";
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
        // Without a mask the rows are built directly in the result, so the scratch stays empty.
        std::vector<uint16_t> scratch(mask ? size_t(width) * 3 : 0);
        for (int y = r.start; y < r.end; ++y) {
            const uchar* in = pixels + size_t(y) * size_t(rowBytes);
            uint16_t* row = mask ? scratch.data() : result.ptr<uint16_t>(y);
            for (int x = 0; x < width; ++x) {
                // Multiplying by 257 spreads 0..255 over the full 0..65535. For example, 128
                // becomes 0x8080, whose high byte is 128 again, the byte that convertToQuenby's
                // shift takes.
                row[3 * x] = uint16_t(in[4 * x + 2] * 257);
                row[3 * x + 1] = uint16_t(in[4 * x + 1] * 257);
                row[3 * x + 2] = uint16_t(in[4 * x] * 257);
            }
            if (toWorking)
                cmsDoTransform(toWorking, row, row, cmsUInt32Number(width));
            if (!mask)
                continue;
            // The mask has its own row stride, independent of the pixels'.
            const uchar* m = mask + size_t(y) * size_t(maskRowBytes);
            uint16_t* dst = result.ptr<uint16_t>(y);
            for (int x = 0; x < width; ++x) {
                dst[4 * x] = row[3 * x];
                dst[4 * x + 1] = row[3 * x + 1];
                dst[4 * x + 2] = row[3 * x + 2];
                // The mask is only scaled and bypasses the colour transform, because it holds
                // coverage, not colour.
                dst[4 * x + 3] = uint16_t(m[x] * 257);
            }
        }
    });
    return result;
}
