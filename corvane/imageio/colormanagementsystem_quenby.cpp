// The pixel exchange with the sibling masking program: interleaved 8-bit sRGB
// pixels (blue, green, red, alpha) and an 8-bit mask.
#include "imageio/colormanagementsystem.h"

#include <QtCore/QDebug>

void ColorManagementSystem::convertToQuenby(const cv::Mat& image, uchar* pixels, int rowBytes)
{
    if (!pixels || image.empty() || image.depth() != CV_16U || image.channels() < 3)
        return;
    cv::Mat rgb;
    if (image.channels() == 3)
        rgb = image.clone();
    else
        cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB);
    cmsHTRANSFORM toSRGB = workingRGB2sRGB16Transform();
    if (!toSRGB)
        qWarning() << "ERROR!!! convertToQuenby: no working-to-sRGB transform";
    cv::parallel_for_(cv::Range(0, rgb.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            uint16_t* row = rgb.ptr<uint16_t>(y);
            if (toSRGB)
                cmsDoTransform(toSRGB, row, row, cmsUInt32Number(rgb.cols));
            uchar* out = pixels + size_t(y) * size_t(rowBytes);
            for (int x = 0; x < rgb.cols; ++x) {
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
    cv::Mat rgb(height, width, CV_16UC3);
    cmsHTRANSFORM toWorking = sRGB2WorkingRGB16Transform();
    if (!toWorking)
        qWarning() << "ERROR!!! convertFromQuenby: no sRGB-to-working transform";
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uchar* in = pixels + size_t(y) * size_t(rowBytes);
            uint16_t* row = rgb.ptr<uint16_t>(y);
            for (int x = 0; x < width; ++x) {
                row[3 * x] = uint16_t(in[4 * x + 2] * 257);
                row[3 * x + 1] = uint16_t(in[4 * x + 1] * 257);
                row[3 * x + 2] = uint16_t(in[4 * x] * 257);
            }
            if (toWorking)
                cmsDoTransform(toWorking, row, row, cmsUInt32Number(width));
        }
    });
    if (!mask)
        return rgb;
    cv::Mat rgba(height, width, CV_16UC4);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const uint16_t* src = rgb.ptr<uint16_t>(y);
            const uchar* m = mask + size_t(y) * size_t(maskRowBytes);
            uint16_t* dst = rgba.ptr<uint16_t>(y);
            for (int x = 0; x < width; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                dst[4 * x + 3] = uint16_t(m[x] * 257);
            }
        }
    });
    return rgba;
}
