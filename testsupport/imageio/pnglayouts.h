#pragma once
#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>
#include <array>

// PNG files of any layout and colour declaration written with libpng at run
// time, and what libpng itself decodes of them.
namespace iotest {

// A file as its header and chunks declare it.
struct PngLayout {
    int width = 37, height = 29;
    // IHDR's colour type: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
    int colourType = 2;
    int bitDepth = 8;
    bool interlaced = false;
    // gAMA (the file gamma times 100000, 0 for none), cHRM (white, red,
    // green and blue x, y times 100000, all 0 for none), sRGB (its rendering
    // intent, -1 for none) and iCCP (a profile, empty for none).
    unsigned gamma = 0;
    std::array<unsigned, 8> chromaticities{};
    int srgbIntent = -1;
    QByteArray icc;
    // tRNS: a palette's entries get alphas, grey or RGB files a colour key
    // (the first pixel's value).
    bool transparency = false;
    // sBIT: each channel declares one bit less than the depth (1-bit: 1).
    bool significantBits = false;
    // eXIf with this orientation (0 for none), before or after the image data.
    int exifOrientation = 0;
    bool exifAfterImage = false;
};

// Writes the file with samples seeded (a smooth ramp with noise, every
// value of a low depth met), the colour chunks and eXIf placed bytewise
// where the layout says. False on a libpng failure.
bool writePng(const QString& path, const PngLayout& layout, unsigned seed);

// What libpng decodes of `path` with no colour handling: palette, tRNS and
// low depths expanded, grey widened to RGB, samples 16-bit (CV_16UC3 or
// CV_16UC4, as the file has an alpha or a tRNS). Empty on a libpng error;
// its words in `error`.
cv::Mat libpngSamples(const QString& path, QString* error = nullptr);

} // namespace iotest
