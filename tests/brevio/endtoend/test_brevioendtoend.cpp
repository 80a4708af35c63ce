// The AI adjustment as a user meets it: the Brevio module imported by QML
// beside the processing server, a photograph opened from its file, the
// "Standard" network and adjustment stages on, a save ("-:SAVE_AS:-")
// exported as a 16-bit sRGB TIFF and read back by other tools. The saved
// pixels are recomputed from the network's output by a reference written from
// the stages' definitions, in double precision; a save with every stage on is
// compared with a golden kept at reduced size beside this file, which shows a
// drift of the whole. No test run writes the golden: each run leaves its
// candidate in build/artifacts/brevio/, which replaces the golden by hand when
// a change of the picture is meant.
#include "Brevio/brevioparams.h"
#include "Brevio/ttfutils.h"
#include "breviotest/refinementref.h"
#include "seldrintest/toneref.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/timagespec.h"
#include "server/serverscene.h"
#include "server/servertestsupport.h"
#include "corvane/teffect.h"
#include "core/testpaths.h"
#include "corvane/timpserver.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The effect, made once the server is ready, as the program's workspace makes it.
const char* kEffect = R"(
import Brevio 1.0
Brevio { }
)";

namespace P = BrevioParam;

// Every stage of the chain away from its default, the network at 80 %.
const QVariantMap kSettings = {
    {P::modelType, 1}, {P::aistrength, 0.8}, {P::brightness, 0.15}, {P::contrast, 0.1}, {P::shadow, 0.25},
    {P::highlight, -0.2}, {P::temperature, 0.2}, {P::tint, -0.1}, {P::saturation, 0.15}, {P::white, 0.2},
    {P::black, 0.15}, {P::contrast_micro, 0.3}, {P::contrast_low, 0.25}, {P::contrast_medium, 0.3},
    {P::contrast_high, 0.2}, {P::detailSmall, 0.4}, {P::dboostSmall, 0.3}, {P::detailMedium, 0.3},
    {P::dboostMedium, 0.2}, {P::detailLarge, 0.2}, {P::dboostLarge, 0.1}, {P::deblur, 0.3}, {P::denoise, 0.3},
    {P::hlSat, 0.3}, {P::hlHue, 0.1}, {P::sdSat, 0.35}, {P::sdHue, 0.6}, {P::midPoint, 0.2},
    {P::filmgrain_strength, 0.15}, {P::filmgrain_size, 2.0}, {P::filmgrain_lumOnly, true}, {P::opacity, 0.9},
};

// The stages the reference below recomputes, each away from its default: the
// network at 70 %, basic tone and colour, split tone and opacity (local
// contrast, detail, suppression and grain at their defaults).
struct ReferenceSettings
{
    int model = 1;
    double strength = 0.7;
    double temperature = 0.3, tint = -0.2, saturation = 0.25, brightness = 0.15, contrast = 0.2, shadow = 0.4,
           highlight = -0.3, black = 0.2, white = 0.25;
    double hlSat = 0.5, hlHue = 0.1, sdSat = 0.45, sdHue = 0.6, midPoint = 0.3;
    double opacity = 0.85;

    QVariantMap params() const
    {
        return {{P::modelType, model},      {P::aistrength, strength}, {P::temperature, temperature},
                {P::tint, tint},            {P::saturation, saturation}, {P::brightness, brightness},
                {P::contrast, contrast},    {P::shadow, shadow},       {P::highlight, highlight},
                {P::black, black},          {P::white, white},         {P::hlSat, hlSat},
                {P::hlHue, hlHue},          {P::sdSat, sdSat},         {P::sdHue, sdHue},
                {P::midPoint, midPoint},    {P::opacity, opacity}};
    }

    // No network and every slider at its default.
    static ReferenceSettings neutral()
    {
        ReferenceSettings s;
        s.model = 0;
        s.strength = 1;
        s.temperature = s.tint = s.saturation = s.brightness = s.contrast = s.shadow = s.highlight = s.black =
            s.white = 0;
        s.hlSat = s.sdSat = s.midPoint = 0;
        s.hlHue = 0.15;
        s.sdHue = 0.65;
        s.opacity = 1;
        return s;
    }
};

const char* kPhoto = "motorcycle_left.png";
const int kGoldenWidth = 192;

QString goldenPath()
{
    return vltest::sourceDir() + "/tests/brevio/endtoend/golden_motorcycle.png";
}

QString modelPath()
{
    return QStringLiteral(BREVIO_MODEL_DIR) + "/Lumetra_HR.tz";
}

QString toolOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

cv::Mat reduced(const cv::Mat& rgb16)
{
    cv::Mat out;
    const int h = int(std::lround(double(rgb16.rows) * kGoldenWidth / rgb16.cols));
    cv::resize(rgb16, out, cv::Size(kGoldenWidth, h), 0, 0, cv::INTER_AREA);
    return out;
}

// Mean and 99.9th percentile of the absolute difference of two images of one
// size, 16-bit or in 0..1, on values in 0..1.
struct Difference
{
    double mean = 0, p999 = 0;
};

Difference difference(const cv::Mat& a, const cv::Mat& b)
{
    const auto unit = [](const cv::Mat& m) { return m.depth() == CV_16U ? 1.0 / 65535.0 : 1.0; };
    cv::Mat da, db, d;
    a.convertTo(da, CV_64F, unit(a));
    b.convertTo(db, CV_64F, unit(b));
    cv::absdiff(da, db, d);
    cv::Mat sorted;
    cv::sort(d.reshape(1, 1), sorted, cv::SORT_ASCENDING);
    return {cv::mean(d.reshape(1))[0], sorted.at<double>(0, int(sorted.cols * 0.999))};
}

// ------------------------------------------------ the reference, in double precision

// Colour spaces as the program's profiles define them: RGB to XYZ from the
// primaries and the white (xy), brought to the D50 connection space by the
// Bradford transform; ProPhoto's curve a power of 460/256, sRGB's the
// IEC 61966-2-1 curve.
using Xy = cv::Vec2d;

cv::Vec3d xyzOf(const Xy& xy)
{
    return cv::Vec3d(xy[0] / xy[1], 1.0, (1.0 - xy[0] - xy[1]) / xy[1]);
}

cv::Matx33d rgbToXyzD50(const Xy& r, const Xy& g, const Xy& b, const Xy& white)
{
    const cv::Vec3d cr = xyzOf(r), cg = xyzOf(g), cb = xyzOf(b);
    const cv::Matx33d primaries(cr[0], cg[0], cb[0], cr[1], cg[1], cb[1], cr[2], cg[2], cb[2]);
    const cv::Vec3d w = xyzOf(white);
    const cv::Vec3d s = primaries.inv() * w;
    const cv::Matx33d toXyz = primaries * cv::Matx33d::diag(s);
    const cv::Matx33d bradford(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296);
    const cv::Vec3d from = bradford * w, to = bradford * xyzOf(Xy(0.3457, 0.3585));
    const cv::Matx33d adapt =
        bradford.inv() * cv::Matx33d::diag(cv::Vec3d(to[0] / from[0], to[1] / from[1], to[2] / from[2])) * bradford;
    return adapt * toXyz;
}

const cv::Matx33d& proPhotoToXyz()
{
    static const cv::Matx33d m =
        rgbToXyzD50(Xy(0.7347, 0.2653), Xy(0.1596, 0.8404), Xy(0.0366, 0.0001), Xy(0.3457, 0.3585));
    return m;
}

const cv::Matx33d& srgbToXyz()
{
    static const cv::Matx33d m = rgbToXyzD50(Xy(0.64, 0.33), Xy(0.30, 0.60), Xy(0.15, 0.06), Xy(0.3127, 0.3290));
    return m;
}

const double kProPhotoGamma = 460.0 / 256.0;
// The gamma the tone pass takes the working space to have: its nominal 1.8.
const double kWorkingGamma = 1.8;

double srgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

double clamp01(double v)
{
    return std::min(std::max(v, 0.0), 1.0);
}

// f(Vec3d) -> Vec3d on every pixel of a CV_64FC3 image.
template <typename F>
cv::Mat perPixel(const cv::Mat& in, F f)
{
    cv::Mat out(in.size(), CV_64FC3);
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x)
            out.at<cv::Vec3d>(y, x) = f(in.at<cv::Vec3d>(y, x));
    return out;
}

cv::Mat workingFromSrgb(const cv::Mat& srgb)
{
    const cv::Matx33d m = proPhotoToXyz().inv() * srgbToXyz();
    return perPixel(srgb, [&](const cv::Vec3d& c) {
        const cv::Vec3d l = m * cv::Vec3d(srgbToLinear(c[0]), srgbToLinear(c[1]), srgbToLinear(c[2]));
        cv::Vec3d out;
        for (int i = 0; i < 3; ++i)
            out[i] = std::pow(clamp01(l[i]), 1.0 / kProPhotoGamma);
        return out;
    });
}

cv::Mat srgbFromWorking(const cv::Mat& working)
{
    const cv::Matx33d m = srgbToXyz().inv() * proPhotoToXyz();
    return perPixel(working, [&](const cv::Vec3d& c) {
        const cv::Vec3d l = m * cv::Vec3d(std::pow(c[0], kProPhotoGamma), std::pow(c[1], kProPhotoGamma),
                                          std::pow(c[2], kProPhotoGamma));
        cv::Vec3d out;
        for (int i = 0; i < 3; ++i)
            out[i] = linearToSrgb(clamp01(l[i]));
        return out;
    });
}

cv::Mat toDouble(const cv::Mat& m16)
{
    cv::Mat d;
    m16.convertTo(d, CV_64F, 1.0 / 65535.0);
    return d;
}

cv::Mat to16(const cv::Mat& d)
{
    cv::Mat m;
    d.convertTo(m, CV_16U, 65535.0);
    return m;
}

double signedSquare(double v)
{
    return v > 0 ? v * v : -v * v;
}

// The network's input as the AI step makes it: the photograph converted to
// sRGB in 16 bits, then reduced linearly to 512 x 512.
cv::Mat networkInput(const cv::Mat& photo16)
{
    cv::Mat small;
    cv::resize(to16(srgbFromWorking(toDouble(photo16))), small, cv::Size(512, 512), 0, 0, cv::INTER_LINEAR);
    return small;
}

// The saved pixels (sRGB, 0..1) from the network's output (sRGB, 16 bits; none
// when no network is chosen) on the photograph as opened (working space, 16
// bits): the result brought to the working space and enlarged linearly,
// refined against the photograph, faded by the AI strength; basic tone and
// colour; split tone; the opacity fade toward the photograph; converted to
// sRGB for the file.
cv::Mat referenceChain(const cv::Mat& photo16, const cv::Mat& network16, const ReferenceSettings& s)
{
    const cv::Mat photo = toDouble(photo16);
    const QSize full(photo16.cols, photo16.rows);
    cv::Mat image;
    if (network16.empty()) {
        image = photo.clone();
    } else {
        // The network's result at full size, kept in 16 bits as the step hands it on.
        cv::Mat enlarged;
        cv::resize(to16(workingFromSrgb(toDouble(network16))), enlarged, photo16.size(), 0, 0, cv::INTER_LINEAR);
        const cv::Mat refined = toDouble(vltest::refinementReference(photo16, enlarged, full));
        image = refined * s.strength + photo * (1.0 - s.strength);
    }

    namespace ref = vltest::toneref;
    const ref::LightRoom tone{signedSquare(s.temperature), signedSquare(s.tint), s.saturation, s.brightness, s.contrast,
                              s.shadow, s.highlight, s.black, s.white};
    image = perPixel(image, [&](const cv::Vec3d& c) { return ref::lightRoom(c, tone, kWorkingGamma); });

    // The midpoint -1..1 puts the transition's centre t at 1..0 and the range
    // around it, a quarter wide, cut at 0 and 1 on the near side.
    const double t = 1.0 - (s.midPoint + 1.0) * 0.5;
    const double low = t < 0.5 ? t * 0.5 : t - 0.25;
    const double high = t < 0.5 ? t + 0.25 : 1.0 - (1.0 - t) * 0.5;
    const ref::DualTone split{s.hlHue, s.hlSat * s.hlSat, s.sdHue, s.sdSat * s.sdSat, low, high};
    image = perPixel(image, [&](const cv::Vec3d& c) { return ref::dualTone(c, split); });

    image = image * s.opacity + photo * (1.0 - s.opacity);
    return srgbFromWorking(image);
}

// ------------------------------------------------ the program's road

class BrevioEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = vltest::ServerScene::start(QStringLiteral("Velmora Lumetra Brevio End To End Test"));
        if (!s_server || !s_server->isReady())
            return;
        // The models the build generated, in the scene's model cache folder.
        const QString tgrc = vltest::ServerScene::folder() + "/tgrc/";
        QDir().mkpath(tgrc);
        for (const QString& name : {QStringLiteral("Lumetra_HR.tz"), QStringLiteral("Lumetra_HDR.tz")})
            QFile::copy(QStringLiteral(BREVIO_MODEL_DIR) + "/" + name, tgrc + name);
    }

    void SetUp() override
    {
        ASSERT_NE(s_server, nullptr);
        ASSERT_TRUE(s_server->isReady()) << s_server->startError().toStdString();
    }

    // The photograph as the program opens it (16 bits in the working space)
    // into photo16; the effect with settings saved as a 16-bit sRGB TIFF,
    // checked with tiffinfo and read back as RGB into saved16.
    void saveWithEffect(const QVariantMap& settings, cv::Mat& photo16, cv::Mat& saved16)
    {
        QQmlEngine engine;
        QQmlComponent effectComponent(&engine);
        effectComponent.setData(kEffect, QUrl());
        std::unique_ptr<QObject> effectObject(effectComponent.create());
        ASSERT_NE(effectObject, nullptr) << effectComponent.errorString().toStdString();
        auto* effect = qobject_cast<TEffect*>(effectObject.get());
        ASSERT_NE(effect, nullptr);
        EXPECT_STREQ(effect->metaObject()->className(), "Brevio");
        ASSERT_TRUE(waitUntil([&] { return effect->isReady(); }));

        const QString source = vltest::photo(kPhoto);
        TImageSpec spec;
        QString colourSpace;
        bool converted = false;
        photo16 = ImageIOManager::loadFile(source, spec, colourSpace, converted, TSMat::prophotoRGB, false, true,
                                           true);
        ASSERT_FALSE(photo16.empty());
        ASSERT_EQ(photo16.type(), CV_16UC3);
        ASSERT_GE(std::max(photo16.cols, photo16.rows), 512);
        ASSERT_LE(std::max(photo16.cols, photo16.rows), 1536);
        TSMat input(photo16);
        input.setName(kPhoto);
        input.setProperty("fullPath", QUrl::fromLocalFile(source).toString());
        effect->setInput(input);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            ASSERT_TRUE(effect->setProperty(it.key().toLatin1().constData(), it.value())) << it.key().toStdString();

        QSignalSpy done(effect, &TEffect::procDone);
        QSignalSpy errors(effect, &TEffect::error);
        effect->procOutput(QStringLiteral("-:SAVE_AS:-"));
        ASSERT_TRUE(waitUntil([&] { return done.count() >= 1; }, 180000));
        EXPECT_EQ(done.first()[0].toString(), QString("-:SAVE_AS:-"));
        ASSERT_TRUE(done.first()[1].toBool()) << done.first()[2].toString().toStdString();
        EXPECT_EQ(errors.count(), 0) << "the network ran";
        const TSMat output = effect->output();
        ASSERT_EQ(output.mat().type(), CV_16UC3);
        ASSERT_EQ(output.mat().size(), photo16.size());

        QTemporaryDir dirs;
        const QString tiff = dirs.path() + "/saved.tif";
        int space = 1;
        ASSERT_TRUE(ImageIOManager::exportImage(true, tiff, source, output.mat(), spec, space, 300, 1, 95, 1, 60, 0,
                                                0, true, false, false));
        const QString info = toolOutput("tiffinfo", {tiff});
        EXPECT_TRUE(info.contains("Bits/Sample: 16")) << info.toStdString();
        EXPECT_TRUE(info.contains(QString("Image Width: %1 Image Length: %2").arg(photo16.cols).arg(photo16.rows)))
            << info.toStdString();
        saved16 = cv::imread(tiff.toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(saved16.type(), CV_16UC3);
        cv::cvtColor(saved16, saved16, cv::COLOR_BGR2RGB);
    }

    static TImpServer* s_server;
};

TImpServer* BrevioEndToEnd::s_server = nullptr;

} // namespace

// From the network's output on the photograph, the saved pixels recomputed by
// the reference chain; the network runs here on the copy the worker gives it.
// First no network and every slider at its default, where the saved file is
// the photograph in sRGB up to 16-bit steps and the colour tables (about
// 1e-4): the conversions on both sides, and the stages left at their defaults
// (local contrast, detail, suppression, grain) change nothing. Then the
// network with the stages away from their defaults, where the bound is the
// refinement's: the guided filter of either road gathers its statistics on a
// reduced grid, so it stays near its exact reference, not on it (mean 0.003,
// 99th percentile 0.015 on its own); the stages after it scale a difference
// by at most about 1.5. On this photograph both roads stay at a mean of
// 0.0012 and a 99.9th percentile of 0.015, and a changed stage (the split
// tone's range, the tone's arguments) moves the picture well past the bound.
TEST_F(BrevioEndToEnd, SaveMatchesTheReferenceChainFromTheNetworksOutput)
{
    struct Case
    {
        const char* name;
        ReferenceSettings settings;
        double mean, p999, minChange;
    };
    const Case cases[] = {
        {"no network, every slider at its default", ReferenceSettings::neutral(), 5e-5, 2e-4, 0},
        {"the network at 70 %, tone, colour, split tone, opacity", ReferenceSettings(), 0.004, 0.03, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat photo16, saved16;
        saveWithEffect(c.settings.params(), photo16, saved16);
        ASSERT_FALSE(HasFatalFailure());

        cv::Mat network16;
        if (c.settings.model != 0) {
            TtfUtils network;
            ASSERT_TRUE(network.setup(modelPath()));
            network.setRange(0.0f, 1.0f);
            network16 = network.proc(networkInput(photo16));
            ASSERT_EQ(network16.type(), CV_16UC3);
        }

        const Difference d = difference(saved16, referenceChain(photo16, network16, c.settings));
        const double change = difference(saved16, srgbFromWorking(toDouble(photo16))).mean;
        std::cout << c.name << ": against the reference chain mean " << d.mean << ", 99.9th percentile " << d.p999
                  << "; change from the photograph: mean " << change << std::endl;
        EXPECT_LT(d.mean, c.mean);
        EXPECT_LT(d.p999, c.p999);
        EXPECT_GE(change, c.minChange) << "the stages changed the picture, far more than the bound";
    }
}

// Every stage on, against the golden: a drift check of the whole.
TEST_F(BrevioEndToEnd, SaveWithEveryStageMatchesTheGolden)
{
    cv::Mat photo16, saved;
    saveWithEffect(kSettings, photo16, saved);
    ASSERT_FALSE(HasFatalFailure());
    const cv::Mat small = reduced(saved);

    // This run's candidate, which replaces the golden by hand when a change of
    // the picture is meant.
    const QString candidate = QStringLiteral(VL_ENDTOEND_OUTPUT_DIR) + "/golden_motorcycle_candidate.png";
    QDir().mkpath(QStringLiteral(VL_ENDTOEND_OUTPUT_DIR));
    cv::Mat bgr;
    cv::cvtColor(small, bgr, cv::COLOR_RGB2BGR);
    EXPECT_TRUE(cv::imwrite(candidate.toStdString(), bgr));

    cv::Mat golden = cv::imread(goldenPath().toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(golden.empty()) << "no golden at " << goldenPath().toStdString();
    cv::cvtColor(golden, golden, cv::COLOR_BGR2RGB);
    ASSERT_EQ(golden.size(), small.size());
    ASSERT_EQ(golden.type(), small.type());

    // The stages did change the picture, and the way the golden records.
    cv::Mat sourceSrgb = photo16.clone();
    ImageIOManager::convertToSRGBImage(sourceSrgb);
    const double changed = difference(reduced(sourceSrgb), small).mean;
    EXPECT_GT(changed, 0.01);
    const Difference d = difference(golden, small);
    std::cout << "against the golden: mean " << d.mean << ", 99.9th percentile " << d.p999 << "; change " << changed
              << " (this run: " << candidate.toStdString() << ")" << std::endl;
    // Tolerance: about one 8-bit level on average, a few levels for the
    // rarest pixels (GPU rounding, grain), far below the stages' own change.
    EXPECT_LT(d.mean, 0.004);
    EXPECT_LT(d.p999, 0.03);
}
