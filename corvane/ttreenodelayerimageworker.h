#pragma once
#include "corvane_global.h"
#include "tresource.h"
#include "ttreenodelayerworker.h"
#include <QtCore/QSize>
#include <QtCore/QSizeF>

// The worker of an image layer: before the layer's own step it lays the
// layer's picture, fetched at a resolution that suits the canvas, over the
// working image; the picture is also the layer's reference for mask picks,
// and its aspect gives the node its default scale. Texture resources are
// read from the library's resource folder. Its own step stays with the
// classes derived from it.
// Threads: the processing thread only.
class CORVANE_EXPORT TTreeNodeLayerImageWorker : public TTreeNodeLayerWorker
{
    Q_OBJECT
public:
    TTreeNodeLayerImageWorker(const QString& className, uint uid, uint parentUid);

    QString preProc(TSFbo& canvas) override;
    const TSFbo referenceFbo() override;
    ThumbnailViewerDisplay thumbnailViewerDisplay() const override;

    // The resource's picture for a requested size, in the working colour
    // space, RGBA 8 bits; empty on failure.
    TSFbo loadedFboFromData(const TResource& resource, QSize size);

signals:
    void defaultScaleChanged(QSizeF xy);

protected:
    // A CPU picture on the GPU, reduced just enough to cover the request
    // (never enlarged, never below a tenth), kept in RAM under cacheKey.
    virtual TSFbo loadedFboFromTSMat(const TSMat& mat, QString procMode, QSize size, const QString& cacheKey);
    // The RAM cache key of this worker's reduced picture.
    QString decMatKey() const;
    // A new default scale when the picture's full size changed, else (-1, -1).
    QSizeF updateDefaultScaleXY();
    QSize layerFullSize();
    // A smaller copy of a GPU image for derived layers; see the source.
    TSFbo textureDownSize(const TSFbo& fbo, float scale, float aspect, bool stretch);

private:
    virtual TSFbo loadedLayerImage(const QSize& size);
    // Identity of the picture's sources, for reusing the reference picture.
    uint pictureSourceUid() const;

    QSize lastFullSize{-1, -1};
    QString refImageKey;
};
