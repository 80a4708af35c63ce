/*
 * Turns a layer's own output into its part of the canvas. After procTree has run doProc and the
 * children, postProc masks the image with procAlpha, places it with transform where the layer
 * takes no input, blends it with blendToCanvas and hands the results to sendThumbnail. Uids are
 * handled with as much care as pixels, because caching relies on them to tell whether an image
 * changed. Beside the rendering, two slots answer the node's colour picks from the reference
 * image.
 */
#include "ttreenodelayerworker.h"
#include "effectrequestkeys.h"
#include "glimfilters/glblendmode.h"
#include "glpass.h"
#include "glprog.h"
#include "tdrawtexturebase.h"
#include "tebase.h"
#include "ttreenodekeys.h"
#include "ttreenodelayer.h"
#include <QtCore/QMutexLocker>
#include <QtCore/QDebug>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QOpenGLShaderProgram>
#include <algorithm>

namespace {
bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

// A copy without the alpha channel.
TSFbo dropAlpha(const TSFbo& image)
{
    // GL_RGB16 has no room for alpha, so the blit leaves it behind. Blitting moves pixels and
    // nothing else, which is why procAlpha sets uid and scale on the copy itself.
    TSFbo rgb(image.size(), GL_RGB16);
    TSFbo::blitFramebuffer(&rgb, &image, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return rgb;
}
}

TTreeNodeLayerWorker::TTreeNodeLayerWorker(const QString& className, uint uid, uint parentUid)
    : TTreeNodeWorker(className, uid, parentUid)
{
    // The node cannot go while it is looked up and connected: its destructor
    // leaves the registry under the same lock first.
    QMutexLocker locker(&TEBase::registryMutex());
    if (auto* node = qobject_cast<TTreeNodeLayer*>(TEBase::ptrLocked(uid))) {
        // The node asks with a point, the slot samples the reference image, and the reply signal
        // goes to the node's setter. Between different threads Qt queues both directions.
        connect(node, &TTreeNodeLayer::reqRefImageHueAt, this, &TTreeNodeLayerWorker::rspRefImageHueAt);
        connect(this, &TTreeNodeLayerWorker::updateRefImageHue, node, &TTreeNodeLayer::setSelectionHue);
        connect(node, &TTreeNodeLayer::reqRefImageLumAt, this, &TTreeNodeLayerWorker::rspRefImageLumAt);
        connect(this, &TTreeNodeLayerWorker::updateRefImageLum, node, &TTreeNodeLayer::setSelectionLum);
    }
}

TTreeNodeLayerWorker::~TTreeNodeLayerWorker() = default;

QStringList TTreeNodeLayerWorker::doProcParamsKeys() const
{
    if (m_doProcParamsKeys.isEmpty()) {
        m_doProcParamsKeys = defaultParams().keys();
        // These keys are taken out because doProc's result does not depend on them: changing a
        // layer's offset or opacity then keeps the uid from doProcOutUid.
        m_doProcParamsKeys.removeAll(EffectRequest::className);
        m_doProcParamsKeys.removeAll(EffectRequest::version);
        for (const QString& key : {TreeKey::text, TreeKey::relScale, TreeKey::offset, TreeKey::rotate,
                                   TreeKey::flipmode, TreeKey::wrapmode, TreeKey::opacity, TreeKey::blendMode})
            m_doProcParamsKeys.removeAll(key);
    }
    return m_doProcParamsKeys;
}

uint TTreeNodeLayerWorker::doProcOutUid(const TSFbo& in)
{
    const QStringList keys = doProcParamsKeys();
    // An empty list means here that no parameter matters, so the input's uid is the output's too.
    // It must not reach TUid::hash, which takes an empty list as the whole map.
    if (keys.isEmpty())
        return in.uid();
    return TUid::hash(keys, params(), in.uid());
}

TTreeNodeLayerWorker::ThumbnailViewerDisplay TTreeNodeLayerWorker::thumbnailViewerDisplay() const
{
    return parent() ? DISPLAY_OUTPUT_MASK : DISPLAY_CANVAS_MASK;
}

TSFbo TTreeNodeLayerWorker::transform(TSFbo image, const QSize& canvasSize, uint format)
{
    // Placement is for INPUT_NONE, as layers fed from the tree already lie in canvas coordinates.
    // With an empty canvas or image the input comes back untouched.
    if (canvasSize.width() <= 0 || canvasSize.height() <= 0 ||
        paramValue<int>(TreeKey::inputType) != INPUT_NONE || !hasPixels(image))
        return image;
    const int flipmode = paramValue<int>(TreeKey::flipmode);
    const int wrapmode = paramValue<int>(TreeKey::wrapmode);
    const QSizeF relScale = paramValue<QSizeF>(TreeKey::relScale);
    // The parameter counts half turns: 0.5 becomes 90 degrees and -1 becomes -180.
    const float degrees = paramValue<float>(TreeKey::rotate) * 180.0f;
    const QPointF offset = paramValue<QPointF>(TreeKey::offset);
    if (image.channels() < 4) {
        TSFbo rgba(image.size(), GL_RGBA16);
        TSFbo::blitFramebuffer(&rgba, &image, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        rgba.setScale(image.scale());
        image = rgba;
    }
    GLBlendMode blend;
    blend.setTransform(image.size(), canvasSize, offset, float(relScale.width()), float(relScale.height()), degrees,
                       flipmode);
    TSFbo placed = blend.proc(image, canvasSize, wrapmode, format);
    placed.setScale(image.scale());
    return placed;
}

void TTreeNodeLayerWorker::maskSelection(const TSFbo& reference, TSFbo& mask)
{
    m_brushMask.setup(reference, mask);
    m_brushMask.procCmdList(paramValue<QVariantList>(TreeKey::maskStrokes));
    mask = m_brushMask.mask();
}

void TTreeNodeLayerWorker::rspRefImageHueAt(QPointF xy)
{
    const TSFbo reference = referenceFbo();
    if (!hasPixels(reference))
        return;
    emit updateRefImageHue(float(reference.colorAt(xy).hslHueF()));
}

void TTreeNodeLayerWorker::rspRefImageLumAt(QPointF xy)
{
    const TSFbo reference = referenceFbo();
    if (!hasPixels(reference))
        return;
    emit updateRefImageLum(float(reference.colorAt(xy).lightnessF()));
}

TSFbo TTreeNodeLayerWorker::createMaskedThumbnail(const TSFbo& image, const TSFbo& sizeReference,
                                                  const QPointF& offset, float scaleX, float scaleY, float degrees,
                                                  int flipmode, int wrapmode)
{
    float scale = 1.0f;
    // thumbnailSize also writes scale, and the layer is reduced by that same factor to keep its
    // proportion to the reference. A 2000x1000 reference in a 200x200 box gives scale 0.1 and a
    // 200x100 picture; a 500x300 layer becomes 50x30.
    const QSize box = thumbnailSize(sizeReference.size(), scale);
    if (!hasPixels(image) || box.width() < 1 || box.height() < 1)
        return TSFbo();
    const QSize reducedSize(std::max(1, qRound(float(image.width()) * scale)),
                            std::max(1, qRound(float(image.height()) * scale)));
    TSFbo reduced(reducedSize, GL_RGBA8, QOpenGLFramebufferObject::NoAttachment);
    TSFbo::blitFramebuffer(&reduced, &image, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    TSFbo checker(box, GL_RGBA8, QOpenGLFramebufferObject::NoAttachment);
    TSFbo::setCheckerBoard(checker, QColor(255, 255, 255, 255), QColor(200, 200, 200, 255), 4);
    GLBlendMode blend;
    blend.setTransform(reducedSize, box, offset, scaleX, scaleY, degrees, flipmode);
    return blend.proc(reduced, checker, 0, 1.0f, wrapmode, false);
}

// The mask starts as the image's own alpha, if there is one, and maskSelection draws the strokes
// over it. Whether a mask comes back decides if the result gets an alpha channel or loses it.
TSFbo TTreeNodeLayerWorker::procAlpha(const TSFbo& image)
{
    if (!hasPixels(image))
        return image;
    TSFbo mask;
    if (image.channels() == 4) {
        mask = image.copyChannel(3, GL_R8);
        mask.setUid(image.uid());
    }
    maskSelection(referenceFbo(), mask);
    // Switching the mask off makes it white instead of removing it: the layer shows in full, and
    // the result still has an alpha channel.
    if (!paramValue<bool>(TreeKey::enableMask) && hasPixels(mask))
        mask = TSFbo(mask.size(), GL_R8, QColor(255, 255, 255, 255));
    TSFbo result = image;
    if (hasPixels(mask)) {
        result = TSFbo(image, mask, GL_RGBA16);
        result.setScale(image.scale());
    } else if (image.channels() == 4) {
        result = dropAlpha(image);
        result.setUid(TUid::hash(1u, image.uid()));
        result.setScale(image.scale());
    }
    if (hasPixels(mask)) {
        const uint view = stateData().value(TreeKey::maskPreviewerUid).toUInt();
        if (view != 0) {
            const TSFbo preview = createMaskPreview(mask);
            GLProg::yield();
            TDrawTextureBase::drawToTGLImageView(preview, view, 1.0f);
        }
    }
    return result;
}

TSFbo TTreeNodeLayerWorker::blendToCanvas(const TSFbo& canvas, const TSFbo& layer)
{
    // With nothing to blend on, the layer becomes the canvas as it is, without opacity or blend
    // mode.
    if (!hasPixels(canvas))
        return layer;
    const float opacity = paramValue<float>(TreeKey::opacity);
    const int mode = paramValue<int>(TreeKey::blendMode);
    GLBlendMode blend;
    return blend.proc(layer, canvas, mode, opacity, 0, false);
}

TSFbo TTreeNodeLayerWorker::createMaskPreview(const TSFbo& mask)
{
    if (!hasPixels(mask))
        return mask;
    const QSize box = stateValue<QSize>(TreeKey::maskThumbnailSize);
    float factor = 1.0f;
    // The larger ratio decides, so the whole mask fits the box: 400x200 in 100x100 gives factor 4
    // and a 100x50 preview. A mask smaller than the box is enlarged, as the factor falls below 1.
    if (box.width() > 0 && box.height() > 0)
        factor = std::max(float(mask.width()) / float(box.width()), float(mask.height()) / float(box.height()));
    else
        factor = float(std::max(1, std::max(mask.width(), mask.height()) / 200));
    // Without a box the longer side was divided by 200 in whole numbers: 1000x500 gives 5 and a
    // 200x100 preview, while 399 gives 1 and keeps its size.
    const QSize size(std::max(1, int(float(mask.width()) / factor)), std::max(1, int(float(mask.height()) / factor)));
    TSFbo preview(size, GL_RGBA8);
    GLPass::draw(QStringLiteral(":/corvane/glshaders/glcopy_1chto4ch.frag"),
                 QStringLiteral(":/corvane/glshaders/default.vert"), preview, {{"inputTexture0", mask}});
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glFlush();
    return preview;
}

QString TTreeNodeLayerWorker::postProc(TSFbo& out, TSFbo& canvas)
{
    const int inputType = paramValue<int>(TreeKey::inputType);
    // The composition depends only on the two images and the layer's
    // parameters: an unchanged rendering keeps its uid, so nothing downstream
    // (thumbnails, views) is redone for it.
    const uint composedUid = TUid::hash(QStringList(), params(), TUid::hash(canvas.uid(), out.uid()));
    const uint canvasUid = canvas.uid();
    // This case comes first and applies whatever the input type is. The mask does not weight the
    // blend: colour is blended without alpha, then the layer's alpha becomes the canvas alpha.
    if (paramValue<bool>(TreeKey::maskAsAlphaChannel)) {
        out = procAlpha(out);
        TSFbo alpha;
        TSFbo colour = out;
        if (out.channels() == 4) {
            alpha = out.copyChannel(3, GL_R8);
            colour = dropAlpha(out);
        }
        canvas = blendToCanvas(canvas, colour);
        if (hasPixels(alpha))
            canvas = TSFbo(canvas, alpha, GL_RGBA16);
        canvas.setScale(procScale());
    } else if (inputType == INPUT_SERIAL || inputType == INPUT_PARALLEL) {
        out = procAlpha(out);
        canvas = blendToCanvas(canvas, out);
        canvas.setScale(procScale());
    } else if (inputType == INPUT_NONE && !paramValue<bool>(TreeKey::isBackground)) {
        // Masking before placing ties the mask to the layer's own pixels, so it moves, turns and
        // scales with the layer.
        out = procAlpha(out);
        out = transform(out, canvas.size(), GL_RGBA16);
        canvas = blendToCanvas(canvas, out);
        canvas.setScale(procScale());
    } else if (inputType == INPUT_NONE) {
        // The layer goes behind what the canvas holds already.
        TSFbo canvasAlpha;
        if (canvas.channels() == 4)
            canvasAlpha = canvas.copyChannel(3, GL_R8);
        TSFbo placed = transform(out, canvas.size(), canvas.internalFormat());
        if (hasPixels(canvasAlpha))
            placed = TSFbo(placed, canvasAlpha, GL_RGBA16);
        // The roles are swapped: the old canvas takes this layer's mask and is blended over the
        // placed image, so opacity and blend mode act on the old canvas. out then holds that
        // masked canvas, which is also what the thumbnail gets.
        out = procAlpha(canvas);
        canvas = blendToCanvas(placed, out);
        canvas.setScale(procScale());
    }
    // An untouched canvas keeps its uid, and 0 is not given out because it stands for no identity.
    if (canvas.uid() != canvasUid && composedUid != 0)
        canvas.setUid(composedUid);
    sendThumbnail(out, canvas);
    return QString();
}

TSFbo TTreeNodeLayerWorker::alphaPreview(const TSFbo& image)
{
    return image.channels() == 4 ? createMaskPreview(image.copyChannel(3, GL_R8)) : TSFbo();
}

void TTreeNodeLayerWorker::sendThumbnail(const TSFbo& out, const TSFbo& canvas)
{
    // Nothing to make when no view shows it.
    if (!TDrawTextureBase::previewConnected(stateData().value(TreeKey::thumbnailViewerUid).toUInt()))
        return;
    switch (thumbnailViewerDisplay()) {
    case DISPLAY_OUTPUT_MASK:
        drawNodeThumbnail(alphaPreview(out), false);
        break;
    case DISPLAY_OUTPUT:
        drawNodeThumbnail(out, false);
        break;
    case DISPLAY_CANVAS:
        drawNodeThumbnail(canvas, false);
        break;
    case DISPLAY_CANVAS_MASK:
        drawNodeThumbnail(alphaPreview(canvas), false);
        break;
    }
}

QString NBasicAdjustWorker::doProc(TSFbo&)
{
    // The empty text means success and the image goes on unchanged, so the layer's own effect lies
    // in postProc.
    return QString();
}
