#pragma once
#include <QString>
#include <opencv2/core.hpp>

// JPEG files of any colour layout written with libjpeg at run time, and what
// libjpeg itself decodes of them.
namespace iotest {

struct JpegLayout {
    int width = 45, height = 31;
    // The components: 1 grey, 3 colours, 4 inks.
    int components = 3;
    // What the file stores, by libjpeg's names: for three components YCbCr
    // (a JFIF file) or RGB (an Adobe segment of transform 0); for four CMYK
    // (transform 0) or YCCK (transform 2).
    bool transformed = true;
    // An Adobe segment beside the JFIF one of a YCbCr file (transform 1).
    bool adobeMarker = false;
    // The first component's sampling factors across and down (the others 1).
    int hSampling = 1, vSampling = 1;
    bool progressive = false;
    // Written over the Adobe segment's transform, -1 to leave it.
    int transformInFile = -1;
    // Written over the frame's sample precision, 0 to leave it.
    int precisionInFile = 0;
};

// Writes the file at quality 100 with samples seeded. False on a libjpeg
// failure.
bool writeJpeg(const QString& path, const JpegLayout& layout, unsigned seed);

// What libjpeg decodes of `path`: 8-bit RGB (grey widened) for one or three
// components, its CMYK samples as stored (Adobe's inverted inks) for four.
// Empty on a libjpeg error; its words in `error`.
cv::Mat libjpegSamples(const QString& path, QString* error = nullptr);

} // namespace iotest
