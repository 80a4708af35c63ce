/*
 * Exercises the worker base: the uid registry and parent links, change tracking by parameter hash,
 * the check that a state belongs to the worker, the signed power curve and the forwarding of
 * images to a view. State enters through setStateData() and the parameter queries answer from it;
 * a change stays reported until clearParamsChanges() marks it as seen.
 */
#include "effecttestsupport.h"
#include "corvane/tsfbo.h"
#include "core/messagelog.h"
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(TEBaseWorker, RegistryAndParents)
{
    const int before = TEBaseWorker::count();
    const uint parentUid = newUid();
    const uint childUid = newUid();
    const uint orphanUid = newUid();
    auto* parent = new TestWorker("P", parentUid, 0);
    // The parent is found by its uid, so it has to be registered first; an unknown parentUid
    // leaves a worker without a parent.
    auto* child = new TestWorker("C", childUid, parentUid);
    auto* orphan = new TestWorker("O", orphanUid, newUid());
    EXPECT_EQ(child->parent(), parent);
    EXPECT_EQ(orphan->parent(), nullptr);
    EXPECT_EQ(TEBaseWorker::ptr(childUid), child);
    EXPECT_EQ(TEBaseWorker::count(), before + 3);
    EXPECT_EQ(child->updateData(), (QVariantMap{{"errorMessage", QString("")}}));

    // Deletes child too, as its QObject parent, so only orphan needs a delete of its own.
    delete parent;
    EXPECT_EQ(TEBaseWorker::ptr(childUid), nullptr);
    EXPECT_EQ(TEBaseWorker::ptr(parentUid), nullptr);
    delete orphan;
    EXPECT_EQ(TEBaseWorker::count(), before);
}

TEST(TEBaseWorker, ClearDeletesEachWorkerOnce)
{
    TestWorker::s_destroyed.clear();
    const uint a = newUid();
    const uint b = newUid();
    const uint c = newUid();
    const uint d = newUid();
    new TestWorker("A", a, 0);
    new TestWorker("B", b, a);
    new TestWorker("C", c, b);
    new TestWorker("D", d, 0);
    // A, B and C form a chain, so deleting A already takes B and C with it, and clear() must not
    // delete them again.
    TEBaseWorker::clear();
    EXPECT_EQ(TEBaseWorker::count(), 0);
    for (uint uid : {a, b, c, d})
        EXPECT_EQ(TestWorker::s_destroyed.value(uid), 1) << uid;
}

TEST(TEBaseWorker, ChangeTrackingAndDefaults)
{
    TestParams object;
    // The class name selects the defaults to compare with, and the uid has to be the object's or
    // setStateData() would refuse its state.
    TestWorker w("TestParams", object.uid(), 0);
    QVariantMap state = object.stateData();
    w.setStateData(state);

    uint h = 0;
    EXPECT_TRUE(w.isPmValueChanged(QStringList{"gain", "count"}, &h));
    EXPECT_EQ(h, w.paramUid(QStringList{"gain", "count"}, 1));
    // Asking does not use up the change; it is reported again until clearParamsChanges() runs.
    EXPECT_TRUE(w.isPmValueChanged(QStringList{"gain", "count"}));
    w.clearParamsChanges();
    EXPECT_FALSE(w.isPmValueChanged(QStringList{"gain", "count"}));
    EXPECT_EQ(w.uid("gaincount"), h);

    object.setcount(8);
    w.setStateData(object.stateData());
    EXPECT_TRUE(w.isPmValueChanged(QStringList{"gain", "count"}));

    // Key lists are recorded by their keys joined without a separator.
    EXPECT_TRUE(w.isPmValueChanged(QStringList{"ab", "c"}));
    w.clearParamsChanges();
    // {"ab", "c"} and {"a", "bc"} both join to "abc", so this list finds the other one's record
    // and reads as unchanged.
    EXPECT_FALSE(w.isPmValueChanged(QStringList{"a", "bc"}));

    EXPECT_TRUE(w.isPmDefaultValue(QStringList{"gain", "label"}));
    EXPECT_FALSE(w.isPmDefaultValue("count"));
    EXPECT_TRUE(w.isPmDefaultValue("keyWithoutDefault"));
    EXPECT_EQ(w.defaultParams().value("count").toInt(), 3);
    EXPECT_EQ(w.paramValue<int>("count"), 8);
    EXPECT_FALSE(w.paramValue("missing").isValid());
}

TEST(TEBaseWorker, RefusesAnotherObjectsState)
{
    const uint uid = newUid();
    TestWorker w("X", uid, 0);
    const QVariantMap good{{"uid", uid}, {"params", QVariantMap{{"v", 1}}}};
    w.setStateData(good);
    // The second map has no uid at all and is refused like a wrong one.
    for (const QVariantMap& bad : {QVariantMap{{"uid", uid + 1}, {"params", QVariantMap{{"v", 2}}}},
                                   QVariantMap{{"params", QVariantMap{{"v", 3}}}}}) {
        vltest::MessageLog log;
        w.setStateData(bad);
        EXPECT_EQ(log.count("ERROR!!! Worker Uid mismatch with stateData"), 1);
        EXPECT_EQ(w.stateData(), good);
    }
}

TEST(TEBaseWorker, PowCurveKeepsSign)
{
    struct Case
    {
        float base, power, expected;
    };
    // std::pow() gives NaN for a negative base with a fractional exponent. Here the sign is kept
    // apart: -8 to the power 1/3 is -(8^(1/3)) = -2.
    for (const Case& c : {Case{-4.0f, 0.5f, -2.0f}, Case{9.0f, 0.5f, 3.0f}, Case{0.0f, 2.2f, 0.0f},
                          Case{0.0f, 0.5f, 0.0f}, Case{-8.0f, 1.0f / 3.0f, -2.0f}}) {
        EXPECT_NEAR(TEBaseWorker::powCurve(c.base, c.power), c.expected, 1e-6f) << c.base << " ^ " << c.power;
    }
}

TEST(TEBaseWorker, DrawToViewNeedsAViewUid)
{
    RecordingReceiver view;
    const uint uid = newUid();
    TestWorker w("X", uid, 0);
    const TSFbo empty;
    // Neither state names a view: the key is missing in the first and 0 in the second.
    for (const QVariantMap& state : {QVariantMap{{"uid", uid}}, QVariantMap{{"uid", uid}, {"previewerUid", 0u}}}) {
        w.setStateData(state);
        w.drawToTGLImageView(empty, "previewerUid");
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.calls.isEmpty());

    // An empty image reaches the view as texture 0 of size (0, 0).
    w.setStateData(QVariantMap{{"uid", uid}, {"previewerUid", view.uid()}});
    w.drawToTGLImageView(empty, "previewerUid");
    QCoreApplication::processEvents();
    ASSERT_EQ(view.calls.size(), 1);
    EXPECT_EQ(view.calls[0].textureId, 0u);
    EXPECT_EQ(view.calls[0].size, QSize(0, 0));
    EXPECT_FLOAT_EQ(view.calls[0].scale, 1.0f);
}

}
