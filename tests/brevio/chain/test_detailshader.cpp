// The detail stage: its shader against a CPU port on ramps, steps and a real
// photograph's bands for a table of slider settings, the black and white
// roll-off on a ramp, and the whole stage against a CPU reference.
#include "chaintestsupport.h"
#include "core/testimages.h"
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

namespace {

// kSliders fills these fields by position and uniformsOf passes them on in the same order, so a
// new field touches all three places.
struct DetailSliders
{
    const char* what;
    float detailSmall, dboostSmall, detailMedium, dboostMedium, detailLarge, dboostLarge, black, white;
};

// The neutral row has to stay first, because ZeroSlidersGiveTheLuminanceBack takes kSliders[0] as
// its zero setting.
const DetailSliders kSliders[] = {
    {"all at zero", 0, 0, 0, 0, 0, 0, 0, 0},
    {"every band boosted", 1, 1, 0.8f, 1, 0.6f, 1, 0, 0},
    {"every band flattened", -1, -1, -0.7f, -1, -0.5f, -1, 0, 0},
    {"small detail beyond -1 (negative gain)", -1.5f, 0.4f, 0, 0, 0, 0, 0, 0},
    {"mixed bands with raised black and white", 0.5f, -0.3f, -0.4f, 0.6f, 0.3f, 0.2f, 0.7f, 0.6f},
    {"lowered black and white", 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, -0.8f, -0.9f},
};

BrevioChain::DetailUniforms uniformsOf(const DetailSliders& s)
{
    return BrevioChain::detailUniforms(s.detailSmall, s.dboostSmall, s.detailMedium, s.dboostMedium, s.detailLarge,
                                       s.dboostLarge, s.black, s.white);
}

// Four planes the shader reads: the luminance at 16 bits, the bands at 8.
struct Planes
{
    const char* what;
    // port() reads the four planes at one row and column, y16 as ushort and the bands as uchar, so
    // they must share one size and keep these depths.
    cv::Mat y16, b1, b2, b3;
};

// convertTo rounds to the nearest level and saturates: 0.45 gives 114.75 and is stored as 115.
cv::Mat to8(const cv::Mat& f)
{
    cv::Mat m;
    f.convertTo(m, CV_8U, 255.0);
    return m;
}

cv::Mat to16(const cv::Mat& f)
{
    cv::Mat m;
    f.convertTo(m, CV_16U, 65535.0);
    return m;
}

Planes ramp()
{
    // Dividing by 511 puts exactly 0 and 1 into the outer columns, which the black and white test
    // relies on. Neighbouring columns lie about 128 steps of 16 bits apart.
    cv::Mat y(4, 512, CV_32F);
    for (int r = 0; r < y.rows; ++r)
        for (int x = 0; x < y.cols; ++x)
            y.at<float>(r, x) = float(x) / float(y.cols - 1);
    return {"ramp", to16(y), to8(y), to8(y), to8(y)};
}

// A step from dark to light with its three bands as ever wider blurs.
Planes steps()
{
    cv::Mat y(4, 512, CV_32F);
    for (int r = 0; r < y.rows; ++r)
        for (int x = 0; x < y.cols; ++x)
            y.at<float>(r, x) = x < 128 ? 0.05f : (x < 256 ? 0.45f : (x < 384 ? 0.55f : 0.95f));
    cv::Mat b[3];
    const double sigma[3] = {2, 6, 18};
    // A size of (0, 0) lets OpenCV derive the kernel from sigma. The rows are identical, so the
    // vertical sigma of 1 has nothing to blur.
    for (int i = 0; i < 3; ++i)
        cv::GaussianBlur(y, b[i], cv::Size(0, 0), sigma[i], 1, cv::BORDER_REPLICATE);
    return {"steps", to16(y), to8(b[0]), to8(b[1]), to8(b[2])};
}

// A photograph's luminance and its edge-preserving bands, as the stage makes them.
Planes photo()
{
    const cv::Mat rgb = photoCrop16("rocket.jpg", cv::Size(320, 240));
    cv::Mat f;
    rgb.convertTo(f, CV_32F, 1.0 / 65535.0);
    cv::Mat y;
    cv::transform(f, y, cv::Matx13f(0.2126f, 0.7152f, 0.0722f));
    const cv::Mat y8 = to8(y);
    // The size 1200 is not the crop's height. That does no harm here, since the shader and its
    // port get the same finished bands.
    const BrevioChain::BandLambdas l = BrevioChain::bandLambdas(1.0f, 1200);
    cv::Mat b[3];
    const int iterations[3] = {3, 4, 5};
    // The luminance is both guide and source, so its own edges stop the smoothing. The result
    // keeps the 8-bit depth and needs no to8().
    for (int i = 0; i < 3; ++i)
        cv::ximgproc::fastGlobalSmootherFilter(y8, y8, b[i], l.lambda[i], 5.1, 0.25, iterations[i]);
    return {"photograph", to16(y), b[0], b[1], b[2]};
}

// render() and port() both return CV_32F in 0..1 at the size of y16, so a test can subtract one
// from the other directly.
class DetailShader : public ChainScene
{
protected:
    // The shader drawn once over the planes into a GL_R16 target, as 0..1.
    static cv::Mat render(const Planes& p, const BrevioChain::DetailUniforms& u)
    {
        cv::Mat out;
        // The GL objects are created, drawn, read back and destroyed inside this call. Only the
        // plain matrix leaves it.
        onThread([&] {
            const TSFbo y(p.y16, GL_R16, true), b1(p.b1, GL_R8, true), b2(p.b2, GL_R8, true),
                b3(p.b3, GL_R8, true);
            TSFbo d(y.size(), GL_R16);
            BrevioChain::drawDetail(y, b1, b2, b3, u, d);
            d.dataToMat(CV_16U, true).convertTo(out, CV_32F, 1.0 / 65535.0);
        });
        return out;
    }

    static cv::Mat port(const Planes& p, const BrevioChain::DetailUniforms& u)
    {
        cv::Mat out(p.y16.size(), CV_32F);
        for (int r = 0; r < out.rows; ++r)
            for (int x = 0; x < out.cols; ++x) {
                const float v = detailAdjustCpu(p.y16.at<ushort>(r, x) / 65535.0f, p.b1.at<uchar>(r, x) / 255.0f,
                                                 p.b2.at<uchar>(r, x) / 255.0f, p.b3.at<uchar>(r, x) / 255.0f, u);
                // The GL_R16 target can hold nothing outside 0..1, so the port clamps as well. It
                // does not round to 16 bits, which leaves up to half a step between the two.
                out.at<float>(r, x) = std::min(std::max(v, 0.0f), 1.0f);
            }
        return out;
    }
};

}

TEST(DetailUniforms, FollowTheSliders)
{
    using BrevioChain::detailUniforms;
    const auto u0 = detailUniforms(0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(u0.sgain, QVector3D(1, 1, 1));
    EXPECT_EQ(u0.sboost, QVector4D(1, 1, 1, 0.035f));
    EXPECT_EQ(u0.mboost, QVector4D(1, 1, 1, 0.04f));
    EXPECT_EQ(u0.lboost, QVector4D(1, 1, 1, 0.045f));
    EXPECT_EQ(u0.midxyKsKh, QVector4D(0.5f, 0.5f, 1, 1));
    EXPECT_EQ(u0.bwPoint, QVector4D(0.15f, 1, 0.85f, 1)) << "no change at the ends";
    // A positive detail slider raises the gain from 1 by up to 3 for the small band, 2.8 for the
    // medium and 2.4 for the large one, as the 3.8 and 3.4 below show.
    EXPECT_EQ(detailUniforms(1, 1, 0, 0, 0, 0, 0, 0).sgain, QVector3D(4, 4, 4));
    EXPECT_FLOAT_EQ(detailUniforms(1, 1, 0, 0, 0, 0, 0, 0).sboost.x(), 0.5f);
    EXPECT_EQ(detailUniforms(-1, 0, 0, 0, 0, 0, 0, 0).sgain, QVector3D(0, 0, 0));
    // Below -1 the first component goes on to 1 - 1.5 = -0.5, while the other two stop at 0.
    EXPECT_EQ(detailUniforms(-1.5f, 0, 0, 0, 0, 0, 0, 0).sgain, QVector3D(-0.5f, 0, 0));
    EXPECT_FLOAT_EQ(detailUniforms(0, 0, 1, 0, 0, 0, 0, 0).mgain.x(), 3.8f);
    EXPECT_FLOAT_EQ(detailUniforms(0, 0, 0, 0, 1, 0, 0, 0).lgain.x(), 3.4f);
    // A negative boost slider gives a value above 1 (1 + 0.8 for the medium band), a positive one
    // the reciprocal: 1 / 1.6 = 0.625 for the large band.
    EXPECT_FLOAT_EQ(detailUniforms(0, 0, 0, -1, 0, 0, 0, 0).mboost.x(), 1.8f);
    EXPECT_FLOAT_EQ(detailUniforms(0, 0, 0, 0, 0, 1, 0, 0).lboost.x(), float(1.0 / 1.6));
    const auto bw = detailUniforms(0, 0, 0, 0, 0, 0, 0.5f, -0.5f).bwPoint;
    EXPECT_FLOAT_EQ(bw.y(), 0.5f) << "black 0.5: 1 / (1 + 4 x 0.25)";
    EXPECT_FLOAT_EQ(bw.w(), 0.5f) << "white -0.5: 1 / (1 + 4 x 0.25)";
    // The sign works in opposite directions at the two ends: lowering black and raising white both
    // steepen the slope, here to 1.25.
    const auto bw2 = detailUniforms(0, 0, 0, 0, 0, 0, -0.5f, 0.5f).bwPoint;
    EXPECT_FLOAT_EQ(bw2.y(), 1.0f / 0.8f);
    EXPECT_FLOAT_EQ(bw2.w(), 1.0f / 0.8f);
}

TEST(DetailUniforms, BandLambdasFollowThePreviewScale)
{
    const BrevioChain::BandLambdas l = BrevioChain::bandLambdas(0.25f, 4000);
    EXPECT_DOUBLE_EQ(l.w, 15.625);
    // The lambdas are squares, about 6.6, 51.2 and 385.1, so the smoothing grows from band to
    // band.
    EXPECT_NEAR(l.lambda[0], 2.5625 * 2.5625, 1e-9);
    EXPECT_NEAR(l.lambda[1], 7.15625 * 7.15625, 1e-9);
    EXPECT_NEAR(l.lambda[2], 19.625 * 19.625, 1e-9);
}

TEST_F(DetailShader, MatchesItsCpuPortOnRampsStepsAndAPhotograph)
{
    const Planes planes[] = {ramp(), steps(), photo()};
    for (const Planes& p : planes)
        for (const DetailSliders& s : kSliders) {
            SCOPED_TRACE(std::string(p.what) + ", " + s.what);
            const BrevioChain::DetailUniforms u = uniformsOf(s);
            const cv::Mat gpu = render(p, u);
            // absdiff throws on matrices of different size, so a mismatch has to end the test
            // here.
            ASSERT_EQ(gpu.size(), p.y16.size());
            cv::Mat d;
            cv::absdiff(gpu, port(p, u), d);
            double worst = 0;
            cv::minMaxLoc(d, nullptr, &worst);
            // The comparison yields a mask with one non-zero element per pixel beyond 3 steps. The
            // limit below allows 2 of the ramp's 2048 pixels and 76 of the photograph's 76800.
            const int over = cv::countNonZero(d > 3.0 / 65535.0);
            // 16-bit target: half a step of rounding. The GPU's pow (exponent
            // 0.5 on differences near zero, where its slope is steep) strays a
            // few steps more on a few photograph pixels.
            EXPECT_LE(worst, 16.0 / 65535.0);
            EXPECT_LE(over, int(d.total() / 1000)) << "pixels more than 3 steps apart";
        }
}

TEST_F(DetailShader, ZeroSlidersGiveTheLuminanceBack)
{
    for (const Planes& p : {steps(), photo()}) {
        SCOPED_TRACE(p.what);
        // In these planes the bands differ from the luminance, so the result can match it only if
        // neutral gains and boosts make the bands cancel out.
        const cv::Mat gpu = render(p, uniformsOf(kSliders[0]));
        cv::Mat y;
        p.y16.convertTo(y, CV_32F, 1.0 / 65535.0);
        EXPECT_LE(cv::norm(gpu, y, cv::NORM_INF), 1.5 / 65535.0);
    }
}

TEST_F(DetailShader, BlackAndWhitePointsRollOffOnlyTheEnds)
{
    const Planes p = ramp();
    struct Case
    {
        float black, white;
    };
    for (const Case c : {Case{0.7f, 0.0f}, Case{-0.7f, 0.0f}, Case{0.0f, 0.6f}, Case{0.0f, -0.6f}, Case{0.5f, -0.5f}}) {
        SCOPED_TRACE(testing::Message() << "black " << c.black << " white " << c.white);
        const BrevioChain::DetailUniforms u = BrevioChain::detailUniforms(0, 0, 0, 0, 0, 0, c.black, c.white);
        const cv::Mat out = render(p, u);
        cv::Mat y;
        p.y16.convertTo(y, CV_32F, 1.0 / 65535.0);
        for (int x = 0; x < out.cols; ++x) {
            const float in = y.at<float>(0, x), v = out.at<float>(0, x);
            // The bounds lie 0.03 inside the points 0.15 and 0.85, so pixels right at the bends
            // are not held to the strict limit.
            if (in > 0.18f && in < 0.82f) {
                ASSERT_NEAR(v, in, 1.5 / 65535.0) << "mid-tones stay at x " << x;
            }
            if (x > 0) {
                ASSERT_GE(v, out.at<float>(0, x - 1) - 1.0f / 65535.0f) << "the ramp stays monotonic at x " << x;
            }
        }
        // The ends move along the slopes through the points 0.15 and 0.85.
        const float black = std::min(std::max(0.15f - 0.15f * u.bwPoint.y(), 0.0f), 1.0f);
        // With black 0.5 and white -0.5 both slopes are 0.5, and the ends land on 0.075 and 0.925.
        // A slope of 1.25 would put black at -0.0375, hence the clamp.
        const float white = std::min(std::max(0.85f + 0.15f * u.bwPoint.w(), 0.0f), 1.0f);
        EXPECT_NEAR(out.at<float>(0, 0), black, 2.0 / 65535.0);
        EXPECT_NEAR(out.at<float>(0, out.cols - 1), white, 2.0 / 65535.0);
    }
}

TEST_F(DetailShader, StageMatchesACpuReferenceOnAPhotograph)
{
    const cv::Mat rgb = photoCrop16("rocket.jpg", cv::Size(480, 360));
    const TSMat input(rgb);
    auto effect = readyEffect(input);
    ASSERT_TRUE(effect->setProperty("black", 0.3f));
    ASSERT_TRUE(effect->setProperty("white", -0.2f));
    // The last two values repeat the black and white set on the effect above. They must stay
    // equal, so that the effect's state and the uniforms describe one setting.
    const DetailSliders s{"photograph", 0.6f, 0.5f, -0.4f, 0.3f, 0.3f, -0.2f, 0.3f, -0.2f};
    ChainProbe* probe = probeOf(*effect);
    ASSERT_NE(probe, nullptr);
    QVariantMap state = effect->getState();
    // The state is taken after the properties were set, so it includes them. Zoom 1 corresponds to
    // the scale 1.0 given to bandLambdas in the reference.
    state.insert(QStringLiteral("procMode"), QStringLiteral("PREVIEW"));
    state.insert(QStringLiteral("previewZoom"), 1.0f);
    cv::Mat gpu;
    onThread([&] {
        // State and input go in before the stage runs. The stage works in place: w starts as the
        // input and is read back as the result.
        probe->setStateData(state);
        probe->m_preprocedInput = input;
        TSFbo w(input, GL_RGB16);
        w.setScale(1.0f);
        probe->precisionDetails(w, uniformsOf(s), 0.0f);
        gpu = w.dataToMat(CV_16UC3, true);
    });
    ASSERT_EQ(gpu.size(), rgb.size());

    // The reference: luminance as the GPU stores it (16 bits, read back at 8),
    // OpenCV's smoother for the bands, the shader's port, the luminance put
    // back into the colour with the same offset ratio as the GPU pass.
    cv::Mat f;
    rgb.convertTo(f, CV_32F, 1.0 / 65535.0);
    cv::Mat y;
    cv::transform(f, y, cv::Matx13f(0.2126f, 0.7152f, 0.0722f));
    const cv::Mat y16 = to16(y);
    cv::Mat y8;
    y16.convertTo(y8, CV_8U, 255.0 / 65535.0);
    // 360 is the height of this crop. Another size would give other lambdas and so other bands
    // than the stage's.
    const BrevioChain::BandLambdas l = BrevioChain::bandLambdas(1.0f, 360);
    cv::Mat b[3];
    const int iterations[3] = {3, 4, 5};
    for (int i = 0; i < 3; ++i)
        cv::ximgproc::fastGlobalSmootherFilter(y8, y8, b[i], l.lambda[i], 5.1, 0.25, iterations[i]);
    const cv::Mat adjusted = port({"photograph", y16, b[0], b[1], b[2]}, uniformsOf(s));
    cv::Mat expected(rgb.size(), CV_16UC3);
    for (int r = 0; r < rgb.rows; ++r)
        for (int x = 0; x < rgb.cols; ++x) {
            // The weights add up to 1, so old is the luminance plus 0.02 and cannot be zero. A
            // black pixel raised to 0.01 gets the ratio 0.03 / 0.02 = 1.5, and each channel
            // becomes 0.02 x 1.5 - 0.02 = 0.01.
            const cv::Vec3f c = f.at<cv::Vec3f>(r, x) + cv::Vec3f::all(0.02f);
            const float old = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
            const float yn = std::round(adjusted.at<float>(r, x) * 65535.0f) / 65535.0f;
            // A channel at 0 falls below zero when the ratio is under 1; saturate_cast then stores
            // 0 instead of wrapping round.
            for (int k = 0; k < 3; ++k)
                expected.at<cv::Vec3w>(r, x)[k] =
                    cv::saturate_cast<ushort>(((yn + 0.02f) / old * c[k] - 0.02f) * 65535.0f);
        }
    cv::Mat d;
    cv::absdiff(gpu, expected, d);
    // With one channel per element, the mean and the count cover red, green and blue alike: 518400
    // values, of which fewer than 518 may be over.
    d = d.reshape(1);
    const double mean = cv::mean(d)[0];
    int over = 0;
    for (auto it = d.begin<ushort>(); it != d.end<ushort>(); ++it)
        over += *it > 64;
    // The luminance may land one 8-bit level apart where the GPU rounds a
    // half differently, which moves the smoothed bands locally.
    EXPECT_LT(mean, 8.0) << "mean difference in 16-bit steps";
    EXPECT_LT(over, int(d.total() / 1000)) << "values over 64 steps (1/1000 of 16 bits) apart";
    // Without this check, agreement on a picture that hardly changed would pass too.
    EXPECT_GT(vltest::maxAbsDiff(gpu, rgb), 1000.0) << "the stage changed the picture";
}
