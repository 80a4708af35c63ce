// Lookup tables: 1D curves from matrices, textures and image rows, the curve
// built from control points, and the 3D colour table.
#include "gl/glfixture.h"
#include "core/testimages.h"
#include "corvane/glimfilters/gllut.h"
#include "corvane/tsfbo.h"
#include <QOpenGLTexture>

namespace {
using GLLutTest = vltest::GlResourceTest;

// Entry k holds k / (n - 1) in every channel, so the ends are exactly 0 and 1. n must be at least
// 2, or the division is 0 / 0.
cv::Mat identityCurve(int n, int channels)
{
    cv::Mat c(1, n, CV_32FC(channels));
    for (int k = 0; k < n; ++k)
        for (int ch = 0; ch < channels; ++ch)
            c.ptr<float>(0)[k * channels + ch] = float(k) / float(n - 1);
    return c;
}

// glGetTexImage reads whatever is bound to the 1D target, so the texture is bound first. The
// matrix holds one float per texel of level 0, as many as the call writes.
cv::Mat readTable(QOpenGLTexture& t, QOpenGLFunctions_3_3_Core* gl)
{
    cv::Mat m(1, t.width(), CV_32FC1);
    t.bind();
    gl->glGetTexImage(GL_TEXTURE_1D, 0, GL_RED, GL_FLOAT, m.data);
    t.release();
    return m;
}
}

TEST_F(GLLutTest, IdentityCurveReproducesTheRedChannel)
{
    const cv::Mat m = vltest::randomMat(23, 31, CV_16UC1);
    const TSFbo in(m, 0);
    const TSFbo out = GLLut::lut1dR(in, identityCurve(256, 1));
    EXPECT_EQ(out.internalFormat(), uint(GL_R16));
    EXPECT_LE(vltest::maxAbsDiff(out.dataToMat(CV_16UC1, true), m), 2.0);
    EXPECT_TRUE(GLLut::lut1dR(TSFbo(), identityCurve(16, 1)).isEmpty());

    // A gamma-like curve lands between its entries by linear interpolation.
    cv::Mat curve(1, 17, CV_32FC1);
    for (int k = 0; k < 17; ++k)
        curve.at<float>(0, k) = std::pow(k / 16.0f, 2.0f);
    // 0.53125 is 8.5 / 16, midway between entries 8 and 9. Their values 0.25 and 0.3164 average to
    // 0.2832, while the true square is 0.2822, so the tolerance of 1e-4 tells interpolation from
    // the exact curve and from the nearest entry.
    const cv::Mat flat(2, 2, CV_32FC1, cv::Scalar(0.5 + 0.5 / 16));
    const cv::Mat v = GLLut::lut1dR(TSFbo(flat, GL_R32F), curve).dataToMat(CV_32FC1, true);
    EXPECT_NEAR(v.at<float>(0, 0), (0.25f + std::pow(9 / 16.0f, 2.0f)) / 2, 1e-4);
}

TEST_F(GLLutTest, PerChannelCurvesFromMatrixAndImageRow)
{
    cv::Mat curve(1, 64, CV_32FC3);
    // Red is the identity and the other two are constant, so mixed-up channels would show. 0.5
    // becomes about 32768 in 16 bits.
    for (int k = 0; k < 64; ++k)
        curve.at<cv::Vec3f>(0, k) = cv::Vec3f(k / 63.0f, 0.5f, 0.5f);
    const cv::Mat m = vltest::randomMat(8, 8, CV_16UC4);
    const TSFbo in(m, 0);
    const cv::Mat out = GLLut::lut1dRgb(in, curve).dataToMat(CV_16UC4, true);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const cv::Vec4w a = out.at<cv::Vec4w>(y, x), b = m.at<cv::Vec4w>(y, x);
            EXPECT_NEAR(a[0], b[0], 2);
            EXPECT_NEAR(a[1], 32768, 1);
            EXPECT_NEAR(a[2], 32768, 1);
            EXPECT_EQ(a[3], b[3]);
        }

    // The same table as the first row of an image: reversed red this time.
    cv::Mat row(3, 64, CV_32FC4, cv::Scalar(0, 0, 0, 1));
    // Only row 0 is filled; the other rows stay black, so a lookup in them would miss the expected
    // values.
    for (int k = 0; k < 64; ++k)
        row.at<cv::Vec4f>(0, k) = cv::Vec4f(1 - k / 63.0f, k / 63.0f, 0.25f, 1);
    const TSFbo table(row, GL_RGBA32F);
    TSFbo out2(in.size(), GL_RGBA16);
    GLLut::lut1dRgb(in, table, out2);
    const cv::Mat o2 = out2.dataToMat(CV_16UC4, true);
    EXPECT_NEAR(o2.at<cv::Vec4w>(3, 4)[0], 65535 - m.at<cv::Vec4w>(3, 4)[0], 3);
    EXPECT_NEAR(o2.at<cv::Vec4w>(3, 4)[1], m.at<cv::Vec4w>(3, 4)[1], 3);
    EXPECT_NEAR(o2.at<cv::Vec4w>(3, 4)[2], 16384, 1);
}

TEST_F(GLLutTest, ControlPointsBecomeAFlatEndedPolyline)
{
    QOpenGLTexture table(QOpenGLTexture::Target1D);
    // Format and size are set beforehand; createLut1D fills the table, and entry j stands for
    // position j / 255.
    table.setFormat(QOpenGLTexture::R32F);
    table.setSize(256);
    GLLut::createLut1D({QPointF(0.2, 0.3), QPointF(0.8, 0.9)}, table);
    const cv::Mat v = readTable(table, gl());
    for (int j = 0; j < 256; ++j) {
        const float t = j / 255.0f;
        // Between the points the slope is 0.6 / 0.6 = 1, so t = 0.5 gives 0.6, the value the remap
        // below expects.
        const float expected = t <= 0.2f ? 0.3f : (t >= 0.8f ? 0.9f : 0.3f + (t - 0.2f));
        EXPECT_NEAR(v.at<float>(0, j), expected, 1e-5) << j;
    }

    // A last point beyond 1 adds nothing: the line runs on to it.
    QOpenGLTexture steep(QOpenGLTexture::Target1D);
    steep.setFormat(QOpenGLTexture::R32F);
    // Eleven entries lie 0.1 apart, so entry 10 sits at 1.0 and must read 1.0 although the last
    // point is at 1.5.
    steep.setSize(11);
    GLLut::createLut1D({QPointF(0.0, 0.0), QPointF(1.5, 1.5)}, steep);
    const cv::Mat s = readTable(steep, gl());
    EXPECT_NEAR(s.at<float>(0, 10), 1.0f, 1e-5);
    EXPECT_NEAR(s.at<float>(0, 5), 0.5f, 1e-5);

    // The curve drives a remap through the texture form.
    const TSFbo in(cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.5)), GL_R32F);
    EXPECT_NEAR(GLLut::lut1dR(in, table).dataToMat(CV_32FC1, true).at<float>(1, 1), 0.6f, 2e-3);
}

TEST_F(GLLutTest, ThreeDimensionalTableLooksUpTheWholeColour)
{
    // A table that swaps red and blue: node (i, j, k) holds (k, j, i) / (n - 1).
    const int n = 9;
    std::vector<ushort> nodes(size_t(n) * n * n * 3);
    size_t at = 0;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // Red varies fastest, matching the texture's x axis, but blue's index is stored
                // first, which makes the swap.
                nodes[at++] = ushort(b * 65535 / (n - 1));
                nodes[at++] = ushort(g * 65535 / (n - 1));
                nodes[at++] = ushort(r * 65535 / (n - 1));
            }
    GLuint tex = 0;
    gl()->glGenTextures(1, &tex);
    gl()->glBindTexture(GL_TEXTURE_3D, tex);
    // A row takes 9 * 3 * 2 = 54 bytes, not a multiple of 4, so the default alignment of 4 would
    // read each following row from a shifted place.
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl()->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB16, n, n, n, 0, GL_RGB, GL_UNSIGNED_SHORT, nodes.data());
    gl()->glBindTexture(GL_TEXTURE_3D, 0);

    const cv::Mat m = vltest::randomMat(16, 16, CV_32FC4);
    const TSFbo in(m, GL_RGBA32F);
    const cv::Mat out = GLLut::lut3dRGB(in, tex, n).dataToMat(CV_32FC4, true);
    double worst = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const cv::Vec4f a = out.at<cv::Vec4f>(y, x), b = m.at<cv::Vec4f>(y, x);
            // The swap is linear in each axis, so interpolation between the nodes reproduces it
            // for colours off the grid too. Alpha passes through.
            worst = std::max({worst, double(std::fabs(a[0] - b[2])), double(std::fabs(a[1] - b[1])),
                              double(std::fabs(a[2] - b[0])), double(std::fabs(a[3] - b[3]))});
        }
    EXPECT_LE(worst, 1e-3);
    // The test owns this raw texture name and frees it once the lookup has been read back.
    gl()->glDeleteTextures(1, &tex);

    const TSFbo null;
    // An empty input gives an empty result, whatever table name and size are passed.
    EXPECT_TRUE(GLLut::lut3dRGB(null, 1, 48).isEmpty());
}
