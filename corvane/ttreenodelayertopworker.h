#pragma once
#include "corvane_global.h"
#include "ttreenodelayerimageworker.h"
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

// The worker of one picture layer of a layer stack. The effect's layer pass
// renders the stack patch by patch (a preview region, the thumbnail or one
// block of a full-size merge): calculateROI tells which part of the layer's
// picture meets the region and where it lands, and blockProc masks that
// part, places it and blends it onto the region's canvas. The picture is
// served at preview scales from the RAM and GPU caches; the mask is replayed
// once on a reference copy of the whole picture and cut per patch.
// Threads: the processing thread only.
class CORVANE_EXPORT TTreeNodeLayerTopWorker : public TTreeNodeLayerImageWorker
{
    Q_OBJECT
public:
    TTreeNodeLayerTopWorker(const QString& className, uint uid, uint parentUid);

    QString preProc(TSFbo&) override { return QString(); }
    QString doProc(TSFbo&) override { return QString(); }
    uint doProcOutUid(const TSFbo&) override { return 0; }
    QString postProc(TSFbo& patch, TSFbo& canvas) override;
    float procScale() const override { return 0.0f; }
    const TSFbo referenceFbo() override;

    void blockProcInit(const QVariantMap& nodeState);
    // region and canvasSize in canvas pixels; pictureRect in the picture's
    // pixels (0, 0, -1, -1 when the layer misses the region), offset the
    // patch's centre relative to the region (-1..1) and size its size
    // relative to the region.
    void calculateROI(const QRectF& region, const QSizeF& canvasSize, QRectF& pictureRect, QPointF& offset,
                      QSizeF& size);
    TSFbo blockProc(TSFbo& patch, TSFbo& canvas, QPointF& offset, QSizeF& size, bool thumbnail);
    // The whole source pixels to cut for the part the last calculateROI
    // selected, from a source of the given size (the picture or one of its
    // levels); normalizedROI, offset and size then describe exactly that cut,
    // so that patches of neighbouring regions meet without a seam. An empty
    // rectangle when nothing is selected.
    QRect fitCut(const QSize& source, const QRectF& region, QPointF& offset, QSizeF& size);

    // The layer picture at the cached level for a zoom, on the CPU and the GPU.
    TSMat input(float zoom);
    TSFbo inputFbo(float zoom);
    static float zoomScale(float zoom, const QSizeF& size);
    QRectF normalizedROI() const { return m_normalizedROI; }
    QPointF canvasOffset() const { return m_canvasOffset; }
    void setCanvasOffset(const QPointF& offset) { m_canvasOffset = offset; }
    // Diagnostic: shows the part of the picture inside rect in a window.
    void procROI(const QRect& rect, TSFbo);

protected:
    TSFbo procAlpha(const TSFbo& in) override;
    void maskSelection(const TSFbo& ref, TSFbo& mask) override;
    TSFbo loadedFboFromTSMat(const TSMat& m, QString, QSize, const QString&) override;

private:
    TSFbo loadedLayerImage(const QSize& size) override;
    TSMat picture() const;

    // Placement of the layer on the canvas from the last calculateROI.
    struct Geometry
    {
        QPointF centre;
        double angle = 0;
        double lw = 0;
        double lh = 0;
        int flip = 0;
    };
    void place(const QRectF& region, QPointF& offset, QSizeF& size) const;

    Geometry m_geometry;
    QPointF m_placeOffset;
    QSizeF m_placeSize;
    QRectF m_normalizedROI{0, 0, 1, 1};
    QPointF m_canvasOffset{0, 0};
};
