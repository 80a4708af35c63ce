// The AI adjustment as a user meets it: the Brevio module imported by QML
// beside the processing server, a photograph opened from its file, the
// "Standard" network and every adjustment stage on, a save ("-:SAVE_AS:-")
// exported as a 16-bit TIFF, read back by other tools and compared with a
// golden kept at reduced size beside this file.
// VL_UPDATE_GOLDEN=1 rewrites the golden from this run instead of comparing.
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

} // namespace

TEST(BrevioEndToEnd, SaveWithEveryStageMatchesTheGolden)
{
    TImpServer* server = vltest::ServerScene::start(QStringLiteral("Velmora Lumetra Brevio End To End Test"));
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->isReady()) << server->startError().toStdString();
    // The models the build generated, in the scene's model cache folder.
    const QString tgrc = vltest::ServerScene::folder() + "/tgrc/";
    ASSERT_TRUE(QDir().mkpath(tgrc));
    for (const QString& name : {QStringLiteral("Lumetra_HR.tz"), QStringLiteral("Lumetra_HDR.tz")})
        ASSERT_TRUE(QFile::copy(QStringLiteral(BREVIO_MODEL_DIR) + "/" + name, tgrc + name));
    QTemporaryDir dirs;

    QQmlEngine engine;
    QQmlComponent effectComponent(&engine);
    effectComponent.setData(kEffect, QUrl());
    std::unique_ptr<QObject> effectObject(effectComponent.create());
    ASSERT_NE(effectObject, nullptr) << effectComponent.errorString().toStdString();
    auto* effect = qobject_cast<TEffect*>(effectObject.get());
    ASSERT_NE(effect, nullptr);
    EXPECT_STREQ(effect->metaObject()->className(), "Brevio");
    ASSERT_TRUE(waitUntil([&] { return effect->isReady(); }));

    // The photograph as the program opens it: 16 bits in the working space.
    const QString source = vltest::photo(kPhoto);
    TImageSpec spec;
    QString colourSpace;
    bool converted = false;
    const cv::Mat pixels = ImageIOManager::loadFile(source, spec, colourSpace, converted, TSMat::prophotoRGB, false,
                                                    true, true);
    ASSERT_FALSE(pixels.empty());
    ASSERT_EQ(pixels.type(), CV_16UC3);
    ASSERT_GE(std::max(pixels.cols, pixels.rows), 512);
    ASSERT_LE(std::max(pixels.cols, pixels.rows), 1536);
    TSMat input(pixels);
    input.setName(kPhoto);
    input.setProperty("fullPath", QUrl::fromLocalFile(source).toString());
    effect->setInput(input);
    for (auto it = kSettings.cbegin(); it != kSettings.cend(); ++it)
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
    ASSERT_EQ(output.mat().size(), pixels.size());

    // Saved as a 16-bit sRGB TIFF.
    const QString tiff = dirs.path() + "/saved.tif";
    int space = 1;
    ASSERT_TRUE(ImageIOManager::exportImage(true, tiff, source, output.mat(), spec, space, 300, 1, 95, 1, 60, 0, 0,
                                            true, false, false));
    const QString info = toolOutput("tiffinfo", {tiff});
    EXPECT_TRUE(info.contains("Bits/Sample: 16")) << info.toStdString();
    EXPECT_TRUE(info.contains(QString("Image Width: %1 Image Length: %2").arg(pixels.cols).arg(pixels.rows)))
        << info.toStdString();
    cv::Mat saved = cv::imread(tiff.toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_16UC3);
    cv::cvtColor(saved, saved, cv::COLOR_BGR2RGB);
    const cv::Mat small = reduced(saved);

    if (qEnvironmentVariableIntValue("VL_UPDATE_GOLDEN") == 1) {
        cv::Mat bgr;
        cv::cvtColor(small, bgr, cv::COLOR_RGB2BGR);
        ASSERT_TRUE(cv::imwrite(goldenPath().toStdString(), bgr));
        std::cout << "golden rewritten: " << goldenPath().toStdString() << std::endl;
        return;
    }
    cv::Mat golden = cv::imread(goldenPath().toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(golden.empty()) << "no golden at " << goldenPath().toStdString();
    cv::cvtColor(golden, golden, cv::COLOR_BGR2RGB);
    ASSERT_EQ(golden.size(), small.size());
    ASSERT_EQ(golden.type(), small.type());

    // The stages did change the picture, and the way the golden records.
    cv::Mat sourceSrgb = pixels.clone();
    ImageIOManager::convertToSRGBImage(sourceSrgb);
    const double changed = cv::norm(reduced(sourceSrgb), small, cv::NORM_L1) / (small.total() * 3.0) / 65535.0;
    EXPECT_GT(changed, 0.01);
    cv::Mat diff;
    cv::absdiff(golden, small, diff);
    const double mean = cv::norm(diff, cv::NORM_L1) / (diff.total() * 3.0) / 65535.0;
    cv::Mat sorted;
    cv::sort(diff.reshape(1, 1), sorted, cv::SORT_ASCENDING);
    const double p999 = sorted.at<ushort>(0, int(sorted.cols * 0.999)) / 65535.0;
    std::cout << "against the golden: mean " << mean << ", 99.9th percentile " << p999 << "; change " << changed
              << std::endl;
    // Tolerance: about one 8-bit level on average, a few levels for the
    // rarest pixels (GPU rounding, grain), far below the stages' own change.
    EXPECT_LT(mean, 0.004);
    EXPECT_LT(p999, 0.03);
}
