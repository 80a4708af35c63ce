/*
 * Makes test images and measures how far two images differ. Inputs are photographs in RGB order,
 * seeded noise, a pattern computed from pixel positions, and a PNG that declares a size without
 * usable pixels. The comparisons return 1e30 for a mismatch of size or type, so a test's upper
 * limit fails instead of the comparison throwing.
 */
#include "core/testimages.h"
#include "core/testpaths.h"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

namespace vltest {
cv::Mat loadPhoto(const QString& name, int channels, int depth, double scale)
{
    cv::Mat bgr = cv::imread(photo(name).toStdString(), cv::IMREAD_COLOR);
    if (bgr.empty())
        return bgr;
    cv::Mat out;
    cv::cvtColor(bgr, out, channels == 1 ? cv::COLOR_BGR2GRAY : channels == 4 ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2RGB);
    // The scale applies to 8-bit values: CV_16U with 257 maps 255 to 65535, CV_32F with 1.0 / 255
    // gives 0..1.
    if (depth != CV_8U || scale != 1.0)
        out.convertTo(out, depth, scale);
    return out;
}

cv::Mat randomMat(int rows, int cols, int type, std::uint64_t seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    const int depth = CV_MAT_DEPTH(type);
    // The upper bound is exclusive for integers, so 256 and 65536 let the full range occur.
    if (depth == CV_8U)
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    else if (depth == CV_16U)
        rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
    else
        rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
}

cv::Mat positionCoded16UC3(int rows, int cols)
{
    cv::Mat out(rows, cols, CV_16UC3);
    for (int y = 0; y < rows; ++y) {
        ushort* p = out.ptr<ushort>(y);
        for (int x = 0; x < cols; ++x, p += 3) {
            // At x = 2, y = 1 this is 14 + 131 = 145, and the pixel is (145, 4244, 8343); larger
            // sums wrap at 65536.
            const uint v = uint(x) * 7u + uint(y) * 131u;
            p[0] = ushort(v);
            p[1] = ushort(v + 4099u);
            p[2] = ushort(v + 8198u);
        }
    }
    return out;
}

double maxAbsDiff(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return 1e30;
    if (a.channels() <= 4)
        return cv::norm(a, b, cv::NORM_INF);
    return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF);
}

Agreement agreement8(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type() || a.empty())
        return {1e30, 1e30};
    // Differences are counted in 8-bit levels: a 16-bit step of 257 is one level, and float images
    // are taken as 0..1.
    const double toLevels = a.depth() == CV_16U ? 255.0 / 65535.0 : a.depth() == CV_8U ? 1.0 : 255.0;
    cv::Mat fa, fb, diff;
    // One channel per element lets minMaxLoc accept the difference and makes mean()[0] cover every
    // channel.
    a.reshape(1).convertTo(fa, CV_64F, toLevels);
    b.reshape(1).convertTo(fb, CV_64F, toLevels);
    cv::absdiff(fa, fb, diff);
    double worst = 0.0;
    cv::minMaxLoc(diff, nullptr, &worst);
    return {cv::mean(diff)[0], worst};
}

namespace {
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    const quint32 len = quint32(data.size());
    for (int s = 24; s >= 0; s -= 8)
        png.append(char((len >> s) & 0xff));
    // The CRC covers the type and the data but not the length, so these two are joined first.
    QByteArray body = QByteArray(type, 4) + data;
    png.append(body);
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8)
        png.append(char((crc >> s) & 0xff));
}
}

QByteArray pngHeaderOnly(int width, int height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    // PNG integers are big-endian: 6000 is written as 00 00 17 70.
    for (quint32 v : {quint32(width), quint32(height)})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.append(char((v >> s) & 0xff));
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0)); // 8-bit RGB
    appendChunk(png, "IHDR", ihdr);
    // Sixteen zero bytes are no valid zlib stream, so a reader can learn the size but cannot
    // decode pixels, and a huge size costs no memory here.
    appendChunk(png, "IDAT", QByteArray(16, '\0'));
    appendChunk(png, "IEND", QByteArray());
    return png;
}
}
