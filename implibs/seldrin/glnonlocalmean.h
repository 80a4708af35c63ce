#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtGui/QVector3D>
#include <QtGui/QVector4D>
#include <memory>

class GLProg;
class GLPyramidBase;

// Non-local-means denoising of an RGB image on the GPU: the image is split into a
// half-size colour image and a full-size luma detail band; the half-size image is
// denoised in luma and chroma, then the full-size luma, and the parts are joined.
// denoise and denoiseYRGB2 weight every pixel of a search window by patch
// similarity with caller-given strengths; denoiseBayes measures the noise from the
// image itself and builds a linear minimum-mean-square-error estimate. Every
// operation returns an empty image for an empty input. Use on the thread whose
// OpenGL context is current; owns its programs, so it is not copyable.
class SELDRIN_EXPORT GLNonLocalMean
{
public:
    enum BLOCKSIZE { BLOCK6x6 = 0, BLOCK8x8 = 1, BLOCK10x10 = 2 };

    GLNonLocalMean();
    ~GLNonLocalMean();
    GLNonLocalMean(const GLNonLocalMean&) = delete;
    GLNonLocalMean& operator=(const GLNonLocalMean&) = delete;

    // RGB16F of the input's size.
    TSFbo denoise(const TSFbo& in, float fullLuma, float halfLuma, float halfChroma, float mixOriginal);
    // The same split returned unjoined: outY full-size denoised luma (R16),
    // outRGBHalf the half-size denoised colour (RGB16F).
    void denoiseYRGB2(const TSFbo& in, float fullLuma, float halfLuma, float halfChroma, float mixOriginal,
                      float detailDeblur, TSFbo& outY, TSFbo& outRGBHalf);
    // The input's size and format.
    TSFbo denoiseBayes(const TSFbo& in, float fullLuma, float halfLuma, float halfChroma, float detailDeblur);

    // One weighted pass producing the luma (R16) or the chroma (RG16F) of rgb.
    TSFbo procYorUV(const TSFbo& rgb, float sigma, BLOCKSIZE blockSize, int radius, float centerW, float mixOriginal,
                    bool isY);
    // The Bayesian pass on one channel, single pixels (R16) or four-pixel patches.
    TSFbo procBayesC1(const TSFbo& c1, float minDistK, float gFactor, float outMinDistK, float mixOriginal,
                      bool chroma);
    TSFbo procBayesP4C1(const TSFbo& c1, float minDistK, float gFactor, float outMinDistK, float mixOriginal);

    // The smallest patch distance to a nearby shifted patch, at a third of the size.
    TSFbo estimateMinPatchDistanceMap(const TSFbo& c1, BLOCKSIZE blockSize);
    // The noise per intensity band (ranges bound the four bands) and, in
    // globalNoise, over the image.
    QVector4D estimateNoiseProfile(const TSFbo& minDist, const TSFbo& c1, const QVector3D& ranges,
                                   float& globalNoise);

private:
    struct Search;
    TSFbo boxPass(const TSFbo& dist, BLOCKSIZE blockSize, int decimation, uint format);
    TSFbo bayesPass(const TSFbo& c1, float minDistK, float gFactor, float outMinDistK, float mixOriginal,
                    bool chroma, bool fourPixels);

    std::unique_ptr<GLPyramidBase> m_pyr;
    std::unique_ptr<GLProg> m_shiftDistance;
    std::unique_ptr<GLProg> m_box[3];
    std::unique_ptr<GLProg> m_maxWeight;
    std::unique_ptr<GLProg> m_accumulateY;
    std::unique_ptr<GLProg> m_computeY;
    std::unique_ptr<GLProg> m_accumulateUV;
    std::unique_ptr<GLProg> m_computeUV;
    std::unique_ptr<GLProg> m_copy;
    std::unique_ptr<GLProg> m_yuv2rgb;
};
