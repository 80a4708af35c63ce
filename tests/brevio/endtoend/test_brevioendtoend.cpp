// The AI adjustment as a user meets it: the Brevio module imported by QML
// beside the processing server, a photograph opened from its file, the
// "Standard" network and every adjustment stage on, a save ("-:SAVE_AS:-")
// exported as a 16-bit sRGB TIFF, read back by other tools and compared with a
// golden kept at reduced size beside this file, which shows a drift of the
// whole. No test run writes the golden: each run leaves its
// candidate in build/artifacts/brevio/, which replaces the golden by hand when
// a change of the picture is meant.
#include "brevioparams.h"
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

const char* kPhoto = "motorcycle_left.png";
const int kGoldenWidth = 192;

QString goldenPath()
{
    return vltest::sourceDir() + "/tests/brevio/endtoend/golden_motorcycle.png";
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
