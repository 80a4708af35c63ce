// The hue and luminance selections after their edge refinement: the weight
// the selection starts from, filtered three times by a guided filter with the
// photo as colour guide, against a double-precision CPU guided filter.
#include "gl/glfixture.h"
#include "gl/glreference.h"
#include "corvane/tbrushmask.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat box(const cv::Mat& m, int r)
{
    cv::Mat out;
    cv::boxFilter(m, out, CV_64F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    return out;
}

// The guided filter with a colour guide, written from its definition: per
// window a linear model q = a . I + b fitted by ridge regression with eps2 on
// the diagonal, the models of all windows covering a pixel averaged.
cv::Mat colourGuided(const cv::Mat& guide, const cv::Mat& p, int r, double eps2)
{
    std::vector<cv::Mat> I;
    cv::split(guide, I);
    const cv::Mat meanP = box(p, r);
    cv::Mat meanI[3], covIp[3], var[3][3];
    for (int i = 0; i < 3; ++i) {
        meanI[i] = box(I[i], r);
        covIp[i] = box(I[i].mul(p), r) - meanI[i].mul(meanP);
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j)
            var[i][j] = var[j][i] = box(I[i].mul(I[j]), r) - meanI[i].mul(meanI[j]);
    cv::Mat a[3], b(p.size(), CV_64F);
    for (auto& m : a)
        m.create(p.size(), CV_64F);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.cols; ++x) {
            cv::Matx33d S;
            cv::Vec3d c;
            for (int i = 0; i < 3; ++i) {
                c[i] = covIp[i].at<double>(y, x);
                for (int j = 0; j < 3; ++j)
                    S(i, j) = var[i][j].at<double>(y, x) + (i == j ? eps2 : 0.0);
            }
            const cv::Vec3d k = S.solve(c, cv::DECOMP_CHOLESKY);
            double bb = meanP.at<double>(y, x);
            for (int i = 0; i < 3; ++i) {
                a[i].at<double>(y, x) = k[i];
                bb -= k[i] * meanI[i].at<double>(y, x);
            }
            b.at<double>(y, x) = bb;
        }
    cv::Mat q = box(b, r);
    for (int i = 0; i < 3; ++i)
        q += box(a[i], r).mul(I[i]);
    return q;
}

cv::Mat readMask(const TSFbo& f)
{
    cv::Mat m;
    f.dataToMat(CV_8UC1, true).convertTo(m, CV_64F, 1.0 / 255.0);
    return m;
}

class RefinedMasks : public vltest::GlResourceTest
{
};

TEST_F(RefinedMasks, HueAndLuminanceMasksAreTheirWeightsGuidedByThePhoto)
{
    // 180 x 120: the refinement's radius is int(120 / 80 + 1) = 2, small
    // enough that the filter works at full resolution.
    cv::Mat photo = vltest::photoFloat("coffee.png");
    cv::resize(photo, photo, cv::Size(180, 120), 0, 0, cv::INTER_AREA);
    cv::Mat photo16, guide;
    photo.convertTo(photo16, CV_16UC3, 65535.0);
    photo16.convertTo(guide, CV_64FC3, 1.0 / 65535.0);
    TBrushMask mask;
    mask.setup(TSFbo(photo16, GL_RGB16, true), TSFbo());
    // Borders are clamped on the GPU and replicated here: three passes of
    // radius 2 reach 6 pixels in, twice that to be safe.
    const cv::Rect inner(12, 12, 180 - 24, 120 - 24);
    for (const float range : {0.0f, 0.2f, 0.6f}) {
        SCOPED_TRACE(range);
        const double eps = (1.0 - std::max(range, 1e-3f)) * 0.025 + 0.025;
        const struct
        {
            const char* name;
            TSFbo weight, refined;
        } kinds[] = {{"hue", mask.hueWeight(0.08f, range), mask.hueMask(0.08f, range)},
                     {"luminance", mask.lumWeight(0.4f, range), mask.lumMask(0.4f, range)}};
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            cv::Mat expected = readMask(kind.weight);
            for (int pass = 0; pass < 3; ++pass) {
                expected = colourGuided(guide, expected, 2, eps * eps);
                // Each pass lands in an 8-bit mask.
                expected.convertTo(expected, CV_8U, 255.0);
                expected.convertTo(expected, CV_64F, 1.0 / 255.0);
            }
            const cv::Mat got = readMask(kind.refined);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_LT(cv::norm(got(inner), expected(inner), cv::NORM_INF), 3.0 / 255);
            // The refinement changes the weight: the filter did run.
            EXPECT_GT(cv::norm(got(inner), readMask(kind.weight)(inner), cv::NORM_INF), 10.0 / 255);
        }
    }
}

}
