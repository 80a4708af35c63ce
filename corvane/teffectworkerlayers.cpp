// The layer pass of an effect worker: previews composite the top-level
// picture layers over the preview region; outputs merge the chosen layers at
// full size in overlapping blocks.
#include "effectrequestkeys.h"
#include "glcache.h"
#include "tebase.h"
#include "glprog.h"
#include "glimfilters/blockprocessing.h"
#include "tefactory.h"
#include "teffectworker.h"
#include "teffectroiregion.h"
#include "ttreenodekeys.h"
#include "ttreenodelayertopworker.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <algorithm>

namespace {
// Cache name for the result of doProc. procLayers stores that image before procROI or mergeLayers
// runs, so a change to the layers alone can reuse it as long as resultKey stays the same.
const QString kLayersCanvas = QStringLiteral("TEffectWorker::procLayersCanvas");

// False for a default-built TSFbo, which cutPatch and procROI return to mean "nothing to draw".
bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

// A missing params map or switch converts to false, so a layer that doesn't state that it is
// enabled counts as disabled.
bool layerEnabled(const QVariantMap& layer)
{
    return layer.value(EffectRequest::params).toMap().value(TreeKey::enabled).toBool();
}

// The cast gives null both when the factory returns nothing and when the worker is of another
// class. The callers then leave the layer out and go on with the rest.
TTreeNodeLayerTopWorker* layerWorker(const QVariantMap& layer)
{
    const QString className = TEBase::className(layer);
    const uint uid = layer.value(EffectRequest::uid).toUInt();
    auto* worker = qobject_cast<TTreeNodeLayerTopWorker*>(TEFactory::getCreateWorker(className, uid, 0));
    if (!worker)
        qWarning() << "ERROR!!! not a picture layer of a layer stack:" << className << uid;
    return worker;
}

// The part of a layer's source that meets the region, uploaded for blending;
// empty when the layer misses the region.
TSFbo cutPatch(TTreeNodeLayerTopWorker* worker, const TSMat& source, const QRectF& region, QPointF& offset,
               QSizeF& size, float scale)
{
    if (source.width() < 1 || source.height() < 1)
        return TSFbo();
    // offset and size came in by reference, so the caller hands blockProc the values as they stand
    // after this call, not the ones calculateROI gave.
    const QRect cut = worker->fitCut(QSize(source.width(), source.height()), region, offset, size);
    if (cut.isEmpty())
        return TSFbo();
    // The clone packs the cut rows into one continuous buffer, separate from the layer's full
    // image.
    const cv::Mat part = source.getRoi(cut).clone();
    if (part.empty())
        return TSFbo();
    TSFbo patch(part, part.channels() == 4 ? GL_RGBA16 : GL_RGB16, true);
    // The callers pass the scale of the image the patch will be blended into, so that both carry
    // the same one.
    patch.setScale(scale);
    return patch;
}
}

// Gets the base image from the cache or from doProc, then takes one of two ways: a preview request
// composites the layers over the input for the view and the thumbnail, and other requests merge
// them through mergeLayers and set the output.
void TEffectWorker::procLayers()
{
    QVariantMap state = m_stateData;
    // take() removes the layer tree from the state before setStateData gets it. From here on the
    // tree is read from rootState, not from m_stateData.
    const QVariantMap rootState = state.take(EffectRequest::rootNode).toMap();
    setStateData(state);
    m_progress->beginSession(0.1f);
    m_preprocedInput = preProcTSMat();
    m_progress->endSession();

    // A key of 0 means the result can't be identified: it is neither looked up nor stored below.
    const uint key = resultKey();
    TSFbo canvas = key != 0 ? GLCache::get(kLayersCanvas, key) : TSFbo();
    logWorker("========<<<<----Worker START:  ", canvas, key, false);
    if (!hasPixels(canvas)) {
        qDebug() << "====>>>>---- start doProc()- KB(TSFbo,max, ESTexture, GLCache, Buffer):";
        canvas = TSFbo();
        const QString message = doProc(canvas);
        GLProg::yield();
        qDebug() << "====<<<<---- done  doProc()-------------------------------------------:";
        // This return comes before the cache is written, so a run that ended here leaves no entry
        // behind.
        if (isProcFinished(message))
            return;
        if (key != 0 && hasPixels(canvas)) {
            // GLCache::set gets no separate key. The uid carries it, and must be set first for the
            // lookup above to find the image next time.
            canvas.setUid(key);
            GLCache::set(kLayersCanvas, canvas);
        }
    }
    const QVariantList children = rootState.value(EffectRequest::children).toList();
    // Only the queue's previews are previews: any other layer request asks
    // for an output, also one that names no layers.
    if (m_reqTag == EffectRequest::previewTag) {
        if (children.isEmpty())
            return;
        TSFbo preview = procROI(children, false);
        if (!hasPixels(preview))
            return;
        float zoom = m_stateData.value(EffectRequest::previewZoom).toFloat();
        // The test is written as a negated range so that NaN fails it too. An absent zoom reads as
        // 0 and becomes 1.
        if (!(zoom >= 0.01f && zoom <= 10.0f))
            zoom = 1.0f;
        // Zoom is taken out of the scale: a preview of scale 0.5 at zoom 2 is drawn with scale
        // 0.25.
        preview.setScale(preview.scale() / zoom);
        drawPreview(preview);
        // A second pass over the same layers, for the whole picture instead of the visible
        // rectangle. It runs after drawPreview, so the view doesn't wait for it.
        const TSFbo thumb = procROI(children, true);
        if (hasPixels(thumb))
            emit outThumbChanged(thumb.dataToTSMat(TSFbo::toCvType(thumb.internalFormat()), true));
        return;
    }
    QList<int> indexes;
    for (const QVariant& v : m_stateData.value(EffectRequest::procLayers).toList())
        indexes.append(v.toInt());
    const bool procToCanvas = m_stateData.value(EffectRequest::procToCanvas).toBool();
    // indexes goes in by reference and an empty list comes back naming all the children. It is
    // therefore still empty in the test below only when there are no children.
    const TSMat merged = mergeLayers(indexes, procToCanvas, children);
    if (merged.width() < 1 || merged.height() < 1) {
        isProcFinished(children.isEmpty() || indexes.isEmpty()
                           ? QStringLiteral("ERROR!!! no layer to merge")
                           : QStringLiteral("ERROR!!! the merged layers cover no canvas"));
        return;
    }
    const TSFbo gpu(merged, GL_RGBA16, true);
    // The base image serves here for its channel count alone: with four channels the output keeps
    // the alpha of the merged layers, otherwise it is reduced to three.
    const TSMat out = gpu.dataToTSMat(canvas.channels() == 4 ? CV_16UC4 : CV_16UC3, true);
    drawPreview(gpu);
    setOutput(out);
}

// Starts from the input and passes the composite through the enabled layers in list order; each
// blockProc result is the ground for the next layer. A layer without a worker, overlap or pixels
// leaves the composite as it was.
TSFbo TEffectWorker::procROI(const QList<QVariant>& layers, bool thumbnail)
{
    const float scale = procScale();
    const TSMat base = input(scale);
    const int W = base.width(), H = base.height();
    QRect region(0, 0, W, H);
    TSFbo composite;
    if (thumbnail) {
        float thumbScale = m_stateData.value(EffectRequest::thumbScale).toFloat();
        // Catches an absent value, which reads as 0, as well as negative numbers and NaN.
        if (!(thumbScale > 0.0f))
            thumbScale = scale;
        composite = inputFbo(thumbScale).roi(region, 0);
        composite.setScale(thumbScale);
    } else {
        // The rectangle comes from the view: a non-finite or empty one shows the
        // whole picture, and the pixels are cut to the picture before use.
        const QRectF r = TEffectROIRegion::shownRect(m_stateData.value(EffectRequest::previewRect), true);
        region = TEffectROIRegion::pixelRegion(r, QSize(W, H));
        if (region.isEmpty())
            return TSFbo();
        composite = inputFbo(scale).roi(region, 0);
        composite.setScale(scale);
    }
    float zoom = m_stateData.value(EffectRequest::previewZoom).toFloat();
    if (!(zoom >= 0.01f && zoom <= 10.0f))
        zoom = 1.0f;
    const QRectF regionF(region);
    for (const QVariant& v : layers) {
        const QVariantMap layer = v.toMap();
        if (!layerEnabled(layer))
            continue;
        TTreeNodeLayerTopWorker* worker = layerWorker(layer);
        if (!worker)
            continue;
        // The worker must hold this layer's state before its region and parameters are asked for
        // below.
        worker->blockProcInit(layer);
        QRectF roi;
        QPointF offset;
        QSizeF size;
        worker->calculateROI(regionF, QSizeF(W, H), roi, offset, size);
        if (!(roi.width() > 0 && roi.height() > 0))
            continue;
        // The thumbnail takes the small picture stored with the layer; the view reads the layer's
        // own input at the current zoom.
        const TSMat source = thumbnail ? worker->paramValue<TSMat>(TreeKey::imagePreview) : worker->input(zoom);
        TSFbo patch = cutPatch(worker, source, regionF, offset, size, composite.scale());
        if (!hasPixels(patch))
            continue;
        composite = worker->blockProc(patch, composite, offset, size, thumbnail);
    }
    return composite;
}

// Works in two passes. The first collects the workers and, for procToCanvas, the bounds of their
// layers; the second blends them block by block onto a transparent canvas. The result is empty
// when no worker is found or the canvas has no area.
TSMat TEffectWorker::mergeLayers(QList<int>& indexes, bool procToCanvas, QList<QVariant> layers)
{
    const TSMat full = fullInput();
    const int W = full.width(), H = full.height();
    const int n = layers.size();
    // No names means all layers, bottom of the list first. The caller sees the filled list.
    if (indexes.isEmpty())
        for (int i = 0; i < n; ++i)
            indexes.append(i);
    QList<TTreeNodeLayerTopWorker*> workers;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int index : qAsConst(indexes)) {
        // Indexes outside the list are passed over. A repeated index is kept, and its layer is
        // blended again.
        if (index < 0 || index >= n)
            continue;
        const QVariantMap layer = layers.at(index).toMap();
        TTreeNodeLayerTopWorker* worker = layerWorker(layer);
        if (!worker)
            continue;
        worker->blockProcInit(layer);
        if (procToCanvas) {
            // The offset gives the layer's centre, with -1 to 1 spanning the input, and relScale
            // its size as a share of the input. With W = 1000, offset 0 and width 0.5, w is 500
            // and x is 500 - 250 = 250. With offset -1, x is -250, left of the input.
            const QPointF o = worker->paramValue<QPointF>(TreeKey::offset);
            const QSizeF s = worker->paramValue<QSizeF>(TreeKey::relScale);
            const int w = int(s.width() * W), h = int(s.height() * H);
            const int x = int((o.x() + 1) * 0.5 * W) - w / 2, y = int((o.y() + 1) * 0.5 * H) - h / 2;
            // The bounds start from the first layer named, not from a guess
            // of how far layers may reach.
            if (workers.isEmpty()) {
                minX = x;
                minY = y;
                maxX = x + w;
                maxY = y + h;
            }
            minX = std::min(minX, x);
            maxX = std::max(maxX, x + w);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y + h);
        }
        workers.append(worker);
    }
    if (workers.isEmpty())
        return TSMat();
    const QSize canvasSize = procToCanvas ? QSize(maxX - minX, maxY - minY) : QSize(W, H);
    // Moves the leftmost and topmost edges to 0: a minX of -250 gives a shift of +250.
    const QPointF canvasOffset = procToCanvas ? QPointF(-minX, -minY) : QPointF(0, 0);
    if (canvasSize.width() < 1 || canvasSize.height() < 1)
        return TSMat();
    // Must precede the calculateROI calls, which are still given the input size W x H, the same
    // basis the bounds were computed from.
    for (TTreeNodeLayerTopWorker* w : qAsConst(workers))
        w->setCanvasOffset(canvasOffset);
    const TSMat canvas(cv::Mat(canvasSize.height(), canvasSize.width(), CV_16UC4, cv::Scalar::all(0)));
    BlockProcessing blocks(canvas, QSize(2, 2), 1, 32, 8, 1);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const cv::Mat piece = blocks.getBlock(i, j).mat().clone();
            TSFbo block(piece, GL_RGBA16, true);
            const QRectF region(blocks.blockRect(i, j));
            // The order of the indexes is the order of blending, since block carries the result of
            // one layer to the next.
            for (TTreeNodeLayerTopWorker* worker : qAsConst(workers)) {
                if (!worker->paramValue<bool>(TreeKey::enabled))
                    continue;
                QRectF roi;
                QPointF offset;
                QSizeF size;
                worker->calculateROI(region, QSizeF(W, H), roi, offset, size);
                if (!(roi.width() > 0 && roi.height() > 0))
                    continue;
                const TSMat image = worker->paramValue<TSMat>(TreeKey::image);
                TSFbo patch = cutPatch(worker, image, region, offset, size, block.scale());
                if (!hasPixels(patch))
                    continue;
                block = worker->blockProc(patch, block, offset, size, false);
            }
            // The finished block goes back to the CPU, where output() below joins the four.
            blocks.doneBlock(i, j, TSMat(block.dataToMat(CV_16UC4, true)));
        }
    // The workers come from the factory and are not deleted here, so the shift is taken back; a
    // later preview would otherwise start with it.
    for (TTreeNodeLayerTopWorker* w : qAsConst(workers))
        w->setCanvasOffset(QPointF(0, 0));
    return blocks.output();
}
