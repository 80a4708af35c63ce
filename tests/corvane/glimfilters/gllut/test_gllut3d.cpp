// The process-wide 3D tables between sRGB and the working space, against a
// Little CMS transform of the same colours, on a real photo and a colour grid.
#include "core/testimages.h"
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "corvane/glimfilters/gllut.h"
#include "core/testpaths.h"
#include "corvane/tsfbo.h"
#include "corvane/imageio/workspace.h"
#include <QFile>
#include <lcms2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {
// Checks the GPU lookup tables by reading their nodes and their filtered output back into matrices
// and comparing those with cmsConvert, which does the same conversion on the CPU. The fixture
// loads the ProPhoto profile into Workspace's static members first, because cmsConvert takes its
// working profile from there. GLLut keeps its texture handles in static members too, so clean()
// runs before and after each test; otherwise a table from one test would still be there in the
// next. In tear-down it runs ahead of the base class, while the GL set-up is still in place.
class GLLut3DTest : public vltest::GlResourceTest
{
protected:
    void SetUp() override
    {
        vltest::GlResourceTest::SetUp();
        QFile icc(":/corvane/imageio/iccs/ProPhoto.icc");
        ASSERT_TRUE(icc.open(QIODevice::ReadOnly));
        Workspace::m_workingICCData = icc.readAll();
        ASSERT_TRUE(Workspace::m_colorManagementSystem.getWorkingProfile().open(
            Workspace::m_workingICCData.constData(), Workspace::m_workingICCData.size()));
        GLLut::clean();
    }
    void TearDown() override
    {
        GLLut::clean();
        vltest::GlResourceTest::TearDown();
    }
};

// Little CMS's own exact answer for 16-bit RGB pixels, in place.
void cmsConvert(cv::Mat& rgb16, bool toWorking)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE working = Workspace::m_colorManagementSystem.getWorkingProfile().profile();
    // Without this flag Little CMS may replace the pipeline by a precomputed table, and the
    // reference would then carry an interpolation error of its own.
    const cmsUInt32Number exact = cmsFLAGS_NOOPTIMIZE;
    cmsHTRANSFORM t = toWorking ? cmsCreateTransform(srgb, TYPE_RGB_16, working, TYPE_RGB_16, INTENT_PERCEPTUAL, exact)
                                : cmsCreateTransform(working, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, exact);
    // ASSERT macros need a function that returns void, so the result travels back through rgb16.
    ASSERT_NE(t, nullptr);
    // One call per row, so padding between matrix rows does no harm. Source and destination may be
    // the same buffer because both formats take 6 bytes per pixel. Channel 0 counts as red here,
    // not OpenCV's usual blue.
    for (int y = 0; y < rgb16.rows; ++y)
        cmsDoTransform(t, rgb16.ptr(y), rgb16.ptr(y), cmsUInt32Number(rgb16.cols));
    cmsDeleteTransform(t);
    // Only the sRGB profile is created here; the working profile stays open because it belongs to
    // Workspace.
    cmsCloseProfile(srgb);
}

cv::Mat photo16()
{
    return vltest::loadPhoto("chelsea.png", 3, CV_16U, 257);
}

cv::Mat colourGrid16(int steps)
{
    // Red runs along the columns, green along the rows of a block, and blue picks the block, so 17
    // steps give 289 rows of 17 pixels. Steps must be at least 2, as the spacing divides by steps
    // - 1. With 17 steps only the end values coincide with nodes of a 48-node table, so nearly
    // every colour tests the interpolation.
    cv::Mat m(steps * steps, steps, CV_16UC3);
    for (int b = 0; b < steps; ++b)
        for (int g = 0; g < steps; ++g)
            for (int r = 0; r < steps; ++r)
                m.at<cv::Vec3w>(b * steps + g, r) = cv::Vec3w(ushort(r * 65535 / (steps - 1)),
                                                              ushort(g * 65535 / (steps - 1)),
                                                              ushort(b * 65535 / (steps - 1)));
    return m;
}
}

TEST_F(GLLut3DTest, NodesAreLittleCmsTransformsOfTheGrid)
{
    // The counters are shared by the whole process, so the checks below look at differences from
    // these starting values.
    const int count0 = TSFbo::count();
    const int kb0 = TSFbo::totalKBytesUsed();
    int n = 0;
    const uint id = GLLut::sRGB2WorkingRGB3DLut(n);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(n, 48);
    // 48 x 48 x 48 nodes at 6 bytes each are 663552 bytes, which is 648 KB.
    EXPECT_EQ(TSFbo::totalKBytesUsed(), kb0 + 648);
    EXPECT_EQ(TSFbo::count(), count0 + 1);
    // A second request hands out the same texture, and the memory count must not grow.
    EXPECT_EQ(GLLut::sRGB2WorkingRGB3DLut(n), id);
    EXPECT_EQ(TSFbo::totalKBytesUsed(), kb0 + 648);

    // Grid values: index x (1 / 47) x 65535, truncated, so the top node is 65534.
    cv::Mat grid(48 * 48, 48, CV_16UC3);
    const float step = 1.0f / 47.0f;
    for (int b = 0; b < 48; ++b)
        for (int g = 0; g < 48; ++g)
            for (int r = 0; r < 48; ++r)
                grid.at<cv::Vec3w>(b * 48 + g, r) = cv::Vec3w(ushort(r * step * 65535.0f), ushort(g * step * 65535.0f),
                                                              ushort(b * step * 65535.0f));
    EXPECT_EQ(grid.at<cv::Vec3w>(0, 47)[0], 65534);
    cmsConvert(grid, true);
    // Same layout as the grid: the texture's depth slices follow one another, so node (r, g, b)
    // lands in row b * 48 + g. The read writes the whole volume through one pointer, which needs a
    // matrix without gaps between rows.
    cv::Mat nodes(48 * 48, 48, CV_16UC3);
    gl()->glBindTexture(GL_TEXTURE_3D, id);
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_UNSIGNED_SHORT, nodes.data);
    GLint format = 0;
    gl()->glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    gl()->glBindTexture(GL_TEXTURE_3D, 0);
    EXPECT_EQ(format, GL_RGB16);
    EXPECT_EQ(vltest::maxAbsDiff(nodes, grid), 0.0);
    // sRGB white lands on the working white.
    const cv::Vec3w white = nodes.at<cv::Vec3w>(47 * 48 + 47, 47);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(white[c], 65000);

    GLLut::clean();
    EXPECT_EQ(GLLut::s_sRGB2WorkingRGB3DLut_h, 0u);
    EXPECT_EQ(GLLut::s_WorkingRGB2SRGB3DLut_h, 0u);
    EXPECT_EQ(TSFbo::totalKBytesUsed(), kb0);
    EXPECT_EQ(TSFbo::count(), count0);
}

TEST_F(GLLut3DTest, TablePassAgreesWithLittleCmsWithinTwoLevels)
{
    int n = 0;
    const uint toWorking = GLLut::sRGB2WorkingRGB3DLut(n);
    const uint toSrgb = GLLut::WorkingRGB2SRGB3DLut(n);
    ASSERT_NE(toWorking, toSrgb);
    const double tolerance = 2.0 * 257.0; // 2/255 in 16-bit units

    for (const cv::Mat& src : {photo16(), colourGrid16(17)}) {
        ASSERT_FALSE(src.empty());
        cv::Mat expected = src.clone();
        cmsConvert(expected, true);
        const TSFbo in(src, 0);
        const TSFbo working = GLLut::lut3dRGB(in, toWorking, n);
        EXPECT_EQ(working.internalFormat(), uint(GL_RGB16));
        const cv::Mat got = working.dataToMat(CV_16UC3, true);
        EXPECT_LE(vltest::maxAbsDiff(got, expected), tolerance);
    }

    // Back to sRGB through the other table, on the photo's colours. This
    // direction bends harder (the wide working gamut is clipped into sRGB), so
    // trilinear interpolation between 48 nodes strays further from the exact
    // transform: a few levels on a real photo.
    cv::Mat working = photo16();
    // The exact transform supplies the input, so the error measured below is that of the return
    // table alone and not the sum of both directions.
    cmsConvert(working, true);
    cv::Mat back = working.clone();
    cmsConvert(back, false);
    const cv::Mat gotBack = GLLut::lut3dRGB(TSFbo(working, 0), toSrgb, n).dataToMat(CV_16UC3, true);
    EXPECT_LE(vltest::maxAbsDiff(gotBack, back), 4.0 * 257.0);
}

TEST_F(GLLut3DTest, BuilderRefusesEdgesItCannotBuild)
{
    // The log has to exist before the call, or the message would go uncounted.
    vltest::MessageLog log;
    EXPECT_EQ(Workspace::gen3DLutSRGBWorkingRGB(true, 1), 0u);
    EXPECT_EQ(log.count("ERROR!!!"), 1);
}
