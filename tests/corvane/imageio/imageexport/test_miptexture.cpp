// Multi-level texture files: the levels written, and which level the readers
// decode for a target size and the GPU limit, with the colour disguise undone
// on the GPU.
#include "corvane/estexture.h"
#include "exporttestutils.h"
#include "gl/glfixture.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/corvaneresources.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"

#include <QFile>
#include <QTemporaryDir>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

QString writeSource(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    cv::Mat photo = vltest::readImage8(vltest::photo("coffee.png"));
    cv::Mat big;
    cv::resize(photo, big, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    const QString path = dir.filePath(name);
    auto out = OIIO::ImageOutput::create(path.toStdString());
    OIIO::ImageSpec spec(w, h, 3, OIIO::TypeDesc::UINT8);
    out->open(path.toStdString(), spec);
    out->write_image(OIIO::TypeDesc::UINT8, big.data);
    out->close();
    return path;
}

class MipTexture : public vltest::GlTest
{
protected:
    static void SetUpTestSuite()
    {
        vltest::GlTest::SetUpTestSuite();
        CorvaneResources::registerAll();
        vltest::useWorkingProfile();
        s_dir = new QTemporaryDir;
        s_large = s_dir->filePath("large.tx");
        ASSERT_TRUE(ImageIOManager::generateMipImageTIFFFile(writeSource(*s_dir, "large.tif", 2000, 1500), s_large,
                                                             false));
        s_wide = s_dir->filePath("wide.tx");
        ASSERT_TRUE(ImageIOManager::generateMipImageTIFFFile(writeSource(*s_dir, "wide.tif", 8200, 40), s_wide,
                                                             false));
        s_source = writeSource(*s_dir, "small.png", 640, 480);
        s_plain = s_dir->filePath("plain.tx");
        s_disguised = s_dir->filePath("disguised.tx");
        ASSERT_TRUE(ImageIOManager::generateMipImageTIFFFile(s_source, s_plain, false));
        ASSERT_TRUE(ImageIOManager::generateMipImageTIFFFile(s_source, s_disguised, true));
    }
    static void TearDownTestSuite() { delete s_dir; }
    void TearDown() override { TSFbo::setMaxLength(0); }

    static QTemporaryDir* s_dir;
    static QString s_large, s_wide, s_source, s_plain, s_disguised;
};

QTemporaryDir* MipTexture::s_dir = nullptr;
QString MipTexture::s_large, MipTexture::s_wide, MipTexture::s_source, MipTexture::s_plain, MipTexture::s_disguised;

cv::Mat rgbOf(const TSFbo& image)
{
    cv::Mat rgba = image.dataToMat(CV_8UC4, true);
    cv::Mat rgb;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

} // namespace

TEST_F(MipTexture, LevelChoiceFollowsTargetAndGpuLimit)
{
    // A 2000 x 1500 texture for a 250 x 250 target: the GPU image reader takes
    // the level one finer than the ratio (500 x 375), the texture reader the
    // level of the smaller ratio (250 x 187).
    QSize full;
    int level = -1;
    const TSFbo fbo = ImageIOManager::loadTxFileToFbo(s_large, QSize(250, 250), full, level, true, false);
    EXPECT_EQ(full, QSize(2000, 1500));
    EXPECT_EQ(level, 2);
    EXPECT_EQ(fbo.size(), QSize(500, 375));
    EXPECT_EQ(fbo.internalFormat(), uint(GL_RGBA8));

    const ESTexture tex = ImageIOManager::loadTexture(s_large, QSize(250, 250), full, level, true, false);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(tex.size(), QSize(250, 187));

    // The same level of the same file keeps its uid.
    const TSFbo again = ImageIOManager::loadTxFileToFbo(s_large, QSize(230, 230), full, level, true, false);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(again.uid(), fbo.uid());

    // Sides beyond 8192 are never read at full size, whatever the target.
    const TSFbo wide = ImageIOManager::loadTxFileToFbo(s_wide, QSize(8200, 40), full, level, true, false);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(wide.size(), QSize(4100, 20));

    // A GPU that holds at most 640 pixels gets neither the 2000 nor the 1000
    // wide level.
    TSFbo::setMaxLength(640);
    const TSFbo limited = ImageIOManager::loadTxFileToFbo(s_large, QSize(2000, 1500), full, level, true, false);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(limited.size(), QSize(500, 375));
}

TEST_F(MipTexture, MissingFileGivesEmptyResults)
{
    QSize full;
    int level = 0;
    EXPECT_EQ(ImageIOManager::loadTxFileToFbo(s_dir->filePath("none.tx"), QSize(10, 10), full, level, true, false)
                  .fbo(),
              nullptr);
    EXPECT_TRUE(ImageIOManager::loadTexture(s_dir->filePath("none.tx"), QSize(10, 10), full, level, true, false)
                    .isEmpty());
}

TEST_F(MipTexture, DisguisedColoursAreRestoredOnTheGpu)
{
    QSize full;
    int level = -1;
    const cv::Mat plain = rgbOf(ImageIOManager::loadTxFileToFbo(s_plain, QSize(640, 480), full, level, true, false));
    ASSERT_EQ(level, 0);
    const cv::Mat restored = rgbOf(ImageIOManager::loadTxFileToFbo(s_disguised, QSize(640, 480), full, level, true, true));
    const cv::Mat disguised = rgbOf(ImageIOManager::loadTxFileToFbo(s_disguised, QSize(640, 480), full, level, true, false));
    ASSERT_EQ(restored.size(), plain.size());
    // Within 8-bit and JPEG precision of the plainly stored picture.
    EXPECT_GT(cv::PSNR(restored, plain, 255.0), 30.0);
    cv::Mat diff;
    cv::absdiff(restored, plain, diff);
    EXPECT_LT(cv::mean(diff).val[0] + cv::mean(diff).val[1] + cv::mean(diff).val[2], 3 * 3.0);
    // Without the restoring pass the stored colours are plainly not the picture's.
    EXPECT_LT(cv::PSNR(disguised, plain, 255.0), 20.0);

    // The compressed-texture reader always restores.
    const ESTexture tex = ImageIOManager::loadTexture(s_disguised, QSize(640, 480), full, level, true, false);
    EXPECT_EQ(tex.size(), QSize(640, 480));
    const cv::Mat fromTexture = rgbOf(TSFbo(tex, GL_RGBA8));
    EXPECT_GT(cv::PSNR(fromTexture, plain, 255.0), 25.0);
}
