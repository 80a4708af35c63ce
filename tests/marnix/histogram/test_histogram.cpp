// The histogram item as QML creates it, painted into a QImage at its own size;
// bar heights are read back from the pixels.
#include "core/messagelog.h"
#include "qml/qmlobject.h"
#include "core/testimages.h"
#include "corvane/tsmat.h"
#include <QtGui/QPainter>
#include <QtQuick/QQuickPaintedItem>
#include <QtTest/QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// Feeds OpenCV images through a QML histogram item, then compares the drawn bars with histograms
// the tests compute on their own. The fixture creates the item and paints it straight into a
// transparent canvas, so no window is involved. The image helpers bring an input down to 8-bit RGB
// and count it, and each bar test repeats the item's scaling on those counts, then measures bar
// lengths as the number of lit pixels in a column. The accepted error is one row. The enum values
// are written as plain integers to the item's type property, so they must match the numbers the
// item uses.
enum Type { RGB = 0, HSL = 1, DY = 2, IMAGE = 3, NONE = 4 };
// The item's own size. At 256 columns the RGB view has one column for each 8-bit value, and the
// expected positions below are derived from these two numbers.
constexpr int W = 256, H = 171;

class HistogramTest : public ::testing::Test
{
protected:
    // Each test gets a new item, so properties set by one test do not reach the next. A failed
    // creation stops the test before its body can use the null pointer.
    void SetUp() override
    {
        QString error;
        item = vltest::createQml<QQuickPaintedItem>("import Marnix 1.0\nTHistogram {}", &error);
        ASSERT_NE(item, nullptr) << error.toStdString();
    }

    // Sets all three properties on every call, so a repeated paint within a test does not depend
    // on the one before. The brightness falls back to full unless the caller passes one.
    QImage paint(const cv::Mat& image, int type, float brightness = 1.0f)
    {
        item->setProperty("tsmat", QVariant::fromValue(TSMat(image)));
        item->setProperty("type", type);
        item->setProperty("brightness", brightness);
        QImage canvas(int(item->width()), int(item->height()), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents. Clearing it also lets the tests tell pixels the
        // item never touched (alpha 0) from pixels painted black.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        item->paint(&painter);
        // Ends painting before the canvas is returned, as the painter would otherwise still be
        // active on it.
        painter.end();
        return canvas;
    }

    std::unique_ptr<QQuickPaintedItem> item;
};

// These four wrappers let a test hand litRows the component to measure. Bars of different colours
// can share a column, so each is measured in its own component.
int red(QRgb p)
{
    return qRed(p);
}
int green(QRgb p)
{
    return qGreen(p);
}
int blue(QRgb p)
{
    return qBlue(p);
}
int alpha(QRgb p)
{
    return qAlpha(p);
}

// Lit pixels of column x between rows first and last (inclusive).
int litRows(const QImage& image, int x, int first, int last, int (*level)(QRgb), int threshold)
{
    // Lit pixels are counted wherever they lie, so the result is the bar's length whether it
    // starts at the top or the bottom of the range. Gaps are not noticed.
    int n = 0;
    for (int y = first; y <= last; ++y)
        n += level(image.pixel(x, y)) >= threshold ? 1 : 0;
    return n;
}

// The image as the histogram counts it: 8 bits, scaled by depth, three channels.
cv::Mat as8BitRgb(const cv::Mat& image)
{
    // The 16-bit divisor is 255, so 25500 becomes 100, and everything above 65025 saturates at 255
    // (65535 / 255 is 257).
    const double scale = image.depth() == CV_16U ? 1.0 / 255.0 : image.depth() == CV_32F ? 255.0 : 1.0;
    cv::Mat out, rgb;
    image.convertTo(out, CV_8U, scale);
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    // mixChannels does not allocate its output, so it is created first. The index pairs copy
    // channels 0 to 2 and leave out a fourth; the input needs at least three.
    rgb.create(out.size(), CV_8UC3);
    cv::mixChannels(&out, 1, &rgb, 1, fromTo, 3);
    return rgb;
}

cv::Mat counts(const cv::Mat& image8, int channel, int bins, const cv::Mat& mask = cv::Mat())
{
    // The upper bound is exclusive, so 256 is needed to count the value 255. With 64 bins each bin
    // covers four values: 90 falls in bin 22.
    const float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&image8, 1, &channel, mask, hist, 1, &bins, ranges);
    return hist;
}

// Both bins are inclusive, while rowRange excludes its end, hence the + 1. Callers leave out the
// outermost bins, so that a pile of clipped pixels there does not set the scale.
double maxOf(const cv::Mat& hist, int first, int last)
{
    double m = 0.0;
    cv::minMaxLoc(hist.rowRange(first, last + 1), nullptr, &m);
    return m;
}

struct Input
{
    const char* name;
    cv::Mat image;
};

// Skewed noise (so the curves have shape), at each depth, three and four channels.
std::vector<Input> inputs()
{
    cv::Mat noise = vltest::randomMat(60, 80, CV_8UC4, 7);
    cv::Mat skewed;
    noise.convertTo(skewed, CV_32F, 1.0 / 255.0);
    // Squaring keeps the values within 0 to 1 but crowds them towards dark: 0.5 becomes 0.25. All
    // the noise inputs are converted from this one image, so they differ only in depth and
    // channels.
    cv::pow(skewed, 2.0, skewed);
    cv::Mat f4 = skewed, f3, u8, u16;
    cv::cvtColor(f4, f3, cv::COLOR_RGBA2RGB);
    f3.convertTo(u8, CV_8U, 255.0);
    f3.convertTo(u16, CV_16U, 65535.0);
    cv::Mat u8a, u16a;
    f4.convertTo(u8a, CV_8U, 255.0);
    f4.convertTo(u16a, CV_16U, 65535.0);
    cv::Mat photo = vltest::loadPhoto("coffee.png", 3, CV_16U, 257.0);
    // Resizing an empty image would throw. A photo that failed to load is passed on empty, and the
    // RGB test reports it by name.
    if (!photo.empty())
        cv::resize(photo, photo, cv::Size(300, 200), 0, 0, cv::INTER_AREA);
    return {{"8-bit RGB", u8},   {"8-bit RGBA", u8a},         {"16-bit RGB", u16},
            {"16-bit RGBA", u16a}, {"float RGB", f3},        {"float RGBA", f4},
            {"16-bit photo thumbnail", photo}};
}

TEST_F(HistogramTest, StartsAsTheInformationPanelExpects)
{
    EXPECT_EQ(item->width(), 256.0);
    EXPECT_EQ(item->height(), 171.0);
    EXPECT_EQ(item->property("type").toInt(), RGB);
    EXPECT_FLOAT_EQ(item->property("brightness").toFloat(), 1.0f);
}

TEST_F(HistogramTest, RgbBarsFollowTheCounts)
{
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        ASSERT_FALSE(in.image.empty());
        const QImage shown = paint(in.image, RGB, 0.75f);
        ASSERT_EQ(shown.size(), QSize(W, H));
        const cv::Mat rgb = as8BitRgb(in.image);
        cv::Mat hist[3];
        double d = 0.0;
        for (int c = 0; c < 3; ++c) {
            hist[c] = counts(rgb, c, 256);
            // Bins 0 to 7 and 247 to 255 do not affect the scale, though their bars are still
            // drawn and compared.
            d += maxOf(hist[c], 8, 246);
        }
        // The scale is the mean of the three channel maxima times 1.75. A bin equal to that mean
        // is 171 / 1.75, about 98 rows high, and larger ones are cut off at H.
        d = d * 1.75 / 3.0;
        // Full bar colour at this brightness is 191. A pixel counts as lit from half of that, 95,
        // which settles partly covered edge pixels.
        const int k = int(0.75f * 255);
        int (*const channel[3])(QRgb) = {red, green, blue};
        int worst = 0;
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 256; ++j) {
                const double expected = std::min<double>(H, H * hist[c].at<float>(j) / d);
                const int got = litRows(shown, j, 0, H - 1, channel[c], k / 2);
                worst = std::max(worst, int(std::ceil(std::abs(got - expected))));
            }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 255) << "the item is filled with opaque black";
    }
}

// A 16-bit image (with or without a fourth channel) counts as its 8-bit copy
// does, down to the values that round half-way between two bins.
TEST_F(HistogramTest, SixteenBitImagesPaintAsTheirEightBitCopies)
{
    cv::Mat all(256, 256, CV_16UC3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // v runs through 0 to 65535 once. The third channel sits just below or above a half
            // after division by 255: v = 0 gives 127, or 0.498, which rounds to 0, and v = 1 gives
            // 383, or 1.502, which rounds to 2.
            const int v = y * 256 + x;
            // Every value once per channel, and a crowd at the rounding points.
            all.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(v), ushort(65535 - v), ushort((v % 255) * 255 + 127 + (v & 1)));
        }
    cv::Mat four;
    cv::cvtColor(all, four, cv::COLOR_RGB2RGBA);
    for (const cv::Mat& image : {all, four}) {
        cv::Mat eight;
        image.convertTo(eight, CV_8U, 1.0 / 255.0);
        EXPECT_EQ(paint(image, RGB), paint(eight, RGB)) << image.channels() << " channels";
        EXPECT_EQ(paint(image, HSL), paint(eight, HSL)) << image.channels() << " channels";
    }
}

// Hue, saturation and grey counted straight from the pixels show what the
// image converted by cv::cvtColor shows (as a float image is counted): a
// million colours, with and without a fourth channel.
TEST_F(HistogramTest, HslOfManyColoursPaintsAsTheConvertedImage)
{
    cv::Mat all(1024, 1024, CV_8UC3);
    // The fixed seed gives the same colours on each run. The upper bound is exclusive, so 255 does
    // occur.
    cv::RNG(47).fill(all, cv::RNG::UNIFORM, 0, 256);
    cv::Mat asFloat, four;
    all.convertTo(asFloat, CV_32F, 1.0 / 255.0);
    cv::cvtColor(all, four, cv::COLOR_RGB2RGBA);
    const QImage converted = paint(asFloat, HSL);
    EXPECT_EQ(paint(all, HSL), converted);
    EXPECT_EQ(paint(four, HSL), converted);
}

TEST_F(HistogramTest, HslSaturationAndLuminanceBarsFollowTheCounts)
{
    // The bars fill the rightmost 64 columns, from x = 192. Saturation is measured in rows 0 to 78
    // and luminance in rows 85 to 170, with yb = 79 as the longest bar in both.
    const int x0 = W - 64, h2 = H / 2, yb = h2 - 6;
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const QImage shown = paint(in.image, HSL);
        const cv::Mat rgb = as8BitRgb(in.image);
        cv::Mat hsv, grey;
        cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        const cv::Mat sat = counts(hsv, 1, 64), lum = counts(grey, 0, 64);
        const double maxSat = maxOf(sat, 2, 61), maxLum = maxOf(lum, 1, 62);
        int worst = 0;
        for (int i = 0; i < 64; ++i) {
            // The added 10 keeps the divisor above zero when the inner bins are empty.
            const double s = std::min<double>(yb, yb * sat.at<float>(i) / (maxSat * 1.1 + 10.0));
            worst = std::max(worst, int(std::ceil(std::abs(litRows(shown, x0 + i, 0, yb - 1, red, 128) - s))));
            // Seven rows (171 - 85 - 79) are lit even for an empty bin, so a column has 7 to 86
            // lit rows.
            const double l = (H - h2 - yb) + yb * std::min(1.0, lum.at<float>(i) / (maxLum * 1.1 + 10.0));
            worst = std::max(worst, int(std::ceil(std::abs(litRows(shown, x0 + i, h2, H - 1, red, 32) - l))));
        }
        EXPECT_LE(worst, 1);
    }
}

// A point of the hue wheel at a radius and an angle in degrees (clockwise on screen).
QPoint wheel(double radius, double degrees)
{
    // The centre is (85, 86), half the shorter side from the left and bottom edges. Radius 20.75
    // at 100 degrees gives the point (81, 106).
    const int b = std::min(W / 2, H / 2);
    const double a = degrees * M_PI / 180.0;
    return QPoint(int(std::lround(b + radius * std::cos(a))), int(std::lround(H - b + radius * std::sin(a))));
}

// Hue 100 degrees dominates; grey pixels leave the wheel as it was.
TEST_F(HistogramTest, HueWheelShowsTheDominantHueAndIgnoresGreys)
{
    cv::Mat coloured(40, 60, CV_8UC3);
    const cv::Vec3b hue100(50, 255, 255), hue220(110, 255, 255); // OpenCV hue is degrees / 2
    coloured.setTo(hue100);
    // Eight of the 40 rows, 480 pixels, get hue 220, which leaves 1920 at hue 100, four times as
    // many.
    coloured(cv::Rect(0, 0, 60, 8)).setTo(hue220);
    cv::cvtColor(coloured, coloured, cv::COLOR_HSV2RGB);
    // The same colours with as many nearly grey pixels again (saturation 7 or less).
    cv::Mat greys(40, 60, CV_8UC3, cv::Scalar(128, 128, 128)), withGreys;
    greys(cv::Rect(0, 0, 60, 12)).setTo(cv::Scalar(100, 102, 101));
    greys(cv::Rect(0, 30, 60, 10)).setTo(cv::Scalar(250, 247, 250));
    cv::vconcat(coloured, greys, withGreys);

    for (int depth : {CV_8U, CV_16U}) {
        SCOPED_TRACE(depth == CV_8U ? "8-bit" : "16-bit");
        cv::Mat a, b;
        // Multiplying by 255 undoes the division used when 16-bit images are counted, so both
        // depths stand for the same 8-bit colours.
        coloured.convertTo(a, depth, depth == CV_8U ? 1.0 : 255.0);
        withGreys.convertTo(b, depth, depth == CV_8U ? 1.0 : 255.0);
        const QImage plain = paint(a, HSL), greys = paint(b, HSL);
        const int r = std::min(W / 2, H / 2) - 2;
        // The spoke of the dominant hue reaches nearest the centre, in its colour.
        const QColor near = QColor(plain.pixel(wheel(0.25 * r, 100)));
        EXPECT_NEAR(near.hsvHue(), 100, 4);
        EXPECT_GT(near.value(), 240);
        // Spokes grow inwards from the rim, so the shorter one is dark at a quarter of the radius
        // yet lit at nine tenths.
        const QColor weaker = QColor(plain.pixel(wheel(0.25 * r, 220)));
        EXPECT_LT(weaker.value(), 20) << "hue 220 has fewer pixels, so its spoke is shorter";
        EXPECT_GT(QColor(plain.pixel(wheel(0.9 * r, 220))).value(), 240);
        // The wheel is the same with the greys; the saturation bars are not.
        EXPECT_EQ(plain.copy(0, 0, W - 64, H), greys.copy(0, 0, W - 64, H));
        // The colours have saturation 255 and fill only bin 63, while the greys add bins 0 and 1.
        EXPECT_NE(plain.copy(W - 64, 0, 64, H), greys.copy(W - 64, 0, 64, H));
    }
}

TEST_F(HistogramTest, GradientBarsFollowTheCounts)
{
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const QImage shown = paint(in.image, DY, 0.75f);
        cv::Mat grey;
        cv::cvtColor(as8BitRgb(in.image), grey, cv::COLOR_RGB2GRAY);
        std::vector<double> hist(256, 0.0);
        for (int y = 0; y + 1 < grey.rows; ++y)
            for (int x = 0; x + 1 < grey.cols; ++x) {
                const int g = grey.at<uchar>(y, x);
                const int dy = g - grey.at<uchar>(y + 1, x), dx = g - grey.at<uchar>(y, x + 1);
                // The gradient length is rounded and capped at 255: differences of 3 and 4 count
                // in bin 5. The last row and column have no neighbour to compare with and are left
                // out.
                hist[std::min(255, int(std::lround(std::sqrt(double(dx * dx + dy * dy)))))] += 1;
            }
        // Bin 0 (flat areas) and bin 255 (capped lengths) do not set the scale.
        const double max = *std::max_element(hist.begin() + 1, hist.begin() + 255);
        int worst = 0;
        for (int j = 0; j < 128; ++j) {
            // Only the first 128 bins are compared, each at column 2 * j, so bin 5 is read at x =
            // 10.
            const double expected = std::min<double>(H, H * hist[j] / (max * 1.1));
            worst = std::max(worst, int(std::ceil(std::abs(litRows(shown, 2 * j, 0, H - 1, red, 64) - expected))));
        }
        EXPECT_LE(worst, 1);
    }
}

TEST_F(HistogramTest, NoneImageAndTooFewChannelsPaintNothing)
{
    const cv::Mat colour = vltest::randomMat(20, 30, CV_8UC3, 3);
    const struct
    {
        const char* name;
        cv::Mat image;
        int type;
        const char* logged;
    } rows[] = {
        {"NONE", colour, NONE, nullptr},
        {"IMAGE", colour, IMAGE, "ERROR!!! not supported type: 3"},
        {"one channel", vltest::randomMat(20, 30, CV_8UC1, 3), RGB, "THistogram"},
        {"two channels, HSL", vltest::randomMat(20, 30, CV_16UC2, 3), HSL, "THistogram"},
        {"no image", cv::Mat(), RGB, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new log for each row keeps the counts apart, since two rows expect the same text. It
        // must exist before the paint whose messages it collects.
        vltest::MessageLog log;
        QImage empty(W, H, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        // A rejected type or image must leave the canvas fully transparent, without even the black
        // background of the RGB view.
        EXPECT_EQ(paint(row.image, row.type), empty);
        if (row.logged)
            EXPECT_EQ(log.count(row.logged), 1) << log.messages().join('\n').toStdString();
        else
            EXPECT_EQ(log.count(QtWarningMsg), 0);
    }
}

TEST_F(HistogramTest, BrightnessIsClampedAndSignalledOnChange)
{
    QSignalSpy spy(item.get(), SIGNAL(brightnessChanged(float)));
    // The rows run in order on one item, starting from brightness 1, so each expected signal
    // depends on the row before. Setting 1.2 after 1.5 is silent because both are stored as 1.
    const struct
    {
        float set, stored;
        bool signalled;
    } rows[] = {{0.75f, 0.75f, true}, {0.75f, 0.75f, false}, {1.5f, 1.0f, true},
                {1.2f, 1.0f, false},  {-0.3f, 0.0f, true},   {0.0f, 0.0f, false}};
    for (const auto& row : rows) {
        spy.clear();
        item->setProperty("brightness", row.set);
        EXPECT_FLOAT_EQ(item->property("brightness").toFloat(), row.stored) << row.set;
        ASSERT_EQ(spy.count(), row.signalled ? 1 : 0) << row.set;
        if (row.signalled) {
            EXPECT_FLOAT_EQ(spy.at(0).at(0).toFloat(), row.stored);
        }
    }
    // Brightness scales every colour drawn.
    const cv::Mat grey(20, 30, CV_8UC3, cv::Scalar(100, 100, 100));
    // All 600 pixels fall in bin 100, giving a bar about 98 rows high that covers the bottom row.
    // Its colour is 0.5 * 255, cut to 127.
    EXPECT_EQ(qRed(paint(grey, RGB, 0.5f).pixel(100, H - 1)), 127);
}

// All-black and flat images have empty maxima; their bars have no length.
TEST_F(HistogramTest, BlackAndFlatImagesPaintWithoutDividingByZero)
{
    const cv::Mat black(20, 30, CV_16UC3, cv::Scalar(0, 0, 0));
    const cv::Mat flat(20, 30, CV_8UC3, cv::Scalar(90, 90, 90));
    // All pixels are in bin 0, outside the bins that set the scale, so that sum is zero and even
    // column 0 must stay black.
    const QImage rgbBlack = paint(black, RGB);
    for (int x = 0; x < W; x += 5)
        for (int y = 0; y < H; y += 5)
            ASSERT_EQ(rgbBlack.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;

    // A flat image has only zero gradients, so the maximum is zero. Testing for alpha of at least
    // 1 proves that nothing at all was drawn in the sampled columns.
    const QImage dyFlat = paint(flat, DY);
    for (int x = 0; x < W; x += 3)
        ASSERT_EQ(litRows(dyFlat, x, 0, H - 1, alpha, 1), 0) << x;

    // Flat grey: one saturation bar (bin 0) and one luminance bar, both capped.
    const QImage hslFlat = paint(flat, HSL);
    // The 600 pixels in bin 0 are divided by 0 * 1.1 + 10, far above 1, so the bar is cut off at
    // 79 rows. The next column, an empty bin, has none.
    EXPECT_EQ(litRows(hslFlat, W - 64, 0, H / 2 - 7, red, 128), H / 2 - 6);
    EXPECT_EQ(litRows(hslFlat, W - 64 + 1, 0, H / 2 - 7, red, 128), 0);
}

}
