// Full-size output of a result the GPU made reduced: plain resampling against
// the enlargement guided by the full-size input, on real photographs.
#include "corvane/corvane.h"
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "corvane/teffectworker.h"
#include "core/testimages.h"
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <cstdio>

namespace {

// A worker whose output requests run at a scale chosen by the test, with the
// full-size stage opened for direct calls.
class OutWorker : public TEffectWorker
{
public:
    // Each procFinished signal is stored as one Answer, in order of arrival; the two strings it
    // also carries are dropped. The tests read the list straight after run(), so they rely on the
    // signal arriving during that call.
    OutWorker(uint uid) : TEffectWorker(QStringLiteral("OutEffect"), uid, 0)
    {
        connect(this, &TEffectWorker::procFinished, this,
                [this](QString, QString, bool ok, QVariantMap data) { answers.append({ok, data}); });
    }
    struct Answer
    {
        bool ok;
        QVariantMap data;
    };
    void run(const QVariantMap& state) { processProcReq(QStringLiteral("tag"), state); }
    // Loads the state and the preprocessed input without running a request. Tests that call
    // input(), inputFbo() or the full-size stage directly go through here first.
    void prepare(const QVariantMap& state)
    {
        setStateData(state);
        m_preprocedInput = preProcTSMat();
    }
    float scaleMaxGL() override { return gpuScale; }
    // The base class does the processing; afterwards the scale it reported is replaced if
    // resultScale is positive. The default of 0 keeps the reported scale.
    QString doProc(TSFbo& out) override
    {
        const QString message = TEffectWorker::doProc(out);
        if (resultScale > 0.0f)
            out.setScale(resultScale);
        return message;
    }
    using TEffectWorker::fullOutProc;
    using TEffectWorker::fullOutProcMethod;
    using TEffectWorker::guidedUpSamplingGain;

    float gpuScale = 1.0f;
    float resultScale = 0.0f;
    QList<Answer> answers;
};

// The className repeats the effect name that OutWorker hands to its base constructor.
QVariantMap outputState(uint uid, const TSMat& input)
{
    return {{"uid", uid},
            {"procMode", "OUTPUT"},
            {"input", QVariant::fromValue(input)},
            {"params", QVariantMap{{"className", "OutEffect"}}}};
}

// A brightening tone curve on 16-bit samples.
cv::Mat toneCurve(const cv::Mat& m)
{
    // Samples go to 0..1 floats, are raised to 0.6 and scaled back, so 0 and 65535 stay put while
    // the middle rises: 16384 is about 0.25, 0.25^0.6 is about 0.435, giving roughly 28500.
    cv::Mat f, out;
    m.convertTo(f, CV_32F, 1.0 / 65535.0);
    cv::pow(f, 0.6, f);
    f.convertTo(out, CV_16U, 65535.0);
    return out;
}

// The caller states the scale because the pixels alone do not tell how they relate to the
// full-size input.
TSFbo upload(const cv::Mat& m, float scale)
{
    TSFbo fbo(m, m.channels() == 4 ? GL_RGBA16 : GL_RGB16, true);
    fbo.setScale(scale);
    return fbo;
}

// Drops alpha so that cv::PSNR gets equal channel counts. An image without four channels comes
// back as is, sharing its pixels with the argument.
cv::Mat rgb(const cv::Mat& m)
{
    if (m.channels() != 4)
        return m;
    cv::Mat out;
    cv::cvtColor(m, out, cv::COLOR_RGBA2RGB);
    return out;
}

class FullOutput : public vltest::GlResourceTest
{
protected:
    void SetUp() override
    {
        GlResourceTest::SetUp();
        // Static because googletest builds a new fixture object for each test; the counter carries
        // on, so no two workers here share a uid.
        static uint uid = 5000000;
        m_worker.reset(new OutWorker(++uid));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the worker goes while the base fixture is still set up.
        m_worker.reset();
        GlResourceTest::TearDown();
    }
    // Both methods on one result.
    std::pair<TSMat, TSMat> bothMethods(const TSFbo& result)
    {
        // Plain resampling comes first in the pair, guided second. The worker is left on the
        // guided method afterwards.
        m_worker->fullOutProcMethod(TEffectWorker::RESIZE_UPSAMPLING);
        const TSMat resized = m_worker->fullOutProc(result);
        m_worker->fullOutProcMethod(TEffectWorker::INPUT_GUIDED_UPSAMPLING);
        const TSMat guided = m_worker->fullOutProc(result);
        return {resized, guided};
    }
    std::unique_ptr<OutWorker> m_worker;
};

TEST_F(FullOutput, GuidedEnlargementRestoresTheInputsDetail)
{
    for (const char* name : {"chelsea.png", "astronaut.png", "coffee.png"}) {
        const cv::Mat full = vltest::loadPhoto(name, 3, CV_16U, 257.0);
        ASSERT_FALSE(full.empty()) << name;
        m_worker->prepare(outputState(m_worker->uid(), TSMat(full)));
        const float s = 0.5f;

        // A tone curve applied at scale s, against the curve at full size.
        const cv::Mat reference = toneCurve(full);
        const auto curved = bothMethods(upload(toneCurve(m_worker->input(s).mat()), s));
        // The sizes are asserted before cv::PSNR, which needs images of equal size and type.
        ASSERT_EQ(curved.first.mat().size(), full.size()) << name;
        ASSERT_EQ(curved.second.mat().size(), full.size()) << name;
        ASSERT_EQ(curved.second.type(), CV_16UC3);
        // The peak is passed explicitly because cv::PSNR assumes 255 by default, which would be
        // wrong for 16-bit samples.
        const double curve0 = cv::PSNR(curved.first.mat(), reference, 65535.0);
        const double curve1 = cv::PSNR(curved.second.mat(), reference, 65535.0);

        // No processing: the result is the input at scale s.
        const auto same = bothMethods(m_worker->inputFbo(s));
        const double same0 = cv::PSNR(same.first.mat(), full, 65535.0);
        const double same1 = cv::PSNR(same.second.mat(), full, 65535.0);
        std::printf("%-14s tone curve: resize %.2f dB, guided %.2f dB; unprocessed: resize %.2f dB, guided %.2f dB\n",
                    name, curve0, curve1, same0, same1);
        // A lead of 0.5 dB means about 11% less mean squared error, 1 dB about 21% less. The
        // absolute floor of 33 dB allows an RMS error of about 1470 of 65535.
        EXPECT_GT(curve1, curve0 + 0.5) << name;
        EXPECT_GT(same1, same0 + 1.0) << name;
        EXPECT_GT(same1, 33.0) << name;
        EXPECT_FLOAT_EQ(same.second.scale(), 1.0f);
    }
}

TEST_F(FullOutput, GainIsZeroWhereTheResultIsFlatAndLimitedToThree)
{
    // Strong fine texture: detail far above the regulariser.
    const cv::Mat noise = vltest::randomMat(160, 200, CV_16UC3, 7);
    m_worker->prepare(outputState(m_worker->uid(), TSMat(noise)));
    const float s = 0.5f;
    const cv::Mat reduced = m_worker->input(s).mat();

    cv::Mat flat(reduced.size(), CV_16UC3, cv::Scalar::all(30000));
    const cv::Mat flatGain = m_worker->guidedUpSamplingGain(upload(flat, s));
    ASSERT_EQ(flatGain.size(), reduced.size());
    // A gain of 0 is stored as 32767.5, and 0.01 / 6 * 65535 is about 109, so stored values must
    // lie between roughly 32658 and 32877.
    double lo = 0, hi = 0;
    cv::minMaxLoc(flatGain, &lo, &hi);
    // |k| < 0.01 everywhere (k / 6 + 0.5 stored in 16 bits).
    EXPECT_GT(lo, 32767.5 - 0.01 / 6 * 65535);
    EXPECT_LT(hi, 32767.5 + 0.01 / 6 * 65535);
    const TSMat flatOut = m_worker->fullOutProc(upload(flat, s));
    // cv::minMaxLoc takes a single channel here, so reshape(1) lays the three colour channels out
    // as one plane.
    cv::minMaxLoc(flatOut.mat().reshape(1), &lo, &hi);
    EXPECT_NEAR(lo, 30000, 40);
    EXPECT_NEAR(hi, 30000, 40);

    // A result with a twentieth of the input's detail would need k near 20.
    cv::Mat faint;
    // Contrast shrinks around mid-grey: 0 becomes about 31130, 32768 stays, and 65535 becomes
    // about 34406.
    reduced.convertTo(faint, CV_16U, 0.05, 0.95 * 32768);
    const cv::Mat gain = m_worker->guidedUpSamplingGain(upload(faint, s));
    // The limit k = 3 is stored as 3 / 6 + 0.5 = 1, which is 65535, so counting samples at that
    // value counts the clamped ones.
    const double clampedShare = double(cv::countNonZero(gain >= 65535)) / double(gain.total());
    EXPECT_GT(clampedShare, 0.5);
    const TSMat out = m_worker->fullOutProc(upload(faint, s));
    EXPECT_EQ(out.mat().size(), noise.size());
}

TEST_F(FullOutput, AlphaAndEightBitInputs)
{
    // An 8-bit photo with alpha as input; a 4-channel result with two alpha levels.
    const cv::Mat photo8 = vltest::loadPhoto("coffee.png", 4);
    m_worker->prepare(outputState(m_worker->uid(), TSMat(photo8)));
    const float s = 0.5f;
    cv::Mat result = m_worker->input(s).mat().clone();
    cv::Mat result16;
    // 257 spreads 8 bits over the whole 16-bit range: 255 becomes 65535 and 128 becomes 32896.
    result.convertTo(result16, CV_16U, 257.0);
    std::vector<cv::Mat> planes;
    cv::split(result16, planes);
    planes[3].setTo(65535);
    planes[3].colRange(0, planes[3].cols / 2).setTo(128 * 257);
    cv::merge(planes, result16);

    const TSMat out = m_worker->fullOutProc(upload(result16, s));
    ASSERT_EQ(out.type(), CV_16UC4);
    ASSERT_EQ(out.mat().size(), photo8.size());
    std::vector<cv::Mat> outPlanes;
    cv::split(out.mat(), outPlanes);
    cv::Mat remainder;
    cv::Mat alpha32;
    outPlanes[3].convertTo(alpha32, CV_32S);
    remainder = alpha32 - (alpha32 / 257) * 257;
    EXPECT_EQ(cv::countNonZero(remainder), 0);
    // Both probes lie well away from the seam between the alpha halves, where resampling could
    // blend the two levels.
    EXPECT_EQ(outPlanes[3].at<ushort>(200, 20), 128 * 257);
    EXPECT_EQ(outPlanes[3].at<ushort>(200, 580), 65535);

    cv::Mat wide;
    photo8.convertTo(wide, CV_16U, 257.0);
    // Only colour is compared, since the result's alpha was overwritten above.
    const double psnr = cv::PSNR(rgb(out.mat()), rgb(wide), 65535.0);
    std::printf("8-bit RGBA input, guided: %.2f dB\n", psnr);
    EXPECT_GT(psnr, 30.0);
}

TEST_F(FullOutput, ResamplingStepsAndEmptyOrInvalidResults)
{
    const cv::Mat full = vltest::randomMat(600, 801, CV_16UC3, 3);
    // Half of the odd width 801 is not whole: doubling 400 or 401 columns gives 800 or 802, so the
    // output size has to come from the full-size input.
    m_worker->prepare(outputState(m_worker->uid(), TSMat(full)));
    m_worker->fullOutProcMethod(TEffectWorker::RESIZE_UPSAMPLING);
    vltest::MessageLog log;
    const TSMat out = m_worker->fullOutProc(upload(m_worker->input(0.5f).mat(), 0.5f));
    EXPECT_EQ(out.mat().size(), full.size());
    QString line;
    for (const QString& m : log.messages())
        if (m.contains("TResize::upsample"))
            line = m;
    const QStringList tokens = line.split(' ', Qt::SkipEmptyParts);
    // Guards the index below, and also fails if no matching message was logged, since an empty
    // line has no tokens.
    ASSERT_GE(tokens.size(), 2) << line.toStdString();
    EXPECT_EQ(tokens.at(tokens.size() - 2), "4") << line.toStdString();

    for (auto method : {TEffectWorker::RESIZE_UPSAMPLING, TEffectWorker::INPUT_GUIDED_UPSAMPLING}) {
        m_worker->fullOutProcMethod(method);
        EXPECT_TRUE(m_worker->fullOutProc(TSFbo()).isEmpty());
        // A result already at scale 1 is refused by both methods, even though its size matches the
        // input.
        EXPECT_TRUE(m_worker->fullOutProc(upload(full, 1.0f)).isEmpty());
    }
    // The half-scale result is of the kind accepted above, so the empty output is down to the
    // method value alone.
    m_worker->fullOutProcMethod(TEffectWorker::OutputUpsamplingMethod(2));
    EXPECT_TRUE(m_worker->fullOutProc(upload(m_worker->input(0.5f).mat(), 0.5f)).isEmpty());
}

TEST_F(FullOutput, AnOutputRequestBelowFullScaleDeliversTheFullSize)
{
    TSMat photo(vltest::loadPhoto("chelsea.png", 3, CV_16U, 257.0));
    photo.setName("chelsea-out");
    // Makes the request run at half scale, so the full-size answer depends on the enlargement
    // stage.
    m_worker->gpuScale = 0.5f;
    m_worker->run(outputState(m_worker->uid(), photo));
    ASSERT_EQ(m_worker->answers.size(), 1);
    ASSERT_TRUE(m_worker->answers[0].ok);
    const TSMat out = m_worker->answers[0].data.value("output").value<TSMat>();
    EXPECT_EQ(out.mat().size(), photo.mat().size());
    EXPECT_EQ(out.name(), "chelsea-out");
    // The state sets no adjustment, so the photo itself serves as reference, with the same floor
    // as the unprocessed case above.
    EXPECT_GT(cv::PSNR(rgb(out.mat()), photo.mat(), 65535.0), 33.0);

    // A result claiming full scale cannot be enlarged: an error, not a success.
    m_worker->resultScale = 1.0f;
    QVariantMap forced = outputState(m_worker->uid(), photo);
    // Apart from this flag the state equals the first request's.
    forced.insert("bForceProc", true);
    m_worker->run(forced);
    ASSERT_EQ(m_worker->answers.size(), 2);
    // Failure has to show in all three places: the flag, the message and an empty output.
    EXPECT_FALSE(m_worker->answers[1].ok);
    EXPECT_TRUE(m_worker->answers[1].data.value("errorMessage").toString().startsWith("ERROR!!!"));
    EXPECT_TRUE(m_worker->answers[1].data.value("output").value<TSMat>().isEmpty());
}

}
