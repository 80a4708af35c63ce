// The adjustment layer on the GUI thread: its parameters and presets, the
// mask commands its gestures leave in "maskStrokes", its placement mappings
// and the signals a placement or default-scale change sends.
#include "effectstestsupport.h"
#include "core/messagelog.h"
#include "core/signalorder.h"
#include "corvane/tbrushmask.h"
#include "corvane/ttreenodelayer.h"
#include <QtCore/QRandomGenerator>
#include <QtTest/QSignalSpy>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <opencv2/core.hpp>

namespace {

// Each test runs on a fresh effect. The effect owns the tree and root points into it, so root is
// good only until the next SetUp() replaces the effect. A failed cast there stops the test before
// its body uses root.
class LayerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestNode::registerClasses(); }
    void SetUp() override
    {
        effect.reset(new TestEffect());
        root = qobject_cast<TTreeNodeLayer*>(effect->treeModel()->root());
        ASSERT_NE(root, nullptr);
    }
    // Appends at index childCount() and reads the new node back from the last place, so the order
    // of calls is the order of the children.
    TTreeNodeLayer* addLayer(TTreeNode* parent)
    {
        EXPECT_TRUE(parent->insertChild(parent->childCount(), QStringLiteral("NBasicAdjust")));
        return qobject_cast<TTreeNodeLayer*>(parent->child(parent->childCount() - 1));
    }
    // Reduces every command to its type, so that rows can compare the sequence of commands without
    // their arguments.
    static QStringList types(const TTreeNodeLayer& layer)
    {
        QStringList out;
        for (const QVariant& v : layer.maskStrokes())
            out << TBrushMask::cmdType(v.toMap());
        return out;
    }
    std::unique_ptr<TestEffect> effect;
    TTreeNodeLayer* root = nullptr;
};

TEST_F(LayerTest, NewLayerDefaultsAndPresetKeys)
{
    // Built alone, without an effect or a parent, so the values below come from the class itself.
    NBasicAdjust layer;
    EXPECT_EQ(layer.className(), "NBasicAdjust");
    EXPECT_EQ(layer.version(), 100);
    EXPECT_EQ(layer.relScale(), QSizeF(1, 1));
    EXPECT_FLOAT_EQ(layer.opacity(), 1.0f);
    EXPECT_TRUE(layer.enableMask());
    EXPECT_FLOAT_EQ(layer.guiMaskBrushRadius(), 0.3f);
    EXPECT_FLOAT_EQ(layer.selectionHue(), 0.2f);
    EXPECT_EQ(layer.maskThumbnailSize(), QSize(300, 300));
    EXPECT_FLOAT_EQ(layer.guiMaskGradientEdgeAware(), 0.0f);
    // Placement, blending and selMin belong to the preset. The mask commands, brush settings and
    // selection picks in the second list are kept out of it.
    const QVariantMap preset = layer.getPreset();
    for (const char* key : {"flipmode", "relScale", "offset", "rotate", "wrapmode", "autoFill", "isBackground",
                            "opacity", "blendMode", "selMin"})
        EXPECT_TRUE(preset.contains(key)) << key;
    for (const char* key : {"enableMask", "maskStrokes", "maskAsAlphaChannel", "guiMaskValue", "guiMaskBrushRadius",
                            "guiMaskHueRange", "selectionHue", "selectionLum"})
        EXPECT_FALSE(preset.contains(key)) << key;
    // Written once, the undeclared gradient setting travels in presets.
    layer.setguiMaskGradientEdgeAware(0.5f);
    EXPECT_FLOAT_EQ(layer.getPreset().value("guiMaskGradientEdgeAware").toFloat(), 0.5f);
}

TEST_F(LayerTest, GesturesLeaveTheirCommandsInMaskStrokes)
{
    using Step = std::function<void(TTreeNodeLayer&)>;
    // Each row replays its gestures on a new layer. The types are what is left in the list at the
    // end, not a log of the calls: two strokes give three entries because an "apply" is put
    // between them, two hue selections leave one "hue", and lum, stroke, cancel leaves "lum",
    // "cancel".
    const struct
    {
        const char* name;
        QList<Step> steps;
        QStringList types;
    } rows[] = {
        {"two strokes stay apart",
         {[](TTreeNodeLayer& l) { l.maskStrokeStart(1, 0.1f, 0.5f, 0); },
          [](TTreeNodeLayer& l) { l.maskStrokeStart(1, 0.1f, 0.5f, 0); }},
         {"stroke", "apply", "stroke"}},
        {"stroke after apply",
         {[](TTreeNodeLayer& l) { l.maskStrokeStart(1, 0.1f, 0.5f, 0); }, [](TTreeNodeLayer& l) { l.maskApply(); },
          [](TTreeNodeLayer& l) { l.maskStrokeStart(0, 0.1f, 0.5f, 0); }},
         {"stroke", "apply", "stroke"}},
        {"dragged hue slider",
         {[](TTreeNodeLayer& l) { l.maskHueSelect(1, 0.1f, 0.2f); },
          [](TTreeNodeLayer& l) { l.maskHueSelect(1, 0.3f, 0.2f); }},
         {"hue"}},
        {"two inversions stay apart",
         {[](TTreeNodeLayer& l) { l.maskInvert(); }, [](TTreeNodeLayer& l) { l.maskInvert(); }},
         {"invert", "apply", "invert"}},
        {"edge strokes stay apart",
         {[](TTreeNodeLayer& l) { l.maskEdgeStrokeStart(0.1f); },
          [](TTreeNodeLayer& l) { l.maskEdgeStrokeStart(0.1f); }},
         {"strokeEdge", "apply", "strokeEdge"}},
        {"cancel replaces the stroke",
         {[](TTreeNodeLayer& l) { l.maskLumSelect(1, 0.5f, 0.2f); },
          [](TTreeNodeLayer& l) { l.maskStrokeStart(1, 0.1f, 0.5f, 0); }, [](TTreeNodeLayer& l) { l.maskCancel(); }},
         {"lum", "cancel"}},
        {"reset starts over",
         {[](TTreeNodeLayer& l) { l.maskHueSelect(1, 0.1f, 0.2f); }, [](TTreeNodeLayer& l) { l.maskApply(); },
          [](TTreeNodeLayer& l) { l.maskInvert(); }, [](TTreeNodeLayer& l) { l.maskReset(); }},
         {"resetInit"}},
        {"set value starts over",
         {[](TTreeNodeLayer& l) { l.maskSpotSelect(1, 0.2f, 0, false, {0.5, 0.5}, {0, 0}, 0); },
          [](TTreeNodeLayer& l) { l.maskSetValue(0.25f); }},
         {"reset"}},
        {"selections of other kinds pile up",
         {[](TTreeNodeLayer& l) { l.maskSpotSelect(1, 0.2f, 0, false, {0.5, 0.5}, {0, 0}, 0); },
          [](TTreeNodeLayer& l) { l.maskLinearGradiant(1, {0, 0}, {1, 1}, 0); },
          [](TTreeNodeLayer& l) { l.maskAdjust(1, 0, 1, 0, true); },
          [](TTreeNodeLayer& l) { l.maskAdjust(2, 0, 1, 0, false); }},
         {"spot", "linear", "adjust"}},
        {"cancel on nothing", {[](TTreeNodeLayer& l) { l.maskCancel(); }}, {}},
    };
    for (const auto& row : rows) {
        NBasicAdjust layer;
        for (const Step& step : row.steps)
            step(layer);
        // The whole list is compared, so a surplus command fails as well. Cancelling on an empty
        // list must leave it empty.
        EXPECT_EQ(types(layer), row.types) << row.name;
    }

    NBasicAdjust layer;
    // Counts one signal for the start of the stroke and one for each of the two points, hence 3.
    QSignalSpy changed(&layer, &TTreeNodeLayer::maskStrokesChanged);
    layer.maskStrokeStart(1, 0.1f, 0.5f, 0.5f);
    layer.maskStrokeAddPoint({0.1, 0.2});
    layer.maskStrokeAddPoint({0.3, 0.2});
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(layer.maskStrokes().last().toMap().value("pl").toList(),
              (QVariantList{QPointF(0.1, 0.2), QPointF(0.3, 0.2)}));
    // Ends the stroke: the last command is now "apply", so the next point has nothing to join. It
    // must be refused with a message and leave the list as it was.
    layer.maskApply();
    vltest::MessageLog log;
    layer.maskStrokeAddPoint({0.5, 0.5});
    EXPECT_EQ(types(layer), QStringList({"stroke", "apply"}));
    EXPECT_TRUE(log.contains("previous cmd need to be stroke or strokeEdge"));

    // Roundness left out is an ellipse; the edge-aware switch becomes 0.04 or 0.
    NBasicAdjust a, b;
    a.maskSpotSelect(1, 0.2f, 0, false, {0.5, 0.5}, {0, 0}, 0);
    // Passes the roundness that the call on a leaves out. Equal command lists show that the
    // default is 1.
    b.maskSpotSelect(1, 0.2f, 0, false, {0.5, 0.5}, {0, 0}, 0, 1.0f);
    EXPECT_EQ(a.maskStrokes(), b.maskStrokes());
    a.maskAdjust(1, 0, 1, 0, true);
    EXPECT_FLOAT_EQ(a.maskStrokes().last().toMap().value("e").toFloat(), 0.04f);
    b.maskAdjust(1, 0, 1, 0, false);
    EXPECT_FLOAT_EQ(b.maskStrokes().last().toMap().value("e").toFloat(), 0.0f);
}

TEST_F(LayerTest, SquareMappingExamples)
{
    // No input is set here, so the frame is square and a rotation needs no correction for its
    // aspect.
    NBasicAdjust layer;
    const QPointF points[] = {{0.2, 0.7}, {0.5, 0.5}, {1, 0}};
    for (const QPointF& p : points) {
        // Compared exactly and not with near(): a layer in its default placement must hand the
        // point back without rounding.
        EXPECT_EQ(layer.xyLayerToParent(p), p);
        EXPECT_EQ(layer.xyCanvasToLayer(p), p);
    }
    auto near = [](QPointF a, QPointF b) { return (a - b).manhattanLength() < 1e-6; };
    // Rotation counts in half turns, so 0.5 is a quarter turn. The point 0.5 to the right of the
    // centre {0.5, 0.5} ends 0.5 below it, at {0.5, 1}, as y grows downwards.
    layer.setrotate(0.5f);
    EXPECT_TRUE(near(layer.xyLayerToParent({1, 0.5}), {0.5, 1}));
    layer.setrotate(0);
    // Flip mode 1 mirrors left and right: x goes from 0 to 1 and y stays at 0.5. Each setting is
    // put back before the next, so that one effect is seen at a time.
    layer.setflipmode(1);
    EXPECT_TRUE(near(layer.xyLayerToParent({0, 0.5}), {1, 0.5}));
    layer.setflipmode(0);
    // An offset of 1 moves the layer by half a frame: the centre goes from 0.5 to 0.5 + 1 / 2 = 1.
    layer.setoffset({1, 0});
    EXPECT_TRUE(near(layer.xyLayerToParent({0.5, 0.5}), {1, 0.5}));
    // A scale of 0 cannot be undone: the point comes back unchanged.
    layer.setrelScale({0, 1});
    // The offset {1, 0} is still set, so an unchanged point also shows that the offset is not
    // undone on its own.
    EXPECT_EQ(layer.xyParentToLayer({0.3, 0.4}), QPointF(0.3, 0.4));
}

TEST_F(LayerTest, MappingsRoundTripOnAWideInput)
{
    // cv::Mat takes rows first: this picture is 200 wide and 100 high.
    effect->setInput(TSMat(cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(0))));
    TTreeNodeLayer* child = addLayer(root);
    TTreeNodeLayer* grandchild = addLayer(child);
    // The fixed seed repeats the same placements on every run, so a failure can be reproduced.
    QRandomGenerator rng(7);
    for (int i = 0; i < 40; ++i) {
        for (TTreeNodeLayer* l : {root, child, grandchild}) {
            l->setrotate(float(rng.bounded(2.0) - 1.0));
            // Scales run from 0.2 up to 1.7. Staying clear of 0 matters, because a scale of 0 has
            // no inverse and the round trips below would fail.
            l->setrelScale({0.2 + rng.bounded(1.5), 0.2 + rng.bounded(1.5)});
            l->setoffset({rng.bounded(2.0) - 1.0, rng.bounded(2.0) - 1.0});
            l->setflipmode(int(rng.bounded(4)));
        }
        const QPointF p(rng.bounded(1.0), rng.bounded(1.0));
        EXPECT_LT((grandchild->xyParentToLayer(grandchild->xyLayerToParent(p)) - p).manhattanLength(), 1e-6);
        EXPECT_LT((grandchild->xyCanvasToLayer(grandchild->xyLayerToCanvas(p)) - p).manhattanLength(), 1e-6);
        // The canvas position is the point taken through the layer's own mapping first, then its
        // parent's, then the root's. Rotations, scales and offsets do not commute, so another
        // order gives another point.
        const QPointF chain = root->xyLayerToParent(child->xyLayerToParent(grandchild->xyLayerToParent(p)));
        // Tighter than the round trips, since both sides run the same forward steps and no inverse
        // adds its rounding.
        EXPECT_LT((grandchild->xyLayerToCanvas(p) - chain).manhattanLength(), 1e-9);
    }
    // Rotation happens in pixels: a quarter turn of a layer on a 2:1 frame
    // moves a point half the layer's width right of its centre to half that
    // width below it, which is a whole frame height on the 2:1 picture.
    child->setrelScale({0.5, 0.5});
    // The loop left random values behind, so all four placement settings of the child are written
    // anew. The root keeps its random ones, which have no part in a mapping from child to parent.
    child->setoffset({0, 0});
    child->setflipmode(0);
    child->setrotate(0.5f);
    const QPointF q = child->xyLayerToParent({1, 0.5});
    EXPECT_NEAR(q.x(), 0.5, 1e-9);
    // On 200 x 100 pixels the layer is 100 wide, so its right edge is 50 pixels from the centre.
    // Turned downwards, those 50 pixels are 50 / 100 = 0.5 of the frame height, and y becomes 1.
    EXPECT_NEAR(q.y(), 0.5 + 0.25 * 2, 1e-9);
    // One entry per level, the layer itself included: root, child and grandchild make 3, the root
    // alone 1.
    EXPECT_EQ(grandchild->parentsTransforms().size(), 3);
    EXPECT_EQ(root->parentsTransforms().size(), 1);
    // The layer's own transform comes last in the list, so code that walks it from the front must
    // not take the first entry for the layer.
    const TLayerTransform last = grandchild->parentsTransforms().last().value<TLayerTransform>();
    EXPECT_EQ(last.scale(), grandchild->relScale());
    EXPECT_EQ(last.flipmode(), grandchild->flipmode());
}

TEST_F(LayerTest, PlacementChangesReachTheSubtreeParentsFirst)
{
    TTreeNodeLayer* child = addLayer(root);
    TTreeNodeLayer* grandchild = addLayer(child);
    QStringList order;
    // All three layers write into one list, which shows the order between objects. Separate spies
    // would give counts but not who came first.
    for (TTreeNodeLayer* l : {root, child, grandchild})
        QObject::connect(l, &TTreeNodeLayer::transformChanged, [&order, l, this, child] {
            order << (l == root ? "root" : (l == child ? "child" : "grandchild"));
        });
    QSignalSpy scale(root, &TTreeNodeLayer::relScaleChanged);
    root->setrelScale({0.5, 0.5});
    EXPECT_EQ(scale.count(), 1);
    EXPECT_EQ(order, QStringList({"root", "child", "grandchild"}));
    order.clear();
    // Writing the value already held sends no transformChanged, and neither does a change of
    // wrapmode, which is not part of the placement.
    root->setrelScale({0.5, 0.5});
    root->setwrapmode(2);
    EXPECT_TRUE(order.isEmpty());
}

TEST_F(LayerTest, DefaultScaleAutoFillAndReset)
{
    TTreeNodeLayer* a = addLayer(root);
    TTreeNodeLayer* b = addLayer(root);
    // Keeps the order of the signals sent by the layer, while the spy below keeps the argument of
    // one of them.
    vltest::SignalOrder signalsA(a, &TTreeNodeLayer::staticMetaObject);
    QSignalSpy defaults(a, &TTreeNodeLayer::defaultScaleChanged);
    a->setAutoFill(true);
    const QStringList order = signalsA.take();
    ASSERT_EQ(order.size(), 2);
    // The default scale is announced before the switch itself, so a listener to autoFillChanged
    // has already been told of the scale that goes with it.
    EXPECT_TRUE(order.at(0).startsWith("defaultScaleChanged("));
    EXPECT_EQ(order.at(1), "autoFillChanged(true)");
    EXPECT_EQ(defaults.takeFirst().first().toSizeF(), QSizeF(1, 1));
    a->setDefaultScale({1, 0.5});
    // While auto fill is on, the default scale stays at {1, 1}. The refused {1, 0.5} is not kept
    // for later either: switching auto fill off does not bring it back.
    EXPECT_EQ(a->defaultScale(), QSizeF(1, 1));
    a->setAutoFill(false);
    EXPECT_EQ(a->defaultScale(), QSizeF(1, 1));
    a->setDefaultScale({1, 0.667});
    b->setDefaultScale({0.5, 1});
    // Each layer fits its own picture; the class keeps its declared default.
    a->setrelScale({0.2, 0.2});
    b->setrelScale({0.3, 0.3});
    // The reset takes the scale from the layer's own default: a goes from {0.2, 0.2} to {1,
    // 0.667}, b from {0.3, 0.3} to {0.5, 1}.
    a->resetParams();
    b->resetParams();
    EXPECT_EQ(a->relScale(), QSizeF(1, 0.667));
    EXPECT_EQ(b->relScale(), QSizeF(0.5, 1));
    EXPECT_EQ(a->defaultValue("relScale").toSizeF(), QSizeF(1, 0.667));
    EXPECT_EQ(TEBase::defaultParams("NBasicAdjust").value("relScale").toSizeF(), QSizeF(1, 1));
}

TEST_F(LayerTest, SelectionPicksAndBackgroundSignals)
{
    NBasicAdjust layer;
    QSignalSpy hue(&layer, &TTreeNodeLayer::selectionHueChanged);
    QSignalSpy params(&layer, &TEBase::paramsChanged);
    // The hue starts at 0.2. A step of 0.003 is too small to count as a change, the step to 0.21
    // is large enough.
    layer.setSelectionHue(0.2030f);
    EXPECT_EQ(hue.count(), 0);
    layer.setSelectionHue(0.21f);
    ASSERT_EQ(hue.count(), 1);
    EXPECT_FLOAT_EQ(layer.selectionHue(), 0.21f);
    // The hue pick is not announced as a parameter change, so listeners to paramsChanged hear
    // nothing of it.
    EXPECT_EQ(params.count(), 0);
    QSignalSpy req(&layer, &TTreeNodeLayer::reqRefImageLumAt);
    // The layer does not look up the luminance here. It passes the point on in a signal for a
    // listener to answer.
    layer.reqSelectionLumAt({0.25, 0.75});
    ASSERT_EQ(req.count(), 1);
    EXPECT_EQ(req.first().first().toPointF(), QPointF(0.25, 0.75));

    QSignalSpy sel(&layer, &TTreeNodeLayer::selOnLayerChanged);
    layer.setisBackground(true);
    layer.setisBackground(false);
    ASSERT_EQ(sel.count(), 2);
    EXPECT_FALSE(sel.at(1).first().toBool());
    // selOnLayer() also depends on the input type: with INPUT_NONE it reads true while the signal
    // count stays at 2.
    layer.setinputType(TTreeNode::INPUT_NONE);
    EXPECT_EQ(sel.count(), 2);
    EXPECT_TRUE(layer.selOnLayer());
}

}
