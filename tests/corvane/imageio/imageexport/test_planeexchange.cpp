// The pixel exchange with the host document (separate planes, 8-bit or 16-bit
// in the host's 0..32768 range, padded rows) and with the masking program.
#include "corvane/imageio/colormanagementsystem.h"
#include "exporttestutils.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/workspace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Host planes of one depth with rows padded beyond the pixels.
struct Planes
{
    uint width, height, rowBytes;
    int depth;
    std::vector<std::vector<uint8_t>> data; // red, green, blue, alpha

    Planes(uint w, uint h, int d, uint padding)
        : width(w), height(h), rowBytes(w * uint(d) + padding), depth(d), data(4, std::vector<uint8_t>(rowBytes * h, 0xEE))
    {
    }
    void* plane(int i) { return data[size_t(i)].data(); }
    uint sample(int plane, uint x, uint y) const
    {
        const uint8_t* row = data[size_t(plane)].data() + size_t(y) * rowBytes;
        if (depth == 1)
            return row[x];
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        return v;
    }
    void set(int plane, uint x, uint y, uint v)
    {
        uint8_t* row = data[size_t(plane)].data() + size_t(y) * rowBytes;
        if (depth == 1) {
            row[x] = uint8_t(v);
        } else {
            const uint16_t s = uint16_t(v);
            std::memcpy(row + 2 * x, &s, 2);
        }
    }
    // A photograph-like fill over the whole host range, padding left alone.
    void fill(uint full)
    {
        for (uint y = 0; y < height; ++y)
            for (uint x = 0; x < width; ++x)
                for (int p = 0; p < 4; ++p)
                    set(p, x, y, ((x * 37 + y * 11 + uint(p) * 101) * full / (width * 37 + height * 11 + 303)) % (full + 1));
        set(0, 0, 0, full);
        set(1, 0, 0, full);
        set(2, 0, 0, full);
        set(3, 0, 0, full);
    }
};

class PlaneExchange : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { vltest::useWorkingProfile(); }
    ColorManagementSystem& cms() { return Workspace::m_colorManagementSystem; }
};

} // namespace

TEST_F(PlaneExchange, RoundTripsAtBothDepthsWithAndWithoutAlpha)
{
    // In the working profile the exchange only reorders and rescales samples;
    // through sRGB it also converts colours, within the transforms' precision
    // (Little CMS's optimised 16-bit tables lose a few levels near black).
    const QByteArray working = vltest::iccResource("ProPhoto.icc");
    struct Case { int depth; bool alpha; uint padding; bool srgb; uint tolerance; };
    for (const Case c : {Case{1, false, 3, false, 1}, Case{1, true, 5, false, 1}, Case{2, false, 6, false, 1},
                         Case{2, true, 2, false, 1}, Case{1, true, 1, true, 2}, Case{2, true, 4, true, 256}}) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " alpha " << c.alpha << " sRGB " << c.srgb);
        const char* icc = c.srgb ? nullptr : working.constData();
        const int iccSize = c.srgb ? 0 : working.size();
        const uint full = c.depth == 1 ? 255 : 32768;
        Planes in(67, 41, c.depth, c.padding);
        in.fill(full);
        cv::Mat image;
        ASSERT_TRUE(ImageIOManager::loadFromPS(in.width, in.height, in.plane(0), in.plane(1), in.plane(2),
                                               c.alpha ? in.plane(3) : nullptr, in.rowBytes, c.depth, icc, iccSize,
                                               image, cms()));
        ASSERT_EQ(image.type(), c.alpha ? CV_16UC4 : CV_16UC3);
        ASSERT_EQ(image.cols, 67);
        if (c.alpha) {
            EXPECT_EQ(image.at<cv::Vec4w>(0, 0)[3], 65535);
        }

        cv::Mat rgba = image;
        if (!c.alpha) {
            std::vector<cv::Mat> ch;
            cv::split(image, ch);
            ch.push_back(cv::Mat(image.size(), CV_16UC1, cv::Scalar(65535)));
            cv::merge(ch, rgba);
        }
        Planes out(67, 41, c.depth, c.padding);
        ASSERT_TRUE(ImageIOManager::saveToPS(out.width, out.height, out.plane(0), out.plane(1), out.plane(2),
                                             c.alpha ? out.plane(3) : nullptr, out.rowBytes, c.depth, icc, iccSize,
                                             rgba, cms()));
        uint worst = 0;
        double total = 0;
        for (uint y = 0; y < in.height; ++y)
            for (uint x = 0; x < in.width; ++x)
                for (int p = 0; p < (c.alpha ? 4 : 3); ++p) {
                    const uint a = in.sample(p, x, y), b = out.sample(p, x, y);
                    worst = std::max(worst, a > b ? a - b : b - a);
                    total += a > b ? a - b : b - a;
                    if (p == 3) {
                        ASSERT_EQ(a, b) << x << "," << y;
                    }
                }
        EXPECT_LE(worst, c.tolerance);
        EXPECT_LE(total / (in.width * in.height * 3), 0.5 * c.tolerance);
        // The padding of every row is left as it was.
        for (uint y = 0; y < out.height; ++y)
            EXPECT_EQ(out.data[0][y * out.rowBytes + out.rowBytes - 1], 0xEE);
        // Full scale stays full scale.
        EXPECT_NEAR(out.sample(0, 0, 0), full, c.srgb ? 1u : 0u);
    }
}

TEST_F(PlaneExchange, SixteenBitHostRangeMapsOntoTheFullRange)
{
    // With the document in the working profile the samples only change range.
    const QByteArray working = vltest::iccResource("ProPhoto.icc");
    Planes in(4, 1, 2, 0);
    const uint values[4] = {0, 16384, 32767, 32768};
    for (uint x = 0; x < 4; ++x)
        for (int p = 0; p < 3; ++p)
            in.set(p, x, 0, values[x]);
    cv::Mat image;
    ASSERT_TRUE(ImageIOManager::loadFromPS(4, 1, in.plane(0), in.plane(1), in.plane(2), nullptr, in.rowBytes, 2,
                                           working.constData(), working.size(), image, cms()));
    const uint expected[4] = {0, 32768, 65534, 65535};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(image.at<cv::Vec3w>(0, x)[c], expected[x], 2) << x;

    cv::Mat rgba(1, 2, CV_16UC4);
    rgba.at<cv::Vec4w>(0, 0) = cv::Vec4w(65535, 65535, 65535, 65535);
    rgba.at<cv::Vec4w>(0, 1) = cv::Vec4w(0, 0, 0, 0);
    Planes out(2, 1, 2, 0);
    ASSERT_TRUE(ImageIOManager::saveToPS(2, 1, out.plane(0), out.plane(1), out.plane(2), out.plane(3), out.rowBytes,
                                         2, working.constData(), working.size(), rgba, cms()));
    EXPECT_NEAR(out.sample(0, 0, 0), 32768u, 1u);
    EXPECT_EQ(out.sample(3, 0, 0), 32768u);
    EXPECT_EQ(out.sample(0, 1, 0), 0u);
    EXPECT_EQ(out.sample(3, 1, 0), 0u);

    // Images that do not fit the document are refused, not written past.
    EXPECT_FALSE(ImageIOManager::saveToPS(3, 1, out.plane(0), out.plane(1), out.plane(2), nullptr, 6, 2, nullptr, 0,
                                          rgba, cms()));
    EXPECT_FALSE(ImageIOManager::loadFromPS(2, 1, in.plane(0), in.plane(1), in.plane(2), nullptr, in.rowBytes, 4,
                                            nullptr, 0, image, cms()));
}

TEST_F(PlaneExchange, MaskingProgramPixels)
{
    // White, a skin tone and black sRGB pixels, rows padded, with a mask.
    const int w = 3, h = 2, rowBytes = w * 4 + 4, maskRow = w + 1;
    std::vector<uchar> argb(size_t(rowBytes * h), 0);
    std::vector<uchar> mask(size_t(maskRow * h), 0);
    const uchar colours[3][3] = {{255, 255, 255}, {214, 160, 120}, {0, 0, 0}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uchar* p = argb.data() + y * rowBytes + 4 * x;
            p[0] = colours[x][2];
            p[1] = colours[x][1];
            p[2] = colours[x][0];
            p[3] = 7; // not read
            mask[size_t(y * maskRow + x)] = uchar(128 * x);
        }
    const cv::Mat rgba = cms().convertFromQuenby(argb.data(), rowBytes, mask.data(), maskRow, w, h);
    ASSERT_EQ(rgba.type(), CV_16UC4);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgba.at<cv::Vec4w>(0, 0)[c], 65535, 1);
    EXPECT_EQ(rgba.at<cv::Vec4w>(1, 1)[3], 32896);
    // Without a mask the same colours, three channels.
    const cv::Mat rgb = cms().convertFromQuenby(argb.data(), rowBytes, nullptr, 0, w, h);
    ASSERT_EQ(rgb.type(), CV_16UC3);
    cv::Mat colourOfRgba;
    cv::cvtColor(rgba, colourOfRgba, cv::COLOR_RGBA2RGB);
    EXPECT_EQ(cv::norm(rgb, colourOfRgba, cv::NORM_INF), 0.0);

    // And back: the same sRGB bytes, alpha always 255.
    std::vector<uchar> back(size_t(rowBytes * h), 0);
    cms().convertToQuenby(rgba, back.data(), rowBytes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uchar* p = back.data() + y * rowBytes + 4 * x;
            EXPECT_NEAR(p[2], colours[x][0], 2);
            EXPECT_NEAR(p[1], colours[x][1], 2);
            EXPECT_NEAR(p[0], colours[x][2], 2);
            EXPECT_EQ(p[3], 255);
        }
    // A three-channel image gives the same bytes as the four-channel one.
    std::vector<uchar> fromRgb(size_t(rowBytes * h), 0);
    cms().convertToQuenby(rgb, fromRgb.data(), rowBytes);
    EXPECT_EQ(fromRgb, back);
}
