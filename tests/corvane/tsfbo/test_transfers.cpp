// Uploads and read-backs, the format tables, and the images drawn from other
// images: channel combination, channel copy, rectangles, probes and fills.
#include "core/testimages.h"
#include "corvane/corvaneresources.h"
#include "corvane/estexture.h"
#include "corvane/glcache.h"
#include "gl/glfixture.h"
#include "corvane/tsfbo.h"
#include "corvane/tsmat.h"

using vltest::GlTest;

namespace {
class TransferTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // SetUp runs before each test, so registration is repeated within one process and has to
        // tolerate that.
        CorvaneResources::registerAll();
    }
};

// A matrix with distinct values per pixel and channel, in the given type.
cv::Mat ramp(int rows, int cols, int type)
{
    // The last argument depends only on size and type, so equal calls pass the same number:
    // ramp(2, 2, CV_8UC3) gives 2 * 7919 + 2 * 31 + 16 = 15916.
    return vltest::randomMat(rows, cols, type, uint64(rows) * 7919 + uint64(cols) * 31 + uint64(type));
}
}

TEST_F(TransferTest, IntegerImagesRoundTripExactly)
{
    for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC2, CV_16UC3, CV_16UC4}) {
        const cv::Mat m = ramp(37, 53, type);
        // Format 0 leaves the choice to the constructor. With false as the third argument it has
        // to take the plain counterpart from toGlType, which is compared below.
        const TSFbo image(m, 0, false);
        ASSERT_FALSE(image.isEmpty()) << type;
        EXPECT_EQ(image.internalFormat(), TSFbo::toGlType(type));
        EXPECT_EQ(vltest::maxAbsDiff(image.dataToMat(type, true), m), 0.0) << "type " << type;
    }
    // With the third argument left out, 8-bit colour without alpha goes to ten bits per channel,
    // and 32-bit float is stored as half float.
    EXPECT_EQ(TSFbo(ramp(2, 2, CV_8UC3), 0).internalFormat(), uint(GL_RGB10_A2));
    EXPECT_EQ(TSFbo(ramp(2, 2, CV_32FC4), 0).internalFormat(), uint(GL_RGBA16F));
}

TEST_F(TransferTest, FloatImagesRoundTripWithinHalfPrecision)
{
    for (int type : {CV_32FC1, CV_32FC2, CV_32FC3, CV_32FC4}) {
        const cv::Mat m = ramp(19, 23, type);
        const TSFbo image(m, 0, false);
        // Half floats store ten fraction bits, so neighbours just below 1 lie 1/2048 apart and a
        // value under 1 moves by no more than that.
        EXPECT_LE(vltest::maxAbsDiff(image.dataToMat(type, true), m), 1.0 / 2048) << type;
    }
    // Full-precision targets keep floats exactly.
    const cv::Mat m = ramp(5, 6, CV_32FC4);
    EXPECT_EQ(vltest::maxAbsDiff(TSFbo(m, GL_RGBA32F).dataToMat(CV_32FC4, true), m), 0.0);
}

TEST_F(TransferTest, LargeUploadCrossesTilesExactly)
{
    // 5000 columns: two tiles per band (4096 + 904); 3000 rows: one band.
    const cv::Mat m = vltest::positionCoded16UC3(3000, 5000);
    const TSFbo image(m, 0, true);
    // QSize takes width first while the matrix takes rows first, so 3000 by 5000 becomes 5000 by
    // 3000.
    ASSERT_EQ(image.size(), QSize(5000, 3000));
    EXPECT_EQ(image.internalFormat(), uint(GL_RGB16));
    // A zero difference over the whole image also covers the seam at column 4096 and the narrower
    // second tile.
    EXPECT_EQ(vltest::maxAbsDiff(image.dataToMat(CV_16UC3, true), m), 0.0);
}

TEST_F(TransferTest, UploadOfAPaddedRegionUsesItsOwnRows)
{
    const cv::Mat big = ramp(40, 50, CV_8UC4);
    // A row of this view holds 17 * 4 = 68 bytes, but the next row starts 200 bytes on, the width
    // of the parent. An upload that took the rows as packed would shear the picture.
    const cv::Mat part = big(cv::Rect(3, 5, 17, 11));
    // Without the gap between rows the test would prove nothing, so it is asserted.
    ASSERT_FALSE(part.isContinuous());
    const TSFbo image(part, 0);
    EXPECT_EQ(vltest::maxAbsDiff(image.dataToMat(CV_8UC4, true), part), 0.0);
}

TEST_F(TransferTest, ReadBackChecksOrAllocatesTheDestination)
{
    const cv::Mat m = ramp(12, 9, CV_16UC4);
    const TSFbo image(m, 0);

    cv::Mat empty;
    TSFbo::fboToMat(image.fbo(), empty, true);
    // An empty destination has no type of its own, so it takes the one that fits the framebuffer.
    EXPECT_EQ(empty.type(), CV_16UC4);
    EXPECT_EQ(vltest::maxAbsDiff(empty, m), 0.0);

    cv::Mat tooSmall(2, 2, CV_8UC4, cv::Scalar::all(0));
    TSFbo::fboToMat(image.fbo(), tooSmall, true);
    // The wrong size forces a new allocation, but the 8-bit type of the destination is kept.
    // cv::Size is width first, so 9 by 12 matches the 12 rows and 9 columns of m.
    EXPECT_EQ(tooSmall.size(), cv::Size(9, 12));
    // Dividing by 257 maps 16-bit to 8-bit values, since 65535 / 257 = 255.
    EXPECT_EQ(tooSmall.at<cv::Vec4b>(11, 8)[0], cv::saturate_cast<uchar>(m.at<cv::Vec4w>(11, 8)[0] / 257.0));

    // A region of a larger matrix is filled in place, its neighbours untouched.
    cv::Mat host(20, 20, CV_16UC4, cv::Scalar::all(7));
    // window shares host's memory. If the read-back allocated a new matrix, host would keep its
    // sevens and the comparison below would fail.
    cv::Mat window = host(cv::Rect(4, 4, 9, 12));
    TSFbo::fboToMat(image.fbo(), window, true);
    EXPECT_EQ(vltest::maxAbsDiff(host(cv::Rect(4, 4, 9, 12)), m), 0.0);
    EXPECT_EQ(host.at<cv::Vec4w>(0, 0), cv::Vec4w(7, 7, 7, 7));
    EXPECT_EQ(host.at<cv::Vec4w>(19, 19), cv::Vec4w(7, 7, 7, 7));

    // Unsupported types move nothing.
    cv::Mat five = cv::Mat(12, 9 * 5, CV_8UC1, cv::Scalar(3)).reshape(5);
    // The matrix has the right 9 by 12 size, so its five channels are the only reason for the
    // read-back to leave it alone.
    TSFbo::fboToMat(image.fbo(), five, true);
    EXPECT_EQ(five.at<uchar>(0, 0), 3);
}

TEST_F(TransferTest, DoublesAreNarrowedNotSentAsFloats)
{
    cv::Mat d(6, 5, CV_64FC3);
    cv::randu(d, 0.0, 1.0);
    const TSFbo image(d, GL_RGB32F);
    // The destination is preallocated as double, so the values must be widened again on the way
    // back. Rounding to float costs less than 1e-7 for values below 1, well inside the tolerance.
    cv::Mat back(6, 5, CV_64FC3);
    TSFbo::fboToMat(image.fbo(), back, true);
    EXPECT_LE(vltest::maxAbsDiff(back, d), 1e-6);
    // Without a format the double matrix takes the format of its float twin.
    EXPECT_EQ(TSFbo(d, 0).internalFormat(), uint(GL_RGB16F));
}

TEST_F(TransferTest, DataFromMatUploadsAndTakesANewUid)
{
    TSFbo image(QSize(4, 3), GL_RGBA8);
    // other shares the image at this point. The upload has to detach first, so other keeps its uid
    // and its texture.
    TSFbo other = image;
    const uint uid = image.uid();
    const cv::Mat m = ramp(3, 4, CV_8UC4);
    image.dataFromMat(m, true);
    EXPECT_NE(image.uid(), uid);
    EXPECT_EQ(other.uid(), uid);
    EXPECT_NE(other.texture(), image.texture());
    EXPECT_EQ(vltest::maxAbsDiff(image.dataToMat(CV_8UC4, true), m), 0.0);
    // Reading a null image gives an empty matrix that still carries the requested type.
    EXPECT_TRUE(TSFbo().dataToMat(CV_16UC3).empty());
    EXPECT_EQ(TSFbo().dataToMat(CV_16UC3).type(), CV_16UC3);
}

TEST_F(TransferTest, RoiClipsAtTheEdgesAndCopiesPixels)
{
    const cv::Mat m = ramp(100, 100, CV_8UC4);
    const TSFbo image(m, 0);
    // The rectangle would reach to 110, but the image ends at 100, so 10 by 10 pixels remain.
    // Format 0 keeps the format of the source.
    const TSFbo part = image.roi(QRect(90, 90, 20, 20), 0);
    ASSERT_EQ(part.size(), QSize(10, 10));
    EXPECT_EQ(part.internalFormat(), uint(GL_RGBA8));
    EXPECT_NE(part.uid(), image.uid());
    EXPECT_EQ(vltest::maxAbsDiff(part.dataToMat(CV_8UC4, true), m(cv::Rect(90, 90, 10, 10))), 0.0);
    // Column 100 is one past the last, so nothing is left after clipping and the result is a null
    // image.
    EXPECT_TRUE(image.roi(QRect(100, 0, 5, 5), 0).isEmpty());
}

TEST_F(TransferTest, ColorAtClampsTheProbe)
{
    cv::Mat m(3, 4, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    m.at<cv::Vec4b>(0, 3) = cv::Vec4b(10, 20, 30, 40);
    const TSFbo image(m, 0);
    // Positions run from 0 to 1 across the image. The probe is clamped to the right edge and to
    // row 0, which is where the one differing pixel sits.
    EXPECT_EQ(image.colorAt(QPointF(2.0, -1.0)), QColor(10, 20, 30, 40));
    EXPECT_FALSE(TSFbo().colorAt(QPointF(0, 0)).isValid());
}

TEST_F(TransferTest, ChannelsCombineAndCopy)
{
    const TSFbo r(QSize(8, 8), GL_R16, QColor(51, 0, 0));
    const TSFbo g(QSize(8, 8), GL_R16, QColor(102, 0, 0));
    const TSFbo b(QSize(8, 8), GL_R16, QColor(153, 0, 0));
    const TSFbo a1(QSize(1, 1), GL_R16, QColor(204, 0, 0));

    const TSFbo opaque(r, g, b, TSFbo(), GL_RGBA16);
    cv::Mat px = opaque.dataToMat(CV_16UC4, true);
    // An 8-bit level becomes a 16-bit one by multiplying with 257, so 51 gives 13107. The missing
    // alpha image reads as fully opaque, 65535.
    EXPECT_EQ(px.at<cv::Vec4w>(5, 5), cv::Vec4w(51 * 257, 102 * 257, 153 * 257, 65535));

    // A one-pixel alpha image is stretched over the whole result.
    const TSFbo withAlpha(r, g, b, a1, GL_RGBA16);
    px = withAlpha.dataToMat(CV_16UC4, true);
    EXPECT_EQ(px.at<cv::Vec4w>(0, 0)[3], 204 * 257);
    EXPECT_EQ(px.at<cv::Vec4w>(7, 7)[3], 204 * 257);
    // Only alpha may be missing; without the red image the result is null.
    EXPECT_TRUE(TSFbo(TSFbo(), g, b, a1, GL_RGBA16).isEmpty());

    // Index 7 lies beyond the four channels and still yields alpha, while index 1 below yields
    // green.
    const TSFbo alpha = withAlpha.copyChannel(7, GL_R16);
    EXPECT_EQ(alpha.dataToMat(CV_16UC1, true).at<ushort>(3, 3), 204 * 257);
    EXPECT_EQ(withAlpha.copyChannel(1, GL_R16).dataToMat(CV_16UC1, true).at<ushort>(3, 3), 102 * 257);

    TSFbo rgb(QSize(8, 8), GL_RGB16, QColor(255, 0, 0));
    rgb.setScale(0.25f);
    const TSFbo joined(rgb, a1, GL_RGBA16);
    // The uid is derived from both inputs, so joining the same pair again gives the same uid. The
    // scale comes from the colour image.
    EXPECT_EQ(joined.uid(), TUid::hash(rgb.uid(), a1.uid()));
    EXPECT_FLOAT_EQ(joined.scale(), 0.25f);
    EXPECT_EQ(joined.dataToMat(CV_16UC4, true).at<cv::Vec4w>(2, 2), cv::Vec4w(65535, 0, 0, 204 * 257));
}

TEST_F(TransferTest, CheckerboardCellsStartWithTheFirstColour)
{
    const TSFbo board(QSize(100, 50), GL_RGBA8, QColor(255, 0, 0), QColor(0, 0, 255), 10);
    const cv::Mat m = board.dataToMat(CV_8UC4, true);
    // Only the first colour has red, so the red byte alone tells the two apart.
    auto isFirst = [&](int row, int col) { return m.at<cv::Vec4b>(row, col)[0] == 255; };
    EXPECT_TRUE(isFirst(0, 0));
    EXPECT_TRUE(isFirst(9, 9));
    EXPECT_FALSE(isFirst(0, 10));
    EXPECT_FALSE(isFirst(10, 0));
    EXPECT_TRUE(isFirst(10, 10));
    // Here 49 / 10 + 99 / 10 = 4 + 9 = 13 is odd, so this corner must show the second colour.
    EXPECT_TRUE(isFirst(49, 99) == (((49 / 10) + (99 / 10)) % 2 == 0));
}

TEST_F(TransferTest, BlitKeepsTheDestinationUid)
{
    const TSFbo src(QSize(6, 6), GL_RGBA8, QColor(9, 8, 7, 6));
    TSFbo dst(QSize(6, 6), GL_RGBA8, QColor(0, 0, 0, 0));
    const uint uid = dst.uid();
    TSFbo::blitFramebuffer(&dst, &src);
    // Unlike dataFromMat, a blit replaces the pixels and leaves the uid as it was.
    EXPECT_EQ(dst.uid(), uid);
    EXPECT_EQ(dst.colorAt(QPointF(0.5, 0.5)), QColor(9, 8, 7, 6));
}

TEST_F(TransferTest, TextureCopyKeepsTheSourceUidAndPixels)
{
    const cv::Mat m = ramp(16, 24, CV_8UC4);
    TSFbo image(m, 0);
    const uint uid = image.uid();
    const GLuint tex = image.texture();
    const ESTexture copy(image, QOpenGLTexture::RGBA8_UNorm, false, QOpenGLTexture::Repeat);
    // Making the copy only reads the image, so it must neither detach it nor give it a new uid.
    EXPECT_EQ(image.uid(), uid);
    EXPECT_EQ(image.texture(), tex);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(copy.uid(), 0u);
    EXPECT_EQ(copy.wrapMode(), QOpenGLTexture::Repeat);
    // The texture is drawn into a framebuffer image first, because the read-back works on those.
    EXPECT_EQ(vltest::maxAbsDiff(TSFbo(copy, GL_RGBA8).dataToMat(CV_8UC4, true), m), 0.0);

    // Into a compressed format: the driver's blocks stay close to the source.
    const cv::Mat flat(16, 24, CV_8UC4, cv::Scalar(200, 100, 50, 255));
    TSFbo flatImage(flat, 0);
    const ESTexture dxt(flatImage, QOpenGLTexture::RGB_DXT1);
    ASSERT_FALSE(dxt.isEmpty());
    // DXT1 stores its block colours with 5, 6 and 5 bits, so red and blue move in steps of about
    // 8.
    EXPECT_LE(vltest::maxAbsDiff(TSFbo(dxt, GL_RGBA8).dataToMat(CV_8UC4, true), flat), 8.0);
    TSFbo none;
    EXPECT_TRUE(ESTexture(none, QOpenGLTexture::RGBA8_UNorm).isEmpty());
}

TEST_F(TransferTest, CpuImageAndItsUploadShareIdentity)
{
    TSMat cpu(ramp(10, 12, CV_16UC3));
    cpu.setScale(0.5f);
    cpu.setName("photo");
    cpu.setProperty("k", 3);
    const TSFbo gpu(cpu, 0, true);
    // A TSMat has a uid to hand on, so the upload keeps it together with scale, name and
    // properties, and the way back does the same.
    EXPECT_EQ(gpu.uid(), cpu.uid());
    EXPECT_FLOAT_EQ(gpu.scale(), 0.5f);
    EXPECT_EQ(gpu.name(), QString("photo"));
    EXPECT_EQ(gpu.property("k").toInt(), 3);

    const TSMat back = gpu.dataToTSMat(CV_16UC3, true);
    EXPECT_EQ(back.uid(), cpu.uid());
    EXPECT_FLOAT_EQ(back.scale(), 0.5f);
    EXPECT_EQ(back.name(), QString("photo"));
    EXPECT_EQ(vltest::maxAbsDiff(back.mat(), cpu.mat()), 0.0);
    EXPECT_TRUE(TSFbo(TSMat(), 0).isEmpty());
}
