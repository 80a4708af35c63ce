/*
 * Holds a stack of four-channel half-float layers in one GL array texture, used as a ring: logical
 * layers begin at startLayer and wrap at capacity. The texture, its framebuffer and the ring
 * position sit in a shared Data block, whose destructor frees the GL objects and gives back the
 * accounted memory. Images enter through fboToTensorLayer() and come out through
 * tensorLayerToFbo(), which the statistics at the end use to read layers back to the CPU. The GL
 * calls need a current context.
 */
#include "nn/estensorfbo.h"
#include "nn/nnpass_p.h"
#include "corvane/glcache.h"
#include "corvane/glprog.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLShaderProgram>
#include <opencv2/core/utility.hpp>
#include <climits>

using namespace NNPass;

namespace {

// Row sums of one layer's texels and their squares, rows spread over OpenCV's workers.
class ParallelSum : public cv::ParallelLoopBody
{
public:
    // Only references are kept, so the matrix and both vectors must outlive the loop. The vectors
    // need one entry per row beforehand, since the workers index them without growing them.
    ParallelSum(const cv::Mat& m, std::vector<cv::Vec4d>& sums, std::vector<cv::Vec4d>& squares)
        : m_m(m), m_sums(sums), m_squares(squares)
    {
    }
    // Each row writes only its own slots, so the workers need no lock, and the totals added up
    // later do not depend on how the rows were split.
    void operator()(const cv::Range& rows) const override
    {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::Vec4d s, q;
            const cv::Vec4f* p = m_m.ptr<cv::Vec4f>(y);
            for (int x = 0; x < m_m.cols; ++x)
                for (int c = 0; c < 4; ++c) {
                    s[c] += p[x][c];
                    // Widened before the multiplication, so the square is not rounded to float.
                    q[c] += double(p[x][c]) * p[x][c];
                }
            m_sums[size_t(y)] = s;
            m_squares[size_t(y)] = q;
        }
    }

private:
    const cv::Mat& m_m;
    std::vector<cv::Vec4d>& m_sums;
    std::vector<cv::Vec4d>& m_squares;
};

QVector4D toVector(const cv::Vec4d& v)
{
    return QVector4D(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}

}

qint64 ESTensorFbo::kiloBytes(const QSize& size, int capacity)
{
    if (size.width() < 1 || size.height() < 1 || capacity < 1)
        return 0;
    // A texel takes 8 bytes, four channels of 16 bits. Starting with qint64 keeps the whole
    // product in 64 bits: 1024 x 1024 with 32 layers gives 262144 KB.
    return qint64(capacity) * size.height() * size.width() * 8 / 1024;
}

// Invalid sizes, missing GL functions or a failed allocation leave the texture name at 0, so check
// hasTexture() before drawing into the result. The layers start with undefined contents.
ESTensorFbo::ESTensorFbo(const QSize& size, int startLayer, int usedLayers, int capacity)
    : d(std::make_shared<Data>())
{
    d->width = size.width();
    d->height = size.height();
    d->capacity = capacity;
    d->startLayer = startLayer;
    d->usedLayers = usedLayers;
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (size.width() < 1 || size.height() < 1 || capacity < 1 || !f)
        return;
    const int kb = int(std::min<qint64>(kiloBytes(size, capacity), INT_MAX));
    // Has to come before the allocation it makes room for.
    GLCache::makeRoom(kb);
    // Errors left by earlier calls would otherwise be taken for a failure of this allocation.
    clearErrors();
    f->glActiveTexture(GL_TEXTURE0);
    f->glGenTextures(1, &d->texture);
    f->glBindTexture(GL_TEXTURE_2D_ARRAY, d->texture);
    f->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, 0);
    // Only level 0 exists; limiting the range to it keeps the texture complete without mipmaps.
    f->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    f->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA16F, size.width(), size.height(), capacity, 0, GL_RGBA,
                    GL_FLOAT, nullptr);
    const GLenum err = f->glGetError();
    f->glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    if (err != GL_NO_ERROR) {
        qDebug() << "ERROR!!!" << "tensor texture" << size << "x" << capacity << "layers could not be made, GL error"
                 << err;
        f->glDeleteTextures(1, &d->texture);
        // With the name back at 0 the destructor neither deletes the texture again nor subtracts
        // memory that was never added.
        d->texture = 0;
        return;
    }
    d->accountedKB = kb;
    TSFbo::incTotalKBytesUsed(kb);
}

ESTensorFbo::Data::~Data()
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (texture) {
        if (f)
            f->glDeleteTextures(1, &texture);
        // The total goes down even when no GL functions are available, so the accounting stays in
        // step with the objects alive.
        TSFbo::incTotalKBytesUsed(-accountedKB);
    }
    if (fbo && f)
        f->glDeleteFramebuffers(1, &fbo);
}

// Attaches count consecutive ring layers as draw buffers 0 to count - 1 and leaves the framebuffer
// bound. With first 30, count 4 and modulus 32 the layers are 30, 31, 0 and 1. A count outside
// 1..8 or a modulus below 1 leaves the attachments as they were.
void ESTensorFbo::bindLayersForOutput(int first, int count, int modulus)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    // Made on first use, so a tensor that is only read never owns a framebuffer.
    if (d->fbo == 0)
        f->glGenFramebuffers(1, &d->fbo);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d->fbo);
    if (count >= 1 && count <= 8 && modulus > 0) {
        GLenum buffers[8];
        for (int k = 0; k < count; ++k) {
            f->glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k, d->texture, 0,
                                         (first + k) % modulus);
            buffers[k] = GL_COLOR_ATTACHMENT0 + k;
        }
        // Attachments left from a wider draw would be written too: detach them.
        for (int k = count; k < 8; ++k)
            f->glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k, 0, 0, 0);
        // Output selection only: the passes that draw here go through NNPass::layerPass.
        f->glDrawBuffers(count, buffers);
    }
    f->glViewport(0, 0, d->width, d->height);
}

// Leaves the texture bound to unit 0. Wrap and filter modes are state of the texture object, so
// they stay in force for later reads until another call sets them.
void ESTensorFbo::bindTexture() const
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D_ARRAY, d->texture);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        f->glTexParameteri(GL_TEXTURE_2D_ARRAY, wrap, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void ESTensorFbo::fboToTensorLayer(const TSFbo& image, uint wrap, uint filter)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    // The slot just after the used layers: start 30 with 4 used of 32 gives layer 2. The test for
    // capacity avoids a modulo by zero.
    const int layer = d->capacity > 0 ? (d->startLayer + d->usedLayers) % d->capacity : 0;
    GLProg p(QStringLiteral(":/corvane/glshaders/copy.frag"), defaultVert());
    layerPass(p, {{"inputTexture0", image, wrap, filter}}, [&](QOpenGLShaderProgram*) {
        // The layer is already wrapped, so the modulus only has to be larger than it.
        bindLayersForOutput(layer, 1, 10000);
        GLVertices::stdRect().draw();
    });
    if (f->glGetError() != GL_NO_ERROR)
        qDebug() << "GL Error in fbo2TensorLayer";
    // Raised only after the draw, because the target slot was worked out from the old count.
    d->usedLayers += 1;
}

// The index is the position in the array texture, not the logical one; layerMoments() converts
// with textureLayer() first.
TSFbo ESTensorFbo::tensorLayerToFbo(int layer) const
{
    TSFbo out(size(), GL_RGBA16F);
    GLPass::draw(shader("copy2tensor.frag"), defaultVert(), out,
                 {tensorInput("inTensor", *this, GL_CLAMP_TO_EDGE, GL_NEAREST, nullptr)},
                 [&](QOpenGLShaderProgram* p) { p->setUniformValue("layer", layer); });
    if (GLProg::funcs()->glGetError() != GL_NO_ERROR)
        qDebug() << "GL Error in tensorlayer2Fbo";
    return out;
}

ESTensorFbo ESTensorFbo::mulAdd(const ESTensorFbo& A, const ESTensorFbo& B, float ka, float kb, float c)
{
    // Taking over A's start, count and capacity puts each result layer at the same array position
    // as its source layer in A.
    ESTensorFbo out(A.size(), A.startLayer(), A.usedLayers(), A.capacity());
    if (!out.hasTexture())
        return out;
    GLProg p(shader("mulAddTensor.frag"), defaultVert());
    layerPass(p,
              {tensorInput("ATensor", A, GL_MIRRORED_REPEAT, GL_NEAREST, nullptr),
               tensorInput("BTensor", B, GL_MIRRORED_REPEAT, GL_NEAREST, nullptr)},
              [&](QOpenGLShaderProgram* sp) {
                  sp->setUniformValue("ka", ka);
                  // An empty B is given weight 0, and its layer index falls back to 0 below, which
                  // also avoids a modulo by zero.
                  sp->setUniformValue("kb", B.usedLayers() > 0 ? kb : 0.0f);
                  sp->setUniformValue("c", c);
                  for (int i = 0; i < A.usedLayers(); ++i) {
                      // B's layers repeat over A's when it has fewer.
                      const int a = A.textureLayer(i);
                      // With 3 layers in B, layer 7 of A is paired with layer 1 of B.
                      const int b = B.usedLayers() > 0 ? B.textureLayer(i % B.usedLayers()) : 0;
                      out.bindLayersForOutput(a, 1, out.capacity());
                      sp->setUniformValue("Alayer", float(a));
                      sp->setUniformValue("Blayer", float(b));
                      GLVertices::stdRect().draw();
                  }
              });
    return out;
}

// Draws and reads back one used layer at a time, so each layer makes the CPU wait for the GPU. The
// results are in logical order, one value per channel.
QList<ESTensorFbo::Moments> ESTensorFbo::layerMoments() const
{
    QList<Moments> out;
    if (!hasTexture())
        return out;
    for (int i = 0; i < d->usedLayers; ++i) {
        // ParallelSum and the second pass read the rows as Vec4f, so the format must stay
        // CV_32FC4.
        const cv::Mat m = tensorLayerToFbo(textureLayer(i)).dataToMat(CV_32FC4, true);
        std::vector<cv::Vec4d> sums(size_t(m.rows)), squares(size_t(m.rows));
        cv::parallel_for_(cv::Range(0, m.rows), ParallelSum(m, sums, squares));
        Moments s;
        for (int y = 0; y < m.rows; ++y) {
            s.sum += sums[size_t(y)];
            s.sumSquares += squares[size_t(y)];
        }
        const double n = double(m.total());
        s.mean = s.sum * (1.0 / n);
        // Second pass about the mean: a large mean with a tiny spread keeps its variance.
        cv::Vec4d v;
        for (int y = 0; y < m.rows; ++y) {
            const cv::Vec4f* p = m.ptr<cv::Vec4f>(y);
            for (int x = 0; x < m.cols; ++x)
                for (int c = 0; c < 4; ++c)
                    v[c] += (p[x][c] - s.mean[c]) * (p[x][c] - s.mean[c]);
        }
        // Divided by n, not n - 1: the values 1 and 3 have mean 2 and variance 1.
        s.variance = v * (1.0 / n);
        out << s;
    }
    return out;
}

// Gives two lists with one entry per used layer: the sums, then the sums of squares, neither
// divided by the pixel count. For the values 1 and 3 they hold 4 and 10, from which mean = 4 / 2 =
// 2 and variance = 10 / 2 - 2 x 2 = 1. The doubles are narrowed to float here, so layerMoments()
// is the more precise source.
QList<QList<QVector4D>> ESTensorFbo::layerMeanVariance() const
{
    QList<QVector4D> sums, squares;
    for (const Moments& m : layerMoments()) {
        sums << toVector(m.sum);
        squares << toVector(m.sumSquares);
    }
    return {sums, squares};
}
