#pragma once
#include "seldrin/seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtCore/QPointF>
#include <QtCore/QVector>
#include <memory>

class GLProg;
class GLPyrGaussian;
class GLPyrLaplacian;
class QOpenGLFunctions_3_3_Core;
class QOpenGLTexture;

// Fast local Laplacian filter on a one-channel luma. A remap curve gives the detail
// to add for each magnitude of difference from a reference level; the luma is
// remapped around 4*steps references spread over preScale around 0.5, each remapped
// image is decomposed into a Laplacian pyramid, and the bands are blended in by
// interpolating between the two references around the local Gaussian value. The
// coarsest level gets its own tone curve.
// Make, use and destroy on the processing thread with its context current.
class SELDRIN_EXPORT LLFProc
{
public:
    explicit LLFProc(float preScale = 1.0f);
    ~LLFProc();
    LLFProc(const LLFProc&) = delete;
    LLFProc& operator=(const LLFProc&) = delete;

    float preScale() const { return m_preScale; }

    // The remap curve through points (ascending x; rays from the origin outside
    // them), 128 samples stored as 0.5 v + 0.5 in a 128x1 GL_R16F image. mean gets
    // the mean of the curve weighted toward small differences (weights fall from 1 to
    // ratio over the curve).
    const TSFbo remapLutfbo(const QVector<QPointF>& points, float& mean, float ratio);
    // The same curve in the object's 1D remap texture (shared with remapLutLegacy).
    const QOpenGLTexture& remapLut(const QVector<QPointF>& points, float& mean, float ratio);
    // The 128 samples of that curve for a pre-scale, as both forms store them;
    // needs no context, so the CPU form of the filter shares it.
    static std::vector<float> curveSamples(const QVector<QPointF>& points, float preScale, float& mean, float ratio);
    // A fixed-shape curve from four band amounts and a roll-off.
    const QOpenGLTexture& remapLutLegacy(float a, float b, float c, float d, float e);
    // A 128-entry tone curve in the object's post texture.
    const QOpenGLTexture& postLut(float gain, float shadowRolloff, float highlightRolloff, float shadowKnee,
                                  float highlightKnee);

    // The filter with a curve image: levels down to max(minLevelSize, 3) pixels,
    // 4*steps references, midtone/shadow/highlight on the coarsest level. An empty
    // luma or curve returns the luma handle.
    TSFbo procContrast(const TSFbo& luma, const TSFbo& remapCurve, int minLevelSize, int steps, float midtone,
                       float shadow, float highlight);
    TSFbo procContrast(const TSFbo& luma, const QOpenGLTexture& remapCurve, int minLevelSize, int steps,
                       float midtone, float shadow, float highlight);
    // A variant with a tone pre-adjustment, a linear coarse-level gain and an optional
    // post curve; the result is GL_R16.
    TSFbo proc(const TSFbo& luma, const QOpenGLTexture& remapCurve, int minLevelSize, int steps, float power,
               float black, float white, float coarseGain, const QOpenGLTexture* post);
    // Histogram matching of the image's luma to a fixed target distribution; only
    // the image is read.
    TSFbo styleTransfer(const TSFbo& image, const cv::Mat&, const cv::Mat&, int, int, int);

private:
    QOpenGLTexture& texture1D(std::unique_ptr<QOpenGLTexture>& tex, const char* message);
    // Steps 5 to 10 of the filter, shared by both forms: remap, decompose, merge into
    // L, reconstruct into a new image of format.
    TSFbo mergeAndReconstruct(const TSFbo& source, GLProg& remap, bool curveIs1D, uint curveTexture,
                              GLPyrLaplacian& L, GLPyrGaussian& G, int bound, int steps, uint format);
    TSFbo contrast(const TSFbo& luma, GLProg& remap, bool curveIs1D, uint curveTexture, int minLevelSize, int steps,
                   float midtone, float shadow, float highlight);

    QOpenGLFunctions_3_3_Core* m_gl = nullptr;
    float m_preScale = 1.0f;
    std::unique_ptr<GLProg> m_remapCurve;
    std::unique_ptr<GLProg> m_remapCurveFbo;
    std::unique_ptr<GLProg> m_mergeOutput;
    std::unique_ptr<QOpenGLTexture> m_remapTex;
    std::unique_ptr<QOpenGLTexture> m_postTex;
};
