// The layer operations of TGLConvNet other than the convolutions.
#include "corvane/glimfilters/glpyramidbase.h"
#include "nn/nnpass_p.h"
#include "nn/tglconvnet.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLShaderProgram>
#include <cmath>

using namespace NNPass;

namespace {

// Reading the error also removes it from GL, so a failure is reported once; callers clear old
// errors before drawing to keep the message theirs.
bool glFailed(const char* message)
{
    if (GLProg::funcs()->glGetError() == GL_NO_ERROR)
        return false;
    qDebug() << message;
    return true;
}

// Draws into out's layers one at a time with a uvscale program; perLayer sets
// a layer's uniforms and names the layer it writes.
template <typename Uniforms, typename PerLayer>
void drawLayers(GLProg& prog, const GLPass::Input& in, ESTensorFbo& out, int count, Uniforms uniforms,
                PerLayer perLayer)
{
    // The shared uniforms are set once, before the loop. perLayer gets the position s within the
    // input and must return the texture layer to write, which is bound before the draw.
    layerPass(prog, {in}, [&](QOpenGLShaderProgram* p) {
        uniforms(p);
        for (int s = 0; s < count; ++s) {
            out.bindLayersForOutput(perLayer(p, s), 1, out.capacity());
            GLVertices::stdRect().draw();
        }
    });
}

QVector4D asVector(const cv::Vec4d& v)
{
    return QVector4D(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}

}

// Measures mean and variance of the used layers first, then draws up to four layers, or 16
// channels, at a time with those values as uniforms. On failure the cursor and out's layer counts
// stay as they were.
bool TGLConvNet::instantNorm(ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w, bool relu)
{
    const int k = w.currentTensor;
    if (w.weightTexture.isEmpty() || k < 0 || k + 2 > w.tensorCount)
        return refuse("instantNorm", QStringLiteral("no scale and shift at the cursor %1").arg(k));
    // The pass samples in while it writes out, and GL leaves the result undefined when a texture
    // is read and drawn into at once.
    if (in.sharesDataWith(out))
        return refuse("instantNorm", QStringLiteral("the output must be another tensor than the input"));
    const QList<ESTensorFbo::Moments> moments = in.layerMoments();
    GLProg::yield();
    clearErrors();
    GLProg prog(shader("conv2DIN.frag"), defaultVert());
    weightedPass(prog, in, w.weightTexture, [&](QOpenGLShaderProgram* p) {
        const int side = w.weightTexture.width();
        p->setUniformValue("relu", relu);
        qint64 scaleAt = texelIndex(w.startPositions[k], side), shiftAt = texelIndex(w.startPositions[k + 1], side);
        static const char* means[4] = {"instMean0", "instMean1", "instMean2", "instMean3"};
        static const char* invs[4] = {"instVarModified0", "instVarModified1", "instVarModified2", "instVarModified3"};
        for (int idx = 0; idx < in.usedLayers(); idx += 4) {
            const int K = std::min(in.usedLayers() - idx, 4);
            // The same texture layer serves both tensors, which is why their capacities must be
            // equal: start 6, capacity 8 and idx 4 give layer (6 + 4) % 8 = 2.
            const int L = (in.startLayer() + idx) % in.capacity();
            out.bindLayersForOutput(L, K, out.capacity());
            p->setUniformValue("targetLayer", L);
            p->setUniformValue("scaleLoc", position(scaleAt, side));
            p->setUniformValue("shiftLoc", position(shiftAt, side));
            for (int j = 0; j < 4; ++j) {
                // Both start at zero, so slots beyond the last used layer send a zero mean and a
                // zero factor.
                cv::Vec4d mean, inv;
                if (j < K && idx + j < moments.size()) {
                    // The factor is 1 / sqrt(variance + 0.001), so a flat channel gets about 31.6
                    // instead of a division by zero.
                    mean = moments[idx + j].mean;
                    // Variance about the mean in double: never negative, no NaN.
                    for (int c = 0; c < 4; ++c)
                        inv[c] = 1.0 / std::sqrt(std::max(moments[idx + j].variance[c], 0.0) + 0.001);
                }
                p->setUniformValue(means[j], asVector(mean));
                p->setUniformValue(invs[j], asVector(inv));
            }
            GLVertices::stdRect().draw();
            // Four texels carry 16 values, one for each channel of the four layers just drawn.
            scaleAt += 4;
            shiftAt += 4;
        }
    });
    if (glFailed("GL Error in conv2DIN"))
        return false;
    // The layers were written at the input's ring positions, so out must take over its start layer
    // too; the test avoids a modulo by zero.
    out.setStartLayer(out.capacity() > 0 ? in.startLayer() % out.capacity() : 0);
    out.setUsedLayers(in.usedLayers());
    w.currentTensor += 2;
    GLProg::yield();
    return true;
}

bool TGLConvNet::residualBlock(const ESTensorFbo& in, ESTensorFbo& out, TGLWEIGHTS& w)
{
    // 16 layers hold 64 channels, the most this block has room for in its intermediate tensors.
    ESTensorFbo t1(in.size(), 0, 0, 16), t2(in.size(), 0, 0, 16), t3(in.size(), 0, 0, 16), t4(in.size(), 0, 0, 16);
    bool ok = conv2DExt(in, t1, w, false, false, false);
    // The call stands before "&& ok" so that each step runs even after a failure. A failed step
    // leaves the cursor in place, so after false neither out nor the cursor can be relied on.
    ok = instantNorm(t1, t2, w, true) && ok;
    ok = conv2DExt(t2, t3, w, false, false, false) && ok;
    ok = instantNorm(t3, t4, w, false) && ok;
    // out is replaced by the tensor mulAdd returns, whatever size and layers it had before.
    out = ESTensorFbo::mulAdd(t4, in, 1, 1, 0);
    return ok;
}

TSFbo TGLConvNet::tanh(const TSFbo& image)
{
    // Half floats, since tanh yields negative values that an unsigned normalised format would cut
    // off.
    TSFbo out(image.size(), GL_RGBA16F);
    clearErrors();
    SeldrinPass::draw(shader("tanh.frag"), out, {{"inputTexture0", image}});
    glFailed("GL Error in TANH");
    return out;
}

bool TGLConvNet::pool2D(const ESTensorFbo& in, ESTensorFbo& out, int)
{
    // The input must be exactly double: 64 pools to 32, while an input 65 wide matches no output
    // and is refused before any drawing.
    if (in.width() != qRound(2.0 * out.width()) || in.height() != qRound(2.0 * out.height())) {
        qDebug() << "InputSize(" << in.size() << ")!=2*OutputSize(" << out.size() << ") in pooling layer";
        return false;
    }
    clearErrors();
    GLProg prog(shader("poolingTensor.frag"), uvscaleVert());
    drawLayers(
        prog, tensorInput("inputTensor", in), out, in.usedLayers(),
        [&](QOpenGLShaderProgram* p) {
            p->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(in.size(), 0.5f, out.size()));
            p->setUniformValue("dxdy", QVector2D(1.0f / in.width(), 1.0f / in.height()));
            p->setUniformValue("poolingType", 1.0f);
            p->setUniformValue("inputInformation", QVector2D(in.startLayer(), in.capacity()));
        },
        [&](QOpenGLShaderProgram* p, int s) {
            p->setUniformValue("currentLayer", in.textureLayer(s));
            return out.textureLayer(s);
        });
    if (glFailed("GL Error in pooling layer"))
        return false;
    // Layers were written from out's own start layer, which is kept; the earlier count is
    // replaced, not added to.
    out.setUsedLayers(in.usedLayers());
    return true;
}

namespace {

bool unpool(const ESTensorFbo& in, ESTensorFbo& out, bool append, GLenum wrap)
{
    if (!append) {
        out.setStartLayer(0);
        out.setUsedLayers(0);
    }
    const int writeAt = out.startLayer() + out.usedLayers();
    // Integer division: 64 over 32 gives 2, and so does 65 over 32, so the output should be a
    // whole multiple of the input.
    const QVector2D scale(out.width() / std::max(in.width(), 1), out.height() / std::max(in.height(), 1));
    clearErrors();
    GLProg prog(shader("unpoolingTensor.frag"), uvscaleVert());
    drawLayers(
        prog, tensorInput("inputTensor", in, wrap, GL_LINEAR), out, in.usedLayers(),
        [&](QOpenGLShaderProgram* p) {
            p->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(in.size(), scale, out.size()));
        },
        [&](QOpenGLShaderProgram* p, int s) {
            p->setUniformValue("currentLayer", in.textureLayer(s));
            // Wraps round the ring: with capacity 8 and writeAt 6, four layers go to 6, 7, 0 and
            // 1. The max keeps a tensor without layers from causing a modulo by zero.
            return (writeAt + s) % std::max(out.capacity(), 1);
        });
    if (glFailed("GL Error in pooling layer"))
        return false;
    out.setUsedLayers(std::min(out.capacity(), out.usedLayers() + in.usedLayers()));
    return true;
}

}

bool TGLConvNet::unpool2D(const ESTensorFbo& in, ESTensorFbo& out, bool append)
{
    return unpool(in, out, append, GL_CLAMP_TO_BORDER);
}

bool TGLConvNet::unpool2D_1(const ESTensorFbo& in, ESTensorFbo& out, bool)
{
    return unpool(in, out, false, GL_CLAMP_TO_EDGE);
}

TSFbo TGLConvNet::residue(const TSFbo& A, const TSFbo& B, int channel)
{
    return SeldrinPass::drawNew(SeldrinPass::corvaneShader("residue.frag"), A, GL_RGBA16F, {{"A", A}, {"B", B}},
                                [&](QOpenGLShaderProgram* p) { p->setUniformValue("channel", float(channel)); });
}

ESTensorFbo TGLConvNet::copyTensor(const ESTensorFbo& in, ESTensorFbo& out, bool)
{
    clearErrors();
    GLProg prog(shader("copyTensor.frag"), defaultVert());
    const int writeAt = out.startLayer() + out.usedLayers();
    layerPass(prog, {tensorInput("inputTensor", in, GL_MIRRORED_REPEAT, GL_NEAREST, nullptr)},
              [&](QOpenGLShaderProgram* p) {
                  p->setUniformValue("inCapacity", std::max(in.capacity(), 1));
                  // Six used layers take two draws, of 4 and of 2; the source ring is described to
                  // the shader by inStart and inCapacity.
                  for (int s = 0; s < in.usedLayers(); s += 4) {
                      out.bindLayersForOutput(writeAt + s, std::min(4, in.usedLayers() - s), out.capacity());
                      p->setUniformValue("inStart", in.textureLayer(s));
                      GLVertices::stdRect().draw();
                  }
              });
    glFailed("GL Error in copyTensor");
    // Grows by the layers copied, up to the capacity, and does so even when a GL error was logged.
    out.setUsedLayers(std::min(out.capacity(), out.usedLayers() + in.usedLayers()));
    return out;
}

ESTensorFbo TGLConvNet::allocateTensor(QSize size, int index, bool input, int extra)
{
    if (!weights) {
        qDebug() << "Need to setup weights first";
        return ESTensorFbo();
    }
    if (index < 0 || index >= weights->tensorShapes.size() || weights->tensorShapes[index].size() != 4) {
        qDebug() << "Not a conv layer";
        return ESTensorFbo();
    }
    // Shapes are (kh, kw, inputs, outputs). 30 channels with 8 extra layers need (30 + 3) / 4 + 8
    // = 16 layers.
    const int channels = weights->tensorShapes[index][input ? 2 : 3];
    // Start and used count are 0, so the first append lands on layer 0.
    return ESTensorFbo(size, 0, 0, (channels + 3) / 4 + extra);
}

void TGLConvNet::fboToTensorLayer(const TSFbo& image, ESTensorFbo& tensor)
{
    tensor.fboToTensorLayer(image, GL_CLAMP_TO_EDGE, GL_LINEAR);
}

// layer is a raw texture layer; a caller holding a ring position converts it with textureLayer
// first, as skellan_32L16R does.
TSFbo TGLConvNet::tensorLayerToFbo(const ESTensorFbo& tensor, int layer)
{
    return tensor.tensorLayerToFbo(layer);
}

TSFbo TGLConvNet::tensorLayerMedian(const ESTensorFbo& tensor)
{
    // The 16-bit format is normalised, so results outside 0..1 are clamped.
    TSFbo out(tensor.size(), GL_RGBA16);
    clearErrors();
    GLPass::draw(shader("avgTensor.frag"), defaultVert(), out,
                 {tensorInput("inTensor", tensor, GL_CLAMP_TO_EDGE, GL_NEAREST, nullptr)},
                 [](QOpenGLShaderProgram* p) { p->setUniformValue("layer", 0); });
    glFailed("GL Error in tensorlayer2Fbo");
    return out;
}

TSFbo TGLConvNet::subtractTensorLayer(const ESTensorFbo& A, const ESTensorFbo& B, int layer, bool add)
{
    // Both tensors are read at the same texture layer, whatever their start layers are.
    const TSFbo a = A.tensorLayerToFbo(layer), b = B.tensorLayerToFbo(layer);
    clearErrors();
    TSFbo out = SeldrinPass::drawNew(shader("subTensorLayer.frag"), a, 0, {{"A", a}, {"B", b}},
                                     [&](QOpenGLShaderProgram* p) { p->setUniformValue("addTensor", add); });
    glFailed("GL Error in subtractTensor");
    return out;
}
