// Layer stacks: the picture layer's cached reductions, the part of its
// picture each region needs and where it lands (against a brute-force
// placement of the picture's pixels), and composites made region by region
// or block by block, which must equal the composite made in one piece.
#include "corvane/cacheram.h"
#include "corvane/corvane.h"
#include "corvane/glcache.h"
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "corvane/tefactory.h"
#include "corvane/teffectworker.h"
#include "core/testimages.h"
#include "corvane/ttreenodelayertop.h"
#include "corvane/ttreenodelayertopworker.h"
#include <QtCore/QRandomGenerator>
#include <QtCore/QtMath>
#include <QtGui/QTransform>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <limits>

namespace {

// Counts up for the life of the process, so no two states numbered here share a uid, even across
// tests. The first call gives 0x7e000001.
uint nextUid()
{
    static uint uid = 0x7e000000;
    return ++uid;
}

// A named picture with repeatable pixels: size, type and seed fix the content. Two calls that
// differ only in the seed give different pixels under the same name, which the test of same-named
// pictures relies on.
TSMat picture(int width, int height, int type, const char* name, uint64 seed = 3)
{
    // randomMat takes rows before columns, hence height first.
    cv::Mat m = vltest::randomMat(height, width, type, seed);
    // Smooth enough that linear sampling between two placements agrees.
    cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
    TSMat t(m);
    t.setName(name);
    return t;
}

// Builds the map a worker is initialised from: a uid and the layer's parameters. Values given in
// params win, and the defaults fill only what is missing. So {{"relScale", QSizeF(0.5, 0.5)}}
// keeps its scale and gains opacity 1.0, no turn and no mirroring.
QVariantMap layerState(uint uid, const TSMat& image, QVariantMap params)
{
    params.insert("className", "TTreeNodeLayerTop");
    params.insert("image", QVariant::fromValue(image));
    for (auto kv : std::initializer_list<std::pair<const char*, QVariant>>{
             {"enabled", true}, {"opacity", 1.0}, {"enableMask", true}, {"inputType", 2}, {"relScale", QSizeF(1, 1)},
             {"offset", QPointF(0, 0)}, {"rotate", 0.0}, {"flipmode", 0}, {"blendMode", 0}})
        if (!params.contains(kv.first))
            params.insert(kv.first, kv.second);
    return {{"uid", uid}, {"params", params}};
}

// The effect side of a stack: the merge and the request handling as they are.
class StackWorker : public TEffectWorker
{
public:
    explicit StackWorker(uint uid) : TEffectWorker(QStringLiteral("StackEffect"), uid, 0)
    {
        // Answers are collected from the signal. The tests read the list straight after run(), so
        // they count on the signal arriving before the handler returns.
        connect(this, &TEffectWorker::procFinished, this,
                [this](QString, QString, bool ok, QVariantMap data) { answers.append({ok, data}); });
    }
    // One finished request. The tests look for "errorMessage" in data when ok is false and for
    // "output" when it is true.
    struct Answer
    {
        bool ok;
        QVariantMap data;
    };
    QList<Answer> answers;
    // Must come before mergeLayers: the canvas sizes expected of a merge are measured against this
    // picture. With a 100 x 80 input a layer of relScale 0.5 makes a 50 x 40 canvas.
    void setInputImage(const TSMat& image) { setStateData({{"uid", m_uid}, {"input", QVariant::fromValue(image)}}); }
    // Puts the picture where procROI reads it, so a region can be asked for without a full request
    // first.
    void setPreprocessedInput(const TSMat& image) { m_preprocedInput = image; }
    using TEffectWorker::mergeLayers;
    using TEffectWorker::procROI;
    using TEffectWorker::setStateData;
    // Enters the request handler directly; the outcome is found in answers.
    void run(const QString& tag, const QVariantMap& state) { processProcReq(tag, state); }
};

class LayerStack : public vltest::GlResourceTest
{
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one of the base class, so that one has to be called by
        // hand. Registration must precede the first worker(), which asks the factory for a type by
        // its name.
        GlResourceTest::SetUpTestSuite();
        Corvane::registerEffectTypes();
    }
    void SetUp() override
    {
        GlResourceTest::SetUp();
        // The cache outlives a single test, so it is emptied here as well. A level left by an
        // earlier test could otherwise answer a lookup.
        CacheRAM::setMax(600000);
        CacheRAM::clear();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: workers and cached pictures go while the GL fixture is still
        // up, and the fixture goes last.
        TEBaseWorker::clear();
        CacheRAM::clear();
        GlResourceTest::TearDown();
    }
    // Gets the worker for the state's uid and initialises it. ASSERT_ macros cannot be used in a
    // function that returns a value, so a failure is only recorded and null returned; callers must
    // check. The caller does not delete the worker.
    TTreeNodeLayerTopWorker* worker(const QVariantMap& state)
    {
        auto* w = qobject_cast<TTreeNodeLayerTopWorker*>(TEFactory::getCreateWorker(
            "TTreeNodeLayerTop", state.value("uid").toUInt(), 0));
        EXPECT_NE(w, nullptr);
        if (w)
            w->blockProcInit(state);
        return w;
    }
    // One region composited as the effect's pass does it.
    TSFbo composite(TTreeNodeLayerTopWorker* w, const TSMat& source, const QRect& region, const QSizeF& canvasSize,
                    TSFbo canvas)
    {
        // calculateROI fills all three: the part of the picture needed, and the offset and size
        // that place this part relative to the region, not to the whole canvas.
        QRectF roi;
        QPointF offset;
        QSizeF size;
        w->calculateROI(QRectF(region), canvasSize, roi, offset, size);
        // The layer misses the region, so the canvas goes back untouched. Written as a negation,
        // the test also catches a width or height that is not a number.
        if (!(roi.width() > 0 && roi.height() > 0))
            return canvas;
        const QRect cut = w->fitCut(QSize(source.width(), source.height()), QRectF(region), offset, size);
        // The clone packs the rows of the cut together, whatever the row stride of the picture it
        // comes from.
        TSFbo patch(cv::Mat(source.getRoi(cut).clone()), GL_RGBA16, true);
        return w->blockProc(patch, canvas, offset, size, false);
    }
};

TEST_F(LayerStack, PictureLayerCachesItsLargerReductions)
{
    const struct
    {
        int width, height;
        QList<float> levels;
    } rows[] = {{6000, 4000, {0.5f}}, {10000, 8400, {0.5f, 0.25f, 0.125f}}, {2000, 3000, {}}};
    for (const auto& row : rows) {
        // The rows share a picture name and a node number and therefore the level keys. Without
        // this, the 0.5 level of an earlier row would be found for the 2000 x 3000 picture, which
        // must have none.
        CacheRAM::clear();
        TTreeNodeLayerTop layer("TTreeNodeLayerTop", 100);
        TSMat pic(cv::Mat(row.height, row.width, CV_8UC1, cv::Scalar(90)));
        pic.setName("sheet");
        layer.setImage(pic);
        // No row lists 0.0625, so the loop also checks that the reductions end at 0.125, even for
        // the 10000 x 8400 picture.
        for (float s : {0.5f, 0.25f, 0.125f, 0.0625f}) {
            const TSMat level = CacheRAM::getTSMat(TTreeNodeLayerTop::levelKey("sheet", layer.uid(), s));
            EXPECT_EQ(!level.isEmpty(), row.levels.contains(s)) << row.width << " level " << s;
            if (!level.isEmpty()) {
                // A level's uid follows from its scale and the uid of the picture, so it can be
                // worked out without the level itself. A width of 6000 at 0.5 gives 3000.
                EXPECT_EQ(level.uid(), TUid::hash(s, pic.uid()));
                EXPECT_EQ(level.width(), int(row.width * s));
            }
        }
        // No thumb scale was set, so setImage made no preview.
        EXPECT_TRUE(layer.imagePreview().isEmpty());
    }
    TTreeNodeLayerTop layer("TTreeNodeLayerTop", 100);
    // Has to be set before setImage, which makes the preview. 600 x 0.05 gives 30, with one pixel
    // left for rounding.
    layer.setThumbScale(0.05f);
    const TSMat pic(cv::Mat(400, 600, CV_8UC3, cv::Scalar::all(7)));
    layer.setImage(pic);
    EXPECT_NEAR(layer.imagePreview().width(), 30, 1);
    EXPECT_EQ(layer.imagePreview().uid(), TUid::hash(0.05f, pic.uid()));

    EXPECT_EQ(layer.wbMode(), 0);
    EXPECT_FLOAT_EQ(layer.details(), 0.5f);
    EXPECT_EQ(layer.wbPoint(), QPointF(-1, -1));
    EXPECT_FLOAT_EQ(layer.defaultValue("details").toFloat(), 0.5f);
    QSignalSpy brightness(&layer, &TTreeNodeLayerTop::brightnessChanged);
    // A step of 5e-7 counts as no change and stays silent, while 1e-5 is announced. The setter's
    // tolerance lies between the two.
    layer.setbrightness(5e-7f);
    EXPECT_EQ(brightness.count(), 0);
    layer.setbrightness(1e-5f);
    EXPECT_EQ(brightness.count(), 1);
    QSignalSpy white(&layer, &TTreeNodeLayerTop::whiteLocation);
    layer.pickWhite({0.3, 0.7});
    ASSERT_EQ(white.count(), 1);
    EXPECT_EQ(white.first().first().toPointF(), QPointF(0.3, 0.7));
}

// A level is picked only while it is finer than the zoom: 0.3 gives 0.5, but 0.5 itself gives 1.0.
// The size of the picture sets the limit. For 6000 x 4000 even a zoom of 0.01 stops at 0.25, and
// 1500 x 1000 is not reduced at all.
TEST_F(LayerStack, ZoomLevels)
{
    EXPECT_FLOAT_EQ(TTreeNodeLayerTopWorker::zoomScale(0.3f, {6000, 4000}), 0.5f);
    EXPECT_FLOAT_EQ(TTreeNodeLayerTopWorker::zoomScale(0.3f, {1500, 1000}), 1.0f);
    EXPECT_FLOAT_EQ(TTreeNodeLayerTopWorker::zoomScale(0.5f, {6000, 4000}), 1.0f);
    EXPECT_FLOAT_EQ(TTreeNodeLayerTopWorker::zoomScale(0.01f, {6000, 4000}), 0.25f);
    EXPECT_FLOAT_EQ(TTreeNodeLayerTopWorker::zoomScale(2.0f, {6000, 4000}), 1.0f);
}

// Where the render puts a picture point: scaled to the layer's size on the
// canvas, turned about its centre in pixels, mirrored, moved.
QPointF placedPoint(double u, double v, const QVariantMap& p, const QSizeF& canvas, const QPointF& canvasOffset)
{
    const QSizeF rel = p.value("relScale").toSizeF();
    const QPointF o = p.value("offset").toPointF();
    const int flip = p.value("flipmode").toInt();
    // relScale is a share of the canvas: 0.5 on a canvas 300 wide makes the layer 150 wide.
    const double lw = rel.width() * canvas.width(), lh = rel.height() * canvas.height();
    QTransform t;
    // The turn is given in half circles, so 0.5 means 90 degrees and 2.0 a full circle.
    t.rotate(p.value("rotate").toDouble() * 180.0);
    QPointF d = t.map(QPointF((u - 0.5) * lw, (v - 0.5) * lh));
    // Bit 1 mirrors left to right and bit 2 top to bottom; 3 does both. Mirroring has to follow
    // the turn: done before it, the layer would lean the other way.
    if (flip & 1)
        d.setX(-d.x());
    if (flip & 2)
        d.setY(-d.y());
    // The offset places the layer's centre, with -1 and 1 at the canvas edges. On a width of 300,
    // 0 gives x = 150 and 1 gives x = 300.
    return QPointF((o.x() + 1) * 0.5 * canvas.width() + canvasOffset.x(),
                   (o.y() + 1) * 0.5 * canvas.height() + canvasOffset.y()) + d;
}

TEST_F(LayerStack, RegionSelectionAgreesWithBruteForcePlacement)
{
    const TSMat pic = picture(90, 60, CV_8UC3, "roi");
    // A fixed seed, so a trial number in a failure message names the same placement on every run.
    QRandomGenerator rng(11);
    const QSizeF canvas(300, 200);
    for (int trial = 0; trial < 60; ++trial) {
        // Scales run from 0.2 to 1.2, centres up to 0.8 of the way to an edge and turns up to a
        // full circle either way, so layers also stick out of the canvas or miss the region.
        const QVariantMap params{{"relScale", QSizeF(0.2 + rng.bounded(1.0), 0.2 + rng.bounded(1.0))},
                                 {"offset", QPointF(rng.bounded(1.6) - 0.8, rng.bounded(1.6) - 0.8)},
                                 {"rotate", rng.bounded(4.0) - 2.0},
                                 {"flipmode", int(rng.bounded(4))}};
        const QVariantMap state = layerState(nextUid(), pic, params);
        TTreeNodeLayerTopWorker* w = worker(state);
        ASSERT_NE(w, nullptr);
        const QPointF shift(rng.bounded(40.0) - 20, rng.bounded(40.0) - 20);
        // The same shift goes to placedPoint below; the two placements agree only if both know it.
        w->setCanvasOffset(shift);
        const QRectF region(rng.bounded(200), rng.bounded(120), 40 + rng.bounded(100), 30 + rng.bounded(80));
        QRectF roi;
        QPointF offset;
        QSizeF size;
        w->calculateROI(region, canvas, roi, offset, size);
        // Belongs to the latest calculateROI call, so it is read after it. It holds the selected
        // part in fractions of the picture, comparable with u and v.
        const QRectF n = w->normalizedROI();
        bool anyInside = false;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 90; ++x) {
                // Pixel centres are used: the first of 90 columns lies at 0.5 / 90.
                const double u = (x + 0.5) / 90, v = (y + 0.5) / 60;
                const QPointF q = placedPoint(u, v, state.value("params").toMap(), canvas, shift);
                if (!region.contains(q))
                    continue;
                anyInside = true;
                // Every picture pixel that lands in the region is selected ...
                EXPECT_TRUE(u >= n.left() - 1e-4 && u <= n.right() + 1e-4 && v >= n.top() - 1e-4 &&
                            v <= n.bottom() + 1e-4)
                    << "trial " << trial << " pixel " << x << "," << y;
                // ... and the patch, placed by offset and size, puts it where the whole layer would.
                const double pu = (u - n.left()) / n.width(), pv = (v - n.top()) / n.height();
                // The patch is placed like a layer of its own. Its scale and offset refer to the
                // region, so the region's size stands in for the canvas and its corner for the
                // shift, while turn and mirroring stay the layer's. With n from 0.25 to 0.75, u =
                // 0.5 becomes pu = 0.5.
                QVariantMap patch = state.value("params").toMap();
                patch.insert("relScale", size);
                patch.insert("offset", offset);
                const QPointF r = placedPoint(pu, pv, patch, region.size(), region.topLeft());
                EXPECT_LT((r - q).manhattanLength(), 1e-2) << "trial " << trial;
            }
        // Both conditions are needed: a sliver of the layer may be selected although no pixel
        // centre falls inside the region.
        if (!anyInside && !(roi.width() > 0)) {
            EXPECT_EQ(n, QRectF(0, 0, -1, -1));
        }
        if (anyInside) {
            EXPECT_GT(roi.width(), 0) << "trial " << trial;
        }
        // One bad placement can fail for many of its 5400 pixels, so the trials end with the first
        // that does.
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST_F(LayerStack, RegionsAndBlocksComposeLikeTheWhole)
{
    const TSMat pic = picture(160, 120, CV_16UC4, "tiles", 5);
    const QSizeF canvasSize(256, 192);
    // The layer is about 179 x 115 pixels, centred near (141, 91) and turned by 23.4 degrees. It
    // crosses both seams of the quarters, at x = 128 and y = 96, where a wrong cut would show.
    const QVariantMap state = layerState(nextUid(), pic, {{"relScale", QSizeF(0.7, 0.6)},
                                                          {"offset", QPointF(0.1, -0.05)},
                                                          {"rotate", 0.13},
                                                          {"flipmode", 1},
                                                          {"opacity", 0.8}});
    TTreeNodeLayerTopWorker* w = worker(state);
    ASSERT_NE(w, nullptr);
    const cv::Mat base(192, 256, CV_16UC4, cv::Scalar(20000, 30000, 40000, 65535));
    const TSFbo whole = composite(w, pic, QRect(0, 0, 256, 192), canvasSize, TSFbo(base, GL_RGBA16, true));
    cv::Mat reference;
    whole.dataToMat(CV_16UC4, true).convertTo(reference, CV_32F, 1.0 / 65535);
    cv::Mat quarters(192, 256, CV_32FC4);
    for (const QRect q : {QRect(0, 0, 128, 96), QRect(128, 0, 128, 96), QRect(0, 96, 128, 96), QRect(128, 96, 128, 96)}) {
        // Only the canvas is cut down to the quarter. The region and canvasSize stay those of the
        // full canvas, as the layer's place is worked out from them.
        const TSFbo part = composite(w, pic, q, canvasSize, TSFbo(base(cv::Rect(q.x(), q.y(), q.width(), q.height())).clone(), GL_RGBA16, true));
        cv::Mat f;
        part.dataToMat(CV_16UC4, true).convertTo(f, CV_32F, 1.0 / 65535);
        f.copyTo(quarters(cv::Rect(q.x(), q.y(), q.width(), q.height())));
    }
    // Region by region the colours come out as in one piece.
    std::vector<cv::Mat> q, r;
    cv::split(quarters, q);
    cv::split(reference, r);
    // Compared by channel so that a failure names it. The norm is the worst single pixel, and the
    // tolerance leaves room for sampling from patches cut differently.
    for (int c = 0; c < 4; ++c)
        EXPECT_LT(cv::norm(q[c], r[c], cv::NORM_INF), 2.0 / 255) << "channel " << c;

    // The effect's 2 x 2 block merge of the same layer onto a transparent canvas.
    StackWorker effect(nextUid());
    effect.setInputImage(TSMat(cv::Mat(192, 256, CV_16UC3, cv::Scalar::all(0))));
    QList<int> indexes;
    // The empty index list asks for all layers and comes back holding those merged, here {0}. With
    // false the result keeps the input's width of 256, though the layer covers less; the next test
    // passes true and gets a canvas fitted to the layers.
    const TSMat merged = effect.mergeLayers(indexes, false, {state});
    ASSERT_EQ(indexes, QList<int>({0}));
    ASSERT_EQ(merged.width(), 256);
    const TSFbo oneBlock = composite(w, pic, QRect(0, 0, 256, 192), canvasSize,
                                     TSFbo(cv::Mat(192, 256, CV_16UC4, cv::Scalar::all(0)), GL_RGBA16, true));
    cv::Mat a, b;
    merged.mat().convertTo(a, CV_32F, 1.0 / 65535);
    oneBlock.dataToMat(CV_16UC4, true).convertTo(b, CV_32F, 1.0 / 65535);
    EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1.0 / 255);
}

// The input is 100 x 80. In the second row one layer covers 0 to 100 by 0 to 80, and the other,
// centred on the lower right corner, 50 to 150 by 40 to 120. Together they need 150 x 120. A
// single layer far to the right still needs only its own 100 x 80.
TEST_F(LayerStack, MergeCanvasFollowsTheNamedLayers)
{
    StackWorker effect(nextUid());
    effect.setInputImage(TSMat(cv::Mat(80, 100, CV_16UC3, cv::Scalar::all(0))));
    const TSMat pic = picture(50, 40, CV_16UC3, "p");
    const struct
    {
        const char* name;
        QList<QVariantMap> layers;
        QSize canvas;
    } rows[] = {
        {"half size layer", {layerState(nextUid(), pic, {{"relScale", QSizeF(0.5, 0.5)}})}, {50, 40}},
        {"two layers",
         {layerState(nextUid(), pic, {}), layerState(nextUid(), pic, {{"offset", QPointF(1, 1)}})},
         {150, 120}},
        {"far right", {layerState(nextUid(), pic, {{"offset", QPointF(300, 0)}})}, {100, 80}},
        {"disabled still counts",
         {layerState(nextUid(), pic, {}), layerState(nextUid(), pic, {{"offset", QPointF(1, 1)}, {"enabled", false}})},
         {150, 120}},
    };
    for (const auto& row : rows) {
        QList<int> indexes;
        QList<QVariant> layers;
        for (const QVariantMap& l : row.layers)
            layers.append(l);
        const TSMat merged = effect.mergeLayers(indexes, true, layers);
        EXPECT_EQ(QSize(merged.width(), merged.height()), row.canvas) << row.name;
        // The first layer fills its part of the canvas opaquely.
        if (!merged.isEmpty()) {
            // A quarter of the way in lies on the first layer alone: in the 150 x 120 canvas that
            // is (37, 30), and the second layer starts at (50, 40).
            EXPECT_EQ(merged.mat().at<cv::Vec4w>(merged.height() / 4, merged.width() / 4)[3], 65535) << row.name;
        }
    }
    // Only index 0 exists, so a list naming 5 and 7 leaves nothing to merge.
    QList<int> none{5, 7};
    EXPECT_TRUE(effect.mergeLayers(none, true, {layerState(nextUid(), pic, {})}).isEmpty());
}

TEST_F(LayerStack, OutputRequestsWithoutLayersFail)
{
    StackWorker effect(nextUid());
    const TSMat in(cv::Mat(40, 50, CV_16UC3, cv::Scalar::all(1000)));
    const QVariantMap root{{"uid", nextUid()}, {"params", QVariantMap{{"className", "NBasicAdjust"}, {"enabled", true}}},
                           {"_children_", QVariantList()}};
    QVariantMap state{{"uid", effect.uid()},   {"procMode", "LAYERS"}, {"input", QVariant::fromValue(in)},
                      {"params", QVariantMap{{"className", "StackEffect"}}},
                      {"previewZoom", 1.0},    {"_rootNode_", root},   {"procLayers", QVariantList()}};
    effect.run("-:MERGE_LAYERS:-", state);
    // A failed request must answer too, and exactly once, or whoever waits for it would wait on.
    ASSERT_EQ(effect.answers.size(), 1);
    EXPECT_FALSE(effect.answers[0].ok);
    EXPECT_FALSE(effect.answers[0].data.value("errorMessage").toString().isEmpty());

    // With one layer the same request delivers the merged picture.
    QVariantMap withLayer = root;
    withLayer.insert("_children_", QVariantList{layerState(nextUid(), picture(50, 40, CV_16UC3, "o"), {})});
    // Replaces the childless root under the same key. The worker that has just failed must handle
    // the new state.
    state.insert("_rootNode_", withLayer);
    effect.run("-:MERGE_LAYERS:-", state);
    ASSERT_EQ(effect.answers.size(), 2);
    EXPECT_TRUE(effect.answers[1].ok);
    const TSMat out = effect.answers[1].data.value("output").value<TSMat>();
    EXPECT_EQ(out.width(), 50);
}

// The view's preview rectangle arrives as four numbers from the interface:
// one that is not finite or far too large gives the whole picture or nothing,
// never a region computed from an undefined conversion.
TEST_F(LayerStack, PreviewRegionsOfWildRectanglesStayInsideThePicture)
{
    StackWorker effect(nextUid());
    const TSMat in(cv::Mat(40, 50, CV_16UC3, cv::Scalar::all(1000)));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Rectangles are fractions of the 50 x 40 picture: half of each side gives 25 x 20. What
    // reaches past an edge is cut off there. The huge negative start ends at -1e300 + 1e300 = 0,
    // just where the picture begins, so nothing is left.
    const struct
    {
        const char* name;
        QRectF rect;
        QSize size;
    } rows[] = {
        {"lower right quarter", QRectF(0.5, 0.5, 0.5, 0.5), QSize(25, 20)},
        {"reaching past the right", QRectF(0.5, 0, 1, 1), QSize(25, 40)},
        {"not a number", QRectF(nan, 0, 0.5, 0.5), QSize(50, 40)},
        {"infinite width", QRectF(0, 0, inf, 1), QSize(50, 40)},
        {"huge", QRectF(0, 0, 1e300, 1e300), QSize(50, 40)},
        {"huge start", QRectF(1e300, 0, 1, 1), QSize()},
        {"huge negative start", QRectF(-1e300, -1e300, 1e300, 1e300), QSize()},
        {"left of the picture", QRectF(-2, 0, 1, 1), QSize()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set anew for each row, so that no row depends on what the one before left in the worker.
        effect.setPreprocessedInput(in);
        effect.setStateData({{"uid", effect.uid()}, {"procMode", "LAYERS"}, {"input", QVariant::fromValue(in)},
                             {"previewZoom", 1.0}, {"previewRect", row.rect}});
        const TSFbo preview = effect.procROI({}, false);
        // An empty result is turned into QSize(), the value the rows use for nothing.
        EXPECT_EQ(preview.isEmpty() ? QSize() : QSize(preview.width(), preview.height()), row.size);
    }
}

TEST_F(LayerStack, SameNamedPicturesStayApart)
{
    // Name, size and type agree and only pixels and uids differ, so a level looked up by name
    // alone would serve one layer the other's picture.
    const TSMat a = picture(3000, 2400, CV_8UC3, "same", 1);
    const TSMat b = picture(3000, 2400, CV_8UC3, "same", 2);
    TTreeNodeLayerTopWorker* wa = worker(layerState(nextUid(), a, {}));
    TTreeNodeLayerTopWorker* wb = worker(layerState(nextUid(), b, {}));
    // Both levels are held to the end of the test. The address comparisons below depend on it, as
    // a freed level's memory could be handed to a new one.
    const TSMat la = wa->input(0.3f), lb = wb->input(0.3f);
    ASSERT_EQ(la.width(), 1500);
    EXPECT_NE(cv::norm(la.mat(), lb.mat(), cv::NORM_INF), 0.0);
    // Asked again, each serves its own kept level: no second reduction.
    EXPECT_EQ(wa->input(0.3f).mat().data, la.mat().data);
    EXPECT_EQ(wb->input(0.3f).mat().data, lb.mat().data);
    // The framebuffer carries the uid of the level it was made from.
    EXPECT_EQ(wa->inputFbo(0.3f).uid(), la.uid());
}

}
