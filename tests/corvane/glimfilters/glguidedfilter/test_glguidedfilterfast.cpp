// The fast GPU guided filters against OpenCV's guided filter and the CPU GuidedFilter
// on real photographs (float targets). With subsampling 1 the fast filter is the plain
// guided filter with clamped borders, so the comparisons leave the border out.
#include "corvane/corvaneresources.h"
#include "gl/glreference.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include "corvane/glimfilters/guidedfilter.h"
#include <opencv2/ximgproc/edge_filter.hpp>

using namespace vltest;

namespace {

class GLGuided : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

cv::Mat first(const TSFbo& f)
{
    return channel(download(f), 0);
}

}

TEST_F(GLGuided, OneChannelFiltersMatchOpenCvWithSubsamplingOne)
{
    const cv::Mat grey = photoFloat("chelsea.png", 1, cv::Rect(100, 50, 160, 120));
    const cv::Mat other = photoFloat("chelsea.png", 1, cv::Rect(103, 48, 160, 120));
    const TSFbo fg = upload(grey, GL_R32F);
    // r = 5: s = int(0.25 * 5 + 0.5) = 1 for the self-guided form; r = 4 with a guide.
    const float eps = 0.1f;
    cv::Mat ref;
    cv::ximgproc::guidedFilter(grey, grey, ref, 5, eps * eps, -1);
    const TSFbo self = GLGuidedFilterFast::proc(fg, 5, eps);
    ASSERT_EQ(self.size(), fg.size());
    EXPECT_LT(maxAbsInterior(first(self), ref, 12), 2e-3);

    cv::ximgproc::guidedFilter(grey, other, ref, 4, eps * eps, -1);
    const TSFbo guided = GLGuidedFilterFast::proc(upload(other, GL_R32F), fg, 4, eps);
    EXPECT_LT(maxAbsInterior(first(guided), ref, 10), 2e-3);
}

TEST_F(GLGuided, ColourGuideMatchesOpenCvAndTheCpuFilterWithSubsamplingOne)
{
    const cv::Mat guide = photoFloat("coffee.png", 3, cv::Rect(200, 100, 160, 120));
    const cv::Mat p = photoFloat("astronaut.png", 1, cv::Rect(200, 150, 160, 120));
    GLGuidedFilterFast gf;
    gf.rgbGuidedImageSetup(upload(toRGBA(guide), GL_RGBA32F), 2); // s = 1, radius 2
    const TSFbo in = upload(p, GL_R32F);

    // eps^2 = 0.01: where OpenCV's colour path is precise.
    cv::Mat ref;
    cv::ximgproc::guidedFilter(guide, p, ref, 2, 0.01, -1);
    const TSFbo out = gf.rgbGuidedImageProc(in, 0.1f);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_LT(maxAbsInterior(first(out), ref, 6), 2e-3);

    // Smaller eps against the CPU filter, which stays precise there.
    ref = GuidedFilter(guide, 2, 0.03f * 0.03f).filter(p, -1);
    EXPECT_LT(maxAbsInterior(first(gf.rgbGuidedImageProc(in, 0.03f)), ref, 6), 2e-3);
}

TEST_F(GLGuided, StepEdgeStaysSharp)
{
    // A noisy step, filtered with subsampling 1: the noise goes, the step stays.
    cv::Mat step(64, 96, CV_32FC3, cv::Scalar::all(0.2));
    step(cv::Rect(48, 0, 48, 64)).setTo(cv::Scalar::all(0.8));
    cv::Mat noise(step.size(), step.type());
    cv::randn(noise, 0.0, 0.02);
    const cv::Mat noisy = step + noise;
    const cv::Mat p = channel(noisy, 1);

    GLGuidedFilterFast gf;
    gf.rgbGuidedImageSetup(upload(toRGBA(noisy), GL_RGBA32F), 2); // s = 1
    const cv::Mat out = first(gf.rgbGuidedImageProc(upload(p, GL_R32F), 0.05f));
    const cv::Mat self = first(GLGuidedFilterFast::proc(upload(p, GL_R32F), 3, 0.05f)); // s = 1
    cv::Scalar m, sdIn, sdOut, sdSelf;
    const cv::Rect flat(8, 8, 30, 48);
    cv::meanStdDev(p(flat), m, sdIn);
    cv::meanStdDev(out(flat), m, sdOut);
    cv::meanStdDev(self(flat), m, sdSelf);
    EXPECT_LT(sdOut[0], 0.6 * sdIn[0]);
    EXPECT_LT(sdSelf[0], 0.6 * sdIn[0]);
    for (int y = 4; y < 64; y += 8) {
        EXPECT_GT(out.at<float>(y, 48) - out.at<float>(y, 47), 0.5f) << y;
        EXPECT_GT(self.at<float>(y, 48) - self.at<float>(y, 47), 0.5f) << y;
    }

    // As the AI adjustment uses it: a soft, low-resolution correction carried to full
    // size along the guide's edge with a window wider than the softness.
    cv::Mat soft;
    cv::GaussianBlur(channel(step, 1), soft, cv::Size(0, 0), 3.0);
    ASSERT_LT(soft.at<float>(32, 48) - soft.at<float>(32, 47), 0.1f);
    gf.rgbGuidedImageSetup(upload(toRGBA(noisy), GL_RGBA32F), 12); // s = 5, box radius 10
    const cv::Mat carried = first(gf.rgbGuidedImageProc(upload(soft, GL_R32F), 0.05f));
    const float softJump = soft.at<float>(32, 48) - soft.at<float>(32, 47);
    for (int y = 12; y < 52; y += 8)
        EXPECT_GT(carried.at<float>(y, 48) - carried.at<float>(y, 47), 3 * softJump) << y;
}

// Full-size correction from a reduced grid: close to the plain guided filter with the
// same box half-width.
TEST_F(GLGuided, SubsampledFilterApproximatesThePlainOne)
{
    const cv::Mat guide = photoFloat("motorcycle_left.png", 3, cv::Rect(100, 100, 400, 300));
    const cv::Mat p = photoFloat("rocket.jpg", 1, cv::Rect(100, 100, 400, 300));
    GLGuidedFilterFast gf;
    gf.rgbGuidedImageSetup(upload(toRGBA(guide), GL_RGBA32F), 12); // s = 5, radius 2, R = 10
    const cv::Mat out = first(gf.rgbGuidedImageProc(upload(p, GL_R32F), 0.1f));
    const cv::Mat ref = GuidedFilter(guide, 10, 0.01f).filter(p, -1);
    const cv::Rect interior(30, 30, 340, 240);
    cv::Mat diff;
    cv::absdiff(out(interior), ref(interior), diff);
    EXPECT_LT(cv::mean(diff)[0], 0.01);
}

TEST_F(GLGuided, EarlyExitsAndObjectStates)
{
    const cv::Mat grey = photoFloat("coffee.png", 1, cv::Rect(0, 0, 64, 48));
    const TSFbo in = upload(grey, GL_R32F);
    EXPECT_EQ(GLGuidedFilterFast::proc(in, 0, 0.1f).uid(), in.uid());
    EXPECT_EQ(GLGuidedFilterFast::proc(in, 3, 0.00009f).uid(), in.uid());
    EXPECT_TRUE(GLGuidedFilterFast::proc(TSFbo(), 3, 0.1f).isEmpty());
    EXPECT_EQ(GLGuidedFilterFast::proc(in, in, 0, 0.1f).uid(), in.uid());

    GLGuidedFilterFast gf;
    EXPECT_EQ(gf.rgbGuidedImageProc(in, 0.1f).uid(), in.uid()); // before any setup

    const TSFbo guide = upload(photoFloat("coffee.png", 4, cv::Rect(0, 0, 128, 96)), GL_RGBA32F);
    gf.rgbGuidedImageSetup(guide, 4);
    // A smaller input is resampled to the guide; the result has the guide's size.
    const TSFbo up = gf.rgbGuidedImageProc(in, 0.1f);
    EXPECT_EQ(up.size(), guide.size());
    EXPECT_TRUE(cv::checkRange(first(up)));

    // Copies share the statistics and filter alike.
    GLGuidedFilterFast copy(gf);
    EXPECT_LT(cv::norm(first(copy.rgbGuidedImageProc(in, 0.1f)), first(up), cv::NORM_INF), 1e-6);

    // After clear the statistics are gone: the empty image, not stale results.
    gf.clear();
    EXPECT_TRUE(gf.rgbGuidedImageProc(in, 0.1f).isEmpty());
    EXPECT_FALSE(copy.rgbGuidedImageProc(in, 0.1f).isEmpty());
    gf.rgbGuidedImageSetup(guide, 4);
    EXPECT_LT(cv::norm(first(gf.rgbGuidedImageProc(in, 0.1f)), first(up), cv::NORM_INF), 1e-6);

    // An empty guide empties the filter again.
    gf.rgbGuidedImageSetup(TSFbo(), 4);
    EXPECT_EQ(gf.rgbGuidedImageProc(in, 0.1f).uid(), in.uid());
}

TEST_F(GLGuided, PerChannelFormsFilterEachChannel)
{
    const cv::Mat rgba = photoFloat("astronaut.png", 4, cv::Rect(150, 150, 96, 72));
    const TSFbo in = upload(rgba, GL_RGBA32F);

    float radii[3] = {3.0f, 0.05f, 4.0f};
    float eps[3] = {0.1f, 0.1f, 0.05f};
    const TSFbo out = GLGuidedFilterFast::procRGB(in, in, radii, eps, GL_RGBA32F);
    const cv::Mat got = download(out);
    EXPECT_EQ(cv::norm(channel(got, 3), cv::Mat(got.size(), CV_32F, cv::Scalar(1)), cv::NORM_INF), 0.0);
    // Green has a radius below 0.1: it passes (through the 16-bit channel copy).
    EXPECT_LT(cv::norm(channel(got, 1), channel(rgba, 1), cv::NORM_INF), 1e-4);
    for (int c : {0, 2}) {
        const cv::Mat ch = channel(rgba, c);
        cv::Mat ref;
        cv::ximgproc::guidedFilter(ch, ch, ref, int(radii[c]), eps[c] * eps[c], -1);
        EXPECT_LT(maxAbsInterior(channel(got, c), ref, 10), 3e-3) << c;
    }

    // The iterated form with no iteration is one self-guided pass per channel.
    float r3[3] = {4.0f, 4.0f, 4.0f};
    float e3[3] = {0.1f, 0.1f, 0.1f};
    const cv::Mat once = download(GLGuidedFilterFast::procRGB(in, r3, e3, GL_RGBA32F, 0, 2.0f, 2.0f));
    for (int c = 0; c < 3; ++c) {
        const cv::Mat ch = channel(rgba, c);
        cv::Mat ref;
        cv::ximgproc::guidedFilter(ch, ch, ref, 4, 0.01, -1);
        EXPECT_LT(maxAbsInterior(channel(once, c), ref, 10), 3e-3) << c;
    }
    EXPECT_EQ(cv::norm(channel(once, 3), cv::Mat(once.size(), CV_32F, cv::Scalar(1)), cv::NORM_INF), 0.0);
    // Iterations run and stay finite.
    EXPECT_TRUE(cv::checkRange(download(GLGuidedFilterFast::procRGB(in, r3, e3, GL_RGBA32F, 2, 1.5f, 0.5f))));
}

// The self-guided colour form: mu + (Sigma + diag(eps^2))^-1 Sigma (x - mu) per pixel.
TEST_F(GLGuided, SelfGuidedColourFormMatchesItsFormula)
{
    const cv::Mat rgba = photoFloat("coffee.png", 4, cv::Rect(250, 150, 96, 72));
    const TSFbo in = upload(rgba, GL_RGBA32F);
    float eps[3] = {0.1f, 0.05f, 0.2f};
    const int r = 4; // s = 1, box radius 4
    const cv::Mat got = download(GLGuidedFilterFast::procRGB(in, r, eps));

    std::vector<cv::Mat> c;
    cv::split(rgba, c);
    auto box = [&](const cv::Mat& m) {
        cv::Mat o;
        cv::blur(m, o, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        return o;
    };
    cv::Mat mu[3], s[3][3];
    for (int i = 0; i < 3; ++i)
        mu[i] = box(c[i]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = box(c[i].mul(c[j])) - mu[i].mul(mu[j]);
    double worst = 0;
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x) {
            cv::Matx33d S, E;
            cv::Matx31d d, m;
            for (int i = 0; i < 3; ++i) {
                m(i) = mu[i].at<float>(y, x);
                d(i) = c[i].at<float>(y, x) - m(i);
                for (int j = 0; j < 3; ++j)
                    S(i, j) = s[i][j].at<float>(y, x);
            }
            E = S;
            for (int i = 0; i < 3; ++i)
                E(i, i) += double(eps[i]) * eps[i];
            const cv::Matx31d out = m + E.inv() * (S * d);
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::fabs(out(i) - got.at<cv::Vec4f>(y, x)[i]));
            worst = std::max(worst, double(std::fabs(got.at<cv::Vec4f>(y, x)[3] - c[3].at<float>(y, x))));
        }
    // The means pass through a 16-bit normalised image.
    EXPECT_LT(worst, 2e-3);

    float small[3] = {0.0009f, 0.0005f, 0.0f};
    EXPECT_EQ(GLGuidedFilterFast::procRGB(in, r, small).uid(), in.uid());
    EXPECT_EQ(GLGuidedFilterFast::procRGB(in, 0, eps).uid(), in.uid());
}
