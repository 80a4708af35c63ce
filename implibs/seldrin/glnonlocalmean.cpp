/*
 * Removes noise by averaging pixels whose surrounding patches look alike. For each group of four
 * shifts a search draws patch distances, box-filters them onto a smaller grid and adds weighted
 * pixels to accumulators by additive blending; a last pass turns the sums into the result. The
 * denoise calls split the image into a half-size copy and a full-size luma detail band, clean the
 * half, rebuild the full luma from both and may clean that again. The Bayes path measures the
 * noise from the image, while the plain path takes its sigma from the caller.
 */
#include "glnonlocalmean.h"
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glblockprocessing.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glpyramidbase.h"
#include "glsharpen.h"
#include "seldrinpass_p.h"
#include <QtGui/QVector2D>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace SeldrinPass;

namespace {

QString nlm(const char* file)
{
    return shader("nlm/") + QLatin1String(file);
}

QString uvScaleVert()
{
    return corvaneShader("uvscale.vert");
}

void clearTo(TSFbo& image, float v)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || !image.bind())
        return;
    f->glClearColor(v, v, v, v);
    f->glClear(GL_COLOR_BUFFER_BIT);
    image.release();
}

void blendAdd(bool on)
{
    if (on)
        GLProg::enableGlBlending(GL_FUNC_ADD, GL_ONE, GL_ONE);
    else
        GLProg::disableGlBlending();
}

// Saves the blending state for a search and restores it.
struct SearchScope
{
    SearchScope()
    {
        GLProg::pushBlending();
        GLProg::yieldLoopBegin();
    }
    ~SearchScope()
    {
        GLProg::yieldLoopEnd();
        // Additive blending leaves the factors at one and one, so the usual alpha factors are set
        // explicitly before the caller's state is popped.
        if (QOpenGLFunctions_3_3_Core* f = GLProg::funcs())
            f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        GLProg::popBlending();
    }
};

// The shifts of one row: passes of four, the zero shift left out on the centre row.
template <typename F>
void forEachPass(int R, F body)
{
    // Horizontal reach comes in whole groups of four: R = 11 gives L = 2, first shifts -8, -4, 0
    // and 4, and so columns -8 to 7. An R below 4 still gives one group on each side, so the reach
    // can exceed R.
    const int L = std::max(R / 4, 1);
    for (int dy = -R; dy <= R; ++dy) {
        // On the centre row the groups from j = 0 on start one texel later, at 1 and 5 for L = 2,
        // covering 1 to 8; a pixel compared with itself would have distance zero and take the top
        // weight.
        for (int j = -L; j < L; ++j)
            body(dy, dy == 0 && j >= 0 ? 4 * j + 1 : 4 * j);
        GLProg::yieldLoop();
    }
}

QVector3D shiftOffset(const QSize& size, int first, int dy)
{
    // All in texture coordinates: the texel width, then the first shift across and the shift down.
    // With size 200 by 100, first = -8 and dy = 3 this is (0.005, -0.04, 0.03).
    return QVector3D(1.0f / float(size.width()), float(first) / float(size.width()), float(dy) / float(size.height()));
}

QVector2D texel(const QSize& size)
{
    return QVector2D(1.0f / float(size.width()), 1.0f / float(size.height()));
}

// Strength to (minimum-distance gain, noise factor) of the Bayesian passes.
void lumaGains(float b, float& k, float& g)
{
    // Worked values: b = 0 gives k = 0.105 and g = 0, b = 0.15 gives 0.15 and 1.2, b = 1 gives 0.6
    // and 10.
    k = b < 0.5f ? float((double(b) - 0.15) * double(0.15f) * 2.0 + double(0.15f))
                 : float((double(b) - 0.5) * 0.3 * 2.0 + 0.3);
    g = b < 0.5f ? 8.0f * b : (b - 0.5f) * 12.0f + 4.0f;
}

void chromaGains(float c, float& k, float& g)
{
    // The same shape as for luma with larger numbers: c = 0.2 gives k = 0.2 and g = 2.4, c = 1
    // gives 0.8 and 15.
    k = c < 0.5f ? float((double(c) - 0.2) * double(0.2f) * 2.0 + double(0.2f))
                 : float((double(c) - 0.5) * 0.4 * 2.0 + 0.4);
    g = c < 0.5f ? 12.0f * c : (c - 0.5f) * 18.0f + 6.0f;
}

GLNonLocalMean::BLOCKSIZE halfBlock(float b)
{
    return b < 0.05f ? GLNonLocalMean::BLOCK6x6 : (b < 0.08f ? GLNonLocalMean::BLOCK8x8 : GLNonLocalMean::BLOCK10x10);
}

int radiusFor(float strength, double span)
{
    // The cast truncates, so 0.25 lifts products that end just short of a whole number: strength
    // 0.05 with span 6 gives 3.25 and so 3.
    return int(double(strength) * span / double(0.1f) + 0.25);
}

}

// boxPass indexes m_box with the BLOCKSIZE value, so the three box programs must stay in the order
// of that enumeration.
GLNonLocalMean::GLNonLocalMean()
    : m_pyr(std::make_unique<GLPyramidBase>()),
      m_shiftDistance(std::make_unique<GLProg>(nlm("shiftdistance.frag"), defaultVert())),
      m_box{std::make_unique<GLProg>(nlm("boxfilter6x6ds2.frag"), uvScaleVert()),
            std::make_unique<GLProg>(nlm("boxfilter8x8ds2.frag"), uvScaleVert()),
            std::make_unique<GLProg>(nlm("boxfilter10x10ds2.frag"), uvScaleVert())},
      m_maxWeight(std::make_unique<GLProg>(nlm("maxweight.frag"), defaultVert())),
      m_accumulateY(std::make_unique<GLProg>(nlm("accumulateyw.frag"), uvScaleVert())),
      m_computeY(std::make_unique<GLProg>(nlm("computeyout.frag"), uvScaleVert())),
      m_accumulateUV(std::make_unique<GLProg>(nlm("accumulateuvw.frag"), uvScaleVert())),
      m_computeUV(std::make_unique<GLProg>(nlm("computeuvout.frag"), uvScaleVert())),
      m_copy(std::make_unique<GLProg>(corvaneShader("copy.frag"), defaultVert())),
      m_yuv2rgb(std::make_unique<GLProg>(nlm("yuv2rgb.frag"), uvScaleVert()))
{
}

GLNonLocalMean::~GLNonLocalMean() = default;

TSFbo GLNonLocalMean::boxPass(const TSFbo& dist, BLOCKSIZE blockSize, int decimation, uint format)
{
    const QSize small = GLPyramidBase::decSize(dist.size(), decimation);
    TSFbo out = newImage(small, format);
    // Filtering and shrinking happen in this one draw. The factor reaches the shader through
    // texXY0K, so the same programs serve decimation by 2 and by 3.
    GLPass::draw(*m_box[blockSize], out, {{"inputTexture0", dist}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("inputPixelDxDy", texel(dist.size()));
        p->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(dist.size(), 1.0f / float(decimation), small));
    });
    return out;
}

TSFbo GLNonLocalMean::procYorUV(const TSFbo& rgb, float sigma, BLOCKSIZE blockSize, int radius, float centerW,
                                float mixOriginal, bool isY)
{
    if (isEmpty(rgb))
        return TSFbo();
    const int dec = blockSize == BLOCK10x10 ? 3 : 2;
    const QSize size = rgb.size(), small = GLPyramidBase::decSize(size, dec);
    const QVector4D toFull = GLPyramidBase::uvXY0Scale(small, float(dec), size);
    // The small term keeps the factor finite when sigma is 0, at 5000000; sigma 0.1 gives about
    // 50.
    const float sigma2Inverse = 0.5f / (sigma * sigma + 1e-7f);
    TSFbo dist = newImage(size, GL_RGBA16F);
    TSFbo acc = newImage(size, isY ? GL_RG32F : GL_RGBA32F);
    // Starting just above zero keeps the weight sums from being exactly zero even if no shift adds
    // anything.
    clearTo(acc, 1e-12f);
    TSFbo maxW[2] = {newImage(small, GL_R16F), newImage(small, GL_R16F)};
    clearTo(maxW[0], 1e-12f);
    int cur = 0;
    GLProg& accumulate = isY ? *m_accumulateY : *m_accumulateUV;
    TSFbo out = newImage(size, isY ? GL_R16 : GL_RG16F);
    {
        SearchScope scope;
        forEachPass(std::max(radius, 2), [&](int dy, int first) {
            const QVector3D off = shiftOffset(size, first, dy);
            // The distance and maximum passes must replace their target's contents; with blending
            // left on from the previous shift they would add to it.
            blendAdd(false);
            GLPass::draw(*m_shiftDistance, dist, {{"inRGB", rgb, GL_MIRRORED_REPEAT}},
                 [&](QOpenGLShaderProgram* p) { p->setUniformValue("dxxyOffset", off); });
            const TSFbo box = boxPass(dist, blockSize, dec, GL_RGBA16F);
            // A pass cannot read the texture it draws into, so the two maps swap roles and cur
            // marks the one holding the maximum so far.
            GLPass::draw(*m_maxWeight, maxW[1 - cur], {{"newW", box}, {"maxInW", maxW[cur]}});
            cur = 1 - cur;
            blendAdd(true);
            GLPass::draw(accumulate, acc, {{"bluredDistDs2", box}, {"inRGB", rgb, GL_MIRRORED_REPEAT}},
                 [&](QOpenGLShaderProgram* p) {
                     p->setUniformValue("dxxyOffset", off);
                     p->setUniformValue("sigma2Inverse", sigma2Inverse);
                     p->setUniformValue("texXY0K", toFull);
                 });
        });
        blendAdd(false);
        // The search skipped the zero shift, so the pixel itself enters only here, with inRGB, the
        // largest weight seen and centerW passed to the final program.
        GLPass::draw(isY ? *m_computeY : *m_computeUV, out,
             {{"accYorUVW", acc}, {"maxW", maxW[cur]}, {"inRGB", rgb, GL_MIRRORED_REPEAT}},
             [&](QOpenGLShaderProgram* p) {
                 p->setUniformValue("centerW", centerW);
                 p->setUniformValue("mixOriginal", mixOriginal);
                 p->setUniformValue("texXY0K", toFull);
             });
    }
    return out;
}

// Half-size luma and chroma are searched separately, then the kept detail band restores full size
// for a short-range luma search. The denoised half is used twice: to rebuild full, and at the end
// to give colour to the cleaned luma.
TSFbo GLNonLocalMean::denoise(const TSFbo& in, float fullLuma, float halfLuma, float halfChroma, float mixOriginal)
{
    if (isEmpty(in))
        return TSFbo();
    const QSize halfSize = GLPyramidBase::decSize(in.size(), 2);
    TSFbo half = newImage(halfSize, GL_RGB16F), band = newImage(in.size(), GL_R16F);
    m_pyr->reduce(in, half);
    m_pyr->laplacianYOnly(in, half, band);

    const float b = halfLuma, c = halfChroma, a = fullLuma;
    const BLOCKSIZE bs = halfBlock(b);
    // With b = 0.05 the radius is 3 + 4 = 7; the chroma search goes wider, 5 + 4 = 9 for c = 0.05,
    // but borrows the luma's block size.
    const TSFbo y = procYorUV(half, b, bs, radiusFor(b, 6.0) + 4, 1.0f, 0.0f, true);
    const TSFbo uv = procYorUV(half, c, bs, radiusFor(c, 10.0) + 4, 0.5f, 0.0f, false);
    TSFbo halfDenoised = newImage(halfSize, GL_RGB16F);
    GLPass::draw(*m_yuv2rgb, halfDenoised, {{"inY", y}, {"inUV2", uv}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(uv.size(), 1.0f, halfSize));
    });

    TSFbo full = newImage(in.size(), GL_RGB16F);
    m_pyr->reconstructRGBfromYOnly(band, halfDenoised, full, 0.0f, 0.0f);
    const BLOCKSIZE fullBlock = b < 0.04f ? BLOCK6x6 : (b < 0.06f ? BLOCK8x8 : BLOCK10x10);
    const int fullRadius = std::min(int(a * 8.0f / 0.1f + 0.25f) + 2, 4);
    const TSFbo fullY = procYorUV(full, a, fullBlock, fullRadius, 1.0f, mixOriginal, true);
    TSFbo out = newImage(in.size(), GL_RGB16F);
    m_pyr->expandRGBwithFullY(fullY, halfDenoised, out);
    return out;
}

void GLNonLocalMean::denoiseYRGB2(const TSFbo& in, float fullLuma, float halfLuma, float halfChroma,
                                  float mixOriginal, float detailDeblur, TSFbo& outY, TSFbo& outRGBHalf)
{
    if (isEmpty(in)) {
        outY = TSFbo();
        outRGBHalf = TSFbo();
        return;
    }
    const QSize halfSize = GLPyramidBase::decSize(in.size(), 2);
    TSFbo half = newImage(halfSize, GL_RGB16F), band = newImage(in.size(), GL_R16);
    m_pyr->reduce(in, half);
    m_pyr->laplacianYOnly(in, half, band);
    // Stands as the result when the half-size search is skipped; otherwise outRGBHalf is replaced
    // by a new image.
    outRGBHalf = half;

    const float b = halfLuma, c = halfChroma, a = fullLuma;
    TSFbo y;
    // Both strengths must be tiny to skip: if either counts, both searches run, the weak one with
    // its own near-zero sigma.
    if (b < 0.001f && c < 0.001f) {
        y = newImage(halfSize, GL_R16);
        GlColorSpace::RGB2Y(half, y);
    } else {
        const BLOCKSIZE bs = halfBlock(b);
        y = procYorUV(half, b, bs, radiusFor(b, 6.0) + 4, 0.5f, 0.0f, true);
        const TSFbo uv = procYorUV(half, c, bs, radiusFor(c, 10.0) + 4, 0.5f, 0.0f, false);
        outRGBHalf = newImage(halfSize, GL_RGB16F);
        GLPass::draw(*m_yuv2rgb, outRGBHalf, {{"inY", y}, {"inUV2", uv}}, [&](QOpenGLShaderProgram* p) {
            p->setUniformValue("texXY0K", GLPyramidBase::uvXY0Scale(uv.size(), 1.0f, halfSize));
        });
    }
    if (detailDeblur > 0.01f) {
        band = GLSharpen::deblur(band, 1.5f * detailDeblur + 0.25f, 0.0f, 1.0f, 4);
        GLProg::yield();
    }
    // No full-size search is wanted, so the luma is rebuilt straight from band and y, and
    // mixOriginal has no effect.
    if (a < 0.001f) {
        outY = newImage(in.size(), GL_R16);
        m_pyr->reconstruct(band, y, outY);
        return;
    }
    TSFbo full = newImage(in.size(), GL_RGB16);
    m_pyr->reconstructRGBfromYOnly(band, outRGBHalf, full, 0.0f, 0.0f);
    outY = procYorUV(full, a, b < 0.04f ? BLOCK6x6 : BLOCK8x8, std::min(radiusFor(a, 5.0), 2) + 2, 1.0f, mixOriginal,
                     true);
}

// Finds, for each point of a grid a third of the size, the smallest patch distance among nearby
// shifts. What still differs in the best match is largely noise, which makes the map a noise
// measure for the Bayesian passes.
TSFbo GLNonLocalMean::estimateMinPatchDistanceMap(const TSFbo& c1, BLOCKSIZE blockSize)
{
    if (isEmpty(c1))
        return TSFbo();
    const QSize size = c1.size(), small = GLPyramidBase::decSize(size, 3);
    GLProg shift(nlm("shiftdistance_c1.frag"), defaultVert());
    GLProg minWeight(nlm("minweight.frag"), defaultVert());
    TSFbo dist = newImage(size, GL_RGBA16);
    TSFbo minW[2] = {newImage(small, GL_R16), newImage(small, GL_R16)};
    // 1 is the largest value GL_R16 can hold, so no distance from the first pass is cut off by the
    // starting map.
    clearTo(minW[0], 1.0f);
    int cur = 0;
    {
        SearchScope scope;
        blendAdd(false);
        for (int dy = -3; dy <= 3; ++dy) {
            // Shifts close to the pixel itself are left out.
            const int starts[2][3] = {{-4, 0, 4}, {-6, 2, 6}};
            // Rows -1 to 1 start at -6, 2 and 6 and so skip columns -2 to 1; the other rows cover
            // -4 to 7 without a gap. That makes 21 passes of four shifts.
            for (int first : starts[std::abs(dy) < 2 ? 1 : 0]) {
                GLPass::draw(shift, dist, {{"inC1", c1, GL_MIRRORED_REPEAT}},
                     [&](QOpenGLShaderProgram* p) { p->setUniformValue("dxxyOffset", shiftOffset(size, first, dy)); });
                const TSFbo box = boxPass(dist, blockSize, 3, GL_RGBA16);
                GLPass::draw(minWeight, minW[1 - cur], {{"newW", box}, {"minInW", minW[cur]}});
                cur = 1 - cur;
                GLProg::yieldLoop();
            }
        }
    }
    return GLGausianBlur::median(minW[cur],
                                 blockSize == BLOCK6x6 ? GLGausianBlur::MEDIAN_3X3_R : GLGausianBlur::MEDIAN_5X5_R);
}

// Splits the minimum distances into four bands by the value of c1, reduces each to one number and
// returns them smoothed. globalNoise gets one figure for the whole image, 0.005 if no band is
// usable.
QVector4D GLNonLocalMean::estimateNoiseProfile(const TSFbo& minDist, const TSFbo& c1, const QVector3D& ranges,
                                               float& globalNoise)
{
    globalNoise = 0.005f;
    if (isEmpty(minDist) || isEmpty(c1))
        return QVector4D(globalNoise, globalNoise, globalNoise, globalNoise);
    TSFbo small = newImage(minDist.size(), GL_R8);
    TSFbo::blitFramebuffer(&small, &c1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    GLProg band(nlm("mweight_band.frag"), defaultVert());
    TSFbo bands = newImage(minDist.size(), GL_RGBA16);
    GLPass::draw(band, bands,
         {{"imageIn", small, GL_MIRRORED_REPEAT, GL_NEAREST}, {"minVar", minDist, GL_MIRRORED_REPEAT, GL_NEAREST}},
         [&](QOpenGLShaderProgram* p) { p->setUniformValue("ranges", ranges); });
    GLProg reduce(nlm("mweight_reduce.frag"), defaultVert());
    // Halves until one pixel is left, 8 to 4 to 2 to 1, whose four channels then hold the four
    // bands.
    while (std::max(bands.width(), bands.height()) > 1) {
        TSFbo next = newImage(GLPyramidBase::decSize(bands.size(), 2), GL_RGBA16);
        GLPass::draw(reduce, next, {{"inputTexture0", bands, GL_CLAMP_TO_EDGE, GL_NEAREST}});
        bands = next;
    }
    const cv::Mat v = bands.dataToMat(CV_32FC4, true, false);
    GLProg::yield();
    float q[4];
    // An empty readback counts as 1, which the range test rejects, so every band then falls back
    // to 0.005.
    for (int k = 0; k < 4; ++k)
        q[k] = v.empty() ? 1.0f : v.at<cv::Vec4f>(0, 0)[k];

    int n = 0;
    float sum = 0.0f, lo = 1e30f, hi = -1e30f;
    // With three or more usable bands the lowest and highest are dropped: 0.01, 0.02, 0.03 and 0.5
    // leave n = 3, and (0.06 - 0.03 - 0.01) / 1 = 0.02.
    for (float x : q)
        if (x > 0.001f && x < 0.3f) {
            ++n;
            sum += x;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    // Two valid bands give their sum, as one gives itself.
    if (n >= 3)
        globalNoise = (sum - hi - lo) / float(n - 2);
    else if (n >= 1)
        globalNoise = sum;
    for (float& x : q)
        if (x >= 0.3f)
            x = globalNoise;
    // Each divisor is the sum of its weights, 1 + 0.5 + 0.25 = 1.75 at the ends, so four equal
    // bands come out unchanged.
    return QVector4D((q[0] + 0.5f * q[1] + 0.25f * q[2]) / 1.75f,
                     (0.5f * (q[0] + q[2]) + q[1] + 0.25f * q[3]) / 2.25f,
                     (0.5f * (q[1] + q[3]) + q[2] + 0.25f * q[0]) / 2.25f,
                     (0.5f * q[2] + q[3] + 0.25f * q[1]) / 1.75f);
}

TSFbo GLNonLocalMean::procBayesC1(const TSFbo& c1, float minDistK, float gFactor, float outMinDistK,
                                  float mixOriginal, bool chroma)
{
    return bayesPass(c1, minDistK, gFactor, outMinDistK, mixOriginal, chroma, false);
}

TSFbo GLNonLocalMean::procBayesP4C1(const TSFbo& c1, float minDistK, float gFactor, float outMinDistK,
                                    float mixOriginal)
{
    return bayesPass(c1, minDistK, gFactor, outMinDistK, mixOriginal, false, true);
}

// Measures the noise in c1, derives both sigmas and the search radius from it, then accumulates
// over the shifts. fourPixels selects four accumulators and four estimates per pixel, averaged at
// the end, in place of a single accumulator.
TSFbo GLNonLocalMean::bayesPass(const TSFbo& c1, float minDistK, float gFactor, float outMinDistK, float mixOriginal,
                                bool chroma, bool fourPixels)
{
    if (isEmpty(c1))
        return TSFbo();
    const QSize size = c1.size();
    const int larger = std::max(size.width(), size.height());
    const BLOCKSIZE bs = larger > 3500 ? BLOCK10x10 : (larger > 1800 ? BLOCK8x8 : BLOCK6x6);
    const TSFbo minDist = estimateMinPatchDistanceMap(c1, bs);
    float globalNoise = 0.0f;
    const QVector4D profile = estimateNoiseProfile(
        minDist, c1, chroma ? QVector3D(0.1f, 0.2f, 0.8f) : QVector3D(0.2f, 0.5f, 0.8f), globalNoise);
    // Chroma noise is never taken below 0.005.
    const float noise = chroma ? std::max(profile[2], 0.005f) : globalNoise;
    // The added 0.0005 keeps t above 0 for a noise of 0. A noise of 0.0095 with gFactor 10 gives t
    // = 0.01 and gSigma = 0.1.
    const double t = double(noise) + 0.0005;
    const float hSigma = float(1.2 * t * double(minDistK)), gSigma = float(double(gFactor) * t);
    // The radius is at least 7; a gSigma of 0.2 gives 0.2 * 4 / 0.1 + 3 = 11.
    const int R = int(std::max(double(gSigma) * 4.0 / 0.1 + 3.0, 7.0));
    const QSize small = GLPyramidBase::decSize(size, 3);
    const QVector4D toFull = GLPyramidBase::uvXY0Scale(small, 3.0f, size);

    static const char* const accFiles[5] = {"accumulate_mcw_mw.frag", "accumulate_m_0_1_2_3.frag",
                                            "accumulate_c_00_01_02_03.frag", "accumulate_c_11_12_13_22.frag",
                                            "accumulate_c_23_33_w.frag"};
    // File 0 serves the single-pixel form alone; files 1 to 4 belong together and fill acc[0] to
    // acc[3] in that order, which the final pass relies on for its inputs.
    const int first = fourPixels ? 1 : 0, count = fourPixels ? 4 : 1;
    std::vector<std::unique_ptr<GLProg>> accProgs;
    std::vector<TSFbo> acc;
    for (int i = 0; i < count; ++i) {
        accProgs.push_back(std::make_unique<GLProg>(nlm(accFiles[first + i]), uvScaleVert()));
        acc.push_back(newImage(size, GL_RGBA32F));
        clearTo(acc.back(), 1e-12f);
    }
    GLProg shift(nlm("shiftdistance_c1.frag"), defaultVert());
    TSFbo dist = newImage(size, GL_RGBA16);
    TSFbo out;
    {
        SearchScope scope;
        forEachPass(R, [&](int dy, int firstShift) {
            const QVector3D off = shiftOffset(size, firstShift, dy);
            blendAdd(false);
            GLPass::draw(shift, dist, {{"inC1", c1, GL_MIRRORED_REPEAT}},
                 [&](QOpenGLShaderProgram* p) { p->setUniformValue("dxxyOffset", off); });
            const TSFbo box = boxPass(dist, bs, 3, GL_RGBA16);
            blendAdd(true);
            for (int i = 0; i < count; ++i)
                GLPass::draw(*accProgs[size_t(i)], acc[size_t(i)],
                     {{"bluredDistDs2", box},
                      {"minDistDs", minDist},
                      {"inC1", c1, GL_MIRRORED_REPEAT}},
                     [&](QOpenGLShaderProgram* p) {
                         p->setUniformValue("dxxyOffset", off);
                         p->setUniformValue("dxdyOffset", QVector4D(off.x(), 1.0f / float(size.height()), off.y(), off.z()));
                         p->setUniformValue("minDistK", minDistK);
                         p->setUniformValue("hSigma", hSigma);
                         p->setUniformValue("texXY0K", toFull);
                     });
        });
        blendAdd(false);
        auto outputUniforms = [&](QOpenGLShaderProgram* p) {
            p->setUniformValue("minDistK", outMinDistK);
            p->setUniformValue("gSigma", gSigma);
            p->setUniformValue("mixOriginal", mixOriginal);
            p->setUniformValue("texXY0K", toFull);
            p->setUniformValue("uDxDy", texel(size));
        };
        if (!fourPixels) {
            out = newImage(size, GL_R16);
            GLProg compute(nlm("computec1out_mc.frag"), uvScaleVert());
            GLPass::draw(compute, out,
                 {{"accMCW", acc[0]}, {"minDistDs", minDist}, {"inC1", c1, GL_MIRRORED_REPEAT}},
                 outputUniforms);
        } else {
            TSFbo estimates = newImage(size, GL_RGBA16);
            GLProg compute(nlm("computec1out_mcp4.frag"), uvScaleVert());
            GLPass::draw(compute, estimates,
                 {{"minDistDs", minDist},
                  {"accM_0_1_2_3", acc[0]},
                  {"accC_00_01_02_03", acc[1]},
                  {"accC_11_12_13_22", acc[2]},
                  {"accC_23_33_W", acc[3]},
                  {"inC1", c1, GL_MIRRORED_REPEAT}},
                 outputUniforms);
            out = newImage(size, c1.internalFormat());
            GLProg average(nlm("average_p4.frag"), defaultVert());
            GLPass::draw(average, out, {{"inP4", estimates, GL_MIRRORED_REPEAT}},
                 [&](QOpenGLShaderProgram* p) { p->setUniformValue("uDxy", texel(size)); });
        }
    }
    return out;
}

// Works like denoise on a half and a detail band, but each channel goes alone through the Bayesian
// passes, and a strength of 0.01 or less leaves its stage out.
TSFbo GLNonLocalMean::denoiseBayes(const TSFbo& in, float fullLuma, float halfLuma, float halfChroma,
                                   float detailDeblur)
{
    if (isEmpty(in))
        return TSFbo();
    const QSize halfSize = GLPyramidBase::decSize(in.size(), 2);
    TSFbo half = newImage(halfSize, GL_RGB16), band = newImage(in.size(), GL_R16);
    m_pyr->reduce(in, half);
    m_pyr->laplacianYOnly(in, half, band);

    const float b = halfLuma, c = halfChroma, a = fullLuma;
    TSFbo y;
    if (b > 0.01f || c > 0.01f) {
        TSFbo yuv = newImage(halfSize, GL_RGB16);
        GlColorSpace::RGB2YUV(half, yuv);
        y = yuv.copyChannel(0, GL_R16);
        TSFbo u = yuv.copyChannel(1, GL_R16), v = yuv.copyChannel(2, GL_R16);
        float k, g;
        if (b > 0.01f) {
            lumaGains(b, k, g);
            // The choice rests on TSFbo::maxLength(), not on the size of y; the four-pixel form
            // draws four accumulators per pass instead of one.
            y = TSFbo::maxLength() >= 3000 ? procBayesP4C1(y, k, g, g, 0.1f) : procBayesC1(y, k, g, g, 0.1f, false);
        }
        if (c > 0.01f) {
            chromaGains(c, k, g);
            u = procBayesC1(u, k, g, g, 0.1f, true);
            v = procBayesC1(v, k, g, g, 0.1f, true);
        }
        // y stays a separate image as well, because the full-size luma is rebuilt from it below.
        const TSFbo joined(y, u, v, TSFbo(), GL_RGB16);
        half = newImage(halfSize, GL_RGB16);
        GlColorSpace::YUV2RGB(joined, half);
    } else {
        y = newImage(halfSize, GL_R16);
        GlColorSpace::RGB2Y(half, y);
    }
    if (detailDeblur > 1e-8f) {
        band = GLSharpen::deblur(band, 1.5f * detailDeblur + 0.25f, 0.0f, 1.0f, 4);
        GLProg::yield();
    }
    TSFbo fullY = newImage(in.size(), GL_R16);
    m_pyr->reconstruct(band, y, fullY);
    if (a > 0.01f) {
        float k, g;
        lumaGains(a, k, g);
        // bayesPass runs once per block, so each of the four gets its own noise estimate, radius
        // and block size. output() is read only after all of them were handed back.
        GLBlockProcessing blocks(fullY, QSize(2, 2), 32, 1, 0);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col) {
                const TSFbo block = blocks.getBlock(col, row);
                blocks.doneBlock(col, row, procBayesC1(block, k, g, g, 0.1f, false));
                GLProg::yield();
            }
        fullY = blocks.output();
    }
    TSFbo out = newImage(in.size(), in.internalFormat());
    // The full-size luma supplies the detail, the half-size RGB the colour.
    m_pyr->expandRGBwithFullY(fullY, half, out);
    return out;
}
