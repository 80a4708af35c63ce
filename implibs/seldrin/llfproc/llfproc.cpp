/*
 * Enhances local contrast on the GPU with a local Laplacian filter. Curve points or slider values
 * become 128-sample tables, which proc and procContrast take along with a luma image. Both build a
 * Laplacian pyramid L and a Gaussian pyramid G, write the coarsest level of L themselves, then let
 * mergeAndReconstruct add remapped detail to the finer levels and collapse L. The table textures
 * belong to the object and are refilled in place, so a returned reference shows the latest
 * contents. styleTransfer stands apart: it matches a histogram through a lookup table.
 */
#include "llfproc/llfproc.h"
#include "corvane/cvutils.h"
#include "glbasicimageadjustment.h"
#include "corvane/glimfilters/gllut.h"
#include "corvane/glimfilters/glpyrgaussian.h"
#include "corvane/glimfilters/glpyrlaplacian.h"
#include "histogram.h"
#include "seldrinpass_p.h"
#include <QtCore/QtDebug>
#include <QtGui/QOpenGLTexture>
#include <QtGui/QVector2D>
#include <QtGui/QVector4D>
#include <cmath>

using namespace SeldrinPass;

namespace {
// Sample i stands for i / 127. The CPU kernels keep a constant of their own with the same value
// and read curveSamples' output, so the two must change together.
constexpr int kCurveSize = 128;

// The textures' counterpart of isEmpty: without storage a remap curve makes the filter return its
// input, and a post curve is skipped.
bool hasStorage(const QOpenGLTexture& t)
{
    return t.isStorageAllocated() && t.width() > 0;
}
}

// The two remap programs differ in the curve they read, a 1D texture or a one-row 2D image.
// preScale is a divisor in the curve, the post table and the reference spacing, so it must not be
// zero.
LLFProc::LLFProc(float preScale)
    : m_gl(GLProg::funcs())
    , m_preScale(preScale)
    , m_remapCurve(std::make_unique<GLProg>(shader("llfproc/remapcurve.frag"), defaultVert()))
    , m_remapCurveFbo(std::make_unique<GLProg>(shader("llfproc/remapcurvefbo.frag"), defaultVert()))
    , m_mergeOutput(std::make_unique<GLProg>(shader("llfproc/mergeoutput.frag"), defaultVert()))
{
}

LLFProc::~LLFProc() = default;

// Tabulates the curve as 0.5 v + 0.5 and also returns a weighted mean of v through the mean
// argument. Without points every sample stays 0.5, which means no detail, and the mean is 0.
std::vector<float> LLFProc::curveSamples(const QVector<QPointF>& points, float preScale, float& mean, float ratio)
{
    std::vector<float> out(kCurveSize, 0.5f);
    // Scaling x and y alike keeps the slopes: with preScale 0.5 the point (1, 1) becomes (0.5,
    // 0.5), and samples beyond it follow the ray of slope 1.
    QVector<QPointF> p = points;
    for (QPointF& q : p)
        q *= preScale;
    // The weight r^i falls to ratio after kCurveSize * preScale samples: with preScale 0.5 and
    // ratio 0.25 it is 0.5 at sample 32 and 0.25 at sample 64.
    const double r = std::pow(double(ratio), 1.0 / (kCurveSize * double(preScale)));
    double w = 1.0, sum = 0.0;
    // A ray from the origin through a point on the x = 0 axis is undefined; it is
    // taken as flat (no detail) there.
    auto ray = [](const QPointF& q, double t) { return q.x() > 0.0 ? q.y() / q.x() * t : 0.0; };
    for (int i = 0; i < kCurveSize && !p.isEmpty(); ++i) {
        const double t = double(i) / (kCurveSize - 1);
        double v;
        bool found = true;
        if (t < p.first().x()) {
            v = ray(p.first(), t);
        } else if (t >= p.last().x()) {
            v = ray(p.last(), t);
        } else {
            found = false;
            for (int k = 0; k + 1 < p.size(); ++k) {
                // The half-open interval is empty for two points with equal x, so the division
                // below never sees a zero width.
                if (p[k].x() <= t && t < p[k + 1].x()) {
                    v = p[k].y() + (t - p[k].x()) * (p[k + 1].y() - p[k].y()) / (p[k + 1].x() - p[k].x());
                    found = true;
                    break;
                }
            }
        }
        // Points not in ascending x can leave a gap; such a sample keeps 0.5 and does not advance
        // the weight.
        if (!found)
            continue;
        v = std::min(std::max(v, -1.0), 1.0);
        out[size_t(i)] = float(0.5 * v + 0.5);
        sum += v * w;
        w *= r;
    }
    mean = float(sum / (kCurveSize * double(preScale)));
    return out;
}

const TSFbo LLFProc::remapLutfbo(const QVector<QPointF>& points, float& mean, float ratio)
{
    std::vector<float> s = curveSamples(points, m_preScale, mean, ratio);
    // The matrix borrows the vector's memory, so s has to outlive it.
    const cv::Mat row(1, kCurveSize, CV_32F, s.data());
    TSFbo out(row, GL_R16F, false);
    qDebug() << "fbo size" << out.size();
    return out;
}

// Allocates on first use only; later calls return the same texture for refilling. Its unsigned
// normalised format holds 0..1, which is why signed curve values are stored around 0.5.
QOpenGLTexture& LLFProc::texture1D(std::unique_ptr<QOpenGLTexture>& tex, const char* message)
{
    if (!tex) {
        tex = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target1D);
        tex->setFormat(QOpenGLTexture::R16_UNorm);
        tex->setSize(kCurveSize);
        tex->setMipLevels(1);
        qDebug() << message;
        tex->allocateStorage(QOpenGLTexture::Red, QOpenGLTexture::Float32);
    }
    return *tex;
}

const QOpenGLTexture& LLFProc::remapLut(const QVector<QPointF>& points, float& mean, float ratio)
{
    const std::vector<float> s = curveSamples(points, m_preScale, mean, ratio);
    QOpenGLTexture& t = texture1D(m_remapTex, "Hit allocateStorage may cause flickering at llfproc remaplut");
    t.setData(QOpenGLTexture::Red, QOpenGLTexture::Float32, static_cast<const void*>(s.data()));
    return t;
}

// Builds the table from slider values as a polyline through six fixed x positions. It fills the
// same texture as remapLut, so each call replaces the other's curve.
const QOpenGLTexture& LLFProc::remapLutLegacy(float a, float b, float c, float d, float e)
{
    const float a1 = a * (a >= 0 ? 0.1f : 0.035f);
    const float b1 = b * (b >= 0 ? 0.22500001f : 0.07f);
    const float c1 = c >= 0 ? float(double(c) * 0.2500000037252903) : c * 0.12f;
    const float d1 = d >= 0 ? float(double(d) * 0.4000000059604645) : d * 0.2f;
    // The largest positive height plus the most negative one: heights 0.1 and -0.05 give 0.05, so
    // the line ends at -0.05 e. A sum below zero ends it at 0.
    const float S = std::max({0.0f, a1, b1, c1, d1}) + std::min({0.0f, a1, b1, c1, d1});
    const float y5 = -std::max(0.0f, S) * e;
    const float xs[6] = {0.0f, 0.05f, 0.1f, 0.2f, 0.4f, 1.0f};
    const float ys[6] = {0.0f, a1, b1, c1, d1, y5};
    std::vector<float> s(kCurveSize, 0.5f);
    for (int i = 0; i < kCurveSize - 1; ++i) {
        const float t = float(i) / (kCurveSize - 1);
        for (int j = 0; j < 5; ++j) {
            if (xs[j] <= t && t < xs[j + 1]) {
                const float v = ys[j] + (t - xs[j]) * (ys[j + 1] - ys[j]) / (xs[j + 1] - xs[j]);
                s[size_t(i)] = 0.5f * std::min(std::max(v, -1.0f), 1.0f) + 0.5f;
                break;
            }
        }
    }
    // t = 1 lies in none of the half-open intervals, so the last sample repeats its neighbour.
    s[kCurveSize - 1] = s[kCurveSize - 2];
    QOpenGLTexture& t = texture1D(m_remapTex, "Hit allocateStorage may cause flickering at llfproc remaplut legacy");
    t.setData(QOpenGLTexture::Red, QOpenGLTexture::Float32, static_cast<const void*>(s.data()));
    return t;
}

// Tabulates a line of slope g through (0.5, 0.5), with a separate straight segment below the
// shadow knee and above the highlight knee. The knees are output values, and gain must not be
// zero.
const QOpenGLTexture& LLFProc::postLut(float gain, float shadowRolloff, float highlightRolloff, float shadowKnee,
                                       float highlightKnee)
{
    const float g = gain / m_preScale;
    // f and h are the inputs at which the middle line reaches the knees, so the segments join
    // without a jump: with g = 2, knees 0.25 and 0.75 give f = 0.375 and h = 0.625.
    const float f = (shadowKnee - 0.5f) / g + 0.5f;
    const float h = (highlightKnee - 0.5f) / g + 0.5f;
    // b is where the shadow segment reaches 0. Rolloff 0 leaves it on the middle line (s = g);
    // rolloff 1 moves it to the origin, so with g = 2 and knee 0.25 the slope s is 0.25 / 0.375,
    // about 0.67.
    const float b = (0.5f - 0.5f / g) * (1.0f - shadowRolloff);
    const float s = shadowKnee / (f - b);
    const float l0 = 0.5f / g + 0.5f;
    // The mirror case: the segment reaches 1 at l0 with rolloff 0 and at t = 1 with rolloff 1.
    const float u = (1.0f - highlightKnee) / (l0 + (1.0f - l0) * highlightRolloff - h);
    std::vector<float> v(kCurveSize);
    for (int i = 0; i < kCurveSize; ++i) {
        const float t = float(i) / (kCurveSize - 1);
        const float o = t < f ? s * (t - b) : (t <= h ? (t - 0.5f) * g + 0.5f : u * (t - h) + highlightKnee);
        v[size_t(i)] = std::min(std::max(o, 0.0f), 1.0f);
    }
    QOpenGLTexture& t = texture1D(m_postTex, "Hit allocateStorage may cause flickering at llfproc post lut");
    t.setData(QOpenGLTexture::Red, QOpenGLTexture::Float32, static_cast<const void*>(v.data()));
    return t;
}

// Adds detail to the bands already in L, then collapses it. The caller must have filled L's
// coarsest level, and L and G must share source size and bound so that their levels match those of
// P.
TSFbo LLFProc::mergeAndReconstruct(const TSFbo& source, GLProg& remap, bool curveIs1D, uint curveTexture,
                                   GLPyrLaplacian& L, GLPyrGaussian& G, int bound, int steps, uint format)
{
    const int levels = L.numLevels();
    TSFbo R = newImage(source.size(), GL_RGBA16);
    GLPyrLaplacian P(source.size(), GL_RGBA16, bound);

    GLProg::pushBlending();
    m_gl->glBlendEquation(GL_FUNC_ADD);
    m_gl->glBlendFunc(GL_ONE, GL_ONE);
    const GLPass::Input curve("remapTex", curveTexture, curveIs1D ? GL_TEXTURE_1D : GL_TEXTURE_2D);

    const int n = 4 * steps;
    // The 4 * steps references sit at the centres of equal cells spanning preScale around 0.5:
    // preScale 0.5 and two steps give e = 0.0625 and references from 0.28125 to 0.71875. With no
    // steps, e only avoids a division by zero and L is collapsed as it stands.
    const float e = n > 0 ? m_preScale / float(n) : 1.0f;
    auto ref = [&](int j) { return 0.5f - 0.5f * m_preScale + (float(j) + 0.5f) * e; };

    GLProg::yieldLoopBegin();
    for (int s = 0; s < steps; ++s) {
        const QVector4D refs(ref(4 * s), ref(4 * s + 1), ref(4 * s + 2), ref(4 * s + 3));
        GLPass::draw(remap, R, {{"inputImage", source}, curve},
                     [&](QOpenGLShaderProgram* p) { p->setUniformValue("refs", refs); });

        P.create(R);

        // Blending is on only for the merge, which must accumulate over the steps; the remap and
        // the pyramid P have to overwrite the previous step's contents.
        m_gl->glEnable(GL_BLEND);
        // The coarsest level is left out because it holds the caller's tone adjustment, not a
        // band.
        for (int i = 0; i < levels - 1; ++i) {
            GLPass::draw(*m_mergeOutput, L.level(i), {{"gauss", G.level(i)}, {"remap", P.level(i)}},
                         [&](QOpenGLShaderProgram* p) {
                             p->setUniformValue("refs", refs);
                             p->setUniformValue("stepInv", 1.0f / e);
                         });
        }
        m_gl->glDisable(GL_BLEND);
        GLProg::yieldLoop();
    }
    GLProg::yieldLoopEnd();
    GLProg::popBlending();

    TSFbo out = newImage(source.size(), format);
    L.reconstruct(out);
    return out;
}

TSFbo LLFProc::contrast(const TSFbo& luma, GLProg& remap, bool curveIs1D, uint curveTexture, int minLevelSize,
                        int steps, float midtone, float shadow, float highlight)
{
    const int bound = std::max(minLevelSize, 3);
    // Bands are signed, hence the float format for L, while G holds plain luma values.
    GLPyrLaplacian L(luma.size(), GL_R16F, bound);
    L.create(luma);
    GLPyrGaussian G(luma.size(), GL_R16, bound);
    G.create(luma);

    const int last = L.numLevels() - 1;
    // Has to follow L.create, which would overwrite it, and precede the merge, which collapses L.
    GLBasicImageAdjustment::yMidtoneShadowHighlight(G.level(last), midtone, shadow, highlight, L.level(last));
    return mergeAndReconstruct(luma, remap, curveIs1D, curveTexture, L, G, bound, steps, luma.internalFormat());
}

TSFbo LLFProc::procContrast(const TSFbo& luma, const TSFbo& remapCurve, int minLevelSize, int steps, float midtone,
                            float shadow, float highlight)
{
    if (isEmpty(luma) || isEmpty(remapCurve))
        return luma;
    return contrast(luma, *m_remapCurveFbo, false, remapCurve.texture(), minLevelSize, steps, midtone, shadow,
                    highlight);
}

TSFbo LLFProc::procContrast(const TSFbo& luma, const QOpenGLTexture& remapCurve, int minLevelSize, int steps,
                            float midtone, float shadow, float highlight)
{
    if (isEmpty(luma) || !hasStorage(remapCurve))
        return luma;
    return contrast(luma, *m_remapCurve, true, remapCurve.textureId(), minLevelSize, steps, midtone, shadow,
                    highlight);
}

// Runs the filter on a pre-adjusted copy of luma, with a gain on the coarsest level and an
// optional post table. Empty luma or a curve without storage returns luma itself.
TSFbo LLFProc::proc(const TSFbo& luma, const QOpenGLTexture& remapCurve, int minLevelSize, int steps, float power,
                    float black, float white, float coarseGain, const QOpenGLTexture* post)
{
    if (isEmpty(luma) || !hasStorage(remapCurve))
        return luma;
    TSFbo A = newImage(luma.size(), GL_R16);
    draw(shader("llfproc/preadjust.frag"), A, {{"inputImage", luma}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("uBWPS", QVector4D(black, white, power, m_preScale));
    });

    GLPyrLaplacian L(A.size(), GL_R32F, minLevelSize);
    L.create(A);
    GLPyrGaussian G(A.size(), GL_R16, minLevelSize);
    G.create(A);

    const int last = L.numLevels() - 1;
    if (minLevelSize > 1 && std::abs(coarseGain - 1.0f) > 0.001f) {
        // The offset 0.5 - 0.5 K keeps mid-grey fixed under K x + B: a gain of 1.2 takes 0.75 to
        // 0.8.
        draw(corvaneShader("linearkb_rgb.frag"), L.level(last), {{"inputTexture0", G.level(last)}},
             [&](QOpenGLShaderProgram* p) { p->setUniformValue("uKB", QVector2D(coarseGain, 0.5f - 0.5f * coarseGain)); });
    } else {
        TSFbo::blitFramebuffer(&L.level(last), &G.level(last), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    const int bound = minLevelSize;
    TSFbo out = mergeAndReconstruct(A, *m_remapCurve, true, remapCurve.textureId(), L, G, bound, steps, GL_R16);
    if (post && hasStorage(*post)) {
        // A is free to serve as the target only now, since every merge step read it as the source.
        GLLut::lut1dR(out, *post, A);
        return A;
    }
    return out;
}

TSFbo LLFProc::styleTransfer(const TSFbo& image, const cv::Mat&, const cv::Mat&, int, int, int)
{
    if (isEmpty(image))
        return image;
    const cv::Mat target = Histogram::histogramC1({QPointF(0, 0), QPointF(0.1, 0.2), QPointF(1, 1)}, 100.0f, 1.0f, 256);
    const cv::Mat targetCdf = Histogram::CDF(target);
    const cv::Mat grey = image.dataToMat(CV_8UC1, true);
    const cv::Mat hist = Histogram::histogramY(grey);
    const cv::Mat cdf = Histogram::CDF(hist);
    // Built from both cumulative histograms, the image's and the target's, so that the grey
    // distribution moves towards the target curve.
    const cv::Mat lut = Histogram::equalizationLut(cdf, targetCdf);
    TSFbo out = GLLut::lut1dR(image, lut.reshape(1, 1));
    CvUtils::plot("tgt hist", target, true);
    CvUtils::plot("hist", hist, true);
    CvUtils::plot("cdf", cdf, true);
    CvUtils::plot("lut", lut, true);
    CvUtils::plot("out hist", Histogram::histogramY(out.dataToMat(CV_8UC1, true)), true);
    return out;
}
