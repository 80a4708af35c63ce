// The default processing of an effect's requests on the processing thread's
// context: the cached result, the layer tree rendered over it, previews,
// thumbnails and full-size outputs, as the effect receives them in its answers.
#include "corvane/corvane.h"
#include "corvane/glcache.h"
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "corvane/tefactory.h"
#include "corvane/teffectworker.h"
#include "core/testimages.h"
#include "corvane/ttreenodelayerworker.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QPointer>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

// What the test's node workers did, by node uid; kept across worker lifetimes.
struct NodeLog
{
    QMap<uint, int> doProcCalls;
    QMap<uint, int> postProcCalls;
    QMap<uint, QList<int>> seenInput;  // first sample of each input, 16-bit
    void clear() { *this = NodeLog(); }
};
// Global because the pipeline creates and deletes node workers by itself, and a worker's own
// counters would go with it. The fixture clears it before each test.
NodeLog g_nodes;

class PipeWorker;
// The live effect worker, set by its constructor and reset by its destructor, so that a node can
// raise a cancel on it from within its own doProc().
PipeWorker* g_worker = nullptr;

// Reads the first channel of the top-left pixel as 16 bits. An empty image gives -1, which no real
// sample can equal.
int firstSample(const TSFbo& image)
{
    if (image.isEmpty())
        return -1;
    return image.dataToMat(CV_16UC4, true).at<cv::Vec4w>(0, 0)[0];
}

// An image plus a constant on every colour channel, alpha kept.
TSFbo plus(const TSFbo& image, double add)
{
    const bool alpha = image.channels() == 4;
    cv::Mat m = image.dataToMat(alpha ? CV_16UC4 : CV_16UC3, true);
    // The amount is a fraction of full scale: 0.1 adds 6553.5 to each colour channel. cv::add()
    // saturates, so a sum stops at 65535, and the 0 in fourth place leaves alpha alone.
    cv::add(m, cv::Scalar(add * 65535.0, add * 65535.0, add * 65535.0, 0.0), m);
    TSFbo out(m, alpha ? GL_RGBA16 : GL_RGB16, true);
    // The new image is built from bare pixels, so the scale has to be carried over by hand.
    out.setScale(image.scale());
    return out;
}

// The effect side of the tests: the real pipeline, with call counts, a
// constant its own processing may add and switches for the tree and cancel.
class PipeWorker : public TEffectWorker
{
public:
    PipeWorker(uint uid) : TEffectWorker(QStringLiteral("PipeEffect"), uid, 0)
    {
        // Sender and receiver are the same object on one thread, so the lambda runs inside the
        // emit and the answer is in the list by the time run() returns.
        connect(this, &TEffectWorker::procFinished, this,
                [this](QString, QString, bool ok, QVariantMap data) { answers.append({ok, data}); });
        connect(this, &TEffectWorker::outThumbChanged, this, [this](TSMat t) { thumbs.append(t); });
        g_worker = this;
    }
    ~PipeWorker() override { g_worker = nullptr; }

    struct Answer
    {
        bool ok;
        QVariantMap data;
        // A missing entry converts to a default-constructed TSMat, so a test can ask isEmpty()
        // without looking for the key first.
        TSMat output() const { return data.value("output").value<TSMat>(); }
        QString error() const { return data.value("errorMessage").toString(); }
    };

    void run(const QVariantMap& state) { processProcReq(QStringLiteral("tag"), state); }
    // As the GUI thread raises and lowers the flag.
    void raiseCancel() { processCancelReq(); }
    void lowerCancel() { processCancelReqDisable(); }
    // Makes the state current and the input ready without running a request.
    void prepare(const QVariantMap& state)
    {
        setStateData(state);
        m_preprocedInput = preProcTSMat();
    }
    using TEffectWorker::fullOutProc;
    using TEffectWorker::fullOutProcMethod;
    using TEffectWorker::guidedUpSamplingGain;

    // Wraps the default processing: it counts the call, lets a test interfere before the base
    // part, then adds ownAdd to the result. A request served from the cache shows as a count that
    // does not rise.
    QString doProc(TSFbo& out) override
    {
        ++doProcCalls;
        if (duringDoProc)
            duringDoProc();
        const QString message = TEffectWorker::doProc(out);
        if (ownAdd != 0.0)
            out = plus(out, ownAdd);
        return message;
    }
    bool enableProcTree() override { return tree; }

    int doProcCalls = 0;
    double ownAdd = 0.0;
    bool tree = true;
    std::function<void()> duringDoProc;
    QList<Answer> answers;
    QList<TSMat> thumbs;
};

// A node that adds its parameter "add" to its input; "fail" makes it fail,
// "cancel" makes it stop on a cancel that is lowered again at once, "uid0"
// gives it an output uid of 0.
class AddNodeWorker : public TTreeNodeWorker
{
public:
    using TTreeNodeWorker::TTreeNodeWorker;
    QString doProc(TSFbo& image) override
    {
        // Logged before the node can fail or cancel, so such runs count as well.
        ++g_nodes.doProcCalls[uid()];
        g_nodes.seenInput[uid()].append(firstSample(image));
        const QString fail = paramValue<QString>("fail");
        if (!fail.isEmpty())
            return fail;
        // The flag is down again when this returns, and the returned text is empty as in a normal
        // run. The pipeline therefore has to remember that the cancel was seen, not look at the
        // flag afterwards.
        if (paramValue<bool>("cancel") && g_worker) {
            g_worker->raiseCancel();
            const bool stopped = cancel();
            g_worker->lowerCancel();
            if (stopped)
                return QString();
        }
        image = plus(image, double(paramValue<float>("add")));
        return QString();
    }
    uint doProcOutUid(const TSFbo& in) override
    {
        // The hash covers "add" and the input's uid, so a repeated request gets the same output
        // uid and can take the cached output. A uid of 0 rules that reuse out.
        return paramValue<bool>("uid0") ? 0u : TUid::hash(QStringList{"add"}, params(), in.uid());
    }
    QString postProc(TSFbo& out, TSFbo& canvas) override
    {
        ++g_nodes.postProcCalls[uid()];
        return TTreeNodeWorker::postProc(out, canvas);
    }
};

TEBaseWorker* makeAddNode(const QString& className, uint uid, uint parentUid)
{
    return new AddNodeWorker(className, uid, parentUid);
}

// Protected helpers of the layer worker, opened for the size tables.
class OpenLayerWorker : public NBasicAdjustWorker
{
public:
    using NBasicAdjustWorker::NBasicAdjustWorker;
    using NBasicAdjustWorker::createMaskPreview;
    using NBasicAdjustWorker::thumbnailSize;
    void setState(const QVariantMap& state) { setStateData(state); }
};

// Builds one node the way the state nests it, with its children in "_children_". What the caller
// passes wins: "enabled", "opacity" and "enableMask" are filled in only where params lacks them.
QVariantMap node(uint uid, const QString& className, QVariantMap params = {}, QVariantList children = {})
{
    params.insert("className", className);
    if (!params.contains("enabled"))
        params.insert("enabled", true);
    // The layer defaults the adjustment layer's node carries.
    params.insert("opacity", params.value("opacity", 1.0));
    params.insert("enableMask", params.value("enableMask", true));
    return {{"uid", uid}, {"params", params}, {"_children_", children}};
}

// Input type 0 makes a serial node, fed by the running canvas; 1 makes a parallel one, fed by its
// parent's output.
QVariantMap addNode(uint uid, double add, int inputType = 0, QVariantList children = {})
{
    return node(uid, "AddNode", {{"add", add}, {"inputType", inputType}}, children);
}

// The uid has to be that of the worker that runs the request, since a worker refuses another
// object's state. An empty root leaves "_rootNode_" out altogether.
QVariantMap request(uint uid, const QString& mode, const TSMat& input, const QVariantMap& root = {},
                    QVariantMap params = {})
{
    params.insert("className", "PipeEffect");
    QVariantMap state{{"uid", uid},     {"procMode", mode},     {"input", QVariant::fromValue(input)},
                      {"params", params}, {"previewZoom", 1.0}};
    if (!root.isEmpty())
        state.insert("_rootNode_", root);
    return state;
}

// Every pixel has the same value, so a test may sample any position and work out the expected sum
// directly.
TSMat solid(int level, int w = 32, int h = 24)
{
    TSMat m(cv::Mat(h, w, CV_16UC3, cv::Scalar::all(level)));
    m.setName("solid");
    return m;
}

// Drops alpha so that three- and four-channel results can be compared. A three-channel image is
// assigned without a clone, so the result is for reading only.
cv::Mat colourOf(const TSMat& image)
{
    cv::Mat rgb;
    if (image.channels() == 4)
        cv::cvtColor(image.mat(), rgb, cv::COLOR_RGBA2RGB);
    else
        rgb = image.mat();
    return rgb;
}

// Gives each test a new PipeWorker under an unused uid and an empty node log, within the setup and
// teardown of the base fixture.
class EffectPipeline : public vltest::GlResourceTest
{
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the base version, so that one has to be called by name.
        GlResourceTest::SetUpTestSuite();
        Corvane::registerEffectTypes();
        // The pipeline makes node workers by class name, so the name has to be known before the
        // first request.
        TEFactory::registerClass("AddNode", nullptr, &makeAddNode, QVariantMap(), false);
    }
    void SetUp() override
    {
        GlResourceTest::SetUp();
        g_nodes.clear();
        m_worker.reset(new PipeWorker(nextUid()));
    }
    void TearDown() override
    {
        // clear() deletes every registered worker, so the one owned by the pointer has to go first
        // or it would be deleted twice. The base fixture is torn down last, when no worker is
        // left.
        m_worker.reset();
        TEBaseWorker::clear();
        GlResourceTest::TearDown();
    }
    static uint nextUid()
    {
        // Counts on through the whole process, so a node of one test is not taken for a node of an
        // earlier one.
        static uint uid = 4000000;
        return ++uid;
    }
    uint wuid() const { return m_worker->uid(); }
    std::unique_ptr<PipeWorker> m_worker;
};

// ---------------------------------------------------------------- the cache

TEST_F(EffectPipeline, EqualPreviewsReuseTheResultAndSendOneThumbnail)
{
    const TSMat in = solid(20000);
    const QVariantMap root = node(nextUid(), "NBasicAdjust");
    m_worker->run(request(wuid(), "PREVIEW", in, root, {{"strength", 1}}));
    // Input image, node uid and parameters are all the same, so this request is answered from the
    // cached result. It still gets its answer, but no second thumbnail.
    m_worker->run(request(wuid(), "PREVIEW", in, root, {{"strength", 1}}));
    EXPECT_EQ(m_worker->doProcCalls, 1);
    EXPECT_EQ(m_worker->thumbs.size(), 1);
    ASSERT_EQ(m_worker->answers.size(), 2);
    EXPECT_TRUE(m_worker->answers[1].ok);

    QVariantMap forced = request(wuid(), "PREVIEW", in, root, {{"strength", 1}});
    // Asks for processing even though the cached result would fit.
    forced.insert("bForceProc", true);
    m_worker->run(forced);
    EXPECT_EQ(m_worker->doProcCalls, 2);

    // A changed parameter is a new result.
    m_worker->run(request(wuid(), "PREVIEW", in, root, {{"strength", 2}}));
    EXPECT_EQ(m_worker->doProcCalls, 3);
}

TEST_F(EffectPipeline, CancelDuringOwnProcessingCachesNothing)
{
    const TSMat in = solid(20000);
    // Raises the cancel when doProc() has already begun, so the request passes its start normally
    // and has to notice the cancel later.
    m_worker->duringDoProc = [this] { m_worker->raiseCancel(); };
    m_worker->run(request(wuid(), "OUTPUT", in));
    ASSERT_EQ(m_worker->answers.size(), 1);
    EXPECT_FALSE(m_worker->answers[0].ok);
    // An empty message tells a cancel from an error; both have ok set to false.
    EXPECT_EQ(m_worker->answers[0].error(), "");
    EXPECT_TRUE(m_worker->answers[0].output().isEmpty());

    m_worker->duringDoProc = nullptr;
    m_worker->run(request(wuid(), "OUTPUT", in));
    // Had the cancelled run left a result in the cache, the count would have stayed at 1.
    EXPECT_EQ(m_worker->doProcCalls, 2);
    EXPECT_TRUE(m_worker->answers[1].ok);
    EXPECT_FALSE(m_worker->answers[1].output().isEmpty());
}

TEST_F(EffectPipeline, TheRootsOwnOutputIsCachedAndTheTreeNeverAltersTheResult)
{
    const TSMat in = solid(10000);
    const uint rootUid = nextUid();
    const QVariantMap root = addNode(rootUid, 0.1, 0, {addNode(nextUid(), 0.05)});
    m_worker->run(request(wuid(), "OUTPUT", in, root));
    m_worker->run(request(wuid(), "OUTPUT", in, root));
    // The root ran for the first request only; the second took its output from the cache.
    EXPECT_EQ(g_nodes.doProcCalls.value(rootUid), 1);
    EXPECT_EQ(m_worker->doProcCalls, 1);

    // The cached result is still the effect's own: the tree drew on copies.
    const TSFbo cached = GLCache::get(TEffectWorker::DO_PROC_OUT_KEY);
    ASSERT_FALSE(cached.isEmpty());
    // A tree drawn straight onto the cached image would leave about 19830 here, which is 10000 +
    // 0.15 * 65535.
    EXPECT_NEAR(firstSample(cached), 10000, 1);
    // The root's own output plus its child, composed over the result.
    const TSMat out = m_worker->answers.last().output();
    EXPECT_NEAR(out.mat().at<cv::Vec3w>(3, 3)[0], 10000 + 0.15 * 65535, 2);

    // A root whose output uid is 0 computes its own, whatever the slot holds.
    const uint zeroUid = nextUid();
    QVariantMap zero = addNode(zeroUid, 0.2);
    // toMap() returns a copy, so the changed parameters have to be inserted into the node again.
    QVariantMap params = zero.value("params").toMap();
    params.insert("uid0", true);
    zero.insert("params", params);
    m_worker->run(request(wuid(), "OUTPUT", in, zero));
    m_worker->run(request(wuid(), "OUTPUT", in, zero));
    EXPECT_EQ(g_nodes.doProcCalls.value(zeroUid), 2);
    EXPECT_NEAR(m_worker->answers.last().output().mat().at<cv::Vec3w>(3, 3)[0], 10000 + 0.2 * 65535, 2);
}

// ---------------------------------------------------------------- the tree

TEST_F(EffectPipeline, SerialChildrenSeeTheRunningCanvasParallelOnesTheParentsOutput)
{
    const TSMat in = solid(10000);
    const uint a = nextUid(), b = nextUid(), c = nextUid();
    // Root +0.1; child a (serial) +0.05; child b (parallel) +0.02; child c (serial) +0.01.
    const QVariantMap root =
        addNode(nextUid(), 0.1, 0, {addNode(a, 0.05, 0), addNode(b, 0.02, 1), addNode(c, 0.01, 0)});
    // In numbers: the root gives about 16554. Child a reads that and brings the canvas to 19830.
    // Child b reads the root's 16554 again and covers the canvas with 17864, so a's share is lost.
    // Child c reads 17864 and ends at 18520.
    m_worker->run(request(wuid(), "OUTPUT", in, root));
    ASSERT_TRUE(m_worker->answers.last().ok);
    const double unit = 65535.0;
    EXPECT_NEAR(g_nodes.seenInput.value(a).value(0), 10000 + 0.1 * unit, 2);
    EXPECT_NEAR(g_nodes.seenInput.value(b).value(0), 10000 + 0.1 * unit, 2);
    // b, opaque, covered the canvas with its parent's output plus its own.
    EXPECT_NEAR(g_nodes.seenInput.value(c).value(0), 10000 + 0.12 * unit, 2);
    // The 2 leaves room for rounding, as each node adds a fractional amount such as 6553.5 to
    // whole 16-bit samples.
    EXPECT_NEAR(m_worker->answers.last().output().mat().at<cv::Vec3w>(0, 0)[1], 10000 + 0.13 * unit, 2);
}

TEST_F(EffectPipeline, ChildWorkersKeepOrRenewTheirIdentity)
{
    const TSMat in = solid(10000);
    const uint rootUid = nextUid();
    const uint a = nextUid(), b = nextUid(), c = nextUid(), d = nextUid();
    using Workers = QMap<uint, QPointer<TEBaseWorker>>;
    // Renders the root with its children in the given order and returns guarded pointers to their
    // workers. A QPointer turns null when its object is deleted, so the map of an earlier render
    // shows which workers survived a later one.
    auto render = [&](const QList<uint>& children) {
        QVariantList list;
        for (uint u : children)
            list.append(addNode(u, 0.01));
        m_worker->run(request(wuid(), "OUTPUT", in, addNode(rootUid, 0.0, 0, list)));
        EXPECT_TRUE(m_worker->answers.last().ok);
        Workers workers;
        for (uint u : children)
            workers.insert(u, TEBaseWorker::ptr(u));
        return workers;
    };
    const Workers first = render({a, b});
    ASSERT_TRUE(first.value(a) && first.value(b));
    EXPECT_EQ(first.value(a)->parent(), TEBaseWorker::ptr(rootUid));

    // Each uid now stands where the other one stood, so both workers are replaced although the set
    // of children is the same.
    const Workers swapped = render({b, a});
    EXPECT_TRUE(first.value(a).isNull());
    EXPECT_TRUE(first.value(b).isNull());

    // The first two places match the render before, so b and a keep their workers and only c is
    // new.
    const Workers appended = render({b, a, c});
    EXPECT_FALSE(swapped.value(a).isNull());
    EXPECT_FALSE(swapped.value(b).isNull());

    // The worker of a child that left the list is deleted, not kept for a later return.
    render({b, a});
    EXPECT_TRUE(appended.value(c).isNull());
    EXPECT_EQ(TEBaseWorker::ptr(c), nullptr);

    // d inserted before b and a: b moves into a place a held and starts
    // afresh; a moves past the old end and keeps its worker.
    render({d, b, a});
    EXPECT_TRUE(appended.value(b).isNull());
    EXPECT_FALSE(appended.value(a).isNull());
    EXPECT_NE(TEBaseWorker::ptr(d), nullptr);
}

TEST_F(EffectPipeline, CancelInAChildEndsTheRequestWithoutThePostProcessingOfItsParent)
{
    const TSMat in = solid(10000);
    const uint rootUid = nextUid();
    QVariantMap child = addNode(nextUid(), 0.05);
    QVariantMap params = child.value("params").toMap();
    params.insert("cancel", true);
    child.insert("params", params);
    m_worker->run(request(wuid(), "OUTPUT", in, addNode(rootUid, 0.1, 0, {child})));
    ASSERT_EQ(m_worker->answers.size(), 1);
    EXPECT_FALSE(m_worker->answers[0].ok);
    EXPECT_EQ(m_worker->answers[0].error(), "");
    EXPECT_TRUE(m_worker->answers[0].output().isEmpty());
    // The root's own output exists before its child runs, but its post-processing would come after
    // the children, so a cancel in the child has to prevent it.
    EXPECT_EQ(g_nodes.postProcCalls.value(rootUid), 0);
    // Every progress sub-range was closed: a full run afterwards ends at 1.
    QList<float> progress;
    QObject::connect(m_worker->progress(), &TWorkerProgress::progressChanged, [&](float p) { progress.append(p); });
    m_worker->run(request(wuid(), "OUTPUT", in, addNode(rootUid, 0.1)));
    EXPECT_TRUE(m_worker->answers.last().ok);
    ASSERT_GE(progress.size(), 2);
    // The last report is left unchecked; the one before it is where the run reaches 1.
    EXPECT_FLOAT_EQ(progress.at(progress.size() - 2), 1.0f);
}

TEST_F(EffectPipeline, ErrorsOfAnyDepthEndTheRequestAndDisabledNodesDrawNothing)
{
    const TSMat in = solid(10000);
    QVariantMap grandchild = addNode(nextUid(), 0.05);
    QVariantMap params = grandchild.value("params").toMap();
    params.insert("fail", "ERROR!!! the grandchild failed");
    grandchild.insert("params", params);
    // The failing node sits two levels below the root, so its message has to pass through both
    // parents to reach the answer unchanged.
    const QVariantMap root = addNode(nextUid(), 0.1, 0, {addNode(nextUid(), 0.01, 0, {grandchild})});
    m_worker->run(request(wuid(), "OUTPUT", in, root));
    ASSERT_EQ(m_worker->answers.size(), 1);
    EXPECT_FALSE(m_worker->answers[0].ok);
    EXPECT_EQ(m_worker->answers[0].error(), "ERROR!!! the grandchild failed");

    QVariantMap disabled = addNode(nextUid(), 0.2);
    params = disabled.value("params").toMap();
    params.insert("enabled", false);
    disabled.insert("params", params);
    m_worker->run(request(wuid(), "OUTPUT", in, addNode(nextUid(), 0.1, 0, {disabled})));
    // About 16554 means the disabled child added nothing; had it run, the sum would be near 29661.
    EXPECT_NEAR(m_worker->answers.last().output().mat().at<cv::Vec3w>(0, 0)[2], 10000 + 0.1 * 65535, 2);
    // A disabled root leaves the effect's own result.
    QVariantMap off = addNode(nextUid(), 0.3);
    params = off.value("params").toMap();
    params.insert("enabled", false);
    off.insert("params", params);
    m_worker->run(request(wuid(), "OUTPUT", in, off));
    EXPECT_NEAR(m_worker->answers.last().output().mat().at<cv::Vec3w>(0, 0)[2], 10000, 1);
}

// ------------------------------------------------------- the default tree

TEST_F(EffectPipeline, TheDefaultTreeKeepsTheEffectsResult)
{
    TSMat photo(vltest::loadPhoto("chelsea.png", 3, CV_16U, 257.0));
    photo.setName("chelsea");
    const uint rootUid = nextUid();
    // With the tree off the answer is the effect's own result, which serves as the reference for
    // the same request with the tree on.
    m_worker->tree = false;
    m_worker->run(request(wuid(), "OUTPUT", photo, node(rootUid, "NBasicAdjust")));
    const TSMat own = m_worker->answers.last().output();
    m_worker->tree = true;
    m_worker->run(request(wuid(), "OUTPUT", photo, node(rootUid, "NBasicAdjust")));
    const TSMat treed = m_worker->answers.last().output();
    ASSERT_FALSE(own.isEmpty());
    ASSERT_EQ(treed.mat().size(), own.mat().size());
    EXPECT_LE(vltest::maxAbsDiff(colourOf(treed), colourOf(own)), 1.0);

    // With a brightening child: the input plus the child.
    m_worker->run(request(wuid(), "OUTPUT", photo, node(rootUid, "NBasicAdjust", {}, {addNode(nextUid(), 0.05)})));
    cv::Mat expected;
    // Saturates at 65535 just as the node's own addition does, so bright pixels agree as well.
    cv::add(photo.mat(), cv::Scalar::all(0.05 * 65535), expected);
    EXPECT_LE(vltest::maxAbsDiff(colourOf(m_worker->answers.last().output()), expected), 2.0);

    // Where the photo is transparent the checkerboard stays.
    cv::Mat rgba = vltest::loadPhoto("chelsea.png", 4, CV_16U, 257.0);
    // Makes one corner fully transparent, so the checkerboard is what shows there.
    rgba(cv::Rect(0, 0, 100, 60)).setTo(cv::Scalar(0, 0, 0, 0));
    TSMat holed(rgba);
    m_worker->tree = false;
    m_worker->run(request(wuid(), "OUTPUT", holed, node(rootUid, "NBasicAdjust")));
    const TSMat ownHoled = m_worker->answers.last().output();
    m_worker->tree = true;
    m_worker->run(request(wuid(), "OUTPUT", holed, node(rootUid, "NBasicAdjust")));
    const TSMat treedHoled = m_worker->answers.last().output();
    ASSERT_EQ(treedHoled.channels(), 4);
    EXPECT_LE(vltest::maxAbsDiff(colourOf(treedHoled), colourOf(ownHoled)), 1.0);
    const cv::Mat hole = colourOf(treedHoled)(cv::Rect(0, 0, 100, 60));
    double lo = 0, hi = 0;
    // reshape(1) views the interleaved colour samples as one channel, so the two limits cover all
    // three colours.
    cv::minMaxLoc(hole.reshape(1), &lo, &hi);
    // 257 takes an 8-bit level to 16 bits, as 255 * 257 = 65535. The greys are expected near 32639
    // and 51400.
    EXPECT_NEAR(lo, 127 * 257, 300);  // the two checker greys
    EXPECT_NEAR(hi, 200 * 257, 300);
}

TEST_F(EffectPipeline, AWorkerWithItsOwnProcessingGetsTheTreesImageOnlyWithTheTreeOn)
{
    const TSMat in = solid(10000);
    m_worker->ownAdd = 0.1;
    const QVariantMap root = node(nextUid(), "NBasicAdjust");
    m_worker->tree = false;
    m_worker->run(request(wuid(), "OUTPUT", in, root));
    EXPECT_NEAR(m_worker->answers.last().output().mat().at<cv::Vec4w>(0, 0)[0], 10000 + 0.1 * 65535, 2);
    // The root composes the input over the result: the tree's image.
    m_worker->tree = true;
    m_worker->run(request(wuid(), "OUTPUT", in, root));
    // The opaque input covers the 16554 that the effect's own processing gave, so the answer is
    // back at 10000.
    EXPECT_NEAR(m_worker->answers.last().output().mat().at<cv::Vec4w>(0, 0)[0], 10000, 2);
}

// -------------------------------------------------------- sizes and counts

TEST_F(EffectPipeline, ThumbnailsAndOutputCounts)
{
    // The smaller result is passed on at scale 1. The larger one shrinks by 0.2857 on both sides:
    // 1280 becomes 365.7, stored as 366, and 960 becomes 274.3, stored as 274.
    const struct
    {
        QSize result, thumb;
        float scale;
    } cases[] = {{{400, 240}, {400, 240}, 1.0f}, {{1280, 960}, {366, 274}, 0.2857f}};
    for (const auto& c : cases) {
        m_worker->thumbs.clear();
        m_worker->run(request(wuid(), "PREVIEW", solid(3000, c.result.width(), c.result.height())));
        ASSERT_EQ(m_worker->thumbs.size(), 1) << c.result.width();
        EXPECT_EQ(m_worker->thumbs[0].size(), c.thumb);
        EXPECT_EQ(m_worker->thumbs[0].type(), CV_8UC4);
        EXPECT_NEAR(m_worker->thumbs[0].scale(), c.scale, 1e-4);
    }

    const QString a = QStringLiteral("pipeline-count-a"), b = QStringLiteral("pipeline-count-b");
    QList<int> counts;
    // Each pass builds a new image, so the count has to follow the name: three times a, then b,
    // gives 1, 2, 3, 1.
    for (const QString& name : {a, a, a, b}) {
        TSMat in = solid(5000);
        in.setName(name);
        in.setProperty("camera", "test");
        m_worker->run(request(wuid(), "OUTPUT", in));
        const TSMat out = m_worker->answers.last().output();
        counts.append(out.property("procCount").toInt());
        EXPECT_EQ(out.name(), name);
        EXPECT_EQ(out.property("camera").toString(), "test");
        EXPECT_FLOAT_EQ(out.scale(), 1.0f);
    }
    EXPECT_EQ(counts, (QList<int>{1, 2, 3, 1}));

    // A preset image is 8-bit colour.
    m_worker->run(request(wuid(), "PRESET", solid(5000, 64, 48)));
    EXPECT_EQ(m_worker->answers.last().output().type(), CV_8UC3);
}

TEST_F(EffectPipeline, NodeThumbnailAndMaskPreviewSizes)
{
    // Lives on the stack, so it is gone before TearDown() deletes the workers still registered.
    OpenLayerWorker layer("NBasicAdjust", nextUid(), 0);
    layer.setState({{"uid", layer.uid()}, {"thumbnailSize", QSize(48, 34)}});
    float s = 0;
    EXPECT_EQ(layer.thumbnailSize(QSize(480, 340), s), QSize(48, 34));
    EXPECT_NEAR(s, 0.1f, 1e-6);
    // The smaller ratio decides: 48 / 100 = 0.48 and 34 / 100 = 0.34, so the square becomes 34 by
    // 34 and stays inside the box.
    EXPECT_EQ(layer.thumbnailSize(QSize(100, 100), s), QSize(34, 34));
    EXPECT_NEAR(s, 0.34f, 1e-6);

    // Without a box, 1000 by 600 shrinks by 0.2 while 399 by 100 is left as it is. A box of 100 by
    // 100 gives the smaller of 0.1 and 0.167, hence 100 by 60. A default-constructed QSize is
    // invalid and here means no box.
    const struct
    {
        QSize mask, box, preview;
    } cases[] = {{{1000, 600}, {}, {200, 120}}, {{399, 100}, {}, {399, 100}}, {{1000, 600}, {100, 100}, {100, 60}}};
    for (const auto& c : cases) {
        QVariantMap state{{"uid", layer.uid()}};
        if (c.box.isValid())
            state.insert("maskThumbnailSize", c.box);
        layer.setState(state);
        cv::Mat m(c.mask.height(), c.mask.width(), CV_8UC1, cv::Scalar(0));
        // White on the left and black on the right, so a mirrored preview would fail as well.
        m.colRange(0, c.mask.width() / 2).setTo(255);
        const TSFbo preview = layer.createMaskPreview(TSFbo(m, GL_R8, true));
        EXPECT_EQ(preview.size(), c.preview) << c.mask.width() << "x" << c.mask.height();
        const cv::Mat p = preview.dataToMat(CV_8UC4, true);
        // Sampled two pixels in from each side, well away from the middle, where scaling may blend
        // the halves. Black mask areas stay opaque in the preview, with alpha 255.
        EXPECT_EQ(p.at<cv::Vec4b>(p.rows / 2, 2), cv::Vec4b(255, 255, 255, 255));
        EXPECT_EQ(p.at<cv::Vec4b>(p.rows / 2, p.cols - 3), cv::Vec4b(0, 0, 0, 255));
    }
}

}
