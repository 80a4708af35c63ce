/*
 * Builds inputs for lens correction tests and measures their results: images tagged with Exif
 * data, random textures, dot patterns, and the intensity centroid that locates a dot again to a
 * fraction of a pixel. The fixture points the library's static user data folder at a temporary
 * directory for the whole suite, so tests that need the lens database must run between its set-up
 * and tear-down.
 */
#include "imageio/lensfuntestsupport.h"
#include "corvane/corvane.h"
#include "corvane/imageio/timagespec.h"
#include <QtCore/QFile>
#include <clocale>
#include <opencv2/imgproc.hpp>

namespace lenstest {

std::unique_ptr<QTemporaryDir> LensfunTest::s_userData;

Exiv2::ExifData makeExif(const ExifEntries& entries)
{
    Exiv2::ExifData exif;
    for (const ExifEntry& e : entries) {
        const Exiv2::ExifKey k(e.key);
        // Without an explicit type the key's own default decides how the text is parsed. The entry
        // is then added, not assigned, so a key listed twice gives two entries.
        auto v = Exiv2::Value::create(e.type == Exiv2::invalidTypeId ? k.defaultTypeId() : e.type);
        v->read(e.text);
        exif.add(k, v.get());
    }
    return exif;
}

TSMat withExif(const cv::Mat& pixels, const ExifEntries& entries, bool raw)
{
    TSMat image(pixels);
    image.setProperty("metaData", QVariant::fromValue(TMetaData(makeExif(entries), Exiv2::IptcData(), Exiv2::XmpData())));
    image.setIsRaw(raw);
    return image;
}

ExifEntries canonAt24mm()
{
    return {{"Exif.Image.Make", "Canon"},
            {"Exif.Image.Model", "Canon EOS 5D Mark III"},
            // Canon's camera settings are unsigned shorts in the maker note.
            {"Exif.CanonCs.LensType", "237", Exiv2::unsignedShort},
            {"Exif.Photo.FocalLength", "24/1"},
            {"Exif.Photo.FNumber", "4/1"}};
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws on arrays that differ in either.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat texture16(int width, int height, int channels, unsigned seed)
{
    cv::Mat noise(height, width, CV_32FC(channels));
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.0);
    // reshape(1) views all channels as one plane over the same memory, so the noise is stretched
    // in place by one common minimum and maximum rather than channel by channel.
    cv::normalize(noise.reshape(1), noise.reshape(1), 0.0, 1.0, cv::NORM_MINMAX);
    cv::Mat out;
    // Maps 0 to 4096 and 1 to 4096 + 57343 = 61439, which leaves headroom at both ends of the
    // 16-bit range.
    noise.convertTo(out, CV_16U, 57343.0, 4096.0);
    return out;
}

cv::Mat dots16(cv::Size size, int channels, const std::vector<std::vector<cv::Point2f>>& perChannel)
{
    std::vector<cv::Mat> planes(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        cv::Mat plane(size, CV_32F, cv::Scalar(0));
        // Channels beyond the last list reuse that list, so a single list puts the same dots in
        // every channel. perChannel must hold at least one list.
        for (const cv::Point2f& p : perChannel[size_t(std::min<int>(c, int(perChannel.size()) - 1))]) {
            for (int y = int(p.y) - 5; y <= int(p.y) + 5; ++y)
                for (int x = int(p.x) - 5; x <= int(p.x) + 5; ++x)
                    if (x >= 0 && y >= 0 && x < size.width && y < size.height) {
                        const float d2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
                        // Distance is taken from the unrounded centre, so a dot at x = 10.5 lights
                        // columns 10 and 11 equally. Overlapping dots add up in float, and the
                        // later conversion saturates at 65535.
                        plane.at<float>(y, x) += 40000.0f * std::exp(-d2 / (2.0f * 1.2f * 1.2f));
                    }
        }
        plane.convertTo(planes[size_t(c)], CV_16U);
    }
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

// Averages pixel positions weighted by sample value: 100 at x = 10 and 300 at x = 11 give 10.75.
// Pixels outside the image are skipped, and a window with no light gives (-1, -1). The image must
// be 16-bit, and a second dot inside the window would pull the result towards it.
cv::Point2f centroid(const cv::Mat& image, int channel, cv::Point2f p, int radius)
{
    double sx = 0, sy = 0, sw = 0;
    for (int y = int(std::lround(p.y)) - radius; y <= int(std::lround(p.y)) + radius; ++y)
        for (int x = int(std::lround(p.x)) - radius; x <= int(std::lround(p.x)) + radius; ++x) {
            if (x < 0 || y < 0 || x >= image.cols || y >= image.rows)
                continue;
            const double w = image.ptr<uint16_t>(y)[x * image.channels() + channel];
            sx += w * x;
            sy += w * y;
            sw += w;
        }
    return sw > 0 ? cv::Point2f(float(sx / sw), float(sy / sw)) : cv::Point2f(-1, -1);
}

void LensfunTest::SetUpTestSuite()
{
    // lensfun picks the language of its names from the message locale.
    std::setlocale(LC_ALL, "C");
    s_userData = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(s_userData->isValid());
    ASSERT_TRUE(QFile::link("/usr/share/lensfun", s_userData->path() + "/lensfun"))
        << "the packaged lens database (liblensfun-data-v1) is missing";
    // Set only after both assertions, since a failed ASSERT returns from this function at once.
    Corvane::m_userDataFolder = s_userData->path();
}

void LensfunTest::TearDownTestSuite()
{
    // The static path is cleared before the directory is deleted, so it never names a folder that
    // is gone.
    Corvane::m_userDataFolder.clear();
    s_userData.reset();
}

// Gives the folder that contains the lensfun link, not the link itself. It dereferences
// s_userData, so it is valid only while the suite is set up.
QString LensfunTest::databaseFolder()
{
    return s_userData->path();
}

} // namespace lenstest
