// Bilateral filters against brute-force CPU versions on photo patches (float targets).
#include "corvane/corvaneresources.h"
#include "corvane/glimfilters/glbilateralfilter.h"
#include "gl/glreference.h"
#include "gl/glfixture.h"

using namespace vltest;

namespace {

// Compares three GPU bilateral filters with the same sums written as plain CPU loops. Each test
// uploads a float crop of a photo, runs the filter, downloads the result and bounds the largest
// difference in any compared channel. The filters treat the border differently: the square-window
// versions repeat the edge pixel through px, while the directional one mirrors through pxMirror.
// The tests also pin the cases where a filter hands back its input image instead of a new one.
class GLBilateral : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

cv::Vec4f px(const cv::Mat& m, int x, int y)
{
    return m.at<cv::Vec4f>(clampi(y, 0, m.rows - 1), clampi(x, 0, m.cols - 1));
}

cv::Vec4f pxMirror(const cv::Mat& m, int x, int y)
{
    return m.at<cv::Vec4f>(mirrorIndex(y, m.rows), mirrorIndex(x, m.cols));
}

float dist2(const cv::Vec4f& a, const cv::Vec4f& b)
{
    // Only the three colour channels count, so differences in alpha never change a weight.
    const cv::Vec3f d(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    return d.dot(d);
}

}

TEST_F(GLBilateral, ProcMatchesABruteForceBilateralFilter)
{
    const cv::Mat in = photoFloat("chelsea.png", 4, cv::Rect(180, 80, 64, 48));
    const float sigmaSpace = 2.0f, sigmaRange = 0.1f;
    // The size is the full width of the window, so 7 means 3 pixels to each side of the centre and
    // 49 taps.
    const int size = 7, g = 3;
    cv::Mat ref(in.size(), CV_32FC4);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            const cv::Vec4f c = in.at<cv::Vec4f>(y, x);
            cv::Vec4f sum(0, 0, 0, 0);
            float total = 0;
            for (int j = -g; j <= g; ++j)
                for (int i = -g; i <= g; ++i) {
                    const cv::Vec4f n = px(in, x + i, y + j);
                    // A neighbour 2 pixels away along a row gets exp(-0.5) = 0.61 for distance,
                    // and a difference of 0.1 in one channel gives another 0.61, so its weight is
                    // about 0.37.
                    const float w = std::exp(-0.5f * dist2(n, c) / (sigmaRange * sigmaRange))
                        * std::exp(-0.5f * (i * i + j * j) / (sigmaSpace * sigmaSpace));
                    sum += w * n;
                    total += w;
                }
            // The centre tap has weight 1, so the total cannot be zero.
            ref.at<cv::Vec4f>(y, x) = sum / total;
            ref.at<cv::Vec4f>(y, x)[3] = 1.0f;
        }
    const TSFbo out = GLBilateralFilter::proc(upload(in, GL_RGBA32F), sigmaSpace, sigmaRange, size, 0);
    EXPECT_LT(cv::norm(download(out), ref, cv::NORM_INF), 1e-4);

    const TSFbo src = upload(in, GL_RGBA32F);
    // With so small a spatial sigma the filter returns its input, recognised by the same uid.
    EXPECT_EQ(GLBilateralFilter::proc(src, 0.005f, 0.1f, 5, 0).uid(), src.uid());
    // Sizes past the kernel array are held to it.
    EXPECT_TRUE(cv::checkRange(download(GLBilateralFilter::proc(src, 3.0f, 0.1f, 99, 0))));
}

TEST_F(GLBilateral, IterativeFilterMatchesItsDirectionalPasses)
{
    const cv::Mat in = photoFloat("coffee.png", 4, cv::Rect(250, 120, 48, 40));
    // The reference crop is shifted by (2, 1) against the input, so taking weights from the wrong
    // image would show in the result.
    const cv::Mat ref = photoFloat("coffee.png", 4, cv::Rect(252, 121, 48, 40));
    const float sigmaSpace = 2.0f, sigmaRange = 0.15f, chain = 0.5f, centre = 1.5f;
    const int radius = 3, iterations = 2;

    // One pass filters along a single line with step (sx, sy). Weights come from ref, never from
    // the image being filtered, so they stay the same in each iteration.
    auto pass = [&](const cv::Mat& src, int sx, int sy) {
        cv::Mat out(src.size(), CV_32FC4);
        for (int y = 0; y < src.rows; ++y)
            for (int x = 0; x < src.cols; ++x) {
                const cv::Vec4f c = src.at<cv::Vec4f>(y, x);
                cv::Vec4f sum = centre * c;
                float total = centre;
                // The product starts afresh on each side, so an edge on one side does not weaken
                // the taps on the other.
                for (int side : {1, -1}) {
                    float product = 1;
                    for (int i = 1; i <= radius; ++i) {
                        const int o = side * i;
                        const float wt = std::exp(-float(o * o) / (2 * sigmaSpace * sigmaSpace))
                            * std::exp(-dist2(pxMirror(ref, x + o * sx, y + o * sy), ref.at<cv::Vec4f>(y, x))
                                       / (2 * sigmaRange * sigmaRange));
                        product *= wt;
                        // Chain blends between the tap's own weight (0) and the product of the
                        // weights up to it (1). With 0.5 and weights 0.8 then 0.5, the first tap
                        // keeps 0.8, and the second has product 0.4 and gets 0.5 + 0.5 * (0.4 -
                        // 0.5) = 0.45.
                        const float w = wt + chain * (product - wt);
                        sum += w * pxMirror(src, x + o * sx, y + o * sy);
                        total += w;
                    }
                }
                out.at<cv::Vec4f>(y, x) = sum / total;
                out.at<cv::Vec4f>(y, x)[3] = c[3];
            }
        return out;
    };
    cv::Mat cpu = in.clone();
    // The innermost call runs first: horizontal, vertical, then the two diagonals. The order
    // matters, since each pass normalises by weights that vary from pixel to pixel.
    for (int it = 0; it < iterations; ++it)
        cpu = pass(pass(pass(pass(cpu, 1, 0), 0, 1), -1, 1), 1, 1);

    const TSFbo src = upload(in, GL_RGBA32F);
    const TSFbo out = GLBilateralFilter::iterativeFilter(src, upload(ref, GL_RGBA32F), sigmaSpace, radius, sigmaRange,
                                                         chain, centre, iterations);
    EXPECT_LT(cv::norm(download(out), cpu, cv::NORM_INF), 2e-4);

    // Zero iterations still give a new texture with the same content, whereas the small sigma
    // below returns the source itself.
    const TSFbo none = GLBilateralFilter::iterativeFilter(src, src, sigmaSpace, radius, sigmaRange, chain, centre, 0);
    EXPECT_NE(none.texture(), src.texture());
    EXPECT_LT(cv::norm(download(none), in, cv::NORM_INF), 1e-6);
    EXPECT_EQ(GLBilateralFilter::iterativeFilter(src, src, 0.4f, radius, sigmaRange, chain, centre, 1).uid(), src.uid());
}

TEST_F(GLBilateral, CrossFilterMatchesABruteForceVersion)
{
    const cv::Mat in = photoFloat("rocket.jpg", 4, cv::Rect(300, 200, 40, 32));
    const cv::Mat guide = photoFloat("rocket.jpg", 4, cv::Rect(302, 200, 40, 32));
    const float sigmaSpace = 1.5f, sigmaRange = 0.1f;
    const int radius = 2;
    cv::Mat ref(in.size(), CV_32FC4);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            const cv::Vec4f g0 = guide.at<cv::Vec4f>(y, x);
            // The loop adds the centre again with weight 1, which leaves it a net 0.05. The
            // neighbours therefore dominate, and the total stays at 0.05 or more.
            cv::Vec4f sum = -0.95f * in.at<cv::Vec4f>(y, x);
            float total = -0.95f;
            for (int j = -radius; j <= radius; ++j)
                for (int i = -radius; i <= radius; ++i) {
                    // Dividing by 6 instead of 2 averages the squared distance over three
                    // channels: a difference of 0.1 in each gives 0.03 / 0.06 = 0.5, a weight of
                    // 0.61.
                    const float wt = std::exp(-dist2(px(guide, x + i, y + j), g0) / (6 * sigmaRange * sigmaRange))
                        * std::exp(-float(i * i + j * j) / (2 * sigmaSpace * sigmaSpace));
                    sum += wt * px(in, x + i, y + j);
                    total += wt;
                }
            ref.at<cv::Vec4f>(y, x) = sum / total;
        }
    const cv::Mat got = download(GLBilateralFilter::procRGBCross(upload(in, GL_RGBA32F), upload(guide, GL_RGBA32F),
                                                                 sigmaSpace, radius, sigmaRange));
    // Alpha is left out of this comparison.
    EXPECT_LT(cv::norm(rgbOf(got), rgbOf(ref), cv::NORM_INF), 1e-4);

    // Radius 0 leaves only the centre tap: the input itself.
    const TSFbo src = upload(in, GL_RGBA32F);
    EXPECT_LT(cv::norm(rgbOf(download(GLBilateralFilter::procRGBCross(src, src, sigmaSpace, 0, sigmaRange))), rgbOf(in),
                       cv::NORM_INF),
              1e-5);
}
