// The effect object on the GUI thread without a processing server: its
// state, undo history, presets and request queue (a recorder stands in for
// the worker and answers only when told).
#include "effectstestsupport.h"
#include "core/messagelog.h"
#include "corvane/cacheram.h"
#include "corvane/tefactory.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtCore/QEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <memory>
#include <opencv2/core.hpp>

namespace {

// Gives each test a fresh effect whose worker has not answered yet, so it stays busy until a test
// calls answerCreated. Requests made before that are only queued.
class EffectTest : public ::testing::Test
{
protected:
    // Runs once, before the first SetUp: a new effect builds its tree from the NBasicAdjust
    // defaults, so that class has to be known to the factory by then.
    static void SetUpTestSuite()
    {
        TestNode::registerClasses();
        qRegisterMetaType<TSMat>("TSMat");
        CacheRAM::setMax(64 * 1024);
    }
    void SetUp() override { effect.reset(new TestEffect()); }
    void TearDown() override
    {
        effect.reset();
        // No event loop runs between tests, so objects handed to deleteLater would outlive their
        // test. Delivering the deferred deletions by hand ends them here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // cv::Mat takes rows before columns, hence the swapped order of h and w.
    static TSMat image(int w, int h) { return TSMat(cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 20, 30))); }
    std::unique_ptr<TestEffect> effect;
};

TEST_F(EffectTest, NewEffectStateAndSetters)
{
    EXPECT_TRUE(effect->isBusy());
    EXPECT_FALSE(effect->isReady());
    // A QVariantMap lists its keys in sorted order, and the underscore sorts before lower-case
    // letters. The expected list has to be written in that order.
    EXPECT_EQ(QStringList(effect->allStateData(true).keys()), QStringList({"_rootNode_", "input", "params", "uid"}));
    const QVariantMap state = effect->getState();
    for (const char* key : {"params", "uid", "defaultParams", "input", "inputPreviewerUid", "previewerUid",
                            "previewZoom", "previewRect", "procMode", "procLayers", "procToCanvas", "bDrawInput",
                            "bForceProc", "canvasSize", "canvasColor", "thumbScale", "_rootNode_"})
        EXPECT_TRUE(state.contains(key)) << key;
    EXPECT_EQ(effect->params().value("_treeRoot_").toMap(), TEBase::defaultParams("NBasicAdjust"));
    EXPECT_FLOAT_EQ(effect->previewZoom(), 0.25f);
    EXPECT_EQ(effect->paramsInfo().value("presetCurrentIndex").toInt(), -1);

    QSignalSpy input(effect.get(), &TEffect::inputChanged);
    effect->setInput();
    EXPECT_EQ(input.count(), 0);
    struct ThumbCase
    {
        int w, h;
        float thumbScale;
    };
    // A receiver of inputChanged reads the effect back: it sees the scale of
    // the new input, not the previous one's.
    float seenScale = -1.0f;
    const QMetaObject::Connection reader =
        QObject::connect(effect.get(), &TEffect::inputChanged, [&] { seenScale = effect->thumbScale(); });
    // The figures fit 320 / width with a ceiling of 1: 320 / 640 = 0.5 and 320 / 1280 = 0.25,
    // while 200 would give 1.6 and stays at 1. An empty input gives 1. Each case differs in scale
    // from the one before it, so a value left over from the previous input shows up in either
    // check.
    for (ThumbCase c : {ThumbCase{640, 480, 0.5f}, ThumbCase{200, 100, 1.0f}, ThumbCase{1280, 960, 0.25f},
                        ThumbCase{0, 0, 1.0f}}) {
        effect->setInput(c.w ? image(c.w, c.h) : TSMat());
        EXPECT_FLOAT_EQ(effect->thumbScale(), c.thumbScale) << c.w;
        EXPECT_FLOAT_EQ(seenScale, c.thumbScale) << c.w << ": the signal came before the scale was stored";
    }
    QObject::disconnect(reader);
    const TSMat same = image(64, 32);
    effect->setInput(same);
    // Counted after the first call, so only the second one, with the very same image, is tested
    // for silence.
    const int before = input.count();
    effect->setInput(same);
    EXPECT_EQ(input.count(), before);

    QSignalSpy zoom(effect.get(), &TEffect::previewZoomChanged);
    // A change of 0.0000005 counts as the same zoom and sends no signal, while 5.0 below is stored
    // as given, without an upper limit at 1.
    effect->setPreviewZoom(0.2500005f);
    EXPECT_EQ(zoom.count(), 0);
    effect->setPreviewZoom(5.0f);
    EXPECT_FLOAT_EQ(effect->previewZoom(), 5.0f);
    EXPECT_EQ(zoom.count(), 1);

    effect->setPreviewRect(QRectF(0.4, 0.6, 10.2, 5.7));
    // The state keeps the fractional rectangle, and only the getter rounds it. The expected value
    // goes through toRect as well, so the test does not depend on how Qt rounds width and height.
    EXPECT_EQ(effect->getState().value("previewRect").toRectF(), QRectF(0.4, 0.6, 10.2, 5.7));
    EXPECT_EQ(effect->previewRect(), QRectF(QRectF(0.4, 0.6, 10.2, 5.7).toRect()));

    QSignalSpy canvas(effect.get(), &TEffect::canvasSizeChanged);
    effect->setCanvasSize(QSize(0, 0));
    EXPECT_EQ(canvas.count(), 0);
    // The colour is set before the size because setting a non-empty size creates the input image,
    // which is filled with the colour known at that moment. Red read back as (255, 0, 0, 255)
    // shows that the canvas has four channels in RGBA order, not OpenCV's usual BGRA.
    effect->setCanvasColor(QColor(255, 0, 0, 255));
    effect->setCanvasSize(QSize(100, 50));
    EXPECT_EQ(canvas.count(), 1);
    EXPECT_EQ(effect->input().size(), QSize(100, 50));
    EXPECT_EQ(effect->input().mat().at<cv::Vec4b>(10, 10), cv::Vec4b(255, 0, 0, 255));

    QSignalSpy dirty(effect.get(), &TEffect::paramsDirtyChanged);
    // Only one key is passed, yet all three are present afterwards: the given map is merged into
    // the flags. The second, equal call sends nothing. Changing a parameter then raises all three
    // flags.
    effect->setParamsDirty({{"forExitingApp", false}});
    effect->setParamsDirty({{"forExitingApp", false}});
    EXPECT_EQ(dirty.count(), 1);
    EXPECT_EQ(QStringList(effect->paramsDirty().keys()), QStringList({"forExitingApp", "preset", "save"}));
    effect->setstrength(0.9f);
    EXPECT_EQ(effect->paramsDirty(), (QVariantMap{{"forExitingApp", true}, {"preset", true}, {"save", true}}));
}

TEST_F(EffectTest, WorkerAnswersAndWeakPointer)
{
    QSignalSpy ready(effect.get(), &TEffect::isReadyChanged);
    // An answer carrying another effect's uid must leave this one busy. The uid is the only thing
    // that tells whose worker was created.
    QMetaObject::invokeMethod(effect.get(), "workerCreated", Q_ARG(uint, effect->uid() + 1));
    EXPECT_TRUE(effect->isBusy());
    EXPECT_EQ(ready.count(), 0);
    effect->answerCreated();
    EXPECT_FALSE(effect->isBusy());
    EXPECT_TRUE(effect->isReady());
    EXPECT_EQ(ready.count(), 1);

    TEffectPtr p(effect.get());
    TEffectPtr copy = p;
    EXPECT_EQ(copy.ptr(), effect.get());
    effect.reset();
    // Both pointers were taken while the effect lived. They read as null once it is gone and
    // compare equal to an empty pointer, so holders can test them instead of keeping a raw address
    // that dangles.
    EXPECT_EQ(p.ptr(), nullptr);
    EXPECT_EQ(copy, TEffectPtr());
}

TEST_F(EffectTest, ParentsOfTheWorkerAndErrorsFromTheTree)
{
    TestNode node("TestNodeA", nullptr);
    // Built with finalize off, because finalizeConstructor is what emits createWorker, and the
    // spies must be connected first. The child is declared after the node, so it is destroyed
    // before its parent and is not deleted a second time by it.
    TestEffect child("TestEffect", 100, false, false, &node);
    QSignalSpy create(&child, &TEffect::createWorker);
    QSignalSpy reparent(&child, &TEffect::reParentWorker);
    child.finalizeConstructor();
    ASSERT_EQ(create.count(), 1);
    // Creation passes on the uid of the node parent as it is, unlike the re-parenting below, where
    // a node parent is sent as 0. Setting the same parent again sends nothing.
    EXPECT_EQ(create.at(0), (QList<QVariant>{"TestEffect", child.uid(), node.uid()}));
    child.setParent(&node);
    EXPECT_EQ(reparent.count(), 0);
    // Only an effect parent's uid travels; a node parent stands for none.
    child.setParent(effect.get());
    child.setParent(&node);
    ASSERT_EQ(reparent.count(), 2);
    EXPECT_EQ(reparent.at(0), (QList<QVariant>{child.uid(), effect->uid()}));
    EXPECT_EQ(reparent.at(1), (QList<QVariant>{child.uid(), 0u}));
    child.setParent(nullptr);

    ASSERT_TRUE(effect->rootNode()->insertChild(0, "TestNodeA"));
    ASSERT_TRUE(effect->rootNode()->child(0)->insertChild(0, "TestNodeB"));
    QSignalSpy error(effect.get(), &TEffect::error);
    // Raised two levels below the root: the message climbs from node to node and must leave the
    // effect once, with text, code and class name unchanged.
    effect->rootNode()->child(0)->child(0)->errorMessage("mask failed", 2, "TestNodeB");
    ASSERT_EQ(error.count(), 1);
    EXPECT_EQ(error.at(0), (QList<QVariant>{"mask failed", 2, "TestNodeB"}));
}

TEST_F(EffectTest, StateRestoreKeepsOrSwapsTheRoot)
{
    TTreeNode* root = effect->rootNode();
    ASSERT_TRUE(root->insertChild(0, "TestNodeA"));
    ASSERT_TRUE(root->insertChild(1, "TestNodeB"));
    const uint rootUid = root->uid();
    const uint childUid = root->child(0)->uid();
    QVariantMap state = effect->getState();
    state.insert("previewerUid", 77u);
    // The root class in the state equals the present one, so the existing root object is kept and
    // updated, which its unchanged uid shows.
    EXPECT_TRUE(effect->setState(state));
    EXPECT_EQ(effect->rootNode()->uid(), rootUid);
    EXPECT_EQ(effect->previewerUid(), 77u);

    // Another root class: the children move over with their uids.
    QVariantMap tree = state.value("_rootNode_").toMap();
    QVariantMap params = tree.value("params").toMap();
    params.insert("className", "TestNodeB");
    tree.insert("params", params);
    state.insert("_rootNode_", tree);
    // The weak pointer proves that the replaced root is really deleted. From the next call on the
    // raw pointer root dangles and must not be used; the test asks the effect for its root again
    // instead.
    TTreeNodePtr old(root);
    EXPECT_TRUE(effect->setState(state));
    EXPECT_EQ(old.ptr(), nullptr);
    EXPECT_EQ(effect->rootNode()->className(), "TestNodeB");
    EXPECT_NE(effect->rootNode()->uid(), rootUid);
    EXPECT_EQ(effect->rootNode()->child(0)->uid(), childUid);

    // A class nobody can make: false, the effect's own entries untouched.
    params.insert("className", "NoSuchNode");
    tree.insert("params", params);
    state.insert("_rootNode_", tree);
    // The 99 is a marker: were the effect's own entries written before the root class is checked,
    // it would show up below. The root has to be settled first for a failed restore to leave these
    // entries as they were.
    state.insert("previewerUid", 99u);
    vltest::MessageLog log;
    EXPECT_FALSE(effect->setState(state));
    EXPECT_EQ(effect->previewerUid(), 77u);
    EXPECT_TRUE(log.contains("ERROR!!! cannot set rootNode class: NoSuchNode"));
}

TEST_F(EffectTest, UndoRedoHistory)
{
    QSignalSpy canUndo(effect.get(), &TEffect::canUndoChanged);
    QSignalSpy canRedo(effect.get(), &TEffect::canRedoChanged);
    EXPECT_TRUE(effect->undo().isEmpty());
    effect->clearUndoHistory();
    EXPECT_EQ(canUndo.count() + canRedo.count(), 0);

    const TSMat photo = image(64, 48);
    effect->setInput(photo);
    // Stores a strength and then records an undo point with an optional note. Undo and redo return
    // the note of the point they arrive at, not of the one they leave.
    auto point = [&](float strength, const QString& extra) {
        effect->setstrength(strength);
        effect->setUndoPointImp(extra.isEmpty() ? QVariantMap() : QVariantMap{{"note", extra}});
    };
    point(0.1f, "A");
    // One point is only the present state, so there is nothing to go back to yet. Both signals are
    // still sent once for it.
    EXPECT_FALSE(effect->canUndo());
    EXPECT_EQ(canUndo.count(), 1);
    EXPECT_EQ(canRedo.count(), 1);
    ASSERT_TRUE(effect->rootNode()->insertChild(0, "TestNodeA"));
    point(0.2f, "");
    effect->setInput(image(32, 32));
    point(0.3f, "C");
    EXPECT_EQ(canUndo.count(), 3);

    canUndo.clear();
    canRedo.clear();
    // The history is A (0.1), a point without a note (0.2, one child) and C (0.3, another input).
    // This undo does move, from C to the middle point, but that one has no note, so the empty map
    // here does not mean that nothing happened. The next undo reaches A.
    EXPECT_TRUE(effect->undo().isEmpty());
    EXPECT_EQ(canRedo.count(), 1);
    EXPECT_TRUE(canRedo.last().at(0).toBool());
    EXPECT_EQ(effect->undo(), (QVariantMap{{"note", "A"}}));
    EXPECT_FLOAT_EQ(effect->strength(), 0.1f);
    EXPECT_EQ(effect->rootNode()->childCount(), 0);
    // The snapshot shares the input's pixels.
    EXPECT_EQ(effect->input().mat().data, photo.mat().data);
    // Two undos but one signal each: canUndo changes only on arrival at A, and canRedo changed
    // only when C was left.
    EXPECT_EQ(canUndo.count(), 1);
    EXPECT_FALSE(canUndo.last().at(0).toBool());
    EXPECT_EQ(canRedo.count(), 1);
    EXPECT_TRUE(effect->canRedo());

    // Recording from A cuts off the two undone points, so the history is now A, D. Redo therefore
    // finds nothing, and one undo leads straight back to A.
    point(0.4f, "D");
    EXPECT_FALSE(effect->canRedo());
    EXPECT_TRUE(effect->canUndo());
    EXPECT_TRUE(effect->redo().isEmpty());
    EXPECT_EQ(effect->undo(), (QVariantMap{{"note", "A"}}));
    EXPECT_EQ(effect->redo(), (QVariantMap{{"note", "D"}}));
    EXPECT_FLOAT_EQ(effect->strength(), 0.4f);

    // paramsInfo comes back with one signal when it differs.
    effect->setParamsInfo({{"name", "changed"}});
    QSignalSpy info(effect.get(), &TEffect::paramsInfoChanged);
    // D was recorded before the info was changed, but the undo arrives at A, whose stored info has
    // an empty name. The single signal covers the whole map.
    effect->undo();
    EXPECT_EQ(info.count(), 1);
    EXPECT_EQ(effect->paramsInfo().value("name").toString(), "");
}

QVariantMap to110(const QVariantMap& p)
{
    QVariantMap r = p;
    r.insert("strength", r.value("strength").toFloat() + 0.1f);
    return r;
}
QVariantMap to200(const QVariantMap& p)
{
    QVariantMap r = p;
    r.insert("strength", r.value("strength").toFloat() * 2.0f);
    return r;
}
// Sets a value that no other path produces, so a result of -1 would show that the earlier of two
// overlapping convertors was used.
QVariantMap other200(const QVariantMap& p)
{
    QVariantMap r = p;
    r.insert("strength", -1.0f);
    return r;
}
// An empty map is how a convertor reports failure.
QVariantMap failing(const QVariantMap&)
{
    return QVariantMap();
}

TEST_F(EffectTest, PresetConvertorsChainAndFail)
{
    EXPECT_EQ(TEBase::ver(1, 0), 100);
    EXPECT_EQ(TEBase::ver(2, 15), 215);
    // Convertors are kept in a static table under the class name and outlast the effect that added
    // them. The names ConvEffect and BrokenEffect belong to this test alone, so other tests are
    // not affected.
    TestEffect v200("ConvEffect", 200);
    v200.addPresetConvertor(100, 110, &to110);
    v200.addPresetConvertor(100, 110, &to110);
    v200.addPresetConvertor(110, 200, &other200);
    v200.addPresetConvertor(110, 200, &to200);
    // Four calls leave three entries: the repeated 100 to 110 step is stored once, while the two
    // different functions for 110 to 200 are both kept.
    EXPECT_EQ(TEBase::s_presetConvertors.value("ConvEffect").size(), 3);

    // Added last wins where ranges overlap; 105 passes both steps in order.
    struct Case
    {
        int version;
        float strength;
    };
    // From version 105 both steps apply: (0.1 + 0.1) * 2 = 0.4. From 110 only the second does, 0.1
    // * 2 = 0.2, so a range includes its start but not its end. Version 200 equals the effect's
    // own and is left at 0.1.
    for (Case c : {Case{105, 0.4f}, Case{110, 0.2f}, Case{200, 0.1f}}) {
        EXPECT_EQ(v200.setPreset({{"className", "ConvEffect"}, {"version", c.version}, {"strength", 0.1f}}), "");
        EXPECT_FLOAT_EQ(v200.strength(), c.strength) << c.version;
    }

    TestEffect broken("BrokenEffect", 200);
    broken.addPresetConvertor(0, 200, &failing);
    broken.setstrength(0.8f);
    const QVariantMap before = broken.getState();
    EXPECT_EQ(broken.setPreset({{"className", "BrokenEffect"}, {"version", 100}, {"strength", 0.1f}}),
              "Preset conversion failure! ");
    // A preset without a version fails in the same way. The strength of 0.8 was set beforehand so
    // that a half-applied preset would differ from the saved state.
    EXPECT_EQ(broken.setPreset({{"className", "BrokenEffect"}, {"strength", 0.1f}}), "Preset conversion failure! ");
    EXPECT_EQ(broken.getState(), before);
}

TEST_F(EffectTest, PresetsRoundTripAndApplyTheTree)
{
    effect->setstrength(0.7f);
    effect->setlook("vivid");
    ASSERT_TRUE(effect->rootNode()->insertChild(0, "TestNodeA"));
    static_cast<TestNode*>(effect->rootNode()->child(0))->setgain(2.5f);
    const QVariantMap preset = effect->getPreset();
    // The look parameter was defined with false as its last argument, which keeps it out of
    // presets, whereas strength was defined with true.
    EXPECT_FALSE(preset.contains("look"));
    EXPECT_EQ(preset.value("_treeRoot_").toMap().value("_children_").toList().size(), 1);
    const QVariantMap params = effect->params();
    EXPECT_EQ(effect->setPreset(preset), "");
    EXPECT_EQ(effect->params(), params);

    // Class name and version only: every parameter back to its default.
    TestEffect fresh;
    ASSERT_TRUE(fresh.rootNode()->insertChild(0, "TestNodeB"));
    fresh.setstrength(0.1f);
    EXPECT_EQ(fresh.setPreset({{"className", "TestEffect"}, {"version", 100}}), "");
    EXPECT_FLOAT_EQ(fresh.strength(), 0.5f);
    // Without a tree in the preset the present one stays, so the inserted child survives although
    // the parameters are reset.
    EXPECT_EQ(fresh.rootNode()->childCount(), 1);

    // The preset's tree replaces the other tree, root class included.
    QVariantMap swapped = preset;
    QVariantMap root = swapped.value("_treeRoot_").toMap();
    root.insert("className", "TestNodeB");
    swapped.insert("_treeRoot_", root);
    EXPECT_EQ(fresh.setPreset(swapped), "");
    EXPECT_EQ(fresh.rootNode()->className(), "TestNodeB");
    // The cast holds because both registered classes are made as TestNode. The gain of 2.5 shows
    // that the child came from the preset and replaced the TestNodeB child with its default of 1.
    EXPECT_FLOAT_EQ(static_cast<TestNode*>(fresh.rootNode()->child(0))->gain(), 2.5f);

    // Another class is accepted for the shared keys.
    TestEffect other("OtherEffect", 100);
    vltest::MessageLog log;
    EXPECT_EQ(other.setPreset({{"className", "TestEffect"}, {"version", 100}, {"strength", 0.3f}, {"zz", 1}}), "");
    EXPECT_FLOAT_EQ(other.strength(), 0.3f);
    EXPECT_EQ(log.count("Warning!!! - preset invalid keys: "), 1);
    root.remove("className");
    swapped.insert("_treeRoot_", root);
    EXPECT_EQ(other.setPreset(swapped), "ERROR: root has no className: ");

    // A class that defines "Orsalind" refuses another class's preset carrying one.
    TestEffect guarded("GuardedEffect", 100);
    // Defining the key is what makes the difference: the effect named OtherEffect above took a
    // TestEffect preset, while this one must refuse it whole, strength included.
    guarded.setDefaultParamValue("Orsalind", QString(), false);
    const QVariantMap stateBefore = guarded.getState();
    EXPECT_EQ(guarded.setPreset({{"className", "TestEffect"}, {"version", 100}, {"Orsalind", "x"}, {"strength", 0.2f}}),
              "Preset Error: className mismatch: TestEffect GuardedEffectTestEffect");
    EXPECT_EQ(guarded.getState(), stateBefore);
    // Runs deferred deletions while the local effects still exist; TearDown comes only after they
    // are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---------------------------------------------------------------- request queue

class QueueTest : public EffectTest
{
protected:
    void SetUp() override { makeEffect(false); }
    void makeEffect(bool blockProcessing)
    {
        // The recorder holds a plain pointer to the effect, so it goes before the old effect does.
        // The new one is connected before answerCreated, so it sees the effect's requests from the
        // first on.
        recorder.reset();
        effect.reset(new TestEffect("TestEffect", 100, blockProcessing));
        recorder.reset(new RequestRecorder(effect.get()));
        effect->answerCreated();
    }
    // Makes the effect busy with a first request that the worker holds.
    void hold()
    {
        const int before = recorder->sent.size();
        // An idle effect sends an output request at once and stays busy until it is answered, so
        // whatever a test asks for next has to queue. The request remains first in the recorder's
        // list, which is why later checks start at index 1.
        effect->procOutput("-:HOLD:-");
        ASSERT_EQ(recorder->sent.size(), before + 1);
        ASSERT_TRUE(effect->isBusy());
    }
    // Answers requests until none is in flight; the tags sent after the first.
    QStringList drain()
    {
        // Each answer may release the next queued request, so the loop runs until the effect is
        // idle. The limit of 20 ends it should the queue never empty. Dropping the first tag
        // assumes that hold was called; tests that did not call it ignore the result.
        int guard = 0;
        while (effect->isBusy() && guard++ < 20)
            recorder->answer();
        return recorder->tags().mid(1);
    }
    bool previewTimerActive() const
    {
        // The timer is recognised by its 33 ms interval among the effect's child timers. If that
        // interval changes, this returns false at once and the wait in ForceProcIsSentOnce no
        // longer waits.
        for (QTimer* t : effect->findChildren<QTimer*>()) {
            if (t->interval() == 33 && t->isActive())
                return true;
        }
        return false;
    }
    std::unique_ptr<RequestRecorder> recorder;
};

TEST_F(QueueTest, PreviewsMergeButOutputsStay)
{
    // [OUTPUT] + preview.
    hold();
    // The queue holds only an output here, so there is no preview to replace and the new one goes
    // behind it.
    effect->procOutput("-:APPLY:-");
    effect->procPreview(true);
    EXPECT_EQ(drain(), QStringList({"-:APPLY:-", "-:PREVIEW:-"}));

    // [PREVIEW, OUTPUT] + preview: the newest preview takes the front place.
    makeEffect(false);
    hold();
    effect->setstrength(0.1f);
    effect->procPreview(true);
    effect->procOutput("-:SAVE_AS:-");
    effect->setstrength(0.2f);
    effect->procPreview(true);
    EXPECT_EQ(drain(), QStringList({"-:PREVIEW:-", "-:SAVE_AS:-"}));
    // Two previews were asked for, with 0.1 and then 0.2, and one was sent. It kept the first
    // one's place ahead of the output but carries the newer parameters.
    EXPECT_FLOAT_EQ(recorder->sent[1].map.value("params").toMap().value("strength").toFloat(), 0.2f);
    EXPECT_FALSE(recorder->sent[1].map.contains("reqTag"));

    // Block processing: Apply and the preview both wait, in order.
    makeEffect(true);
    hold();
    effect->procOutput("-:APPLY:-", {0, 1});
    effect->procPreview(true);
    EXPECT_EQ(drain(), QStringList({"-:APPLY:-", "-:PREVIEW:-"}));
    // The first entry is the holding request. With block processing on, outputs and previews alike
    // travel in the LAYERS mode. The layer list belongs to the one request it was given for, so
    // neither the following preview nor the effect's state may keep it.
    EXPECT_EQ(recorder->modes(), QStringList({"LAYERS", "LAYERS", "LAYERS"}));
    EXPECT_EQ(recorder->sent[1].map.value("procLayers").value<QList<int>>(), (QList<int>{0, 1}));
    EXPECT_TRUE(recorder->sent[2].map.value("procLayers").value<QList<int>>().isEmpty());
    EXPECT_TRUE(effect->getState().value("procLayers").value<QList<int>>().isEmpty());
}

TEST_F(QueueTest, CommandsComeFromTheReplacedLastPreviewOnly)
{
    hold();
    effect->setcommands({"a"});
    effect->procPreview(true);
    effect->setcommands({"b"});
    effect->procPreview(true);
    EXPECT_EQ(drain().size(), 1);
    // The waiting preview is the last in the queue, so its commands are put in front of the new
    // ones: a, then b. Without this the worker would never receive a.
    EXPECT_EQ(recorder->sent[1].map.value("commands").toList(), QVariantList({"a", "b"}));

    // A preview overwritten further forward keeps only the newest commands.
    makeEffect(false);
    hold();
    effect->setcommands({"c"});
    effect->procPreview(true);
    effect->procOutput("-:APPLY:-");
    effect->setcommands({"d"});
    effect->procPreview(true);
    drain();
    // Here an output stands behind the waiting preview. The preview is overwritten where it is, at
    // the front, and c is lost with it instead of being merged.
    EXPECT_EQ(recorder->sent[1].map.value("commands").toList(), QVariantList({"d"}));
}

TEST_F(QueueTest, ModesPresetsAndCancel)
{
    effect->setNoProcPreview(true);
    // The argument true skips the 33 ms timer, and the effect is idle, so the request leaves at
    // once. The switch is read at that moment, and turning it off afterwards does not alter the
    // mode sent.
    effect->procPreview(true);
    effect->setNoProcPreview(false);
    drain();
    EXPECT_EQ(recorder->modes().at(0), "NO_PROC_PREVIEW");

    // Parked presets wait behind everything already queued.
    makeEffect(false);
    hold();
    // While presets are inactive, p1 is set aside instead of queued. It joins the queue only when
    // they are active again, and so falls behind the APPLY that was asked for later.
    effect->setIsProcPresetActive(false);
    EXPECT_EQ(effect->procPreset("p1", effect->getPreset()), "");
    effect->procOutput("-:APPLY:-");
    effect->setIsProcPresetActive(true);
    EXPECT_EQ(drain(), QStringList({"-:APPLY:-", "p1"}));
    EXPECT_EQ(recorder->modes().last(), "PRESET");

    // A doubled tag: only the first waiting request goes.
    makeEffect(false);
    hold();
    QVariantMap preset = effect->getPreset();
    preset.insert("strength", 0.11f);
    effect->procPreset("same", preset);
    preset.insert("strength", 0.22f);
    effect->procPreset("same", preset);
    // Of the two waiting requests with this tag, the one with 0.11 is removed and the one with
    // 0.22 is still sent.
    effect->cancelPreset("same");
    EXPECT_EQ(drain(), QStringList({"same"}));
    EXPECT_FLOAT_EQ(recorder->sent[1].map.value("params").toMap().value("strength").toFloat(), 0.22f);
    EXPECT_EQ(effect->procPreset("bad", {{"className", "TestEffect"}}), "Preset conversion failure! ");
}

TEST_F(QueueTest, PresetRequestLeavesTheUserStateAlone)
{
    ASSERT_TRUE(effect->rootNode()->insertChild(0, "TestNodeA"));
    effect->setstrength(0.6f);
    const QVariantMap before = effect->getState();
    QSignalSpy strength(effect.get(), &TestEffect::strengthChanged);
    QSignalSpy dirty(effect.get(), &TEffect::paramsDirtyChanged);
    QVariantMap preset = effect->getPreset();
    preset.insert("strength", 0.05f);
    QVariantMap root = preset.value("_treeRoot_").toMap();
    // The preset differs from the user's state in strength and in its child node. The request must
    // carry both differences, while state, tree and signals of the effect show no trace of them.
    root.insert("_children_", QVariantList{QVariantMap{{"className", "TestNodeB"}, {"version", 100}, {"gain", 9.0f}}});
    preset.insert("_treeRoot_", root);
    EXPECT_EQ(effect->procPreset("thumb", preset), "");
    drain();
    ASSERT_EQ(recorder->sent.size(), 1);
    const QVariantMap sent = recorder->sent[0].map;
    EXPECT_FLOAT_EQ(sent.value("params").toMap().value("strength").toFloat(), 0.05f);
    const QVariantList kids = sent.value("_rootNode_").toMap().value("_children_").toList();
    ASSERT_EQ(kids.size(), 1);
    EXPECT_EQ(TEBase::className(kids[0].toMap()), "TestNodeB");
    EXPECT_EQ(effect->getState(), before);
    EXPECT_EQ(effect->rootNode()->child(0)->className(), "TestNodeA");
    EXPECT_EQ(strength.count(), 0);
    EXPECT_EQ(dirty.count(), 0);
}

TEST_F(QueueTest, PreviewBurstBecomesOneRequest)
{
    // No event is handled during the burst, so it lies within the 33 ms.
    for (int i = 0; i < 10; ++i) {
        effect->setstrength(0.1f * i);
        // Without an argument the call only starts the timer, so nothing has been sent when the
        // loop ends. The last round sets 0.1 * 9 = 0.9, the strength the single request has to
        // carry.
        effect->procPreview();
    }
    EXPECT_TRUE(recorder->sent.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->sent.isEmpty(); }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(recorder->sent.size(), 1);
    EXPECT_FLOAT_EQ(recorder->sent[0].map.value("params").toMap().value("strength").toFloat(), 0.9f);
}

TEST_F(QueueTest, ForceProcIsSentOnce)
{
    hold();
    effect->forceProc();
    // The forced preview goes through the timer too. Waiting for it to fire places the preview in
    // the queue ahead of APPLY, which fixes the indexes 1 and 2 below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !previewTimerActive(); }, 5000));
    effect->procOutput("-:APPLY:-");
    drain();
    ASSERT_EQ(recorder->sent.size(), 3);
    EXPECT_TRUE(recorder->sent[1].map.value("bForceProc").toBool());
    EXPECT_TRUE(recorder->sent[2].map.value("bForceProc").toBool()) << "built before the forced one was sent";
    effect->procPreview(true);
    drain();
    // The flag is cleared once the forced request has gone out, so a request built after that is
    // an ordinary one.
    EXPECT_FALSE(recorder->sent[3].map.value("bForceProc").toBool());
}

TEST_F(QueueTest, RequestsBeforeTheWorkerWait)
{
    recorder.reset();
    effect.reset(new TestEffect());
    recorder.reset(new RequestRecorder(effect.get()));
    effect->procOutput("-:APPLY:-");
    effect->procPreview(true);
    EXPECT_TRUE(recorder->sent.isEmpty());
    // The worker's arrival does not start the queue by itself. The next request does: its preview
    // replaces the waiting one, and APPLY, the oldest, is sent first.
    effect->answerCreated();
    EXPECT_TRUE(recorder->sent.isEmpty());
    effect->procPreview(true);
    EXPECT_EQ(recorder->tags(), QStringList({"-:APPLY:-"}));
    recorder->answer();
    EXPECT_EQ(recorder->tags(), QStringList({"-:APPLY:-", "-:PREVIEW:-"}));
}

TEST_F(QueueTest, AFailedWorkerAnswersEveryRequest)
{
    recorder.reset();
    effect.reset(new TestEffect());
    recorder.reset(new RequestRecorder(effect.get()));
    QSignalSpy done(effect.get(), &TEffect::procDone);
    QSignalSpy error(effect.get(), &TEffect::error);
    effect->procOutput("-:APPLY:-");
    effect->procPreview(true);
    effect->answerCreateFailed("no worker here");
    // A late success after the failure must change nothing: the effect stays not ready, but it is
    // no longer busy.
    effect->answerCreated();
    EXPECT_FALSE(effect->isBusy());
    EXPECT_FALSE(effect->isReady());
    ASSERT_EQ(error.count(), 1);
    EXPECT_EQ(error.at(0).at(0).toString(), "no worker here");
    // Both queued requests get a failed procDone with the worker's message, so a caller waiting
    // for a result is not left hanging. The answers may arrive through the event loop, hence the
    // wait. A request made after the failure is answered likewise and never sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 2; }, 2000));
    effect->procOutput("-:SAVE_AS:-");
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 3; }, 2000));
    EXPECT_TRUE(recorder->sent.isEmpty());
    QStringList tags;
    for (const QList<QVariant>& d : done) {
        tags << d.at(0).toString();
        EXPECT_FALSE(d.at(1).toBool());
        EXPECT_EQ(d.at(2).toString(), "no worker here");
    }
    EXPECT_EQ(tags, QStringList({"-:APPLY:-", "-:PREVIEW:-", "-:SAVE_AS:-"}));
}

TEST_F(QueueTest, AnswersResultsAndDeletion)
{
    QSignalSpy done(effect.get(), &TEffect::procDone);
    QSignalSpy output(effect.get(), &TEffect::outputChanged);
    QSignalSpy presetImage(effect.get(), &TEffect::presetImage);
    QSignalSpy progress(effect.get(), &TEffect::progressChanged);
    effect->procOutput();
    const TSMat result = image(8, 8);
    recorder->answer(true, "", {{"output", QVariant::fromValue(result)}});
    EXPECT_EQ(output.count(), 1);
    EXPECT_EQ(effect->output(), result);
    effect->procPreset("thumb", effect->getPreset());
    // The same kind of answer, but for a preset: the image goes out through presetImage with its
    // tag, and the effect's own output is not touched. That is why the output count is still 1
    // further down, after the failed save as well.
    recorder->answer(true, "", {{"output", QVariant::fromValue(result)}});
    ASSERT_EQ(presetImage.count(), 1);
    EXPECT_EQ(presetImage.at(0).at(0).toString(), "thumb");
    effect->procOutput("-:SAVE_AS:-");
    recorder->answer(false, "disk full");
    ASSERT_EQ(done.count(), 3);
    EXPECT_EQ(done.at(2), (QList<QVariant>{"-:SAVE_AS:-", false, "disk full"}));
    EXPECT_EQ(output.count(), 1);
    effect->setProgress(0.5f);
    effect->setProgress(0.5f);
    EXPECT_EQ(progress.count(), 1);
    // Hands over a tag and a state directly instead of asking for an output or preview. The effect
    // still counts as busy until the answer, and procDone is sent as usual.
    effect->proc("-:DIRECT:-", effect->getState());
    EXPECT_TRUE(effect->isBusy());
    recorder->answer();
    EXPECT_EQ(done.count(), 4);

    // Deleting: at once when idle; after the last answer when busy.
    QSignalSpy readyToDelete(effect.get(), &TEffect::readyToDelete);
    hold();
    effect->procPreview(true);
    // From here on previews are dropped, both the waiting one and the one asked for next, while
    // outputs are still carried out. The first answer therefore releases APPLY, and only the
    // second one makes the effect ready to be deleted.
    effect->prepareToDelete();
    effect->procPreview(true);
    effect->procOutput("-:APPLY:-");
    EXPECT_EQ(readyToDelete.count(), 0);
    recorder->answer();
    EXPECT_EQ(readyToDelete.count(), 0);
    recorder->answer();
    EXPECT_EQ(readyToDelete.count(), 1);
    EXPECT_EQ(recorder->tags().mid(recorder->tags().size() - 2), QStringList({"-:HOLD:-", "-:APPLY:-"}));

    TestEffect idle;
    QSignalSpy idleReady(&idle, &TEffect::readyToDelete);
    idle.answerCreated();
    idle.prepareToDelete();
    EXPECT_EQ(idleReady.count(), 1);
}

// Last in this program: quitting holds for every effect of the process.
TEST_F(QueueTest, QuitDropsEverything)
{
    QSignalSpy quit(effect.get(), &TEffect::readyToQuit);
    hold();
    effect->procOutput("-:APPLY:-");
    // Stricter than deletion: the waiting output is dropped too, and later requests are swallowed,
    // with procPreset still returning no error. Only the request already with the worker is waited
    // for, so one answer completes the quit and one request was sent in total.
    effect->prepareToQuit();
    EXPECT_EQ(quit.count(), 0);
    effect->procPreview(true);
    EXPECT_EQ(effect->procPreset("p", effect->getPreset()), "");
    recorder->answer();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(recorder->sent.size(), 1);
    // The flag is static and would make every later effect in the process drop its requests, so it
    // is put back.
    TEffect::m_bPrepareToQuit = false;
}

}
