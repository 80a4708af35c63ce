// The layer worker's composition of its running canvas onto the canvas it was
// given, in each of its branches, against a per-pixel CPU composition; the
// layer thumbnail over the checkerboard and the colour picks of the masking
// tools, read against the pixels they were made from; the node's point
// mapping against where the worker draws a point.
#include "gl/glreference.h"
#include "corvane/teffect.h"
#include "corvane/teffectworker.h"
#include "core/testimages.h"
#include "corvane/ttreenodelayer.h"
#include "corvane/ttreenodelayerworker.h"
#include "gl/workerfixture.h"
#include <QtGui/QColor>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int W = 64, H = 48;

uint workerUid()
{
    static uint uid = 4700000;
    return ++uid;
}

// The effect the layer belongs to: only its input, which is the reference
// image the layer's mask is made at.
class RootEffect : public TEffectWorker
{
public:
    explicit RootEffect(const TSMat& input) : TEffectWorker(QStringLiteral("LayerRootEffect"), workerUid(), 0)
    {
        setStateData({{"uid", m_uid}, {"procMode", "OUTPUT"}, {"input", QVariant::fromValue(input)}});
        m_preprocedInput = preProcTSMat();
    }
};

class OpenLayer : public NBasicAdjustWorker
{
public:
    OpenLayer(uint uid, RootEffect& root) : NBasicAdjustWorker(QStringLiteral("NBasicAdjust"), uid, 0)
    {
        setRootData(&root);
    }
    using NBasicAdjustWorker::createMaskedThumbnail;
    using NBasicAdjustWorker::transform;
    void setParams(QVariantMap params)
    {
        params.insert("className", "NBasicAdjust");
        setStateData({{"uid", uid()}, {"params", params}, {"thumbnailSize", QSize(40, 30)}});
    }
};

// Float RGBA in 0..1 with the alpha in steps an 8-bit mask holds exactly.
cv::Mat pictureWithAlpha(int w, int h, uint64 seed, const std::vector<int>& alphaSteps)
{
    cv::Mat rgb = vltest::randomMat(h, w, CV_32FC3, seed);
    cv::Mat rgba = vltest::toRGBA(rgb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Blocks of 8 x 8 pixels, so that mask stretches do not blur inside them.
            const size_t i = size_t((x / 8) + (y / 8)) % alphaSteps.size();
            rgba.at<cv::Vec4f>(y, x)[3] = float(alphaSteps[i]) / 255.0f;
        }
    return rgba;
}

cv::Vec3f mixRGB(const cv::Vec4f& base, const cv::Vec4f& layer, float t)
{
    cv::Vec3f out;
    for (int c = 0; c < 3; ++c)
        out[c] = base[c] + (layer[c] - base[c]) * t;
    return out;
}

using LayerWorker = vltest::WorkerGlTest;

TEST_F(LayerWorker, EachCompositionBranchMatchesThePerPixelComposition)
{
    // The layer's picture (full canvas size, or half of it for the placed
    // rows) and a canvas with an alpha of its own.
    const cv::Mat full = pictureWithAlpha(W, H, 21, {255, 64, 0, 191});
    const cv::Mat half = pictureWithAlpha(W / 2, H / 2, 22, {255, 128, 32});
    const cv::Mat canvasPixels = pictureWithAlpha(W, H, 23, {255, 128});
    const float opacity = 0.6f;
    // The half-size picture placed at relScale 0.5 and offset (-0.5, 0.5)
    // covers the lower left quarter pixel for pixel.
    const cv::Rect quarter(0, H / 2, W / 2, H / 2);
    enum Expect { OVER, OVER_UNMASKED, MASK_AS_ALPHA, PLACED, BEHIND };
    const struct
    {
        const char* name;
        QVariantMap params;
        Expect expect;
    } rows[] = {
        {"serial layer", {{"inputType", 0}}, OVER},
        {"mask off", {{"inputType", 0}, {"enableMask", false}}, OVER_UNMASKED},
        {"mask as alpha", {{"inputType", 0}, {"maskAsAlphaChannel", true}}, MASK_AS_ALPHA},
        // The mask-as-alpha branch places nothing, whatever the input type.
        {"mask as alpha, own input", {{"inputType", 2}, {"maskAsAlphaChannel", true}}, MASK_AS_ALPHA},
        {"placed layer", {{"inputType", 2}}, PLACED},
        {"background", {{"inputType", 2}, {"isBackground", true}}, BEHIND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RootEffect root(TSMat(vltest::randomMat(H, W, CV_16UC3, 5)));
        OpenLayer layer(workerUid(), root);
        QVariantMap params{{"enabled", true}, {"enableMask", true}, {"opacity", opacity}, {"blendMode", 0},
                           {"relScale", QSizeF(1, 1)}, {"offset", QPointF(0, 0)}, {"rotate", 0.0},
                           {"flipmode", 0}, {"wrapmode", 0}};
        const bool halfPicture = row.expect == PLACED || row.expect == BEHIND;
        if (halfPicture) {
            params.insert("relScale", QSizeF(0.5, 0.5));
            params.insert("offset", QPointF(-0.5, 0.5));
        }
        for (auto it = row.params.begin(); it != row.params.end(); ++it)
            params.insert(it.key(), it.value());
        layer.setParams(params);
        const cv::Mat& own = halfPicture ? half : full;
        TSFbo out = vltest::upload(own, GL_RGBA16);
        TSFbo canvas = vltest::upload(canvasPixels, GL_RGBA16);
        EXPECT_EQ(layer.postProc(out, canvas), QString());
        ASSERT_EQ(canvas.size(), QSize(W, H));
        EXPECT_FLOAT_EQ(canvas.scale(), root.procScale());
        const cv::Mat got = vltest::download(canvas);

        cv::Mat expected(H, W, CV_32FC4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const cv::Vec4f c = canvasPixels.at<cv::Vec4f>(y, x);
                const bool inQuarter = quarter.contains({x, y});
                const cv::Vec4f l = !halfPicture ? full.at<cv::Vec4f>(y, x)
                                    : inQuarter  ? half.at<cv::Vec4f>(y - quarter.y, x - quarter.x)
                                                 : cv::Vec4f(0, 0, 0, 0);
                cv::Vec3f rgb;
                float alpha = c[3];
                switch (row.expect) {
                case OVER:
                case PLACED:
                    rgb = mixRGB(c, l, l[3] * opacity);
                    break;
                case OVER_UNMASKED:
                    rgb = mixRGB(c, l, opacity);
                    break;
                case MASK_AS_ALPHA:
                    // The colour everywhere at the opacity; the layer's mask becomes the alpha.
                    rgb = mixRGB(c, l, opacity);
                    alpha = l[3];
                    break;
                case BEHIND:
                    // The canvas, masked by its own alpha, over the placed picture
                    // (transparent black outside it).
                    rgb = mixRGB(l, c, c[3] * opacity);
                    break;
                }
                expected.at<cv::Vec4f>(y, x) = cv::Vec4f(rgb[0], rgb[1], rgb[2], alpha);
            }
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_LT(cv::norm(vltest::channel(got, ch), vltest::channel(expected, ch), cv::NORM_INF), 1.5 / 255)
                << "channel " << ch;
    }
}

TEST_F(LayerWorker, MaskedThumbnailShowsTheCheckerboardThroughTransparentParts)
{
    // Opaque red right half, transparent left half.
    cv::Mat picture(60, 80, CV_32FC4, cv::Scalar(1, 0, 0, 1));
    picture.colRange(0, 40).setTo(cv::Scalar(0, 1, 0, 0));
    RootEffect root(TSMat(cv::Mat(60, 80, CV_16UC3, cv::Scalar::all(30000))));
    OpenLayer layer(workerUid(), root);
    layer.setParams({});
    for (const int flip : {0, 1}) {
        SCOPED_TRACE(flip);
        const TSFbo thumb = layer.createMaskedThumbnail(vltest::upload(picture, GL_RGBA16),
                                                        vltest::upload(picture, GL_RGBA16), QPointF(0, 0), 1.0f,
                                                        1.0f, 0.0f, flip, 0);
        ASSERT_EQ(thumb.size(), QSize(40, 30));
        const cv::Mat t = thumb.dataToMat(CV_8UC4, true);
        // Mirrored, the transparent half is on the right.
        const int clearFrom = flip ? 22 : 0, clearTo = flip ? 40 : 18;
        const int redFrom = flip ? 0 : 22, redTo = flip ? 18 : 40;
        for (int y = 0; y < 30; ++y) {
            for (int x = clearFrom; x < clearTo; ++x) {
                const cv::Vec4b p = t.at<cv::Vec4b>(y, x);
                // Cells of 4 pixels in white and light grey, alternating.
                const cv::Vec4b firstCell = t.at<cv::Vec4b>(0, clearFrom);
                const bool sameCell = (x / 4 + y / 4) % 2 == (clearFrom / 4) % 2;
                const cv::Vec4b other = firstCell[0] == 255 ? cv::Vec4b(200, 200, 200, 255)
                                                            : cv::Vec4b(255, 255, 255, 255);
                ASSERT_TRUE(firstCell == cv::Vec4b(255, 255, 255, 255) || firstCell == cv::Vec4b(200, 200, 200, 255))
                    << cv::Mat(firstCell);
                ASSERT_EQ(p, sameCell ? firstCell : other) << x << "," << y;
            }
            for (int x = redFrom; x < redTo; ++x)
                ASSERT_EQ(t.at<cv::Vec4b>(y, x), cv::Vec4b(255, 0, 0, 255)) << x << "," << y;
        }
    }
    EXPECT_TRUE(layer.createMaskedThumbnail(TSFbo(), vltest::upload(picture, GL_RGBA16), {}, 1, 1, 0, 0, 0).isEmpty());
}

TEST_F(LayerWorker, ColourPicksReadTheReferenceUnderThePoint)
{
    // Four 8-bit colours in the quarters of the effect's input.
    const QColor colours[4] = {QColor(200, 40, 40), QColor(30, 160, 90), QColor(20, 60, 220), QColor(90, 90, 90)};
    cv::Mat input(H, W, CV_16UC3);
    for (int q = 0; q < 4; ++q) {
        const QColor& c = colours[q];
        input(cv::Rect((q % 2) * W / 2, (q / 2) * H / 2, W / 2, H / 2))
            .setTo(cv::Scalar(c.red() * 257, c.green() * 257, c.blue() * 257));
    }
    RootEffect root((TSMat(input)));
    NBasicAdjust node;
    OpenLayer layer(node.uid(), root);
    const struct
    {
        QPointF at;
        int quarter;
    } picks[] = {{{0.1, 0.2}, 0}, {{0.9, 0.1}, 1}, {{0.3, 0.95}, 2}, {{0.6, 0.3}, 1}, {{1.0, 1.0}, 3}};
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.quarter);
        const QColor& c = colours[pick.quarter];
        node.reqSelectionHueAt(pick.at);
        EXPECT_NEAR(node.selectionHue(), c.hslHueF(), 1e-3);
        node.reqSelectionLumAt(pick.at);
        EXPECT_NEAR(node.selectionLum(), c.lightnessF(), 1e-3);
    }
    // Grey has no hue.
    EXPECT_FLOAT_EQ(node.selectionHue(), -1.0f);
}

struct Placement
{
    QSizeF scale;
    QPointF offset;
    float rotate;
    int flip;
};

// Where the layer worker draws the layer point `at` on a frame of the given
// size: the centroid of a soft dot drawn there (its centre survives resampling).
QPointF drawnAt(RootEffect& root, const Placement& pl, QPointF at, QSize frame)
{
    constexpr int P = 64;
    OpenLayer layer(workerUid(), root);
    layer.setParams({{"inputType", 2}, {"relScale", pl.scale}, {"offset", pl.offset},
                     {"rotate", pl.rotate}, {"flipmode", pl.flip}, {"wrapmode", 0}});
    cv::Mat dot(P, P, CV_32FC4, cv::Scalar(0, 0, 0, 1));
    const double cx = at.x() * P, cy = at.y() * P;
    for (int y = 0; y < P; ++y)
        for (int x = 0; x < P; ++x) {
            const double d2 = (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy);
            dot.at<cv::Vec4f>(y, x)[0] = float(std::exp(-d2 / (2 * 2.5 * 2.5)));
        }
    const TSFbo placed = layer.transform(vltest::upload(dot, GL_RGBA16), frame, GL_RGBA16);
    EXPECT_EQ(placed.size(), frame);
    const cv::Mat red = vltest::channel(vltest::download(placed), 0);
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < red.rows; ++y)
        for (int x = 0; x < red.cols; ++x) {
            const double w = red.at<float>(y, x);
            sum += w;
            sx += w * (x + 0.5);
            sy += w * (y + 0.5);
        }
    EXPECT_GT(sum, 1.0);
    return sum > 0 ? QPointF(sx / sum, sy / sum) : QPointF(-1, -1);
}

void setPlacement(TTreeNodeLayer& node, const Placement& pl)
{
    node.setrelScale(pl.scale);
    node.setoffset(pl.offset);
    node.setrotate(pl.rotate);
    node.setflipmode(pl.flip);
}

}

// What the interface maps a layer point to (its masks and handles are drawn
// there) must be where the rendering puts that point of the layer; they
// agree to a few thousandths of a pixel.
TEST_F(LayerWorker, NodeMappingPutsAPointWhereTheRenderingDrawsIt)
{
    constexpr int S = 128;
    RootEffect root(TSMat(cv::Mat(S, S, CV_16UC3, cv::Scalar::all(0))));
    const Placement placements[] = {{{0.5, 0.5}, {0.2, -0.3}, 0.0f, 0},
                                    {{0.7, 0.5}, {-0.1, 0.2}, 0.25f, 0},
                                    {{0.6, 0.6}, {0.0, 0.0}, 0.5f, 1},
                                    {{0.8, 0.55}, {0.1, 0.1}, -0.3f, 3},
                                    {{0.9, 0.7}, {-0.05, 0.15}, 0.8f, 2}};
    const QPointF points[] = {{0.3, 0.6}, {0.7, 0.25}, {0.5, 0.5}};
    for (const auto& pl : placements)
        for (const QPointF& at : points) {
            SCOPED_TRACE(::testing::Message() << "rotate " << pl.rotate << " flip " << pl.flip << " point " << at.x()
                                              << "," << at.y());
            NBasicAdjust node;
            setPlacement(node, pl);
            const QPointF drawn = drawnAt(root, pl, at, QSize(S, S));
            const QPointF mapped = node.xyLayerToCanvas(at) * S;
            EXPECT_LT(std::hypot(drawn.x() - mapped.x(), drawn.y() - mapped.y()), 0.05)
                << "drawn at " << drawn.x() << "," << drawn.y() << ", mapped to " << mapped.x() << "," << mapped.y();
        }
}

// On a frame twice as wide as tall a layer turns in pixel space, so where a
// point lands depends on the frame's aspect, which the node takes from its
// effect's input.
TEST_F(LayerWorker, NodeMappingFollowsAWideFramesAspect)
{
    const QSize frame(192, 96);
    const cv::Mat pixels(frame.height(), frame.width(), CV_16UC3, cv::Scalar::all(0));
    RootEffect root((TSMat(pixels)));
    TEffect effect;
    effect.setInput(TSMat(pixels));
    TTreeNode* top = effect.treeModel()->root();
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->insertChild(0, QStringLiteral("NBasicAdjust")));
    auto* node = qobject_cast<TTreeNodeLayer*>(top->child(0));
    ASSERT_NE(node, nullptr);

    const Placement placements[] = {{{0.5, 0.5}, {0.2, -0.3}, 0.0f, 0},
                                    {{0.4, 0.7}, {-0.1, 0.2}, 0.25f, 0},
                                    {{0.5, 0.6}, {0.0, 0.0}, 0.5f, 1},
                                    {{0.45, 0.55}, {0.1, 0.1}, -0.3f, 3}};
    const QPointF points[] = {{0.3, 0.6}, {0.7, 0.25}};
    for (const auto& pl : placements)
        for (const QPointF& at : points) {
            SCOPED_TRACE(::testing::Message() << "rotate " << pl.rotate << " flip " << pl.flip << " point " << at.x()
                                              << "," << at.y());
            setPlacement(*node, pl);
            const QPointF drawn = drawnAt(root, pl, at, frame);
            const QPointF canvas = node->xyLayerToCanvas(at);
            const QPointF mapped(canvas.x() * frame.width(), canvas.y() * frame.height());
            EXPECT_LT(std::hypot(drawn.x() - mapped.x(), drawn.y() - mapped.y()), 0.05)
                << "drawn at " << drawn.x() << "," << drawn.y() << ", mapped to " << mapped.x() << "," << mapped.y();
            // A turned layer lands elsewhere than a square frame's mapping would put it.
            if (pl.rotate != 0.0f) {
                NBasicAdjust square;
                setPlacement(square, pl);
                const QPointF unaware = square.xyLayerToCanvas(at);
                EXPECT_GT(std::hypot((unaware.x() - canvas.x()) * frame.width(),
                                     (unaware.y() - canvas.y()) * frame.height()), 1.0);
            }
        }
}

