#pragma once
// A feature tensor of the network engine: a ring of four-channel RGBA16F layers
// in one GL_TEXTURE_2D_ARRAY. Layer i of the tensor is texture layer
// (startLayer + i) mod capacity; operations append after the used layers, and a
// U-Net concatenates by appending and moving the start, without copies.
// Handles share one record (no copy on write): a change of start, used count or
// texture through one handle is seen through all.
// Threads: handles may be copied anywhere; everything touching the texture or
// framebuffer (the last release included) runs with the engine's context current.
#include "seldrin/seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtGui/QVector4D>
#include <memory>

class SELDRIN_EXPORT ESTensorFbo
{
public:
    explicit ESTensorFbo(const QSize& size = QSize(-1, -1), int startLayer = 0, int usedLayers = 0,
                         int capacity = 16);

    bool hasTexture() const { return d->texture != 0; }
    GLuint texture() const { return d->texture; }
    GLuint fbo() const { return d->fbo; }
    int width() const { return d->width; }
    int height() const { return d->height; }
    QSize size() const { return QSize(d->width, d->height); }
    int capacity() const { return d->capacity; }
    int startLayer() const { return d->startLayer; }
    int usedLayers() const { return d->usedLayers; }
    void setStartLayer(int layer) { d->startLayer = layer; }
    void setUsedLayers(int layers) { d->usedLayers = layers; }
    uint uid() const { return d->uid.uid(); }
    bool sharesDataWith(const ESTensorFbo& other) const { return d == other.d; }
    // Texture layer of the tensor's layer i.
    int textureLayer(int i) const { return d->capacity > 0 ? (d->startLayer + i) % d->capacity : 0; }
    // What the texture costs: capacity x height x width x 8 bytes, in KB.
    static qint64 kiloBytes(const QSize& size, int capacity);

    // Makes the tensor the render target: count (1..8) layers from first,
    // wrapping at modulus, on colour attachments 0..count-1; the viewport is
    // the tensor's size in every case.
    void bindLayersForOutput(int first, int count, int modulus);
    // The texture on unit 0, clamped to its edge, nearest texels.
    void bindTexture() const;
    // Appends the image as the next layer (used grows even past the capacity,
    // overwriting the ring's oldest layer), sampled with the given wrap and filter.
    void fboToTensorLayer(const TSFbo& image, uint wrap = GL_CLAMP_TO_BORDER, uint filter = GL_NEAREST);
    // Texture layer `layer` as a new RGBA16F image.
    TSFbo tensorLayerToFbo(int layer) const;
    // ka x A + kb x B + c layer by layer; B with fewer layers repeats over A's.
    static ESTensorFbo mulAdd(const ESTensorFbo& A, const ESTensorFbo& B, float ka, float kb, float c);
    // Per valid layer: the per-channel sums of all texels (element 0) and of
    // their squares (element 1), summed in double.
    QList<QList<QVector4D>> layerMeanVariance() const;
    // Per valid layer: mean and variance per channel, in double, two passes.
    struct Moments
    {
        cv::Vec4d sum, sumSquares, mean, variance;
    };
    QList<Moments> layerMoments() const;

private:
    struct Data
    {
        ~Data();
        GLuint texture = 0;
        int width = -1, height = -1, capacity = 16, startLayer = 0, usedLayers = 0;
        TUid uid;
        GLuint fbo = 0;
        int accountedKB = 0;
    };
    std::shared_ptr<Data> d;
};
