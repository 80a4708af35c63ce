/*
 * Smooths images while keeping the edges of a guide, using guided filters: the output is a local
 * linear function of the guide. Box statistics are gathered on a reduced grid, turned into
 * coefficients, averaged again and then applied to the full-resolution guide, so edges stay sharp
 * although the statistics are coarse. For a colour guide shared by several inputs,
 * rgbGuidedImageSetup stores the statistics and rgbGuidedImageProc reuses them, so setup has to
 * come first and again after clear. The adaptive variants work at full size instead, without box
 * statistics.
 */
#include "glimfilters/glguidedfilterfast.h"
#include "glimfilters/glimfilters_p.h"
#include "glimfilters/glgausianblur.h"
#include "glprog.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QVector2D>
#include <QVector3D>
#include <algorithm>
#include <cmath>
#include <vector>

using namespace GLFilterPasses;

namespace {
const QString kBox1d = shader("lpfhpf/box1d.frag");

QString gf(const char* name)
{
    return shader("guidedfilter/") + QLatin1String(name);
}

// The reduced grid of a W x H image; an image narrower than the factor keeps one
// pixel rather than vanishing.
QSize reducedSize(const QSize& s, int factor)
{
    return QSize(std::max(1, s.width() / factor), std::max(1, s.height() / factor));
}

// Box radius on the reduced grid for full-resolution radius r and factor s.
int reducedRadius(int r, int s)
{
    // Rounding means that the window actually used can differ from the one asked for: r = 16 with
    // s = 5 gives 3 cells, which span a radius of 15. The lower limit of 1 keeps a real
    // neighbourhood.
    return std::max(1, qRound(float(r) / float(s)));
}

// Decimating box statistic: a horizontal pass of hFrag (products of the samplers'
// channels) into floor(W/s) x H, then a vertical box into out (floor(W/s) x floor(H/s)),
// both averaging 2R+1 full-resolution samples. size gives W, H and the horizontal step;
// texSource is the image size the horizontal coordinates are mapped from.
void boxStatistic(const QString& hFrag, const std::vector<GLPass::Input>& inputs, const QSize& size,
                  const QSize& texSource, int s, int R, uint hFormat, TSFbo& out)
{
    // The inner call has a radius of s / 2, which fails this test, so the recursion goes one level
    // deep.
    if (s > 1 && R > s) {
        // A wide window read at full resolution costs 2R + 1 taps per output in each
        // direction. Averaging cells of about s x s pixels first (one tap per pixel)
        // and boxing the reduced grid over R / s cells keeps the cost independent of
        // the radius; the window spans (2R / s + 1) cells, within s pixels of 2R + 1.
        boxStatistic(hFrag, inputs, size, texSource, s, s / 2, hFormat, out);
        // Callers pass R as a multiple of s, so the division is exact. For s = 8 and R = 64 the
        // cells average 9 samples each, and 17 of them span 136 pixels where the direct window has
        // 129.
        out = GLGausianBlur::boxFilter(out, R / s, 1, 0);
        return;
    }
    // Only the width is reduced at this point; the vertical pass below needs all the rows of the
    // input.
    TSFbo h = newImage(QSize(out.width(), size.height()), hFormat);
    uvScaledPass(hFrag, inputs, h, texSource, float(R), QVector2D(1.0f / s, 1.0f),
                 QVector2D(1.0f / size.width(), 0.0f));
    boxPass(h, out, R, QVector2D(1.0f, 1.0f / s), QVector2D(0.0f, 1.0f / h.height()));
}

// Box means of R, G, B (A), of R*R, R*G, R*B, G*G and of G*B, B*B of src, into
// images already allocated at the reduced size.
void colourStatistics(const TSFbo& src, int s, int R, TSFbo& mean, TSFbo& prodA, TSFbo& prodB)
{
    // The six products are the distinct entries of a symmetric 3 x 3 matrix. They are kept in
    // floating point because a covariance is a small difference between such a mean and a product
    // of means.
    const QSize size = src.size();
    boxStatistic(kBox1d, {{"inputTexture0", src}}, size, size, s, R, GL_RGBA16, mean);
    boxStatistic(gf("box1d_var_rr_rg_rb_gg.frag"), {{"inputTexture0", src}}, size, size, s, R, GL_RGBA32F, prodA);
    boxStatistic(gf("box1d_var_gb_bb.frag"), {{"inputTexture0", src}}, size, size, s, R, GL_RG32F, prodB);
}

// a*I + b for a one-channel guide, the coefficients read bilinearly.
TSFbo oneChannelOutput(const TSFbo& guide, const TSFbo& coefficients, uint format)
{
    // The output takes the size of the guide, and the smaller coefficient image is stretched over
    // it.
    TSFbo out = newImage(guide.size(), format);
    GLPass::draw(gf("ab_outc1.frag"), defaultVert(), out, {{"inputGuide", guide}, {"tAB", coefficients}});
    return out;
}

TSFbo combineChannels(const TSFbo (&c)[3], uint format)
{
    return TSFbo(c[0], c[1], c[2], TSFbo(), format);
}
}

GLGuidedFilterFast::GLGuidedFilterFast() = default;
GLGuidedFilterFast::GLGuidedFilterFast(const GLGuidedFilterFast&) = default;
GLGuidedFilterFast& GLGuidedFilterFast::operator=(const GLGuidedFilterFast&) = default;
// Moves share the images like copies: the source stays usable.
GLGuidedFilterFast::GLGuidedFilterFast(GLGuidedFilterFast&& o) : GLGuidedFilterFast(static_cast<const GLGuidedFilterFast&>(o)) {}
GLGuidedFilterFast& GLGuidedFilterFast::operator=(GLGuidedFilterFast&& o)
{
    return *this = static_cast<const GLGuidedFilterFast&>(o);
}
GLGuidedFilterFast::~GLGuidedFilterFast() = default;

TSFbo GLGuidedFilterFast::proc(const TSFbo& input, int r, float eps)
{
    if (input.isEmpty())
        return TSFbo();
    // Below these limits the filter would change next to nothing, so the input itself is returned.
    if (r < 1 || eps < 1e-4f)
        return input;
    // The grid gets coarser with the radius, up to 8. For r = 16 this gives s = 4 and g = 4, for r
    // = 40 it gives s = 8 and g = 5, and for r = 5 the image stays at full size with s = 1.
    const int s = qBound(1, int(0.25f * r + 0.5f), 8);
    const int g = reducedRadius(r, s);
    const QSize reduced = reducedSize(input.size(), s);

    TSFbo stat = newImage(reduced, GL_RG32F);
    boxStatistic(gf("box1d_ii_i.frag"), {{"inputTexture0", input}}, input.size(), input.size(), s, s * g, GL_RG32F, stat);
    TSFbo coefficients = newImage(reduced, GL_RG32F);
    // The shader gets the square because eps is given on the scale of pixel values, while it is
    // weighed against a variance.
    GLPass::draw(gf("comp_ab_ii_i.frag"), defaultVert(), coefficients, {{"ii_i", stat}},
            [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("epsSqr", eps * eps); });
    // A pixel lies in many windows, each with its own coefficients. Averaging them with the same
    // radius keeps window borders from showing in the output; the grid is already reduced, hence a
    // decimation of 1.
    coefficients = GLGausianBlur::boxFilter(coefficients, g, 1, 0);
    return oneChannelOutput(input, coefficients, input.internalFormat());
}

TSFbo GLGuidedFilterFast::proc(const TSFbo& input, const TSFbo& guide, int r, float eps)
{
    if (input.isEmpty())
        return TSFbo();
    if (r < 1 || eps < 1e-4f)
        return input;
    // A slightly coarser grid than in the self-guided version: r = 16 gives s = 5 here.
    const int s = qBound(1, int(0.33f * r + 0.5f), 8);
    const int g = reducedRadius(r, s);
    const QSize reduced = reducedSize(input.size(), s);

    TSFbo stat = newImage(reduced, GL_RGBA32F);
    boxStatistic(gf("box1d_ii_i_ip_p.frag"), {{"inputTexture0", input}, {"inputGuide", guide}}, input.size(),
                 guide.size(), s, s * g, GL_RGBA32F, stat);
    TSFbo coefficients = newImage(reduced, GL_RG32F);
    GLPass::draw(gf("comp_ab_ii_i_ip_p.frag"), defaultVert(), coefficients, {{"tII_I_IP_P", stat}},
            [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("epsSqr", eps * eps); });
    coefficients = GLGausianBlur::boxFilter(coefficients, g, 1, 0);
    return oneChannelOutput(guide, coefficients, input.internalFormat());
}

TSFbo GLGuidedFilterFast::procRGB(const TSFbo& input, float* const radii, float* const epsilons, uint format,
                                  int iterations, float radiusGain, float epsGain)
{
    TSFbo results[3];
    GLProg::yieldLoopBegin();
    for (int c = 0; c < 3; ++c) {
        const TSFbo channel = input.copyChannel(c, GL_R16);
        TSFbo current = proc(channel, int(radii[c]), epsilons[c]);
        float rc = radiusGain * radii[c];
        float ec = epsGain * epsilons[c];
        // Each round filters the original channel again, with the previous result as the guide, so
        // errors of earlier rounds are not filtered twice. With a radius of 8, a gain of 0.5 and
        // two iterations the radii are 8, 4 and 2. The radius has to stay at 1 or more, since proc
        // below that returns its input, here the unfiltered channel.
        for (int i = 0; i < iterations; ++i) {
            current = proc(channel, current, int(rc), ec);
            rc *= radiusGain;
            ec *= epsGain;
        }
        results[c] = current;
        GLProg::yieldLoop();
    }
    GLProg::yieldLoopEnd();
    return combineChannels(results, format);
}

TSFbo GLGuidedFilterFast::procRGB(const TSFbo& input, const TSFbo& guide, float* const radii, float* const epsilons,
                                  uint format)
{
    // Checked before yieldLoopBegin, so that an early return cannot leave it without its
    // yieldLoopEnd.
    if (input.isEmpty())
        return TSFbo();
    TSFbo results[3];
    GLProg::yieldLoopBegin();
    for (int c = 0; c < 3; ++c) {
        // Each channel can be switched off on its own by a tiny radius or epsilon. It is still
        // copied to GL_R16, so combineChannels gets three planes of the same kind.
        if (radii[c] > 0.1f && epsilons[c] > 1e-5f)
            results[c] = proc(input.copyChannel(c, GL_R16), guide.copyChannel(c, GL_R16), int(radii[c]), epsilons[c]);
        else
            results[c] = input.copyChannel(c, GL_R16);
        GLProg::yieldLoop();
    }
    GLProg::yieldLoopEnd();
    return combineChannels(results, format);
}

TSFbo GLGuidedFilterFast::procRGB(const TSFbo& input, int r, float* const epsilons)
{
    if (input.isEmpty() || r < 1)
        return input;
    // Skipped only if all three epsilons are tiny; a single larger one is enough to run the whole
    // filter.
    if (std::max(epsilons[0], std::max(epsilons[1], epsilons[2])) < 0.001f)
        return input;
    const int s = qBound(1, int(0.25f * r + 0.5f), 8);
    const int g = reducedRadius(r, s);
    const QSize reduced = reducedSize(input.size(), s);

    TSFbo mean = newImage(reduced, GL_RGBA16);
    TSFbo prodA = newImage(reduced, GL_RGBA32F);
    TSFbo prodB = newImage(reduced, GL_RG32F);
    colourStatistics(input, s, s * g, mean, prodA, prodB);

    TSFbo out = newImage(input.size(), input.internalFormat());
    // No coefficient image is stored here: one pass draws the output directly from the input and
    // the three statistics.
    GLPass::draw(gf("comp_outrgb.frag"), defaultVert(), out,
            {{"tex_in", input}, {"tex_i", mean}, {"tex_c1", prodA}, {"tex_c2", prodB}},
            [&](QOpenGLShaderProgram* sp) {
                sp->setUniformValue("epsSqr", QVector3D(epsilons[0] * epsilons[0], epsilons[1] * epsilons[1],
                                                        epsilons[2] * epsilons[2]));
            });
    GLProg::yield(0, 0);
    return out;
}

void GLGuidedFilterFast::rgbGuidedImageSetup(const TSFbo& guide, int r)
{
    // First holds the radius as given, so that a value below 1 makes rgbGuidedImageProc pass its
    // input through. For a valid setup it is replaced further down by the radius in cells of the
    // reduced grid.
    m_radius = r;
    if (guide.isEmpty() || r < 1) {
        m_guide = TSFbo();
        return;
    }
    m_guide = guide;
    // For r = 10 the factor is 1 + 3 = 4 and the reduced radius 2.5 rounded to 3, so the window
    // has a radius of 12 pixels. The factor reaches its limit of 8 at r = 21.
    m_factor = qBound(1, 1 + r / 3, 8);
    m_radius = reducedRadius(r, m_factor);
    const QSize reduced = reducedSize(guide.size(), m_factor);
    // The three images are replaced together, so the size of one stands for all. At an unchanged
    // size they are drawn over, which spares the allocation when guides of equal size follow each
    // other.
    if (reduced != m_mean.size()) {
        m_mean = newImage(reduced, GL_RGBA16);
        m_prodA = newImage(reduced, GL_RGBA32F);
        m_prodB = newImage(reduced, GL_RG32F);
    }
    colourStatistics(m_guide, m_factor, m_factor * m_radius, m_mean, m_prodA, m_prodB);
}

TSFbo GLGuidedFilterFast::rgbGuidedImageProc(const TSFbo& input, float eps)
{
    if (input.isEmpty() || m_radius < 1 || m_guide.isEmpty())
        return input;
    // After clear the statistics are gone: nothing valid can be computed.
    if (m_mean.isEmpty())
        return TSFbo();

    TSFbo p = input;
    // The statistics multiply input and guide pixel by pixel, so the input is first stretched to
    // the size of the guide. The result then has that size as well, not the size of the input.
    if (input.size() != m_guide.size()) {
        p = newImage(m_guide.size(), input.internalFormat());
        TSFbo::blitFramebuffer(&p, &input, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    const QSize reduced = m_mean.size();
    TSFbo stat = newImage(reduced, GL_RGBA32F);
    boxStatistic(gf("box1d_irp_igp_ibp_pmean.frag"), {{"tInput", p}, {"tGuide", m_guide}}, m_guide.size(),
                 m_guide.size(), m_factor, m_factor * m_radius, GL_RGBA32F, stat);

    TSFbo coefficients = newImage(reduced, GL_RGBA32F);
    GLPass::draw(gf("comp_ab_irgb_p.frag"), defaultVert(), coefficients,
            {{"tex_i", m_mean}, {"tex_ic1", m_prodA}, {"tex_ic2", m_prodB}, {"tex_ipm", stat}},
            [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("epsilonSqr", eps * eps); });
    // m_radius already counts cells of the reduced grid, so it is used as it is.
    coefficients = GLGausianBlur::boxFilter(coefficients, m_radius, 1, 0);

    TSFbo out = newImage(m_guide.size(), input.internalFormat());
    GLPass::draw(gf("guidedfilter_to_rgbguide_out1.frag"), defaultVert(), out, {{"tGuide", m_guide}, {"tex_Ab", coefficients}});
    return out;
}

void GLGuidedFilterFast::clear()
{
    // Gives up the statistics but keeps the guide and radius. Until the next setup,
    // rgbGuidedImageProc therefore returns a null image for a valid input instead of passing it
    // through.
    m_mean = TSFbo();
    m_prodA = TSFbo();
    m_prodB = TSFbo();
}

TSFbo GLGuidedFilterFast::procAdaptive(const TSFbo& input, const TSFbo& guide, int r, float sigma, float eps)
{
    if (input.isEmpty() || guide.isEmpty())
        return TSFbo();
    TSFbo coefficients = newImage(input.size(), GL_RG32F);
    // The copy serves the coefficient pass only; the final output below still reads the guide at
    // its own size and format.
    TSFbo guideForCoefficients = guide;
    if (guide.size() != input.size()) {
        guideForCoefficients = newImage(guide.size(), input.internalFormat());
        TSFbo::blitFramebuffer(&guideForCoefficients, &guide, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    const float w = coefficients.width();
    const float h = coefficients.height();
    GLPass::draw(gf("guidedus_c1ab.frag"), defaultVert(), coefficients, {{"imInput", input}, {"imGuide", guideForCoefficients}},
            [&](QOpenGLShaderProgram* sp) {
                sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / w, 1.0f / h));
                // The factor of a Gaussian exponent, computed once here instead of for each pixel.
                // A sigma of 0.1 gives -50; sigma must not be 0.
                sp->setUniformValue("sigmaIV", QVector2D(-1.0f / (2.0f * sigma * sigma), eps * eps));
                // The radius is given in pixels and divided by each side, so the window is square
                // in pixels even if the image is not.
                sp->setUniformValue("radius", QVector2D(r / w, r / h));
            });
    return oneChannelOutput(guide, coefficients, input.internalFormat());
}

namespace {
TSFbo rgbSepAdaptive(const char* frag, const TSFbo& input, const TSFbo& guide, const QVector2D& radius, float sigma,
                     float eps)
{
    if (input.isEmpty() || guide.isEmpty())
        return TSFbo();
    TSFbo out = newImage(input.size(), input.internalFormat());
    GLPass::draw(gf(frag), defaultVert(), out, {{"imInput", input}, {"imGuide", guide}}, [&](QOpenGLShaderProgram* sp) {
        sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / out.width(), 1.0f / out.height()));
        sp->setUniformValue("sigmaIV", QVector2D(-1.0f / (6.0f * sigma * sigma), eps * eps));
        sp->setUniformValue("radius", radius);
    });
    return out;
}
}

TSFbo GLGuidedFilterFast::procRGBSepAdaptive(const TSFbo& input, const TSFbo& guide, int r, float sigma, float eps)
{
    const QVector2D radius(float(r) / input.width(), float(r) / input.height());
    return rgbSepAdaptive("guided_rgbsep_adapt.frag", input, guide, radius, sigma, eps);
}

TSFbo GLGuidedFilterFast::procRGBSepAdaptive(const TSFbo& input, const TSFbo& guide, float sigmaSpace, int r,
                                             float sigma, float eps)
{
    // Unlike the version above, the vector carries the radius in pixels and, in its second
    // component, the exponent factor of the spatial Gaussian. A sigmaSpace of 5 gives -0.02, and
    // it must not be 0.
    const QVector2D radius(float(r), -1.0f / (2.0f * sigmaSpace * sigmaSpace));
    return rgbSepAdaptive("guided_rgbsep_adapt_gauss.frag", input, guide, radius, sigma, eps);
}

TSFbo GLGuidedFilterFast::detailEnhance(const TSFbo& image, const TSFbo& base, float powerAbove, float powerBelow,
                                        float threshold, bool colourOnly)
{
    // A power of 1 leaves a detail as it is, so with both powers within 0.01 of 1 the pass is
    // skipped.
    if (std::fabs(double(powerAbove) - 1.0) < 0.01 && std::fabs(double(powerBelow) - 1.0) < 0.01)
        return image;
    if (image.isEmpty() || base.isEmpty())
        return image;
    // The blend between the two powers needs a positive threshold; a threshold of 0
    // or less puts every detail above it.
    const float th = std::max(threshold, 1e-6f);
    TSFbo out = newImage(image.size(), image.internalFormat());
    GLPass::draw(gf(colourOnly ? "detail_by_base_rgb_coloronly.frag" : "detail_by_base_rgb.frag"), defaultVert(), out,
            {{"image", image}, {"imBase", base}},
            [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("uThPwrML", QVector3D(th, powerAbove, powerBelow)); });
    return out;
}
