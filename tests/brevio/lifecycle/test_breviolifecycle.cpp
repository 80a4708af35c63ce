// The AI adjustment effect across the processing server's life, as the
// interface meets it: an effect made while the server is still starting must
// work like one made later, and an effect asked to quit while its worker is
// still being made must still let the program end.
#include "Brevio/brevio.h"
#include "Brevio/brevioworker.h"
#include "server/serverscene.h"
#include "server/servertestsupport.h"
#include "corvane/tebaseworker.h"
#include "corvane/tefactory.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <memory>
#include <opencv2/imgproc.hpp>

namespace {

TEBaseWorker* makeWorker(const QString& className, uint uid, uint parentUid)
{
    return new BrevioWorker(className, uid, parentUid);
}

// Made after the server item, before its processing thread runs.
std::unique_ptr<Brevio> g_early;

TSMat photo()
{
    cv::Mat m = vltest::loadPhoto(QStringLiteral("chelsea.png"), 3, CV_16U, 257.0);
    cv::Mat small;
    cv::resize(m, small, cv::Size(240, 160), 0, 0, cv::INTER_AREA);
    return TSMat(small);
}

// The thread the effect's worker belongs to, asked on the processing thread.
QThread* workerThread(const TEffect& effect)
{
    QThread* thread = nullptr;
    const uint uid = effect.uid();
    vltest::ServerScene::onThread([&] {
        if (TEBaseWorker* worker = TEBaseWorker::ptr(uid))
            thread = worker->thread();
    });
    return thread;
}

// The mean colour level of an image, 0..1.
double meanLevel(const cv::Mat& image)
{
    const cv::Scalar m = cv::mean(image);
    const double full = image.depth() == CV_16U ? 65535.0 : image.depth() == CV_8U ? 255.0 : 1.0;
    return (m[0] + m[1] + m[2]) / (3.0 * full);
}

// A full-size result of the effect with a brightened input; empty on failure.
cv::Mat brightenedOutput(Brevio& effect)
{
    effect.setInput(photo());
    effect.setbrightness(0.3f);
    QSignalSpy done(&effect, &TEffect::procDone);
    effect.procOutput(QStringLiteral("-:SAVE_AS:-"));
    if (!waitUntil([&] { return done.count() >= 1; }, 120000) || !done.first().at(1).toBool())
        return cv::Mat();
    return effect.output().mat();
}

class BrevioLifecycle : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (s_server)
            return;
        TEFactory::registerClass(QStringLiteral("Brevio"), nullptr, &makeWorker, QVariantMap(), false);
        s_server = vltest::ServerScene::start(QStringLiteral("Velmora Lumetra Brevio Lifecycle Test"),
                                              [] { g_early = std::make_unique<Brevio>(); });
    }
    static void TearDownTestSuite() { g_early.reset(); }

    void SetUp() override
    {
        ASSERT_NE(s_server, nullptr);
        ASSERT_TRUE(s_server->isReady()) << s_server->startError().toStdString();
    }

    static TImpServer* s_server;
};

TImpServer* BrevioLifecycle::s_server = nullptr;

} // namespace

TEST_F(BrevioLifecycle, EffectMadeWhileTheServerStartsWorksLikeALaterOne)
{
    ASSERT_TRUE(g_early);
    ASSERT_TRUE(waitUntil([] { return g_early->isReady(); }));
    EXPECT_FALSE(g_early->isBusy());
    // A worker on any other thread has no processing context: its first
    // request would crash the program.
    ASSERT_EQ(workerThread(*g_early), TImpServer::impThread());

    Brevio late;
    ASSERT_TRUE(waitUntil([&] { return late.isReady(); }));
    const cv::Mat early = brightenedOutput(*g_early);
    const cv::Mat expected = brightenedOutput(late);
    ASSERT_FALSE(early.empty());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(early.cols, 240);
    EXPECT_EQ(early.rows, 160);
    EXPECT_GT(meanLevel(early), meanLevel(photo().mat()) + 0.02) << "the brightening reached the result";
    EXPECT_LE(vltest::maxAbsDiff(early, expected), 1.0);
}

// Closing the window right after start-up: the effect is still waiting for its
// worker when the interface asks it to quit. Once the worker exists nothing
// is busy any more, and that must be reported, or the program never ends.
TEST_F(BrevioLifecycle, QuitAskedWhileTheWorkerIsMadeIsReportedOnceItExists)
{
    auto effect = std::make_unique<Brevio>();
    ASSERT_TRUE(effect->isBusy()) << "a new effect waits for its worker";
    QSignalSpy quit(effect.get(), &TEffect::readyToQuit);
    effect->prepareToQuit();
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(waitUntil([&] { return quit.count() >= 1; }, 20000)) << "readyToQuit never came";
    EXPECT_TRUE(effect->isReady());
    EXPECT_FALSE(TImpServer::bIsAnyTEffectBusy());
    QTest::qWait(100);
    EXPECT_EQ(quit.count(), 1);
    // The quitting flag holds for the whole process.
    TEffect::m_bPrepareToQuit = false;
}
