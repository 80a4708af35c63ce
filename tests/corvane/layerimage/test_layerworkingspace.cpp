// Texture resources are sRGB pictures: a layer reads them into the working
// space, here a wide-gamut profile made for the test, against Little CMS's
// own transform of the same pixels.
#include "corvane/corvane.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/gllut.h"
#include "corvane/imageio/workspace.h"
#include "core/testimages.h"
#include "core/testpaths.h"
#include "core/testprofiles.h"
#include "corvane/tresource.h"
#include "corvane/ttreenodelayerimageworker.h"
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

class TextureLayer : public TTreeNodeLayerImageWorker
{
public:
    TextureLayer() : TTreeNodeLayerImageWorker(QStringLiteral("TextureLayerUnderTest"), 0x7f002001, 0) {}
    QString doProc(TSFbo&) override { return QString(); }
};

class LayerWorkingSpace : public vltest::GlResourceTest
{
protected:
    void SetUp() override
    {
        GlResourceTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        Corvane::setTgrcFolder(dir.path());
        profile = vltest::makeRgbProfile(1.8, vltest::kRec2020Primaries);
        ASSERT_TRUE(Workspace::m_colorManagementSystem.getWorkingProfile().open(profile.constData(), profile.size()));
        // Tables made for an earlier working space go.
        GLLut::clean();
    }
    void TearDown() override
    {
        Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                    Workspace::m_workingICCData.size());
        GLLut::clean();
        GlResourceTest::TearDown();
    }
    QTemporaryDir dir;
    QByteArray profile;
};

TEST_F(LayerWorkingSpace, TexturePixelsArriveInTheWorkingSpace)
{
    // Every 8-bit level of each channel somewhere, in a lossless level file.
    cv::Mat colours = vltest::randomMat(48, 64, CV_8UC3, 17);
    for (int i = 0; i < 256; ++i)
        colours.at<cv::Vec3b>(i / 64, i % 64) = cv::Vec3b(uchar(i), uchar(255 - i), uchar((i * 7) % 256));
    cv::Mat bgr;
    cv::cvtColor(colours, bgr, cv::COLOR_RGB2BGR);
    ASSERT_TRUE(cv::imwrite(QDir(dir.path()).filePath("level.png").toStdString(), bgr));
    const QString guid = "0a1b2c3d-0000-4000-8000-00000000abcf";
    ASSERT_TRUE(vltest::writeFile(QDir(dir.path()).filePath(guid + ".json"), R"({"type": "JPEGMipmaps", "mipmaps": [
        {"size": {"width": 640, "height": 480}, "file": "level.png"}]})"));

    TextureLayer layer;
    const TSFbo loaded = layer.loadedFboFromData(TResource(guid, "JPEGMipmaps"), {640, 480});
    ASSERT_EQ(loaded.size(), QSize(64, 48));
    cv::Mat got;
    cv::cvtColor(loaded.dataToMat(CV_8UC4, true), got, cv::COLOR_RGBA2RGB);

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE working = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    ASSERT_NE(working, nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, working, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(t, nullptr);
    cv::Mat expected(colours.size(), CV_8UC3);
    for (int y = 0; y < colours.rows; ++y)
        cmsDoTransform(t, colours.ptr(y), expected.ptr(y), cmsUInt32Number(colours.cols));
    cmsDeleteTransform(t);
    cmsCloseProfile(working);
    cmsCloseProfile(srgb);

    // The wide gamut moves the colours well away from their sRGB values ...
    EXPECT_GT(vltest::maxAbsDiff(expected, colours), 40.0);
    // ... and the table, interpolated between its nodes, follows Little CMS.
    EXPECT_LE(vltest::maxAbsDiff(got, expected), 2.0);
}

}
