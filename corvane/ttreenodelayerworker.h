#pragma once
#include "corvane_global.h"
#include "tbrushmask.h"
#include "ttreenodeworker.h"
#include <QtCore/QPointF>
#include <QtCore/QStringList>

// The worker of every layer of a layer tree: the layer's mask (kept in the
// output's alpha), its placement on the canvas for layers that take no input
// from the tree, the composition onto the canvas with a blend mode and an
// opacity (or behind it, for a background layer), and the mask previews and
// node thumbnails for the views. Its own processing comes from subclasses.
// Threads: the processing thread only.
class CORVANE_EXPORT TTreeNodeLayerWorker : public TTreeNodeWorker
{
    Q_OBJECT
public:
    enum ThumbnailViewerDisplay {
        DISPLAY_OUTPUT_MASK = 1,
        DISPLAY_OUTPUT = 2,
        DISPLAY_CANVAS = 3,
        DISPLAY_CANVAS_MASK = 4
    };

    TTreeNodeLayerWorker(const QString& className, uint uid, uint parentUid);
    ~TTreeNodeLayerWorker() override;

    uint doProcOutUid(const TSFbo& in) override;
    QString postProc(TSFbo& out, TSFbo& canvas) override;
    // The parameters whose values change the layer's own processing: all but
    // its name, placement, opacity and blend mode.
    virtual QStringList doProcParamsKeys() const;
    virtual ThumbnailViewerDisplay thumbnailViewerDisplay() const;

protected:
    virtual TSFbo transform(TSFbo image, const QSize& canvasSize, uint format);
    virtual TSFbo procAlpha(const TSFbo& image);
    virtual TSFbo blendToCanvas(const TSFbo& canvas, const TSFbo& layer);
    // Draws the layer mask over the initial mask (the layer's own alpha); with
    // no mask commands the initial mask is the mask.
    virtual void maskSelection(const TSFbo& reference, TSFbo& mask);
    // A grey, opaque, reduced picture of a one-channel mask.
    TSFbo createMaskPreview(const TSFbo& mask);
    // A thumbnail of the image placed as a layer over a checkerboard, so that
    // the transparent parts of a masked layer show.
    TSFbo createMaskedThumbnail(const TSFbo& image, const TSFbo& sizeReference, const QPointF& offset, float scaleX,
                                float scaleY, float degrees, int flipmode, int wrapmode);

    TBrushMask m_brushMask;

signals:
    void updateRefImageHue(float hue);
    void updateRefImageLum(float lum);

private slots:
    // The colour picks of the masking tools: hue (a fraction of the turn, -1
    // for grey) or lightness of the reference image at a normalised point.
    void rspRefImageHueAt(QPointF xy);
    void rspRefImageLumAt(QPointF xy);

private:
    void sendThumbnail(const TSFbo& out, const TSFbo& canvas);
    TSFbo alphaPreview(const TSFbo& image);

    mutable QStringList m_doProcParamsKeys;
};

// The worker of the plain adjustment layer "NBasicAdjust": no processing of
// its own, only what a layer does (mask, placement, blending).
class CORVANE_EXPORT NBasicAdjustWorker : public TTreeNodeLayerWorker
{
    Q_OBJECT
public:
    using TTreeNodeLayerWorker::TTreeNodeLayerWorker;
    QString doProc(TSFbo& image) override;
};
