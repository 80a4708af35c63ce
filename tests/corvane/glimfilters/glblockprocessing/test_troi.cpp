// Region crop and paste, and the window minimum / maximum of the first channel.
#include "corvane/corvaneresources.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/glmorphfilter.h"
#include "corvane/glimfilters/troi.h"
#include <QtGui/QOpenGLFramebufferObject>
#include <opencv2/imgproc.hpp>

using vltest::GlTest;

namespace {
class RoiTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

cv::Mat noiseF(int w, int h, int seed, int channels = 4)
{
    cv::Mat m(h, w, CV_32FC(channels));
    // Values lie in [0, 1), so they also fit a normalised format such as GL_RGBA16 without
    // clipping.
    cv::RNG(uint64(seed)).fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
}

cv::Mat down(const TSFbo& f, int type = CV_32FC4)
{
    return f.dataToMat(type, true, false);
}
}

TEST_F(RoiTest, GetRectCopiesAndRepeatsEdges)
{
    const cv::Mat img = noiseF(40, 30, 1);
    const TSFbo src(img, GL_RGBA32F, true);
    // The difference must be exactly zero, so a format argument of 0 may not cost any float
    // precision.
    EXPECT_EQ(cv::norm(down(TRoi::getRect(src, QRect(0, 0, 40, 30), 0)), img, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(down(TRoi::getRect(src, QRect(5, 7, 12, 9), 0)), img(cv::Rect(5, 7, 12, 9)), cv::NORM_INF),
              0.0);
    // Partly outside: the edge pixels repeat.
    cv::Mat padded;
    // The rectangle starts 2 left of and 3 above the image and is 47 x 37, so it overhangs by 47 -
    // 2 - 40 = 5 on the right and 37 - 3 - 30 = 4 below. These are the border widths given here,
    // in the order top, bottom, left, right.
    cv::copyMakeBorder(img, padded, 3, 4, 2, 5, cv::BORDER_REPLICATE);
    const TSFbo out = TRoi::getRect(src, QRect(-2, -3, 47, 37), 0);
    EXPECT_EQ(cv::norm(down(out), padded, cv::NORM_INF), 0.0);
    // Another format on request.
    const TSFbo half = TRoi::getRect(src, QRect(1, 1, 4, 4), GL_RGBA16);
    EXPECT_EQ(half.internalFormat(), uint(GL_RGBA16));
    // One 16-bit step is about 1.5e-5, so the tolerance allows for rounding but not for a shifted
    // crop.
    EXPECT_LT(cv::norm(down(half), img(cv::Rect(1, 1, 4, 4)), cv::NORM_INF), 1e-4);

    const cv::Mat cpu = TRoi::getRect(img, QRect(3, 4, 5, 6));
    EXPECT_EQ(cpu.size(), cv::Size(5, 6));
    // The CPU overload must return pixels of its own, not a view into the source, so writing to
    // the crop leaves the image alone.
    EXPECT_NE(cpu.data, img(cv::Rect(3, 4, 5, 6)).data);
    EXPECT_EQ(cv::norm(cpu, img(cv::Rect(3, 4, 5, 6)), cv::NORM_INF), 0.0);
}

TEST_F(RoiTest, MergeRectPastesTheOverlapOnly)
{
    const cv::Mat base = noiseF(40, 30, 2);
    const cv::Mat patch = noiseF(10, 8, 3);
    const TSFbo baseFbo(base, GL_RGBA32F, true), patchFbo(patch, GL_RGBA32F, true);
    struct Case { QPoint pos; };
    // The positions cover a patch fully inside, one cut at the top right, one cut at the bottom
    // left and one that misses the base, which must then come back unchanged.
    for (const QPoint pos : {QPoint(5, 6), QPoint(35, -3), QPoint(-4, 25), QPoint(100, 100)}) {
        cv::Mat expected = base.clone();
        const cv::Rect inBase = cv::Rect(pos.x(), pos.y(), 10, 8) & cv::Rect(0, 0, 40, 30);
        // Subtracting the position turns base coordinates into patch coordinates: at (35, -3) the
        // overlap is 5 x 5 at (35, 0), which is read from (0, 3) in the patch. Without the area
        // check, the miss at (100, 100) would ask OpenCV for a region at a negative origin and
        // throw.
        if (inBase.area() > 0)
            patch(inBase - cv::Point(pos.x(), pos.y())).copyTo(expected(inBase));
        const TSFbo out = TRoi::mergeRect(baseFbo, patchFbo, pos, 0);
        EXPECT_EQ(out.size(), QSize(40, 30));
        EXPECT_EQ(cv::norm(down(out), expected, cv::NORM_INF), 0.0) << pos.x() << "," << pos.y();
    }
}

TEST_F(RoiTest, ExpandIsTheMinimumAndErodeTheMaximum)
{
    cv::Mat img = noiseF(37, 29, 4, 1);
    const TSFbo src(img, GL_R32F, true);
    for (int radius : {1, 3}) {
        // The window is a square of side 2 * radius + 1, so radius 3 means 7 x 7. OpenCV's erode
        // takes the minimum, so it is the reference for expand, and dilate is the one for erode.
        const cv::Mat kernel = cv::Mat::ones(2 * radius + 1, 2 * radius + 1, CV_8U);
        cv::Mat minimum, maximum;
        cv::erode(img, minimum, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::dilate(img, maximum, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        EXPECT_LT(cv::norm(down(GLMorphFilter::expand(src, radius), CV_32FC1), minimum, cv::NORM_INF), 1e-5) << radius;
        EXPECT_LT(cv::norm(down(GLMorphFilter::erode(src, radius), CV_32FC1), maximum, cv::NORM_INF), 1e-5) << radius;
    }

    cv::Mat mask(20, 20, CV_32FC1, cv::Scalar(1));
    mask.at<float>(10, 10) = 0;
    const TSFbo maskFbo(mask, GL_R32F, true);
    // Linear filtering at texel centres may leave a few ulps.
    const cv::Mat grown = down(GLMorphFilter::expand(maskFbo, 2), CV_32FC1);
    // A single zero spreads to a 5 x 5 square at radius 2, hence 25 pixels, and the next check
    // places them in columns and rows 8 to 12. The maximum removes the zero, since each window
    // also holds a one, so all 400 pixels stay at 1.
    EXPECT_EQ(cv::countNonZero(grown < 1e-5), 25);
    EXPECT_EQ(cv::countNonZero(grown(cv::Rect(8, 8, 5, 5)) < 1e-5), 25);
    EXPECT_EQ(cv::countNonZero(down(GLMorphFilter::erode(maskFbo, 2), CV_32FC1) > 1 - 1e-5), 400);

    // A radius of zero or less hands back the same framebuffer, not a copy, so a caller may be
    // sharing it with the source.
    EXPECT_EQ(GLMorphFilter::expand(src, 0).uid(), src.uid());
    EXPECT_EQ(GLMorphFilter::erode(src, -2).uid(), src.uid());
}
