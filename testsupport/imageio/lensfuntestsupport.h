#pragma once
#include "core/qstringprint.h"
#include "corvane/imageio/tlensfun.h"
#include <QtCore/QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lenstest {

// One Exif entry: the key, its value as Exiv2 writes it ("24/1", "0 0 25 16 0 0")
// and its type when it is not the key's standard one.
struct ExifEntry
{
    std::string key;
    std::string text;
    Exiv2::TypeId type = Exiv2::invalidTypeId;
};
using ExifEntries = std::vector<ExifEntry>;
Exiv2::ExifData makeExif(const ExifEntries& entries);
// The pixels with that Exif data as "metaData"; raw sets the camera-raw flag.
TSMat withExif(const cv::Mat& pixels, const ExifEntries& entries, bool raw = true);

// A Canon EOS 5D Mark III with the EF 24-105mm f/4L IS USM (maker-note lens
// number) at 24 mm, f/4: a lens with distortion, TCA and vignetting profiles.
ExifEntries canonAt24mm();

// Smooth random texture, 16-bit, in 4096..61439 so that sub-pixel moves show.
cv::Mat texture16(int width, int height, int channels, unsigned seed = 1);
// 16-bit image of Gaussian dots (sigma 1.2 px, peak 40000) on black.
cv::Mat dots16(cv::Size size, int channels, const std::vector<std::vector<cv::Point2f>>& perChannel);
// Same size, type and every sample.
bool samePixels(const cv::Mat& a, const cv::Mat& b);
// Intensity centroid of one channel inside a window around p.
cv::Point2f centroid(const cv::Mat& image, int channel, cv::Point2f p, int radius = 6);

// Makes the packaged lens database the library's: a temporary user data folder
// whose "lensfun" entry links to /usr/share/lensfun, and the C message locale,
// so that lensfun's names come out in English.
class LensfunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static QString databaseFolder();

private:
    static std::unique_ptr<QTemporaryDir> s_userData;
};

} // namespace lenstest
