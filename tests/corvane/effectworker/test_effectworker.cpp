// Effects and their workers on the real processing thread, in a QML scene
// with the server item: requests answered exactly once, progress, failures,
// deletion and quitting, the input served once per scale, and the views.
#include "corvane/corvane.h"
#include "server/serverscene.h"
#include "server/servertestsupport.h"
#include "server/workerprobe.h"
#include "corvane/teffect.h"
#include "corvane/teffectworker.h"
#include "corvane/tefactory.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include "corvane/ttreenode.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace {

// What the scripted worker saw, read on the GUI thread after the answers.
struct Seen
{
    // Holding the images matters for the address comparisons: memory still in use cannot be handed
    // out again, so a different address means a different copy.
    QList<TSMat> inputs;  // input(procScale()) per request, kept alive
    // Holding the buffers keeps their texture names in use for the same reason.
    QList<TSFbo> fbos;    // inputFbo(procScale()) per request, kept alive
};
// Written on the processing thread and read on the GUI thread, so both sides hold its mutex while
// they touch the lists.
vltest::WorkerProbe<Seen> g_seen;
// A "block" request is running.
std::atomic<bool> g_blocking{false};

// A worker whose effect's parameter "script" says what a request does.
class ScriptedWorker : public TEffectWorker
{
public:
    using TEffectWorker::TEffectWorker;

protected:
    // Runs on the processing thread, once per request. Throwing leaves from the middle, "block"
    // waits and then goes on, and "fail" goes the whole way but reports a message. What was seen
    // is recorded before the result is computed.
    void procImp() override
    {
        m_preprocedInput = preProcTSMat();
        const QString script = params().value("script").toString();
        if (script == "throw")
            throw std::runtime_error("pipeline exploded");
        // Raises g_blocking so that the GUI thread knows the request is really running, then polls
        // cancel() every millisecond. The limit of 20 seconds ends the wait if no cancel arrives,
        // so a broken test fails instead of hanging.
        if (script == "block") {
            g_blocking = true;
            QElapsedTimer t;
            t.start();
            while (!cancel() && t.elapsed() < 20000)
                QThread::msleep(1);
            g_blocking = false;
        }
        // Called on every preview. Whether the input view really needs drawing again is decided
        // inside the call, as the counts in the view test show.
        if (procMode() == PROC_PREVIEW)
            drawInputPreview();
        // A request without input records nothing, so the number of entries is the number of
        // requests that had a picture.
        if (!fullInput().isEmpty()) {
            QMutexLocker locker(&g_seen.mutex);
            g_seen.inputs.append(input(procScale()));
            g_seen.fbos.append(inputFbo(procScale()));
        }
        TSFbo out;
        // With "fail" doProc() is not called and out stays empty. Otherwise its return value is
        // the message, which is empty on success.
        const QString message = script == "fail" ? QString("it failed") : doProc(out);
        // When this returns true the request ends here, with no result drawn and no output set.
        if (isProcFinished(message))
            return;
        if (procMode() == PROC_PREVIEW)
            drawPreview(out);
        else if (procMode() == PROC_OUTPUT && !out.isEmpty())
            setOutput(out.dataToTSMat(CV_16UC4, true));
    }
};

// The function the factory is given for the name "ScriptedEffect". It returns a bare new object,
// so the caller takes it over.
TEBaseWorker* makeScriptedWorker(const QString& className, uint uid, uint parentUid)
{
    return new ScriptedWorker(className, uid, parentUid);
}

// The class name given to the constructor selects the worker, so a name that was not registered
// gives an effect without one. Q_OBJECT in a .cpp file needs the include of the .moc file at the
// end.
class ScriptedEffect : public TEffect
{
    Q_OBJECT
    Q_PROPERTY(QString script READ script WRITE setscript NOTIFY scriptChanged)
public:
    explicit ScriptedEffect(const QString& className = "ScriptedEffect") : TEffect(className, 100)
    {
        // Must use the key that the worker reads from params(), and comes before
        // finalizeConstructor() closes the construction.
        defineParam("script", QString("ok"), true);
        finalizeConstructor();
    }
    QString script() const { return paramValue<QString>("script"); }
    void setscript(const QString& v)
    {
        // The signal goes out only when setParamValue() reports a change.
        if (setParamValue("script", v))
            emit scriptChanged(v);
    }
signals:
    void scriptChanged(QString);
};

// The window, the engine and the server are started once and shared by the tests through static
// pointers. The quit test takes them down, so it has to stay last.
class EffectScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Skips the start when the scene is already up. The quit test sets the pointer back to
        // null, so a repeated run of the suite builds a new scene.
        if (s_window)
            return;
        // Registration comes before the first ScriptedEffect is made, since a worker is looked up
        // by the class name.
        TEFactory::registerClass("ScriptedEffect", nullptr, &makeScriptedWorker, QVariantMap(), false);
        s_server = vltest::ServerScene::start("Velmora Lumetra Effect Test");
        s_engine = vltest::ServerScene::engine();
        s_window = vltest::ServerScene::window();
        ASSERT_NE(s_window, nullptr);
        ASSERT_NE(s_server, nullptr);
    }

    void SetUp() override
    {
        // Stops a test that runs without a server, for instance after the quit test, before it
        // uses the null pointer.
        ASSERT_NE(s_server, nullptr);
        ASSERT_TRUE(s_server->isReady()) << s_server->startError().toStdString();
    }

    static std::unique_ptr<ScriptedEffect> readyEffect()
    {
        std::unique_ptr<ScriptedEffect> e(new ScriptedEffect);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a
        // timeout the effect is still returned, with the failure noted.
        EXPECT_TRUE(waitUntil([&] { return e->isReady(); }));
        return e;
    }
    // Counts on the thread of the processing object and blocks until the lambda has run, which is
    // why n can be captured by reference. Calling it from that same thread would deadlock. A
    // result of -1 means the lambda did not run.
    static int workerCount()
    {
        int n = -1;
        QMetaObject::invokeMethod(
            TImpServer::impThread(), [&] { n = TEBaseWorker::count(); }, Qt::BlockingQueuedConnection);
        return n;
    }

    static QQmlEngine* s_engine;
    static QQuickWindow* s_window;
    static TImpServer* s_server;
};

QQmlEngine* EffectScene::s_engine = nullptr;
QQuickWindow* EffectScene::s_window = nullptr;
TImpServer* EffectScene::s_server = nullptr;

TSMat photo(const QString& name, int channels = 3)
{
    TSMat m(vltest::loadPhoto(name, channels));
    m.setName(name);
    return m;
}

// A photo enlarged so that previews run below full scale.
TSMat largePhoto(const QString& name)
{
    cv::Mat large;
    cv::resize(vltest::loadPhoto(name, 3), large, cv::Size(2400, 1600), 0, 0, cv::INTER_LINEAR);
    return TSMat(large);
}

TEST_F(EffectScene, EveryRequestIsAnsweredOnceWithItsProgress)
{
    auto effect = readyEffect();
    effect->setInput(photo("chelsea.png"));
    QSignalSpy done(effect.get(), &TEffect::procDone);
    QSignalSpy progress(effect.get(), &TEffect::progressChanged);
    struct Case
    {
        const char* script;
        const char* tag;
        bool ok;
        QString message;
    };
    // The failing and throwing requests are followed by a good one, to show that the same worker
    // still answers after an exception. The tags differ so that an answer cannot be taken for an
    // earlier one.
    const Case cases[] = {
        {"ok", "-:APPLY:-", true, ""},
        {"fail", "-:SAVE_AS:-", false, "it failed"},
        {"throw", "-:MERGE_LAYERS:-", false, "ERROR!!! processing failed: pipeline exploded"},
        {"ok", "-:AFTER_THROW:-", true, ""},
    };
    for (const Case& c : cases) {
        done.clear();
        progress.clear();
        effect->setscript(c.script);
        effect->procOutput(c.tag);
        // Waits for the last progress value too, since it need not arrive together with the
        // answer. The three values are 0.01 at the start, 1 when done and 0 to clear the display.
        ASSERT_TRUE(waitUntil([&] { return done.count() == 1 && progress.count() == 3; })) << c.script;
        EXPECT_EQ(done.at(0), (QList<QVariant>{c.tag, c.ok, c.message})) << c.script;
        EXPECT_EQ(progress.at(0).at(0).toFloat(), 0.01f);
        EXPECT_EQ(progress.at(1).at(0).toFloat(), 1.0f);
        EXPECT_EQ(progress.at(2).at(0).toFloat(), 0.0f);
        EXPECT_EQ(effect->output().isEmpty(), !c.ok) << c.script;
        // Empties the output, so that the next case cannot pass on the result of this one.
        effect->setOutput(TSMat());
        // Gives a second, unwanted answer time to arrive before the count is checked again.
        QTest::qWait(30);
        EXPECT_EQ(done.count(), 1) << c.script;
    }

    // Cancelled in flight: one answer with no message, and the progress ends.
    done.clear();
    progress.clear();
    effect->setscript("block");
    effect->procOutput("-:CANCELLED:-");
    // Cancelling before the worker is in its loop would test a request that had not started yet.
    ASSERT_TRUE(waitUntil([] { return g_blocking.load(); }));
    effect->cancelProc();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1 && progress.count() == 3; }));
    // Not ok but with an empty message: this is how a listener tells a cancelled request from a
    // failed one.
    EXPECT_EQ(done.at(0), (QList<QVariant>{"-:CANCELLED:-", false, ""}));
    EXPECT_EQ(progress.at(2).at(0).toFloat(), 0.0f);

    // No progress for a preview that only computes.
    done.clear();
    progress.clear();
    effect->setscript("ok");
    // Switched back right after the request and without waiting, so the test relies on the flag
    // counting as it stood when procPreview() was called.
    effect->setNoProcPreview(true);
    effect->procPreview(true);
    effect->setNoProcPreview(false);
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_TRUE(done.at(0).at(1).toBool());
    QTest::qWait(50);
    EXPECT_EQ(progress.count(), 0);
    EXPECT_EQ(done.count(), 1);
}

TEST_F(EffectScene, AnEffectWithoutWorkerAnswersItself)
{
    // The name was not given to the factory, so no worker can be made for it.
    ScriptedEffect lost("NoWorkerForThisClass");
    // Connected after construction and still expected to fire once, so the error is reported later
    // and not from within the constructor.
    QSignalSpy error(&lost, &TEffect::error);
    QSignalSpy done(&lost, &TEffect::procDone);
    lost.procOutput("-:APPLY:-");
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_FALSE(lost.isBusy());
    EXPECT_FALSE(lost.isReady());
    ASSERT_EQ(error.count(), 1);
    EXPECT_FALSE(done.at(0).at(1).toBool());
    // The answer carries the same text as the error signal, so a caller that watches procDone
    // alone learns the reason too.
    EXPECT_EQ(done.at(0).at(2).toString(), error.at(0).at(0).toString());
    EXPECT_TRUE(done.at(0).at(2).toString().contains("NoWorkerForThisClass"));
}

TEST_F(EffectScene, InputIsMadeOncePerScaleAndInput)
{
    auto a = readyEffect();
    auto b = readyEffect();
    a->setInput(largePhoto("chelsea.png"));
    b->setInput(largePhoto("coffee.png"));
    // Drops what earlier tests recorded, so that the indices 0 to 3 below belong to the four runs
    // of this test.
    g_seen.clear();
    QSignalSpy doneA(a.get(), &TEffect::procDone);
    QSignalSpy doneB(b.get(), &TEffect::procDone);
    // Waits for one more answer than before, so the runs do not overlap. The ASSERT leaves just
    // the lambda; a missing run is caught by the size check further down.
    auto run = [&](TEffect* e, QSignalSpy& spy) {
        const int before = spy.count();
        e->procPreview(true);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == before + 1; }));
    };
    // The order A, A, B, A fills the indices 0 to 3: a repeat, a change of input, and a return to
    // the first.
    run(a.get(), doneA);
    run(a.get(), doneA);
    run(b.get(), doneB);
    run(a.get(), doneA);
    QMutexLocker locker(&g_seen.mutex);
    ASSERT_EQ(g_seen.inputs.size(), 4);
    ASSERT_EQ(g_seen.fbos.size(), 4);
    // Checks the premise: at full scale no reduced copy would be made and the comparisons would
    // show nothing.
    ASSERT_LT(g_seen.inputs[0].scale(), 1.0f);
    EXPECT_EQ(g_seen.fbos[0].size(), g_seen.inputs[0].size());
    // Both requests of A at one scale share one copy on each side...
    EXPECT_EQ(g_seen.inputs[0].mat().data, g_seen.inputs[1].mat().data);
    EXPECT_EQ(g_seen.fbos[0].texture(), g_seen.fbos[1].texture());
    // ...and after B took the cache slots, A's input is made again.
    EXPECT_NE(g_seen.inputs[3].mat().data, g_seen.inputs[0].mat().data);
    EXPECT_NE(g_seen.fbos[3].texture(), g_seen.fbos[0].texture());
    // The remade copy carries the same uid as the first, so the uid names the input and not the
    // copy, and B's input has another one.
    EXPECT_EQ(g_seen.inputs[0].uid(), g_seen.inputs[3].uid());
    EXPECT_NE(g_seen.inputs[2].uid(), g_seen.inputs[0].uid());
    // The lock is given up before clear(), which then lets go of the kept images and buffers.
    locker.unlock();
    g_seen.clear();
}

TEST_F(EffectScene, PreviewReachesTheViewsAndMatchesTheCpuImage)
{
    auto effect = readyEffect();
    ReadingReceiver inputView;
    ReadingReceiver resultView;
    const TSMat picture = photo("chelsea.png");
    effect->setInput(picture);
    effect->setInputPreviewerUid(inputView.uid());
    effect->setPreviewerUid(resultView.uid());
    QSignalSpy done(effect.get(), &TEffect::procDone);
    // Returns after the answer and a further 20 ms, in which the frames reach the views, so the
    // counts can be compared directly afterwards.
    auto preview = [&](bool drawInput) {
        const int before = done.count();
        if (drawInput)
            effect->procPreview(true);
        else
            effect->procPreview();
        ASSERT_TRUE(waitUntil([&] { return done.count() == before + 1; }));
        QTest::qWait(20);
    };
    preview(false);
    ASSERT_TRUE(waitUntil([&] { return resultView.received.size() == 1; }));
    EXPECT_EQ(inputView.received.size(), 1);
    // Same view, same input: the input view is not drawn again...
    preview(false);
    EXPECT_EQ(inputView.received.size(), 1);
    EXPECT_EQ(resultView.received.size(), 2);
    // ...unless asked, or the input or the view changes.
    preview(true);
    EXPECT_EQ(inputView.received.size(), 2);
    effect->setInput(photo("coffee.png"));
    preview(false);
    // The input view's count so far: 1 for the first preview, still 1 for the repeat, 2 when asked
    // for, 3 for the new picture.
    EXPECT_EQ(inputView.received.size(), 3);
    ReadingReceiver otherView;
    // The new view has not been drawn yet, so it gets the unchanged input once, while the old view
    // stays at 3.
    effect->setInputPreviewerUid(otherView.uid());
    preview(false);
    EXPECT_EQ(otherView.received.size(), 1);
    EXPECT_EQ(inputView.received.size(), 3);

    // The default processing composes an opaque input over the checkerboard:
    // the view shows the input at the preview scale.
    effect->setInput(picture);
    preview(false);
    // Refers into the list of received frames, so it must not be used after the next preview adds
    // one. The second half takes a new reference.
    const ReadingReceiver::Received& shown = resultView.received.last();
    ASSERT_FALSE(shown.rgba.empty());
    cv::Mat expected;
    cv::resize(picture.mat(), expected, cv::Size(shown.size.width(), shown.size.height()), 0, 0, cv::INTER_AREA);
    cv::Mat shownRgb;
    cv::cvtColor(shown.rgba, shownRgb, cv::COLOR_RGBA2RGB);
    EXPECT_EQ(shown.size, picture.size()) << "a small photo is previewed at full scale";
    // NORM_INF is the largest difference of any channel, so no single value may be off by more
    // than 2 of 255.
    EXPECT_LE(cv::norm(shownRgb, expected, cv::NORM_INF), 2.0);

    // Where the input is transparent the checkerboard of 8-pixel cells (grey
    // 200 and 127) shows through; alpha rises from left to right here.
    cv::Mat rgba = vltest::loadPhoto("chelsea.png", 4)(cv::Rect(0, 0, 448, 288)).clone();
    cv::Mat photoRgb = vltest::loadPhoto("chelsea.png", 3)(cv::Rect(0, 0, 448, 288)).clone();
    cv::Mat reference(rgba.rows, rgba.cols, CV_8UC3);
    for (int y = 0; y < rgba.rows; ++y) {
        for (int x = 0; x < rgba.cols; ++x) {
            const cv::Vec3b p = photoRgb.at<cv::Vec3b>(y, x);
            // Integer steps from 0 in the first column to 255 in the last: column 223 gives 223 *
            // 255 / 447 = 127.
            const uchar alpha = uchar(x * 255 / (rgba.cols - 1));
            rgba.at<cv::Vec4b>(y, x) = cv::Vec4b(p[0], p[1], p[2], alpha);
            const float a = alpha / 255.0f;
            // Cells with an even sum of indices are light: x = 8, y = 0 gives 1 and grey 127, x =
            // 8, y = 8 gives 2 and grey 200.
            const float grey = ((x / 8 + y / 8) % 2 == 0) ? 200.0f : 127.0f;
            // Blends the picture over the grey by its alpha. For grey 200, a channel of 100 and
            // alpha 127 the result is 200 * 0.502 + 100 * 0.498, about 150.
            for (int c = 0; c < 3; ++c)
                reference.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(grey * (1.0f - a) + p[c] * a);
        }
    }
    effect->setInput(TSMat(rgba));
    preview(false);
    const ReadingReceiver::Received& composed = resultView.received.last();
    ASSERT_EQ(composed.size, QSize(448, 288));
    cv::cvtColor(composed.rgba, shownRgb, cv::COLOR_RGBA2RGB);
    EXPECT_LE(cv::norm(shownRgb, reference, cv::NORM_INF), 2.0);
    ReadingReceiver::releaseContext();
}

TEST_F(EffectScene, EffectsDeletedWhileTheirWorkersAreMadeOrBusy)
{
    // Taken before the loop, so workers of other effects that still live do not disturb the
    // comparison.
    const int baseline = workerCount();
    const TSMat picture = photo("chelsea.png");
    // Four rounds of three cases: deleted at once while the worker may still be in the making,
    // deleted when ready, and deleted with two requests under way.
    for (int i = 0; i < 12; ++i) {
        auto* e = new ScriptedEffect;
        e->setInput(picture);
        if (i % 3 == 1)
            waitUntil([&] { return e->isReady(); });
        if (i % 3 == 2) {
            waitUntil([&] { return e->isReady(); });
            e->procOutput("-:APPLY:-");
            e->procPreview(true);
        }
        delete e;
    }
    // Workers go away some time after their effects, so the count is polled until it is back at
    // the start value.
    EXPECT_TRUE(waitUntil([&] { return workerCount() == baseline; }));
}

TEST_F(EffectScene, QmlReadsTheTreeThroughTheNodeRole)
{
    auto effect = readyEffect();
    TTreeNode* root = effect->treeModel()->root();
    ASSERT_TRUE(root->insertChild(0, "NBasicAdjust"));
    ASSERT_TRUE(root->insertChild(1, "NBasicAdjust"));
    root->child(0)->settext("Sky");
    root->child(1)->settext("Skin");
    QQmlComponent component(s_engine);
    component.setData(R"(
import QtQml 2.15
import QtQml.Models 2.15
Instantiator {
    property string texts
    delegate: QtObject { property string name: model.TNodeRole.ptr.text }
    onObjectAdded: texts += object.name + ";"
}
)",
                      QUrl());
    QQmlContext context(s_engine);
    // Creation is split in two so that the model can be set before completeCreate(). The caller
    // owns the object and deletes it before the context goes out of scope.
    QObject* list = component.beginCreate(&context);
    ASSERT_NE(list, nullptr) << component.errorString().toStdString();
    list->setProperty("model", QVariant::fromValue<QObject*>(effect->treeModel()));
    component.completeCreate();
    // The trailing text also proves the order: children are delivered as they stand in the tree.
    EXPECT_EQ(list->property("texts").toString(), "Sky;Skin;");
    delete list;
}

// Last: quitting while a request is in flight.
TEST_F(EffectScene, QuitWaitsForTheRequestInFlight)
{
    auto effect = readyEffect();
    effect->setInput(photo("chelsea.png"));
    QSignalSpy quit(effect.get(), &TEffect::readyToQuit);
    effect->setscript("block");
    effect->procOutput("-:APPLY:-");
    ASSERT_TRUE(waitUntil([] { return g_blocking.load(); }));
    // Asked while the worker is still in its loop: readyToQuit has to wait, and the preview
    // requested afterwards must neither bring it early nor cause a second one.
    effect->prepareToQuit();
    effect->procPreview(true);
    EXPECT_EQ(quit.count(), 0);
    effect->cancelProc();
    ASSERT_TRUE(waitUntil([&] { return quit.count() == 1; }));
    // Lets go of the kept images and buffers before shutDown() ends the processing thread.
    g_seen.clear();

    // Quitting has no effect before the event loop runs, so the call is queued and takes effect as
    // soon as exec() starts.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
    EXPECT_EQ(TImpServer::m_improcThread, nullptr);
    // Called directly and not through workerCount(), because there is no processing thread left to
    // run it on.
    EXPECT_EQ(TEBaseWorker::count(), 0);
    // The effect outlives the processing thread on purpose, so its destructor has to cope without
    // one.
    effect.reset();
    // A static flag that would otherwise still be set for effects made later in the same program.
    TEffect::m_bPrepareToQuit = false;
    vltest::ServerScene::stop();
    s_window = nullptr;
    s_server = nullptr;
    s_engine = nullptr;
}

}

#include "test_effectworker.moc"
