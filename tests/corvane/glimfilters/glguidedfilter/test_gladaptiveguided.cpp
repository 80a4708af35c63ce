// Single-pass adaptive guided filters and detail shaping against brute-force CPU
// versions of their formulas (float targets, photo patches).
#include "corvane/corvaneresources.h"
#include "gl/glreference.h"
#include "gl/glfixture.h"
#include "corvane/glimfilters/glguidedfilterfast.h"

using namespace vltest;

namespace {

class GLAdaptive : public GlTest
{
protected:
    // The base set-up runs before the resources are registered, and googletest repeats both steps
    // before each test body.
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

// Reads outside the matrix take the nearest border pixel, so the window sums below repeat the
// edge. T must match the matrix's element type, because at<T> reinterprets the bytes instead of
// converting them.
template <typename T>
T px(const cv::Mat& m, int x, int y)
{
    return m.at<T>(clampi(y, 0, m.rows - 1), clampi(x, 0, m.cols - 1));
}

cv::Vec3f rgb(const cv::Vec4f& v)
{
    return cv::Vec3f(v[0], v[1], v[2]);
}

// Weighted window statistics with the centre's net weight 1 + w0.
cv::Mat cpuAdaptiveOneChannel(const cv::Mat& in, const cv::Mat& guide, int r, float sigma, float eps)
{
    cv::Mat out(in.size(), CV_32F);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            // The loop below also visits the centre, where the weight is exp(0) = 1, so its net
            // weight is 1 - 0.9 = 0.1. This keeps sw at 0.1 or more, and the divisions by it stay
            // defined.
            const float vc = in.at<float>(y, x), gc = guide.at<float>(y, x), w0 = -0.9f;
            double sw = w0, sv = w0 * vc, sg = w0 * gc, svg = w0 * vc * gc, sgg = w0 * gc * gc;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) {
                    const float v = px<float>(in, x + i, y + j), g = px<float>(guide, x + i, y + j);
                    // Similarity is measured in the filtered image here, not in the guide; the
                    // colour version below measures it in the guide.
                    const double wt = std::exp(-(v - vc) * (v - vc) / (2.0 * sigma * sigma));
                    sw += wt, sv += wt * v, sg += wt * g, svg += wt * v * g, sgg += wt * g * g;
                }
            const double mv = sv / sw, mg = sg / sw;
            // The slope is covariance over variance plus eps^2, limited to -4..4. In a flat guide
            // window the covariance vanishes, the slope is 0 and the result is the weighted mean.
            const double a = std::min(4.0, std::max(-4.0, (svg / sw - mv * mg) / (sgg / sw - mg * mg + eps * eps)));
            out.at<float>(y, x) = float(a * gc + mv - a * mg);
        }
    return out;
}

// One weight per neighbour, taken from the whole guide colour, serves all three channels, while
// the line fit is done for each channel on its own. A sigmaSpace of 0 leaves out the spatial
// Gaussian.
cv::Mat cpuRgbSepAdaptive(const cv::Mat& in, const cv::Mat& guide, int r, float sigma, float eps, float sigmaSpace)
{
    cv::Mat out(in.size(), CV_32FC3);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            const cv::Vec3f p0 = rgb(in.at<cv::Vec4f>(y, x)), i0 = rgb(guide.at<cv::Vec4f>(y, x));
            // The centre's net weight is 1 - 0.95 = 0.05, with or without the spatial factor,
            // which is 1 at the centre.
            const float w0 = -0.95f;
            double sw = w0;
            cv::Vec3d sp = w0 * cv::Vec3d(p0), spi = w0 * cv::Vec3d(p0.mul(i0)), si = w0 * cv::Vec3d(i0),
                      sii = w0 * cv::Vec3d(i0.mul(i0));
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i) {
                    const cv::Vec3f p = rgb(px<cv::Vec4f>(in, x + i, y + j)), g = rgb(px<cv::Vec4f>(guide, x + i, y + j));
                    // 6 sigma^2 is 2 * 3 * sigma^2: the squared distance is averaged over the
                    // three channels before the usual Gaussian falloff.
                    double wt = std::exp(-(g - i0).dot(g - i0) / (6.0 * sigma * sigma));
                    if (sigmaSpace > 0)
                        wt *= std::exp(-(i * i + j * j) / (2.0 * sigmaSpace * sigmaSpace));
                    sw += wt;
                    sp += wt * cv::Vec3d(p);
                    spi += wt * cv::Vec3d(p.mul(g));
                    si += wt * cv::Vec3d(g);
                    sii += wt * cv::Vec3d(g.mul(g));
                }
            for (int c = 0; c < 3; ++c) {
                const double mp = sp[c] / sw, mi = si[c] / sw;
                // Unlike the one-channel form, this slope is not clamped.
                const double a = (spi[c] / sw - mp * mi) / (sii[c] / sw - mi * mi + eps * eps);
                out.at<cv::Vec3f>(y, x)[c] = float(a * i0[c] + mp - a * mi);
            }
        }
    return out;
}

}

TEST_F(GLAdaptive, OneChannelAdaptiveFilterMatchesItsFormula)
{
    const cv::Mat in = photoFloat("chelsea.png", 1, cv::Rect(200, 100, 48, 40));
    // The guide is shifted by one pixel both ways, so input and guide differ and swapping them
    // would change the result.
    const cv::Mat guide = photoFloat("chelsea.png", 1, cv::Rect(201, 101, 48, 40));
    const cv::Mat got = channel(download(GLGuidedFilterFast::procAdaptive(upload(in, GL_R32F), upload(guide, GL_R32F),
                                                                          2, 0.1f, 0.05f)),
                                0);
    // The largest error over the whole image counts, borders included, because the reference
    // clamps its reads there.
    EXPECT_LT(cv::norm(got, cpuAdaptiveOneChannel(in, guide, 2, 0.1f, 0.05f), cv::NORM_INF), 1e-4);

    // r = 0 keeps the centre only: the input enlarged bilinearly to the guide's size.
    const cv::Mat big = photoFloat("chelsea.png", 1, cv::Rect(150, 80, 96, 80));
    const TSFbo up = GLGuidedFilterFast::procAdaptive(upload(in, GL_R32F), upload(big, GL_R32F), 0, 0.1f, 0.05f);
    ASSERT_EQ(up.size(), QSize(96, 80));
    cv::Mat ref;
    cv::resize(in, ref, cv::Size(96, 80), 0, 0, cv::INTER_LINEAR);
    EXPECT_LT(cv::norm(channel(download(up), 0), ref, cv::NORM_INF), 2e-3);
}

TEST_F(GLAdaptive, RgbSeparableAdaptiveFiltersMatchTheirFormulas)
{
    const cv::Mat in = photoFloat("coffee.png", 4, cv::Rect(300, 150, 40, 32));
    const cv::Mat guide = photoFloat("coffee.png", 4, cv::Rect(299, 151, 40, 32));
    const TSFbo fin = upload(in, GL_RGBA32F), fguide = upload(guide, GL_RGBA32F);

    const cv::Mat plain = rgbOf(download(GLGuidedFilterFast::procRGBSepAdaptive(fin, fguide, 2, 0.2f, 0.05f)));
    EXPECT_LT(cv::norm(plain, cpuRgbSepAdaptive(in, guide, 2, 0.2f, 0.05f, 0.0f), cv::NORM_INF), 2e-4);

    // This overload takes the spatial sigma first, then the radius: 1.5 and 3 here, which the
    // reference call receives in another order.
    const cv::Mat gauss = rgbOf(download(GLGuidedFilterFast::procRGBSepAdaptive(fin, fguide, 1.5f, 3, 0.2f, 0.05f)));
    EXPECT_LT(cv::norm(gauss, cpuRgbSepAdaptive(in, guide, 3, 0.2f, 0.05f, 1.5f), cv::NORM_INF), 2e-4);
}

TEST_F(GLAdaptive, DetailEnhanceShapesTheDetailLayer)
{
    const cv::Mat image = photoFloat("astronaut.png", 4, cv::Rect(200, 200, 64, 48));
    cv::Mat base;
    cv::GaussianBlur(image, base, cv::Size(0, 0), 2.0);
    const TSFbo fimg = upload(image, GL_RGBA32F), fbase = upload(base, GL_RGBA32F);

    // With both exponents only 0.005 away from 1, the very same image comes back, as the equal uid
    // shows. An empty base gives the same early exit.
    EXPECT_EQ(GLGuidedFilterFast::detailEnhance(fimg, fbase, 1.005f, 0.995f, 0.1f, false).uid(), fimg.uid());
    EXPECT_EQ(GLGuidedFilterFast::detailEnhance(fimg, TSFbo(), 1.5f, 0.5f, 0.1f, false).uid(), fimg.uid());

    const float th = 0.05f, above = 0.8f, below = 1.3f;
    // Raises the detail's magnitude to the power below for small details and above for large ones,
    // blended by a smoothstep that reaches 1 at t. With t = 0.05, d = 0.025 gives s = 0.5 and k =
    // 0.5, an even mix of both powers. Magnitudes under 1 grow with exponent 0.8 and shrink with
    // 1.3.
    auto shape = [&](float d, float t) {
        const float n = std::fabs(d);
        const float s = std::min(1.0f, std::max(0.0f, n / t));
        const float k = s * s * (3 - 2 * s);
        const float v = std::pow(n, below) * (1 - k) + std::pow(n, above) * k;
        // The sign is put back last, since pow of a negative number with a fractional exponent is
        // NaN.
        return d > 0 ? v : d < 0 ? -v : 0.0f;
    };
    auto clamp01 = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };

    const cv::Mat got = download(GLGuidedFilterFast::detailEnhance(fimg, fbase, above, below, th, false));
    const cv::Mat chroma = download(GLGuidedFilterFast::detailEnhance(fimg, fbase, above, below, th, true));
    double worst = 0, worstChroma = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec4f im = image.at<cv::Vec4f>(y, x), b = base.at<cv::Vec4f>(y, x);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, double(std::fabs(clamp01(b[c] + shape(im[c] - b[c], th)) - got.at<cv::Vec4f>(y, x)[c])));
            // Alpha has to come from the image, not from the blurred base.
            worst = std::max(worst, double(std::fabs(im[3] - got.at<cv::Vec4f>(y, x)[3])));

            // The luma weights add up to 1 and each chroma row to 0, so a grey pixel has u = v =
            // 0.
            auto yuv = [](const cv::Vec4f& v) {
                return cv::Vec3f(0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2],
                                 -0.09991f * v[0] - 0.33609f * v[1] + 0.436f * v[2],
                                 0.615f * v[0] - 0.55861f * v[1] - 0.05639f * v[2]);
            };
            const cv::Vec3f yi = yuv(im), yb = yuv(b);
            // Only the two chroma differences are shaped; the luma used below is the image's own,
            // so brightness detail is left as it was.
            const float u = yb[1] + shape(yi[1] - yb[1], th), v = yb[2] + shape(yi[2] - yb[2], th);
            // This is the inverse of the matrix above, hence the nearly zero factors in the red
            // and blue rows.
            const cv::Vec3f back(yi[0] - 0.000005767485569f * u + 1.280324266293523f * v,
                                 yi[0] - 0.214819843611307f * u - 0.380589675732042f * v,
                                 yi[0] + 2.127983079199983f * u + 0.000011039744505f * v);
            for (int c = 0; c < 3; ++c)
                worstChroma = std::max(worstChroma, double(std::fabs(clamp01(back[c]) - chroma.at<cv::Vec4f>(y, x)[c])));
        }
    EXPECT_LT(worst, 1e-4);
    EXPECT_LT(worstChroma, 1e-4);

    // A threshold of 0 puts every detail above it instead of dividing by zero.
    const cv::Mat zero = download(GLGuidedFilterFast::detailEnhance(fimg, fbase, above, below, 0.0f, false));
    // checkRange fails on NaN or infinity, which a division by the zero threshold could produce.
    EXPECT_TRUE(cv::checkRange(zero));
    const cv::Vec4f im = image.at<cv::Vec4f>(20, 30), b = base.at<cv::Vec4f>(20, 30);
    const float d = im[0] - b[0];
    // Every nonzero detail now uses the exponent above alone. For d = 0 the sign picked here does
    // not matter, because the power is 0.
    EXPECT_NEAR(zero.at<cv::Vec4f>(20, 30)[0], clamp01(b[0] + (d > 0 ? 1 : -1) * std::pow(std::fabs(d), above)), 1e-4);
}
