/*
 * Converts images between OpenCV matrices and QImage, and changes their depth and channel count
 * while keeping red in channel 0. The depth functions differ only in the scales they hand to
 * convertDepth. The channel functions hand a small per-pixel rule to convertChannels, which picks
 * the element type and lets mapPixels walk the rows. convertToC3 and convertToC4 choose among
 * those functions by the input's channel count. Nothing is remembered between calls, and only
 * switchRB writes into the image it is given.
 */
#include "cvutils.h"
#include "tuid.h"
#include <QtCore/QDebug>
#include <QtCore/QMetaEnum>
#include <QtCore/QVector>
#include <algorithm>
#include <cstring>

CvUtils::~CvUtils() = default;

namespace {

// The general template has no body, so a rule run on another element type fails to build instead
// of getting a wrong alpha.
template <typename T> constexpr T opaqueAlpha();
template <> constexpr uchar opaqueAlpha<uchar>() { return 255; }
template <> constexpr ushort opaqueAlpha<ushort>() { return 65535; }
template <> constexpr float opaqueAlpha<float>() { return 1.0f; }

bool isHandledDepth(int depth)
{
    return depth == CV_8U || depth == CV_16U || depth == CV_32F;
}

// One pixel of the output from one pixel of the input; the input is strided by
// its real channel count, which may exceed what the rule reads.
template <typename T, int OutCn, typename Rule>
cv::Mat mapPixels(const cv::Mat& in, Rule rule)
{
    cv::Mat out(in.rows, in.cols, CV_MAKETYPE(cv::DataType<T>::depth, OutCn));
    const int inCn = in.channels();
    for (int r = 0; r < in.rows; ++r) {
        // Row pointers are fetched anew for each row because an input cut out of a larger image
        // has gaps between its rows.
        const T* s = in.ptr<T>(r);
        T* d = out.ptr<T>(r);
        for (int c = 0; c < in.cols; ++c, s += inCn, d += OutCn)
            rule(s, d);
    }
    return out;
}

// Dispatches a channel-count rule on the three handled depths. An input with
// fewer channels than the rule reads is refused instead of being read past
// its pixel buffer.
template <int InCn, int OutCn, typename Rule>
cv::Mat convertChannels(const cv::Mat& in, Rule rule)
{
    if (!isHandledDepth(in.depth()) || in.channels() < InCn)
        return cv::Mat();
    switch (in.depth()) {
    case CV_8U:
        return mapPixels<uchar, OutCn>(in, [&](const uchar* s, uchar* d) { rule(s, d, opaqueAlpha<uchar>()); });
    case CV_16U:
        return mapPixels<ushort, OutCn>(in, [&](const ushort* s, ushort* d) { rule(s, d, opaqueAlpha<ushort>()); });
    // Only CV_32F can arrive here, since isHandledDepth has turned away the rest. A depth added
    // there needs its own case here, or its pixels would be read as floats.
    default:
        return mapPixels<float, OutCn>(in, [&](const float* s, float* d) { rule(s, d, opaqueAlpha<float>()); });
    }
}

cv::Mat convertDepth(const cv::Mat& mat, int targetDepth, double from8U, double from16U, double from32F)
{
    const int depth = mat.depth();
    const int cn = mat.channels();
    const bool convertible = (cn == 1 || cn == 3 || cn == 4) && depth != targetDepth
                             && (depth == CV_8U || depth == CV_16U || depth == CV_32F);
    // A two-channel image, an unlisted depth or an image already at the target depth is cloned.
    // The result therefore has its own pixels but is not certain to be at targetDepth, so a caller
    // that depends on the depth has to check it.
    if (!convertible)
        return mat.clone();
    const double scale = depth == CV_8U ? from8U : depth == CV_16U ? from16U : from32F;
    cv::Mat out;
    mat.convertTo(out, CV_MAKETYPE(targetDepth, cn), scale, 0.0);
    return out;
}

} // namespace

QImage CvUtils::matToQImage(const cv::Mat& mat)
{
    if (mat.rows < 1 || mat.cols < 1)
        return QImage();
    switch (mat.type()) {
    case CV_8UC3:
    case CV_8UC4:
    case CV_16UC4: {
        QImage img(mat.cols, mat.rows, QImage::Format_ARGB32);
        for (int r = 0; r < mat.rows; ++r) {
            QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(r));
            if (mat.type() == CV_8UC3) {
                const uchar* s = mat.ptr<uchar>(r);
                for (int c = 0; c < mat.cols; ++c, s += 3)
                    d[c] = qRgba(s[0], s[1], s[2], 255);
            } else if (mat.type() == CV_8UC4) {
                const uchar* s = mat.ptr<uchar>(r);
                for (int c = 0; c < mat.cols; ++c, s += 4)
                    d[c] = qRgba(s[0], s[1], s[2], s[3]);
            } else {
                // Keeping the high byte truncates, whereas convertTo8U rounds: 511 becomes 1 here
                // but 2 there (511 / 257 is about 1.99).
                const ushort* s = mat.ptr<ushort>(r);
                for (int c = 0; c < mat.cols; ++c, s += 4)
                    d[c] = qRgba(s[0] >> 8, s[1] >> 8, s[2] >> 8, s[3] >> 8);
            }
        }
        return img;
    }
    case CV_8UC1: {
        QImage img(mat.cols, mat.rows, QImage::Format_Indexed8);
        QVector<QRgb> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[i] = qRgb(i, i, i);
        img.setColorTable(grey);
        // Rows are copied one by one because QImage pads each scan line to a multiple of four
        // bytes: a row 5 pixels wide takes 8 bytes, while the matrix has its own step.
        for (int r = 0; r < mat.rows; ++r)
            std::memcpy(img.scanLine(r), mat.ptr<uchar>(r), size_t(mat.cols));
        return img;
    }
    default:
        return QImage();
    }
}

cv::Mat CvUtils::qImageToMat(const QImage& image)
{
    if (image.width() < 1 || image.height() < 1)
        return cv::Mat();
    // Formats stored as one 32-bit word per pixel hold blue first in memory on
    // little-endian machines; the byte-ordered ones hold red first.
    bool wordOrder = false;
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        wordOrder = true;
        break;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        break;
    default:
        qDebug() << "CvUtils::qImageToMat: unsupported QImage format"
                 << QMetaEnum::fromType<QImage::Format>().valueToKey(image.format());
        return cv::Mat();
    }
    cv::Mat out(image.height(), image.width(), CV_8UC4);
    // Positions of red and blue within the four source bytes. The ARGB32 pixel 0xFF102030 lies in
    // little-endian memory as 30 20 10 FF, so red is taken from byte 2 and the output pixel is 10
    // 20 30 FF.
    const int rc = wordOrder ? 2 : 0;
    const int bc = wordOrder ? 0 : 2;
    for (int r = 0; r < out.rows; ++r) {
        const uchar* s = image.constScanLine(r);
        uchar* d = out.ptr<uchar>(r);
        for (int c = 0; c < out.cols; ++c, s += 4, d += 4) {
            d[0] = s[rc];
            d[1] = s[1];
            d[2] = s[bc];
            d[3] = s[3];
        }
    }
    return out;
}

cv::Mat CvUtils::convertTo32F(cv::Mat mat)
{
    // The last scale is never applied, because convertDepth clones an input that is already
    // CV_32F. The same holds for the 1.0 of the target depth in the two functions below.
    return convertDepth(mat, CV_32F, 1.0 / 255.0, 1.0 / 65535.0, 1.0);
}

cv::Mat CvUtils::convertTo8U(cv::Mat mat)
{
    // Dividing by 257 maps 65535 to exactly 255, and 32768 to about 127.502, which rounds to 128.
    // A float of 1.2 gives 306 and saturates at 255.
    return convertDepth(mat, CV_8U, 1.0, 1.0 / 257.0, 255.0);
}

cv::Mat CvUtils::convertTo16U(cv::Mat mat)
{
    // Multiplying by 257 repeats the byte in both halves: 128 becomes 32896 (0x8080) and 255
    // becomes 65535. convertTo8U turns such values back into the same bytes.
    return convertDepth(mat, CV_16U, 257.0, 1.0, 65535.0);
}

cv::Mat CvUtils::convertC3ToC1(cv::Mat mat)
{
    // Takes channel 0 alone and computes no brightness: (10, 20, 30) gives 10. This undoes
    // convertC1ToC3, where the three channels are equal.
    return convertChannels<3, 1>(mat, [](auto s, auto d, auto) { d[0] = s[0]; });
}

cv::Mat CvUtils::convertC4ToC3(cv::Mat mat)
{
    return convertChannels<4, 3>(mat, [](auto s, auto d, auto) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    });
}

cv::Mat CvUtils::convertC3ToC4(cv::Mat mat)
{
    return convertChannels<3, 4>(mat, [](auto s, auto d, auto opaque) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = opaque;
    });
}

cv::Mat CvUtils::convertC1ToC4(cv::Mat mat)
{
    return convertChannels<1, 4>(mat, [](auto s, auto d, auto opaque) {
        d[0] = d[1] = d[2] = s[0];
        d[3] = opaque;
    });
}

cv::Mat CvUtils::convertC2ToC4(cv::Mat mat)
{
    // The second channel is taken as alpha, so (90, 40) becomes (90, 90, 90, 40).
    return convertChannels<2, 4>(mat, [](auto s, auto d, auto) {
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
    });
}

cv::Mat CvUtils::convertC1ToC3(cv::Mat mat)
{
    return convertChannels<1, 3>(mat, [](auto s, auto d, auto) { d[0] = d[1] = d[2] = s[0]; });
}

cv::Mat CvUtils::convertC2ToC3(cv::Mat mat)
{
    return convertChannels<2, 3>(mat, [](auto s, auto d, auto) { d[0] = d[1] = d[2] = s[0]; });
}

cv::Mat CvUtils::convertToC3(cv::Mat mat)
{
    switch (mat.channels()) {
    case 1: return convertC1ToC3(mat);
    case 2: return convertC2ToC3(mat);
    // No depth is checked on this path: a CV_64F image with three channels comes back as it is,
    // while one with four gives an empty matrix.
    case 3: return mat;
    case 4: return convertC4ToC3(mat);
    default: return cv::Mat();
    }
}

cv::Mat CvUtils::convertToC4(cv::Mat mat)
{
    switch (mat.channels()) {
    case 1: return convertC1ToC4(mat);
    case 2: return convertC2ToC4(mat);
    case 3: return convertC3ToC4(mat);
    case 4: return mat;
    default: return cv::Mat();
    }
}

void CvUtils::switchRB(cv::Mat& mat)
{
    // Other headers on the same buffer see the swap too, and a second call restores the original
    // order.
    if (mat.type() != CV_8UC4 || mat.rows < 1)
        return;
    for (int r = 0; r < mat.rows; ++r) {
        uchar* p = mat.ptr<uchar>(r);
        for (int c = 0; c < mat.cols; ++c, p += 4)
            std::swap(p[0], p[2]);
    }
}

cv::Mat CvUtils::compactMat(const cv::Mat& mat)
{
    // step[0] is the distance in bytes between row starts. A CV_8UC3 cut-out 100 pixels wide from
    // an image 640 wide has 300 bytes per row but a step of 1920, so it is copied.
    if (mat.elemSize() * size_t(mat.cols) == mat.step[0])
        return mat;
    cv::Mat out(mat.rows, mat.cols, mat.type());
    mat.copyTo(out);
    return out;
}

QString CvUtils::printCvType(int type)
{
    switch (type) {
    case CV_8UC1: return QStringLiteral("CV_8UC1");
    case CV_16UC1: return QStringLiteral("CV_16UC1");
    case CV_32FC1: return QStringLiteral("CV_32FC1");
    case CV_8UC2: return QStringLiteral("CV_8UC2");
    case CV_8UC3: return QStringLiteral("CV_8UC3");
    case CV_16UC3: return QStringLiteral("CV_16UC3");
    case CV_32FC3: return QStringLiteral("CV_32FC3");
    case CV_8UC4: return QStringLiteral("CV_8UC4");
    case CV_16UC4: return QStringLiteral("CV_16UC4");
    case CV_32FC4: return QStringLiteral("CV_32FC4");
    default: return QStringLiteral("default");
    }
}

QString CvUtils::jsonGuid()
{
    return TUid::jsonGuid();
}
