// The preview of a layer stack as the effect's layer pass makes it: the
// shown region of the input with the picture layers placed, masked by their
// alpha and blended over it, and the thumbnail made from the layers' small
// previews, both against a CPU placement of the picture's pixels; drawn
// masks cut region by region, and the mask taken as the canvas's alpha.
#include "corvane/effectrequestkeys.h"
#include "gl/glreference.h"
#include "corvane/tbrushmask.h"
#include "corvane/teffectworker.h"
#include "core/testimages.h"
#include "gl/workerfixture.h"
#include <QtGui/QTransform>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int W = 160, H = 120;

// Uids of this file's effects and layers, apart from the other file's.
uint g_lastUid = 0x7e800000;

class PreviewEffect : public TEffectWorker
{
public:
    PreviewEffect() : TEffectWorker(QStringLiteral("LayerPreviewEffect"), ++g_lastUid, 0)
    {
        connect(this, &TEffectWorker::outThumbChanged, this, [this](TSMat t) { thumbs.append(t); });
    }
    using TEffectWorker::procROI;
    void run(const QVariantMap& state) { processProcReq(EffectRequest::previewTag, state); }
    void prepare(const QVariantMap& state)
    {
        setStateData(state);
        m_preprocedInput = preProcTSMat();
    }
    QList<TSMat> thumbs;
};

struct Placement
{
    QPointF offset;
    double rotate;  // half-turns
    int flipmode;
};

// The input with the picture placed on it: each canvas pixel centre taken
// back through the placement into the picture (the placements used land
// picture pixels on canvas pixels, so the nearest pixel is exact) and
// blended at its mask (the picture's alpha unless given) times the opacity;
// pixels with no mask keep the input. With maskAsAlpha the mask also becomes
// the alpha where the layer lies.
cv::Mat expectedComposite(const cv::Mat& input, const cv::Mat& picture, const Placement& p, double opacity,
                          const cv::Mat& mask = cv::Mat(), bool maskAsAlpha = false)
{
    const double lw = 0.5 * input.cols, lh = 0.5 * input.rows;
    const QPointF centre((p.offset.x() + 1) * 0.5 * input.cols, (p.offset.y() + 1) * 0.5 * input.rows);
    QTransform turn;
    turn.rotate(p.rotate * 180.0);
    const QTransform back = turn.inverted();
    cv::Mat out = input.clone();
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x) {
            QPointF d = QPointF(x + 0.5, y + 0.5) - centre;
            if (p.flipmode & 1)
                d.setX(-d.x());
            if (p.flipmode & 2)
                d.setY(-d.y());
            d = back.map(d);
            const double u = d.x() / lw + 0.5, v = d.y() / lh + 0.5;
            if (u < 0 || u >= 1 || v < 0 || v >= 1)
                continue;
            const int px = int(u * picture.cols), py = int(v * picture.rows);
            const cv::Vec4f l = picture.at<cv::Vec4f>(py, px);
            const float a = mask.empty() ? l[3] : mask.at<float>(py, px);
            cv::Vec4f& o = out.at<cv::Vec4f>(y, x);
            if (maskAsAlpha)
                o[3] = a;
            if (a < 0.001f)
                continue;
            for (int c = 0; c < 3; ++c)
                o[c] += (l[c] - o[c]) * float(a * opacity);
        }
    return out;
}

QVariantMap layerNode(const TSMat& picture, const Placement& p, double opacity, QVariantMap more = {})
{
    more.insert("className", "TTreeNodeLayerTop");
    more.insert("image", QVariant::fromValue(picture));
    more.insert("enabled", true);
    more.insert("enableMask", true);
    more.insert("inputType", 2);
    more.insert("relScale", QSizeF(0.5, 0.5));
    more.insert("offset", p.offset);
    more.insert("rotate", p.rotate);
    more.insert("flipmode", p.flipmode);
    more.insert("opacity", opacity);
    more.insert("blendMode", 0);
    return {{"uid", ++g_lastUid}, {"params", more}};
}

// Smooth random pixels as 16-bit samples, and their float values as RGBA.
cv::Mat smoothPixels(int w, int h, uint64 seed, double sigma, cv::Mat& asFloat)
{
    cv::GaussianBlur(vltest::randomMat(h, w, CV_32FC3, seed), asFloat, cv::Size(0, 0), sigma);
    cv::Mat samples;
    asFloat.convertTo(samples, CV_16UC3, 65535.0);
    asFloat = vltest::toRGBA(asFloat);
    return samples;
}

// The preview of each shown region against the same part of the expected picture.
void expectRegions(PreviewEffect& effect, const QVariantList& layers, const cv::Mat& input16, const cv::Mat& expected,
                   bool withAlpha)
{
    for (const QRectF& shown : {QRectF(0, 0, 1, 1), QRectF(0.5, 0.25, 0.5, 0.5), QRectF(0.25, 0.5, 0.5, 0.5)}) {
        SCOPED_TRACE(::testing::Message() << "region " << shown.x() << "," << shown.y());
        effect.prepare({{"uid", effect.uid()}, {"procMode", "LAYERS"}, {"input", QVariant::fromValue(TSMat(input16))},
                        {"previewZoom", 1.0}, {"previewRect", shown}});
        const TSFbo composite = effect.procROI(layers, false);
        const cv::Rect pixels(int(shown.x() * W), int(shown.y() * H), int(shown.width() * W), int(shown.height() * H));
        ASSERT_EQ(composite.size(), QSize(pixels.width, pixels.height));
        const cv::Mat got = vltest::download(composite);
        // 8-bit masks: one step of the mask is 1/255 of the colour difference.
        EXPECT_LT(cv::norm(vltest::rgbOf(got), vltest::rgbOf(expected(pixels)), cv::NORM_INF), 1.5 / 255);
        if (withAlpha) {
            ASSERT_EQ(composite.channels(), 4);
            EXPECT_LT(cv::norm(vltest::channel(got, 3), vltest::channel(expected(pixels), 3), cv::NORM_INF), 1.5 / 255);
        }
    }
}

using LayerPreview = vltest::WorkerGlTest;

TEST_F(LayerPreview, PreviewAndThumbnailPlaceMaskAndBlendThePictureLayers)
{
    cv::Mat inputF;
    const cv::Mat input16 = smoothPixels(W, H, 8, 3.0, inputF);

    // A half-size picture with alpha in blocks of 8 pixels (0 to 1 in 8-bit steps).
    cv::Mat pictureF;
    cv::GaussianBlur(vltest::randomMat(H / 2, W / 2, CV_32FC4, 9), pictureF, cv::Size(0, 0), 2.0);
    const int alphas[] = {255, 0, 128, 64, 200};
    for (int y = 0; y < pictureF.rows; ++y)
        for (int x = 0; x < pictureF.cols; ++x)
            pictureF.at<cv::Vec4f>(y, x)[3] = alphas[(x / 8 + 2 * (y / 8)) % 5] / 255.0f;
    cv::Mat picture16;
    pictureF.convertTo(picture16, CV_16UC4, 65535.0);
    // The layer's small preview, which the thumbnail places.
    cv::Mat previewF;
    cv::resize(pictureF, previewF, cv::Size(W / 4, H / 4), 0, 0, cv::INTER_AREA);
    cv::Mat preview16;
    previewF.convertTo(preview16, CV_16UC4, 65535.0);

    const double opacity = 0.7;
    // Centres on whole pixels at full and half scale.
    const Placement placements[] = {{{0.25, -1.0 / 3}, 0.0, 0}, {{0.25, -1.0 / 3}, 0.5, 0}, {{-0.25, 0.0}, 1.0, 1}};
    for (const Placement& p : placements) {
        SCOPED_TRACE(::testing::Message() << "rotate " << p.rotate << " flip " << p.flipmode);
        TSMat pic(picture16);
        pic.setName("stacked");
        const QVariantList layers{
            layerNode(pic, p, opacity, {{"imagePreview", QVariant::fromValue(TSMat(preview16))}})};
        const cv::Mat expected = expectedComposite(inputF, pictureF, p, opacity);
        PreviewEffect effect;
        expectRegions(effect, layers, input16, expected, false);

        // The preview request sends the thumbnail at the thumbnail's scale.
        const QVariantMap root{{"uid", ++g_lastUid},
                               {"params", QVariantMap{{"className", "NBasicAdjust"}, {"enabled", true}}},
                               {"_children_", layers}};
        effect.run({{"uid", effect.uid()}, {"procMode", "LAYERS"}, {"input", QVariant::fromValue(TSMat(input16))},
                    {"params", QVariantMap{{"className", "LayerPreviewEffect"}}}, {"previewZoom", 1.0},
                    {"thumbScale", 0.5}, {"_rootNode_", root}});
        ASSERT_EQ(effect.thumbs.size(), 1);
        const TSMat thumb = effect.thumbs.first();
        ASSERT_EQ(QSize(thumb.width(), thumb.height()), QSize(W / 2, H / 2));
        // Under the layers, the effect's own reduction of its input.
        cv::Mat smallInput;
        effect.input(0.5f).mat().convertTo(smallInput, CV_32FC3, 1.0 / 65535);
        ASSERT_EQ(smallInput.size(), cv::Size(W / 2, H / 2));
        // The mask comes from the picture's own alpha at full size, so the
        // reduced preview carries the same blocks.
        const cv::Mat expectedThumb = expectedComposite(vltest::toRGBA(smallInput), previewF, p, opacity);
        cv::Mat thumbGot;
        thumb.mat().convertTo(thumbGot, CV_32F, 1.0 / 65535);
        if (thumbGot.channels() == 4)
            thumbGot = vltest::rgbOf(thumbGot);
        EXPECT_LT(cv::norm(thumbGot, vltest::rgbOf(expectedThumb), cv::NORM_INF), 3.0 / 255);
    }
}

TEST_F(LayerPreview, DrawnMasksAndMaskAsAlphaFollowThePlacedLayer)
{
    cv::Mat inputF, pictureF;
    const cv::Mat input16 = smoothPixels(W, H, 10, 3.0, inputF);
    const cv::Mat picture16 = smoothPixels(W / 2, H / 2, 11, 2.0, pictureF);

    // A slanted gradient and a spot cut out of it, drawn on the picture.
    const QVariantList strokes{TBrushMask::maskLinearGradiant(1.0f, {0.1, 0.2}, {0.8, 0.7}, 0.0f),
                               TBrushMask::maskApply(),
                               TBrushMask::maskSpotSelect(0.0f, 0.3f, 0.0f, false, {0.3, 0.4}, {0.2, -0.1}, 0.1f, 1.0f),
                               TBrushMask::maskApply()};
    // The mask the commands draw on the picture alone, which the layer pass
    // must cut and place with each part of the picture.
    TBrushMask painter;
    painter.setup(TSFbo(picture16, GL_RGB16, true), TSFbo());
    painter.procCmdList(strokes);
    cv::Mat drawn;
    painter.mask().dataToMat(CV_8UC1, true).convertTo(drawn, CV_32F, 1.0 / 255.0);
    ASSERT_EQ(drawn.size(), picture16.size());
    double lo = 0, hi = 0;
    cv::minMaxLoc(drawn, &lo, &hi);
    ASSERT_LT(lo, 0.01);
    ASSERT_GT(hi, 0.99);

    const double opacity = 0.8;
    const Placement placements[] = {{{0.25, -1.0 / 3}, 0.0, 0}, {{-0.25, 0.0}, 0.5, 2}};
    for (const bool maskAsAlpha : {false, true})
        for (const Placement& p : placements) {
            SCOPED_TRACE(::testing::Message() << "mask as alpha " << maskAsAlpha << " rotate " << p.rotate);
            TSMat pic(picture16);
            pic.setName("masked");
            const QVariantList layers{layerNode(pic, p, opacity,
                                                {{"maskStrokes", strokes}, {"maskAsAlphaChannel", maskAsAlpha}})};
            const cv::Mat expected = expectedComposite(inputF, pictureF, p, opacity, drawn, maskAsAlpha);
            PreviewEffect effect;
            expectRegions(effect, layers, input16, expected, maskAsAlpha);
        }
}

}
