// Sobel and Canny edge maps against OpenCV, edge-aware smoothing, and the grey-edge
// white point against a CPU version.
#include "seldrin/autowhitebalance.h"
#include "seldrin/gledgefilter.h"
#include "seldrin/glpyramidedgeawaresmooth.h"
#include "core/messagelog.h"
#include "seldrintest/seldrintest.h"
#include <opencv2/ximgproc.hpp>

using namespace seldrintest;

namespace {

// Runs the edge and white-balance filters on the GPU and compares the downloaded results with
// references computed on the CPU. Test images are uploaded as 16-bit textures, filtered,
// downloaded and split into channels. Sobel and the grey-edge white point are held to tight
// numeric tolerances. Canny maps are scored by how many edge pixels lie within one pixel of the
// reference, and smoothing is judged by the noise it removes and the step it keeps.
class Edges : public SeldrinGlTest
{
};

// Sobel magnitude per channel (unnormalised 1-2-1 kernels, edge repeated) through
// smoothstep(threshold, 1), crossed edges a step.
cv::Mat cpuSobel(const cv::Mat& plane, float threshold)
{
    cv::Mat gx, gy, mag;
    cv::Sobel(plane, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(plane, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::magnitude(gx, gy, mag);
    // Smoothstep divides by the distance between its edges, which is zero at threshold 1, hence
    // the separate step. The lambda changes only its own element, as forEach may run in parallel.
    mag.forEach<float>([&](float& v, const int*) {
        v = threshold >= 1.0f ? (v < threshold ? 0.0f : 1.0f) : smoothstepf(threshold, 1.0f, v);
    });
    return mag;
}

cv::Mat monoOf(const cv::Mat& rgba)
{
    // The three weights add up to 1, so a grey pixel keeps its value.
    cv::Mat y(rgba.size(), CV_32F);
    for (int i = 0; i < int(rgba.total()); ++i) {
        const cv::Vec4f c = rgba.at<cv::Vec4f>(i);
        y.at<float>(i) = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    }
    return y;
}

// Share of the first's set pixels with a set pixel of the second within one pixel.
double within1px(const cv::Mat& a, const cv::Mat& b)
{
    // The 3x3 kernel grows the set by one pixel, diagonals included. The measure is one-sided:
    // swapping the arguments turns precision into recall.
    cv::Mat grown;
    cv::dilate(b, grown, cv::Mat::ones(3, 3, CV_8U));
    const int n = cv::countNonZero(a);
    // An empty first mask scores 0, so a filter that finds no edges fails instead of passing by
    // default.
    return n ? double(cv::countNonZero(a & grown)) / n : 0.0;
}

cv::Mat edgeMask(const TSFbo& f)
{
    return channelOf(download(f), 0) > 0.5f;
}

// The grey-edge white point on the CPU.
cv::Vec3d cpuGreyEdge(const cv::Mat& rgba, float black, float white, float norm)
{
    cv::Vec4d sum(0, 0, 0, 0);
    // Neighbours are read up to two pixels outside the image, so coordinates are clamped to repeat
    // the border. The power 2.2 decodes the value before any difference is taken.
    auto s = [&](int x, int y, int c) {
        x = std::min(std::max(x, 0), rgba.cols - 1);
        y = std::min(std::max(y, 0), rgba.rows - 1);
        return std::pow(double(rgba.at<cv::Vec4f>(y, x)[c]), 2.2);
    };
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x) {
            double lo = 1e9, hi = -1e9, e[3];
            for (int c = 0; c < 3; ++c) {
                const double v = s(x, y, c), dx = s(x + 2, y, c) - v, dy = s(x, y + 2, c) - v, dxy = s(x - 1, y - 1, c) - v;
                // This is a squared gradient, which is why the exponent below is norm / 2: with
                // norm 6, e cubed is the gradient to the sixth power.
                e[c] = dx * dx + dy * dy + 2 * dxy * dxy;
                lo = std::min(lo, v);
                // The upper limit looks at the neighbours as well, so a near-white sample anywhere
                // in the stencil drops the pixel. The lower limit looks at the centre only.
                hi = std::max({hi, v, s(x + 2, y, c), s(x, y + 2, c), s(x - 1, y - 1, c)});
            }
            if (lo > black && hi < white) {
                for (int c = 0; c < 3; ++c)
                    sum[c] += std::pow(e[c], norm / 2.0);
                sum[3] += 1;
            }
        }
    // The small constant in both sums avoids a division by zero: with no pixel counted the ratio
    // is 1e-6 / 1e-6, and the white point is 1.
    cv::Vec3d w;
    for (int c = 0; c < 3; ++c)
        w[c] = std::pow((sum[c] + 1e-6) / (sum[3] + 1e-6), 1.0 / norm);
    return w;
}

}

TEST_F(Edges, SobelEqualsOpenCV)
{
    const cv::Mat in = photo16("motorcycle_left.png", cv::Rect(300, 200, 90, 70));
    const TSFbo img = upload(in, GL_RGBA16);
    // 1.0 and 1.5 exercise the step branch, 0 and 0.3 the smooth one.
    for (float t : {0.0f, 0.3f, 1.0f, 1.5f}) {
        const cv::Mat got = download(GLEdgeFilter::sobel(img, t));
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(maxAbs(channelOf(got, c), cpuSobel(channelOf(in, c), t)), 1e-3) << t << " channel " << c;
        // Alpha has to be exactly 1 everywhere, whatever the threshold.
        EXPECT_EQ(cv::countNonZero(channelOf(got, 3) != 1.0f), 0);
        const cv::Mat mono = download(GLEdgeFilter::sobelMono(img, t));
        const cv::Mat want = cpuSobel(monoOf(in), t);
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(maxAbs(channelOf(mono, c), want), 1e-3) << t << " mono " << c;
    }
    EXPECT_TRUE(GLEdgeFilter::sobel(TSFbo(), 0.1f).isEmpty());
}

TEST_F(Edges, CannyFindsANoisyDisc)
{
    const int n = 160;
    // The fractional centre keeps the circle from lining up symmetrically with the pixel grid.
    const double R = 50.0, cx = 80.3, cy = 78.6;
    cv::Mat disc(n, n, CV_32FC4), truth(n, n, CV_8U, cv::Scalar(0));
    cv::Mat noise(n, n, CV_32F);
    cv::randn(noise, 0, 0.05);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            // Both levels stay five standard deviations of the noise away from 0 and 1, so the
            // 16-bit upload hardly ever clips it.
            const float v = (r < R ? 0.75f : 0.25f) + noise.at<float>(y, x);
            disc.at<cv::Vec4f>(y, x) = cv::Vec4f(v, v, v, 1.0f);
        }
    // The circumference is about 314 pixels, so 3600 angles move under a tenth of a pixel each and
    // leave no gap in the outline.
    for (int a = 0; a < 3600; ++a) {
        const double t = a * CV_PI / 1800.0;
        truth.at<uchar>(int(std::lround(cy + R * std::sin(t) - 0.5)), int(std::lround(cx + R * std::cos(t) - 0.5))) = 255;
    }
    const TSFbo img = upload(disc, GL_RGBA16);
    for (bool mono : {false, true}) {
        const TSFbo edges = mono ? GLEdgeFilter::cannyMono(img, 0.3f, 0.6f, 2.0f, 2.5f)
                                 : GLEdgeFilter::canny(img, 0.3f, 0.6f, 2.0f, 2.5f);
        EXPECT_EQ(edges.internalFormat(), uint(GL_RGBA16));
        const cv::Mat found = edgeMask(edges);
        // Precision falls when noise is marked as an edge, recall when part of the outline is
        // missed, so both are needed.
        const double precision = within1px(found, truth), recall = within1px(truth, found);
        std::printf("canny%s on a noisy disc: precision %.3f recall %.3f\n", mono ? "Mono" : "", precision, recall);
        EXPECT_GE(precision, 0.9);
        EXPECT_GE(recall, 0.9);
    }
}

TEST_F(Edges, CannyWithoutBlurAndAgainstOpenCV)
{
    // A clean vertical step: blurSigma 0 works on the image itself and marks the step.
    cv::Mat step(40, 60, CV_32FC4, cv::Scalar(0.2, 0.2, 0.2, 1.0));
    // The step lies between columns 29 and 30; only columns 28 to 31 may hold edges.
    step(cv::Rect(30, 0, 30, 40)).setTo(cv::Scalar(0.8, 0.8, 0.8, 1.0));
    const cv::Mat found = edgeMask(GLEdgeFilter::cannyMono(upload(step, GL_RGBA16), 0.1f, 0.3f, 0.0f, 2.5f));
    EXPECT_EQ(cv::countNonZero(found.colRange(0, 28)) + cv::countNonZero(found.colRange(32, 60)), 0);
    // The first and last rows are left out of this check.
    for (int y = 1; y < 39; ++y)
        EXPECT_GT(cv::countNonZero(found.row(y).colRange(28, 32)), 0) << y;

    // A photo: the F-measure against cv::Canny of the same smoothing.
    const cv::Mat in = photo16("chelsea.png", cv::Rect(100, 50, 200, 150), 1.0);
    const cv::Mat ours = edgeMask(GLEdgeFilter::cannyMono(upload(in, GL_RGBA16), 0.25f, 0.5f, 1.5f, 2.5f));
    cv::Mat grey8, blurred, theirs;
    monoOf(in).convertTo(grey8, CV_8U, 255.0);
    cv::GaussianBlur(grey8, blurred, cv::Size(0, 0), 1.5);
    // OpenCV works on 0..255 values, so the thresholds are scaled by 255. The last argument
    // selects the Euclidean gradient magnitude.
    cv::Canny(blurred, theirs, 0.25 * 255, 0.5 * 255, 3, true);
    const double p = within1px(ours, theirs), r = within1px(theirs, ours);
    // The guard avoids 0 / 0 when nothing matches; F is then 0 and the check fails.
    const double f = p + r > 0 ? 2 * p * r / (p + r) : 0;
    std::printf("cannyMono against cv::Canny on a photo: precision %.3f recall %.3f F %.3f\n", p, r, f);
    EXPECT_GT(f, 0.5);
}

TEST_F(Edges, EdgeAwareSmoothing)
{
    // Two flat noisy halves with a step between them.
    cv::Mat img(128, 160, CV_32FC4);
    cv::Mat noise(img.size(), CV_32F);
    cv::randn(noise, 0, 0.03);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) {
            const float v = (x < 80 ? 0.3f : 0.7f) + noise.at<float>(y, x);
            img.at<cv::Vec4f>(y, x) = cv::Vec4f(v, v * 0.9f, v * 0.8f, 1.0f);
        }
    const TSFbo f = upload(img, GL_RGBA16);
    // Without an image there is nothing to smooth, and both entry points return an empty buffer.
    GLPyramidEdgeAwareSmooth none;
    EXPECT_TRUE(none.EASmooth(4.0f, 0.1f).isEmpty());
    EXPECT_TRUE(none.proc(0, 2.0f, 0.1f, 0.1f, 3, 0.1f, 0.1f).isEmpty());

    GLPyramidEdgeAwareSmooth smooth(f);
    const cv::Mat got = channelOf(download(smooth.EASmooth(6.0f, 0.1f)), 1);
    // Both patches stay at least 15 columns from the step at column 80, so their spread measures
    // noise alone.
    const cv::Rect flatL(10, 10, 55, 108), flatR(95, 10, 55, 108);
    cv::Scalar m0, s0, m1, s1;
    const cv::Mat g = channelOf(img, 1);
    cv::meanStdDev(g(flatL), m0, s0);
    cv::meanStdDev(got(flatL), m1, s1);
    const double stepIn = cv::mean(g(flatR))[0] - m0[0], stepOut = cv::mean(got(flatR))[0] - m1[0];
    const double edgeOut = cv::mean(got(cv::Rect(82, 10, 2, 108)))[0] - cv::mean(got(cv::Rect(76, 10, 2, 108)))[0];

    cv::Mat fgs, g8, guide8;
    g.convertTo(g8, CV_8U, 255.0);
    // This result is printed for comparison only; no check depends on it.
    cv::ximgproc::fastGlobalSmootherFilter(g8, g8, fgs, 400.0, 20.0);
    cv::Scalar mf, sf;
    cv::meanStdDev(fgs(flatL), mf, sf);
    std::printf("EASmooth flat spread %.4f -> %.4f (fastGlobalSmootherFilter %.4f), step %.3f -> %.3f\n", s0[0], s1[0],
                sf[0] / 255.0, stepIn, stepOut);
    EXPECT_LT(s1[0], 0.5 * s0[0]);
    EXPECT_NEAR(stepOut, stepIn, 0.05);
    EXPECT_GT(edgeOut, 0.6 * stepIn); // the step stays sharp: most of it within 3 pixels either side

    // sigma 7 starts at level 2 with sigma 1.75.
    const float s = 0.2f;
    const cv::Mat a = download(smooth.EASmooth(7.0f, s));
    // With s = 0.2 the last arguments come to 0.15, 3, 0.102 and 0.071. The results must match
    // exactly, so a change to how EASmooth derives them has to be made here too.
    const cv::Mat b = download(smooth.proc(2, 1.75f, s, 0.75f * s, 3, float(0.5 * s + 0.002), float(0.35 * s + 0.001)));
    EXPECT_EQ(maxAbs(a, b), 0.0);
    // No smoothing asked: the image.
    EXPECT_EQ(smooth.EASmooth(0.0f, s).texture(), f.texture());
    EXPECT_EQ(smooth.EASmooth(NAN, s).texture(), f.texture());
}

TEST_F(Edges, GreyEdgeWhitePoint)
{
    AutoWhiteBalance awb;
    // Before any measurement the white point is 1 in each channel, which stays 1 under any gamma.
    EXPECT_EQ(awb.whiteRGB(1.0f), QVector3D(1, 1, 1));
    EXPECT_EQ(awb.whiteRGB(2.2f), QVector3D(1, 1, 1));

    const cv::Mat in = photo16("astronaut.png", cv::Rect(100, 100, 120, 90));
    awb.greyEdge(upload(in, GL_RGBA16), 0.002f, 0.98f, 6.0f);
    const QVector3D w = awb.whiteRGB(1.0f);
    const cv::Vec3d want = cpuGreyEdge(in, 0.002f, 0.98f, 6.0f);
    // The tolerance is relative, a thousandth of each channel's expected value.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(w[c], want[c], 1e-3 * want[c]) << c;
    const QVector3D wg = awb.whiteRGB(2.2f);
    EXPECT_NEAR(wg[0], std::pow(w[0], 1 / 2.2), 1e-5);

    // A cast of gains g on the encoded values moves the white point by g^2.2.
    const cv::Vec3f gains(0.9f, 1.0f, 0.7f);
    // Scaling a channel by g scales its decoded values and their differences by g^2.2, and the
    // final root keeps that factor: 0.7 gives about 0.456. No gain exceeds 1, so nothing is
    // clipped.
    const cv::Mat cast = perPixel(in, [&](cv::Vec4f c, int, int) {
        return cv::Vec4f(c[0] * gains[0], c[1] * gains[1], c[2] * gains[2], c[3]);
    });
    AutoWhiteBalance castAwb;
    castAwb.greyEdge(upload(cast, GL_RGBA16), 0.002f, 0.98f, 6.0f);
    const QVector3D wc = castAwb.whiteRGB(1.0f);
    // The 2 percent leaves room for pixels that cross the black limit or come back under the white
    // limit once the gains are applied.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(wc[c] / w[c], std::pow(gains[c], 2.2f), 0.02 * std::pow(gains[c], 2.2f)) << c;

    // A norm of 0 keeps the white point; nothing counted gives (1, 1, 1).
    {
        vltest::MessageLog log;
        castAwb.greyEdge(upload(in, GL_RGBA16), 0.002f, 0.98f, 0.0f);
        EXPECT_EQ(log.count(QtWarningMsg), 1);
    }
    // Still the value from the cast image, although the refused call was given a different one.
    EXPECT_EQ(castAwb.whiteRGB(1.0f), wc);
    // A white limit of 0 rejects every pixel, as decoded values are not negative.
    castAwb.greyEdge(upload(in, GL_RGBA16), 0.0f, 0.0f, 6.0f);
    const QVector3D one = castAwb.whiteRGB(1.0f);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(one[c], 1.0f, 1e-6);
}
