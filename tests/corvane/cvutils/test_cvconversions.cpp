// Conversions between OpenCV and Qt images, depths and channel counts. Small
// images with known pixels; each table row names the case it pins.
#include "corvane/cvutils.h"
#include "cvtestutil.h"
#include "core/testpaths.h"
#include <QImage>
#include <cstring>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <gtest/gtest.h>

namespace {

using cvtest_util::sameBytes;

// The scalar carries up to four channel values and OpenCV ignores those beyond the type's channel
// count, so {1, 2, 3, 4} also fills a three-channel image. Values the caller leaves out of the
// scalar are zero.
cv::Mat filled(int type, const cv::Scalar& v, int rows = 1, int cols = 1)
{
    return cv::Mat(rows, cols, type, v);
}

// The pixel at (r, c) as doubles, whatever the depth.
std::vector<double> pixel(const cv::Mat& m, int r = 0, int c = 0)
{
    cv::Mat one;
    // Rect takes x before y, so the column goes first. Converting to CV_64F keeps the channel
    // count, which leaves one pixel of channels() adjacent doubles for the return line to copy out
    // before the local matrix goes away.
    m(cv::Rect(c, r, 1, 1)).convertTo(one, CV_64F);
    return std::vector<double>(one.ptr<double>(), one.ptr<double>() + m.channels());
}

} // namespace

// The 16-bit row tells truncation from rounding: 0x00FF must become 0x00, while dividing by 257
// and rounding would give 1. Unsupported types and images without pixels must give a null QImage.
TEST(CvUtilsMatToQImage, ConvertsByType)
{
    // When null is true the expected colour is never looked at, so those rows carry a plain 0.
    struct Case { const char* what; cv::Mat in; bool null; QRgb expected; };
    const Case cases[] = {
        {"8UC3 gets opaque alpha", filled(CV_8UC3, {10, 20, 30}), false, qRgba(10, 20, 30, 255)},
        {"8UC4 keeps alpha", filled(CV_8UC4, {10, 20, 30, 40}), false, qRgba(10, 20, 30, 40)},
        {"16UC4 takes high bytes", filled(CV_16UC4, {0x1234, 0xABCD, 0x00FF, 0xFFFF}), false,
         qRgba(0x12, 0xAB, 0x00, 0xFF)},
        {"16UC3 has no rule", filled(CV_16UC3, {1, 2, 3}), true, 0},
        {"32FC4 has no rule", filled(CV_32FC4, {0.1, 0.2, 0.3, 1}), true, 0},
        {"empty", cv::Mat(), true, 0},
        {"no columns", cv::Mat(3, 0, CV_8UC4), true, 0},
    };
    for (const auto& c : cases) {
        const QImage img = CvUtils::matToQImage(c.in);
        EXPECT_EQ(img.isNull(), c.null) << c.what;
        // A null image has no pixel to read. If it is null against expectation, the check above
        // has already recorded the failure and the loop can go on to the next case.
        if (c.null || img.isNull())
            continue;
        EXPECT_EQ(img.format(), QImage::Format_ARGB32) << c.what;
        EXPECT_EQ(img.size(), QSize(c.in.cols, c.in.rows)) << c.what;
        EXPECT_EQ(img.pixel(0, 0), c.expected) << c.what;
    }
}

TEST(CvUtilsMatToQImage, ReadsRegionsRowByRowAndGreyAsIndexed)
{
    // A 3x2 window of a wider image: its rows are not back to back.
    cv::Mat parent(2, 5, CV_8UC3);
    // Each channel depends on a different mix of row and column, so a swapped channel or a shifted
    // read changes the value. Pixel (1, 3) of the parent, for example, is (13, 103, 201).
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c)
            parent.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(r * 10 + c), uchar(100 + c), uchar(200 + r));
    // The window is 9 bytes wide but its rows lie 15 bytes apart. Read back to back, its second
    // row would start with parent pixel (0, 4), which is (4, 104, 200), instead of (1, 1), which
    // is (11, 101, 201).
    const cv::Mat roi = parent(cv::Rect(1, 0, 3, 2));
    const QImage rgb = CvUtils::matToQImage(roi);
    ASSERT_EQ(rgb.size(), QSize(3, 2));
    // Window column c is parent column c + 1, hence the extra 1 in the red and green terms.
    // QImage::pixel takes x before y, the reverse of cv::Mat::at.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgb.pixel(c, r), qRgba(r * 10 + c + 1, 101 + c, 200 + r, 255)) << r << "," << c;

    // Indexed8 rows are padded to 4 bytes: a width of 3 shows a lost offset.
    cv::Mat grey = (cv::Mat_<uchar>(2, 3) << 0, 7, 255, 9, 128, 1);
    // The matrix rows are 3 bytes apart and the image rows 4. Copying the six bytes as one block
    // would make the second image row start with 128 instead of 9.
    const QImage g = CvUtils::matToQImage(grey);
    ASSERT_EQ(g.format(), QImage::Format_Indexed8);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const int v = grey.at<uchar>(r, c);
            // For an indexed image pixel() looks the stored byte up in the colour table, so this
            // checks the table as well as the bytes: entry v has to be the grey (v, v, v).
            EXPECT_EQ(g.pixel(c, r), qRgb(v, v, v)) << r << "," << c;
        }
}

// The matrix side is always expected as R, G, B, A bytes, whatever order the QImage format uses.
// Alpha and premultiplied colours pass through unchanged, so a caller that needs straight alpha
// must convert beforehand.
TEST(CvUtilsQImageToMat, GivesRedGreenBlueAlphaForEveryAcceptedFormat)
{
    // The byte lists for the 32-bit word formats assume a little-endian machine, where the blue
    // byte of 0xAARRGGBB comes first in memory.
    struct Case { const char* what; QImage::Format format; uchar bytes[4]; cv::Vec4b expected; };
    // bytes: the pixel's four bytes in memory order.
    const Case cases[] = {
        {"ARGB32 word: B G R A in memory", QImage::Format_ARGB32, {30, 20, 10, 40}, {10, 20, 30, 40}},
        {"RGB32 keeps its fourth byte", QImage::Format_RGB32, {30, 20, 10, 0x7F}, {10, 20, 30, 0x7F}},
        {"premultiplied stays premultiplied", QImage::Format_ARGB32_Premultiplied, {3, 2, 1, 40}, {1, 2, 3, 40}},
        {"RGBA8888: R G B A in memory", QImage::Format_RGBA8888, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"RGBX8888", QImage::Format_RGBX8888, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"RGBA8888 premultiplied", QImage::Format_RGBA8888_Premultiplied, {5, 6, 7, 8}, {5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        QImage img(3, 2, c.format);
        // QImage leaves new pixels uninitialised. Clearing whole scan lines, padding included,
        // gives the untouched pixels a known value for the check at (0, 0).
        for (int r = 0; r < img.height(); ++r)
            std::memset(img.scanLine(r), 0, size_t(img.bytesPerLine()));
        // Row 1, column 2 at four bytes per pixel is the last pixel of the image, so a mistake in
        // the row offset or the column offset misses it.
        std::memcpy(img.scanLine(1) + 2 * 4, c.bytes, 4);
        const cv::Mat m = CvUtils::qImageToMat(img);
        ASSERT_EQ(m.type(), CV_8UC4) << c.what;
        ASSERT_EQ(m.size(), cv::Size(3, 2)) << c.what;
        EXPECT_EQ(m.at<cv::Vec4b>(1, 2), c.expected) << c.what;
        // The zero fourth byte must survive even for RGB32 and RGBX8888, so the conversion may not
        // force alpha to 255.
        EXPECT_EQ(m.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0)) << c.what;
    }
    // The ARGB32 case through Qt's own pixel API, independent of byte order.
    QImage argb(1, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(10, 20, 30, 40));
    EXPECT_EQ(CvUtils::qImageToMat(argb).at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 40));
}

TEST(CvUtilsQImageToMat, RefusesOtherFormatsAndEmptyImages)
{
    EXPECT_TRUE(CvUtils::qImageToMat(QImage()).empty());
    // These formats do not store four 8-bit channels per pixel: RGB888 has three bytes, Indexed8
    // and Grayscale8 have one, and RGBA64 has four channels of 16 bits.
    for (QImage::Format f : {QImage::Format_RGB888, QImage::Format_Indexed8, QImage::Format_Grayscale8,
                             QImage::Format_RGBA64}) {
        // The pixels stay uninitialised because the answer has to follow from the format alone.
        QImage img(2, 2, f);
        EXPECT_TRUE(CvUtils::qImageToMat(img).empty()) << int(f);
    }
}

TEST(CvUtilsQImageToMat, RoundTripsAPhotoThroughMatToQImage)
{
    cv::Mat bgr = cv::imread(vltest::photo("chelsea.png").toStdString(), cv::IMREAD_COLOR);
    // imread reports a missing or unreadable file by returning an empty matrix, and cvtColor would
    // throw on it, so the test has to stop here.
    ASSERT_FALSE(bgr.empty());
    cv::Mat rgba;
    // imread delivers blue first, while matToQImage reads four-channel input as R, G, B, A. The
    // alpha this conversion adds is a constant 255, too uniform to reveal a mix-up.
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    // Vary alpha so that a swapped or dropped channel shows.
    for (int r = 0; r < rgba.rows; ++r)
        for (int c = 0; c < rgba.cols; ++c)
            rgba.at<cv::Vec4b>(r, c)[3] = uchar((r + 3 * c) & 0xFF);
    const QImage img = CvUtils::matToQImage(rgba);
    ASSERT_EQ(img.size(), QSize(rgba.cols, rgba.rows));
    // Row 100, column 200 is x = 200, y = 100 on the Qt side. Its alpha is (100 + 600) & 0xFF =
    // 188.
    const cv::Vec4b p = rgba.at<cv::Vec4b>(100, 200);
    EXPECT_EQ(img.pixel(200, 100), qRgba(p[0], p[1], p[2], p[3]));
    EXPECT_TRUE(sameBytes(CvUtils::qImageToMat(img), rgba));
}

TEST(CvUtilsDepth, ConvertsWithScaleRoundingAndSaturation)
{
    using Fn = std::function<cv::Mat(cv::Mat)>;
    // The three functions share one signature, so a table row can pick its conversion.
    const Fn to8 = CvUtils::convertTo8U, to16 = CvUtils::convertTo16U, to32 = CvUtils::convertTo32F;
    struct Case { const char* what; Fn fn; int inType; double in; int outType; double out; };
    // Full scale maps to full scale: 255, 65535 and 1.0 stand for the same level. That gives a
    // factor of 257 between 8 and 16 bits, so 385 / 257 = 1.498 and 386 / 257 = 1.502 fall on
    // either side of the rounding point. Rows whose input and output types agree expect the values
    // back unchanged.
    const Case cases[] = {
        {"16U max to 8U", to8, CV_16UC3, 65535, CV_8UC3, 255},
        {"16U 257 to 8U", to8, CV_16UC3, 257, CV_8UC3, 1},
        {"16U 385 rounds to 1 (1.498)", to8, CV_16UC1, 385, CV_8UC1, 1},
        {"16U 386 rounds to 2 (1.502)", to8, CV_16UC4, 386, CV_8UC4, 2},
        {"32F 0.2 to 8U", to8, CV_32FC1, 0.2, CV_8UC1, 51},
        {"32F above 1 saturates in 8U", to8, CV_32FC3, 1.5, CV_8UC3, 255},
        {"32F below 0 saturates in 8U", to8, CV_32FC4, -0.1, CV_8UC4, 0},
        {"8U 1 to 16U", to16, CV_8UC1, 1, CV_16UC1, 257},
        {"8U max to 16U", to16, CV_8UC3, 255, CV_16UC3, 65535},
        {"32F 1 to 16U", to16, CV_32FC4, 1.0, CV_16UC4, 65535},
        {"32F 2 saturates in 16U", to16, CV_32FC1, 2.0, CV_16UC1, 65535},
        {"8U to 32F", to32, CV_8UC3, 51, CV_32FC3, 0.2},
        {"16U to 32F", to32, CV_16UC4, 65535, CV_32FC4, 1.0},
        {"8UC2 has no rule", to8, CV_8UC2, 77, CV_8UC2, 77},
        {"16UC2 has no rule", to32, CV_16UC2, 9, CV_16UC2, 9},
        {"already 8U", to8, CV_8UC3, 200, CV_8UC3, 200},
        {"already 16U", to16, CV_16UC1, 300, CV_16UC1, 300},
        {"already 32F", to32, CV_32FC1, 3.5, CV_32FC1, 3.5},
        {"16S has no rule", to8, CV_16SC1, -5, CV_16SC1, -5},
    };
    for (const auto& c : cases) {
        const cv::Mat in = filled(c.inType, cv::Scalar::all(c.in), 2, 3);
        const cv::Mat out = c.fn(in);
        ASSERT_EQ(out.type(), c.outType) << c.what;
        ASSERT_EQ(out.size(), in.size()) << c.what;
        // This covers the rows with no conversion to do as well: they must return a copy, so
        // writing to a result cannot alter the input.
        EXPECT_NE(out.data, in.data) << c.what << ": a result is never the input";
        // The last pixel of the 2x3 image is read, and every channel must match since the input
        // was filled evenly. The tolerance is there for 0.2, which a float cannot hold exactly.
        for (double v : pixel(out, 1, 2))
            EXPECT_NEAR(v, c.out, 1e-6) << c.what;
    }
}

TEST(CvUtilsDither, DiffusesTheLowByteExactly)
{
    // Worked by hand: working values before the high-byte step are
    // (192, 0, 276), (228, 0, 314), (239, 270, 207).
    const cv::Mat in = filled(CV_16UC3, cv::Scalar::all(192), 3, 3);
    // A plain cv::Mat copy would share the pixels and change along with the input, so the later
    // comparison needs a clone.
    const cv::Mat before = in.clone();
    const cv::Mat out = CvUtils::dither8U(in);
    ASSERT_EQ(out.type(), CV_8UC3);
    // These are the high bytes of the working values above: 276, 314 and 270 give 1, and the
    // others stay below 256 and give 0.
    const uchar expected[3][3] = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(out.at<cv::Vec3b>(r, c)[k], expected[r][c]) << r << "," << c << "," << k;
    EXPECT_TRUE(sameBytes(in, before)) << "the input is not changed";
}

TEST(CvUtilsDither, SmallImagesAndAlphaTakeHighBytes)
{
    struct Case { const char* what; int type; int rows; int cols; };
    // Diffusion needs a row below and a column on each side. With a single row or only two columns
    // no pixel qualifies, and the output is the plain high byte.
    const Case cases[] = {
        {"one row", CV_16UC3, 1, 6},
        {"two columns", CV_16UC3, 4, 2},
        {"one row, alpha", CV_16UC4, 1, 5},
    };
    for (const auto& c : cases) {
        cv::Mat in(c.rows, c.cols, c.type);
        // The upper bound of randu is exclusive for integers, so 65536 allows the full 16-bit
        // range.
        cv::randu(in, 0, 65536);
        const cv::Mat out = CvUtils::dither8U(in);
        ASSERT_EQ(out.type(), CV_MAKETYPE(CV_8U, in.channels())) << c.what;
        // The inner loop runs over channel values rather than pixels, which takes in alpha as
        // well.
        for (int r = 0; r < in.rows; ++r)
            for (int x = 0; x < in.cols * in.channels(); ++x)
                EXPECT_EQ(out.ptr<uchar>(r)[x], in.ptr<ushort>(r)[x] >> 8) << c.what;
    }
    // Alpha is not part of the diffusion and keeps its high byte.
    const cv::Mat rgba = filled(CV_16UC4, {192, 192, 192, 0x80FF}, 3, 3);
    const cv::Mat out = CvUtils::dither8U(rgba);
    ASSERT_EQ(out.type(), CV_8UC4);
    // Colour repeats the hand-worked case, where (2, 1) reaches 270. Alpha 0x80FF is one short of
    // 0x8100, so any share added to it would turn the expected 0x80 into 0x81.
    EXPECT_EQ(out.at<cv::Vec4b>(2, 1), cv::Vec4b(1, 1, 1, 0x80));
    EXPECT_EQ(out.at<cv::Vec4b>(1, 1), cv::Vec4b(0, 0, 0, 0x80));

    // Dithering takes 16-bit input with three or four channels. An 8-bit image and a
    // single-channel image both give an empty matrix.
    EXPECT_TRUE(CvUtils::dither8U(filled(CV_8UC3, cv::Scalar::all(1), 3, 3)).empty());
    EXPECT_TRUE(CvUtils::dither8U(filled(CV_16UC1, cv::Scalar::all(1), 3, 3)).empty());
}

TEST(CvUtilsDither, KeepsTheMeanOfAFlatField)
{
    // Plain truncation of 0x80C0 gives 128 everywhere; diffusion keeps the
    // quarter-step fraction, so the quantised interior averages 128.75.
    const cv::Mat in = filled(CV_16UC3, cv::Scalar::all(0x80C0), 64, 64);
    const cv::Mat out = CvUtils::dither8U(in);
    // The region leaves out the first and last columns and the last row, whose pixels receive
    // shares but pass none on. The tolerance absorbs what is lost at the edges and in rounding the
    // shares down.
    const cv::Scalar mean = cv::mean(out(cv::Rect(1, 0, 62, 63)));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(mean[k], 128.75, 0.05) << k;
}

namespace {

// The diffusion written the plain way: a 16-bit working copy of the colour
// channels, serial, each share added with saturation; then the high bytes.
cv::Mat serialDither(const cv::Mat& mat)
{
    const int cn = mat.channels();
    cv::Mat work(mat.size(), CV_16UC3);
    // The index pairs copy channels 0 to 2 and leave alpha behind. The working image has its own
    // buffer, so the input stays as it was.
    cv::mixChannels(mat, work, {0, 0, 1, 1, 2, 2});
    // Without the cap a bright value would wrap to dark: 65500 + 111 = 65611 would be stored as
    // 75.
    auto add = [](ushort& v, int e) { v = ushort(std::min(65535, int(v) + e)); };
    // The bounds keep r + 1, c - 1 and c + 1 inside the image, so no share needs a range check.
    // With fewer than two rows or three columns nothing is diffused.
    for (int r = 0; r + 1 < work.rows; ++r)
        for (int c = 1; c + 1 < work.cols; ++c)
            for (int k = 0; k < 3; ++k) {
                // The value already includes the shares from the pixel to the left and from the
                // row above. The result therefore depends on visiting pixels left to right and top
                // to bottom.
                ushort& v = work.ptr<ushort>(r)[c * 3 + k];
                const int e = v & 0xFF;
                v = ushort(v & 0xFF00);
                // Multiplying before dividing matters: for e = 255 this share is 1785 / 16 = 111,
                // while 7 * (255 / 16) would be 105. The four shares of 255 are 111, 47, 79 and
                // 15. They sum to 252, and the remainder is dropped, which an exact match has to
                // reproduce.
                add(work.ptr<ushort>(r)[(c + 1) * 3 + k], 7 * e / 16);
                add(work.ptr<ushort>(r + 1)[(c - 1) * 3 + k], 3 * e / 16);
                add(work.ptr<ushort>(r + 1)[c * 3 + k], 5 * e / 16);
                add(work.ptr<ushort>(r + 1)[(c + 1) * 3 + k], e / 16);
            }
    cv::Mat out(mat.size(), CV_MAKETYPE(CV_8U, cn));
    // Colour comes from the diffused working copy and a fourth channel straight from the input, so
    // each needs its own pixel stride, 3 and cn.
    for (int r = 0; r < mat.rows; ++r)
        for (int c = 0; c < mat.cols; ++c)
            for (int k = 0; k < cn; ++k)
                out.ptr<uchar>(r)[c * cn + k] =
                    uchar((k < 3 ? work.ptr<ushort>(r)[c * 3 + k] : mat.ptr<ushort>(r)[c * cn + k]) >> 8);
    return out;
}

}

// The diffusion must give exactly the serial result, on a photograph with
// highlights that saturate on diffusion, at several thread counts; at heights
// that do and do not fill a group of rows diffused together, and at widths
// narrower than the stagger between those rows.
TEST(CvUtilsDither, MatchesTheSerialDiffusionOnAPhotoAtAnyThreadCount)
{
    const cv::Mat photo = cv::imread(vltest::photo("coffee.png").toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat wide;
    // Scale 257 spreads 8 bits over the 16-bit range, and the offset pushes highlights to the
    // limit: 255 gives 65735, clipped to 65535. A 254 becomes 65478, whose right-hand share of 86
    // lifts a neighbour at the limit past it.
    photo.convertTo(wide, CV_16U, 257.0, 200.0);
    cv::Mat withAlpha(wide.size(), CV_16UC4, cv::Scalar::all(0x9A55));
    // Only channels 0 to 2 are overwritten. Alpha stays 0x9A55 everywhere and must come out as
    // 0x9A.
    cv::mixChannels(wide, withAlpha, {0, 0, 1, 1, 2, 2});
    // The OpenCV thread count is a setting for the whole process, so it is saved here and put back
    // after the loops for the tests that follow.
    const int threads = cv::getNumThreads();
    for (int n : {1, 3, 8}) {
        cv::setNumThreads(n);
        // The 3x2 region is the smallest that diffuses at all, with a single source pixel. A
        // region narrower than the photo keeps the photo's row stride, so rows are not adjacent in
        // memory.
        for (const cv::Rect& roi : {cv::Rect(0, 0, 600, 400), cv::Rect(7, 3, 257, 131), cv::Rect(0, 0, 3, 2),
                                    cv::Rect(40, 60, 3, 9), cv::Rect(5, 5, 4, 7), cv::Rect(0, 0, 34, 6),
                                    cv::Rect(1, 2, 65, 5), cv::Rect(9, 0, 97, 13), cv::Rect(300, 200, 130, 10)}) {
            EXPECT_TRUE(sameBytes(CvUtils::dither8U(wide(roi)), serialDither(wide(roi)))) << n << " threads " << roi;
            EXPECT_TRUE(sameBytes(CvUtils::dither8U(withAlpha(roi)), serialDither(withAlpha(roi))))
                << n << " threads, alpha " << roi;
        }
    }
    cv::setNumThreads(threads);
}

// A conversion applied row by row inside the dithering, and the rows streamed
// to a sink, give exactly what converting a whole copy and dithering it gives;
// the rows arrive once each and in order, and a sink that refuses a row stops
// the run.
TEST(CvUtilsDither, RowConversionAndStreamedRowsMatchTheWholeImage)
{
    const cv::Mat photo = cv::imread(vltest::photo("coffee.png").toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    cv::Mat rgb;
    photo(cv::Rect(0, 0, 301, 203)).convertTo(rgb, CV_16U, 257.0, 100.0);
    cv::Mat rgba(rgb.size(), CV_16UC4, cv::Scalar::all(0xC3A7));
    cv::mixChannels(rgb, rgba, {0, 0, 1, 1, 2, 2});
    // A stand-in for a colour conversion: a different curve per channel, alpha left alone.
    const auto curve = [](int k, ushort v) { return ushort((int(v) * (3 + k) + 977 * k) % 65536); };
    // Works in place and steps by cn, so alpha in a four-channel row is passed over.
    const auto convertRow = [&](ushort* row, int cols, int cn) {
        for (int x = 0; x < cols; ++x)
            for (int k = 0; k < 3; ++k)
                row[x * cn + k] = curve(k, row[x * cn + k]);
    };
    const int threads = cv::getNumThreads();
    for (const cv::Mat& in : {rgb, rgba}) {
        const int cn = in.channels();
        // The clone keeps the input unconverted. The calls below apply the conversion themselves,
        // and a shared buffer would have it applied twice.
        cv::Mat whole = in.clone();
        for (int y = 0; y < whole.rows; ++y)
            convertRow(whole.ptr<ushort>(y), whole.cols, cn);
        const cv::Mat expected = CvUtils::dither8U(whole);
        // The streamed runs ask for three output channels even when the input has four, so they
        // are compared with a copy that has alpha removed.
        cv::Mat expected3(expected.size(), CV_8UC3);
        cv::mixChannels(expected, expected3, {0, 0, 1, 1, 2, 2});
        // The source row is const, so the whole row, alpha included, is copied to dst first and
        // converted there. The input is thus the same for every thread count. The function writes
        // nothing but dst and keeps no state between rows.
        const CvUtils::RowTransform prepare = [&](const ushort* src, ushort* dst, int cols) {
            std::copy(src, src + size_t(cols) * size_t(cn), dst);
            convertRow(dst, cols, cn);
        };
        for (int n : {1, 3, 8}) {
            cv::setNumThreads(n);
            SCOPED_TRACE(testing::Message() << cn << " channels, " << n << " threads");
            EXPECT_TRUE(sameBytes(CvUtils::dither8U(in, prepare), expected));
            // Starting from zeros keeps a row that never arrives from holding leftover data.
            cv::Mat streamed(in.size(), CV_8UC3, cv::Scalar::all(0));
            int nextRow = 0;
            // The sink copies each row during the call, so the test does not depend on the pointer
            // staying valid afterwards. The plain counter has no lock and relies on rows being
            // delivered one at a time. Returning true asks for the next row.
            ASSERT_TRUE(CvUtils::dither8URows(in, prepare, 3, [&](int row, const uchar* pixels) {
                EXPECT_EQ(row, nextRow);
                std::memcpy(streamed.ptr(nextRow++), pixels, size_t(in.cols) * 3);
                return true;
            }));
            EXPECT_EQ(nextRow, in.rows);
            EXPECT_TRUE(sameBytes(streamed, expected3));

            int calls = 0;
            // Rows 0 to 69 are accepted and row 70 is refused, which makes 71 calls out of 203
            // rows. The run must then report false.
            EXPECT_FALSE(CvUtils::dither8URows(in, prepare, 3, [&](int row, const uchar*) {
                ++calls;
                return row < 70;
            }));
            EXPECT_EQ(calls, 71) << "no row after the refused one";
        }
    }
    cv::setNumThreads(threads);
    // The sink would accept every row, so the false result comes from the 8-bit input being
    // refused.
    EXPECT_FALSE(CvUtils::dither8URows(cv::Mat(4, 4, CV_8UC3), {}, 3, [](int, const uchar*) { return true; }));
}

TEST(CvUtilsChannels, ConvertsCountsAtEveryDepth)
{
    using Fn = cv::Mat (*)(cv::Mat);
    struct Case { const char* what; Fn fn; int inCn; cv::Scalar in; int outCn; cv::Scalar out; bool opaque; };
    // With opaque set, the last output channel is the depth's opaque alpha.
    const Case cases[] = {
        {"C3ToC1", CvUtils::convertC3ToC1, 3, {1, 2, 3}, 1, {1}, false},
        {"C4ToC3", CvUtils::convertC4ToC3, 4, {1, 2, 3, 4}, 3, {1, 2, 3}, false},
        {"C3ToC4", CvUtils::convertC3ToC4, 3, {1, 2, 3}, 4, {1, 2, 3}, true},
        {"C1ToC4", CvUtils::convertC1ToC4, 1, {5}, 4, {5, 5, 5}, true},
        {"C2ToC4", CvUtils::convertC2ToC4, 2, {5, 6}, 4, {5, 5, 5, 6}, false},
        {"C1ToC3", CvUtils::convertC1ToC3, 1, {5}, 3, {5, 5, 5}, false},
        {"C2ToC3", CvUtils::convertC2ToC3, 2, {5, 6}, 3, {5, 5, 5}, false},
        {"ToC3 of 1", CvUtils::convertToC3, 1, {5}, 3, {5, 5, 5}, false},
        {"ToC3 of 2", CvUtils::convertToC3, 2, {5, 6}, 3, {5, 5, 5}, false},
        {"ToC3 of 4", CvUtils::convertToC3, 4, {1, 2, 3, 4}, 3, {1, 2, 3}, false},
        {"ToC4 of 1", CvUtils::convertToC4, 1, {5}, 4, {5, 5, 5}, true},
        {"ToC4 of 2", CvUtils::convertToC4, 2, {5, 6}, 4, {5, 5, 5, 6}, false},
        {"ToC4 of 3", CvUtils::convertToC4, 3, {1, 2, 3}, 4, {1, 2, 3}, true},
    };
    struct Depth { int depth; double opaque; };
    for (const Depth d : {Depth{CV_8U, 255}, Depth{CV_16U, 65535}, Depth{CV_32F, 1.0}}) {
        for (const auto& c : cases) {
            // A region of a wider image, so row strides are honoured.
            cv::Mat parent(3, 5, CV_MAKETYPE(d.depth, c.inCn), cv::Scalar::all(99));
            // The region shares the parent's buffer, so setTo changes only the window and leaves a
            // border of 99. Code that ignores the stride picks up a 99.
            cv::Mat in = parent(cv::Rect(1, 1, 3, 2));
            in.setTo(c.in);
            const cv::Mat out = c.fn(in);
            ASSERT_EQ(out.type(), CV_MAKETYPE(d.depth, c.outCn)) << c.what << " depth " << d.depth;
            ASSERT_EQ(out.size(), in.size()) << c.what;
            // The table entry is reused at all three depths, so the opaque alpha goes into a copy.
            cv::Scalar expected = c.out;
            if (c.opaque)
                expected[c.outCn - 1] = d.opaque;
            for (int r = 0; r < out.rows; ++r)
                for (int x = 0; x < out.cols; ++x) {
                    const auto p = pixel(out, r, x);
                    // Exact comparison is fine even at 32F, because the small whole numbers and
                    // 1.0 have exact float values.
                    for (int k = 0; k < c.outCn; ++k)
                        EXPECT_EQ(p[size_t(k)], expected[k]) << c.what << " depth " << d.depth << " ch " << k;
                }
        }
    }
}

TEST(CvUtilsChannels, RefusesOtherDepthsAndCounts)
{
    const cv::Mat s16 = filled(CV_16SC3, cv::Scalar::all(1), 2, 2);
    EXPECT_TRUE(CvUtils::convertC3ToC4(s16).empty());
    EXPECT_TRUE(CvUtils::convertC3ToC1(filled(CV_64FC3, cv::Scalar::all(1))).empty());
    // A cv::Scalar holds only four values, so this image is filled through its bytes instead. A
    // newly allocated matrix has no row padding, and 4 pixels of 5 bytes cover it completely.
    cv::Mat five(2, 2, CV_8UC(5));
    std::memset(five.data, 1, five.total() * five.elemSize());
    EXPECT_TRUE(CvUtils::convertToC3(five).empty());
    EXPECT_TRUE(CvUtils::convertToC4(five).empty());
    // Fewer channels than the rule reads would run past the pixel buffer.
    EXPECT_TRUE(CvUtils::convertC4ToC3(filled(CV_8UC3, cv::Scalar::all(1), 2, 2)).empty());
    EXPECT_TRUE(CvUtils::convertC2ToC4(filled(CV_16UC1, cv::Scalar::all(1), 2, 2)).empty());
}

// Unlike the depth conversions, these return the input's own buffer when the count already
// matches. Writing to the result then changes the source, so a caller that needs its own pixels
// must clone.
TEST(CvUtilsChannels, ToTheSameCountSharesThePixels)
{
    cv::Mat c3 = filled(CV_16UC3, {1, 2, 3}, 2, 2);
    cv::Mat c4 = filled(CV_32FC4, {1, 2, 3, 4}, 2, 2);
    EXPECT_EQ(CvUtils::convertToC3(c3).data, c3.data);
    EXPECT_EQ(CvUtils::convertToC4(c4).data, c4.data);
}

// The swap happens in the caller's matrix. Any other type must be left byte for byte as it was,
// without an error to signal that nothing was done.
TEST(CvUtilsSwitchRB, SwapsOnlyEightBitFourChannelImages)
{
    cv::Mat rgba = filled(CV_8UC4, {1, 2, 3, 4}, 2, 3);
    CvUtils::switchRB(rgba);
    EXPECT_EQ(rgba.at<cv::Vec4b>(1, 2), cv::Vec4b(3, 2, 1, 4));

    for (int type : {CV_8UC3, CV_16UC4, CV_32FC4}) {
        cv::Mat m = filled(type, {1, 2, 3, 4}, 2, 3);
        const cv::Mat before = m.clone();
        CvUtils::switchRB(m);
        EXPECT_TRUE(sameBytes(m, before)) << type;
    }
}

TEST(CvUtilsCompactMat, CopiesOnlyPaddedRows)
{
    cv::Mat parent(4, 6, CV_16UC3);
    cv::randu(parent, 0, 65536);
    EXPECT_EQ(CvUtils::compactMat(parent).data, parent.data);

    // Each row of this region uses 24 bytes but lies 36 bytes from the next, so it has to be
    // copied. The copy's step must then be exactly 4 * 6 = 24.
    const cv::Mat narrow = parent(cv::Rect(1, 1, 4, 3));
    const cv::Mat compact = CvUtils::compactMat(narrow);
    EXPECT_NE(compact.data, narrow.data);
    EXPECT_EQ(compact.step[0], compact.elemSize() * size_t(compact.cols));
    EXPECT_TRUE(sameBytes(compact, narrow));

    // A full-width band is already back to back.
    const cv::Mat band = parent(cv::Rect(0, 1, 6, 2));
    EXPECT_EQ(CvUtils::compactMat(band).data, band.data);
}

TEST(CvUtilsText, NamesTypesAndMakesGuids)
{
    // A type without a name of its own yields the text "default", as CV_16UC2 does although the
    // 8-bit two-channel type is named.
    const std::pair<int, const char*> cases[] = {
        {CV_8UC1, "CV_8UC1"},   {CV_16UC1, "CV_16UC1"}, {CV_32FC1, "CV_32FC1"}, {CV_8UC2, "CV_8UC2"},
        {CV_8UC3, "CV_8UC3"},   {CV_16UC3, "CV_16UC3"}, {CV_32FC3, "CV_32FC3"}, {CV_8UC4, "CV_8UC4"},
        {CV_16UC4, "CV_16UC4"}, {CV_32FC4, "CV_32FC4"}, {CV_16UC2, "default"},  {CV_64FC1, "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CvUtils::printCvType(c.first), QString(c.second));

    const QString a = CvUtils::jsonGuid();
    // 32 hex digits and 4 hyphens make 36 characters. With the surrounding braces it would be 38.
    EXPECT_EQ(a.size(), 36);
    EXPECT_FALSE(a.contains('{'));
    EXPECT_NE(a, CvUtils::jsonGuid());
}
