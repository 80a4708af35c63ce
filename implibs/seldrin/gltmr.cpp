/*
 * Splits an image into a smooth base and a detail layer so that the base can be changed and the
 * details put back afterwards. preFilterBaseDetail has to run first, because it fills the detail
 * image that postFilterAddBackDetails reads. Separately, two functions filter an image in YUV with
 * another image as guide, to calm colour artifacts.
 */
#include "gltmr.h"
#include "corvane/glcolorspace.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include "seldrinpass_p.h"
#include <QtCore/QDebug>
#include <QtGui/QVector3D>
#include <algorithm>

using namespace SeldrinPass;

// The radius follows the shorter side: 1000 x 600 with factor 0.02 gives 600 * 0.02 + 6 = 18.
GLTMR::GLTMR(const TSFbo& image, float radiusFactor, float epsilon)
    : m_radius(float(std::min(image.width(), image.height())) * radiusFactor + 6.0f), m_epsilon(epsilon),
      m_image(image)
{
}

TSFbo GLTMR::preFilterBaseDetail()
{
    if (isEmpty(m_image))
        return TSFbo();
    float radii[3] = {m_radius, m_radius, m_radius};
    float eps[3] = {m_epsilon, m_epsilon, m_epsilon};
    const TSFbo base = GLGuidedFilterFast::procRGB(m_image, radii, eps, GL_RGB16, 0, 0.25f, 0.75f);
    if (isEmpty(m_details) || m_details.size() != m_image.size())
        m_details = newImage(m_image.size(), base.internalFormat());
    // Stores image minus base plus 0.5, so that negative differences survive in an unsigned
    // format: 0.4 over a base of 0.5 is kept as 0.4, no difference as 0.5.
    draw(corvaneShader("gl2rgblinearop.frag"), m_details, {{"inputTexture0", m_image}, {"inputTexture1", base}},
         [](QOpenGLShaderProgram* p) { p->setUniformValue("k0k1b", QVector3D(1.0f, -1.0f, 0.5f)); });
    return base;
}

TSFbo GLTMR::postFilterAddBackDetails(const TSFbo& modifiedBase, float detailGain, bool refine)
{
    if (isEmpty(m_details)) {
        qWarning() << "GLTMR::postFilterAddBackDetails: no details yet; call preFilterBaseDetail first";
        return TSFbo();
    }
    if (isEmpty(modifiedBase))
        return TSFbo();
    TSFbo out = newImage(m_image.size(), m_image.internalFormat());
    auto combine = [&](const TSFbo& base, float gain) {
        draw(shader("shaders/tmrcombinedetail.frag"), out,
             {{"baseOrig", m_image}, {"baseMod", base}, {"details", m_details}},
             [&](QOpenGLShaderProgram* p) { p->setUniformValue("dGain", gain); });
    };
    // When refining, this first result only feeds the guided filter below, so it uses the neutral
    // gain 1 and detailGain is applied once, in the last combine.
    combine(modifiedBase, refine ? 1.0f : detailGain);
    if (refine) {
        float radii[3] = {m_radius, m_radius, m_radius};
        float eps[3] = {m_epsilon, m_epsilon, m_epsilon};
        // Filters the recombined picture with the original as guide, giving a new base that
        // follows the original's edges. The result is a separate image, so out can then be
        // overwritten.
        const TSFbo filtered = GLGuidedFilterFast::procRGB(out, m_image, radii, eps, GL_RGB16);
        combine(filtered, detailGain);
    }
    return out;
}

TSFbo GLTMR::guidedFilterYUV(const TSFbo& image, const TSFbo& guide, const float* radii, const float* epsilons,
                             const int* iterations)
{
    if (isEmpty(image) || isEmpty(guide))
        return TSFbo();
    // Holds the guide's YUV until its channels are copied in the loop, then is reused as the RGB
    // result, which therefore has the guide's size.
    TSFbo out = newImage(guide.size(), GL_RGB16);
    GlColorSpace::RGB2YUV(guide, out);
    TSFbo yuv = newImage(image.size(), GL_RGB16);
    GlColorSpace::RGB2YUV(image, yuv);
    TSFbo planes[3];
    GLProg::yieldLoopBegin();
    for (int c = 0; c < 3; ++c) {
        planes[c] = yuv.copyChannel(c, GL_R16);
        // A count below 1 passes the channel through unfiltered.
        if (iterations[c] < 1)
            continue;
        const TSFbo guideChannel = out.copyChannel(c, GL_R16);
        // Each round narrows the filter: a radius of 10 runs as 10, 7, 5 after truncation, and the
        // floor of 2.1 keeps it at 2 or more. Epsilon shrinks by 15 percent a round.
        float r = std::max(2.1f, radii[c]), e = epsilons[c];
        for (int i = 0; i < iterations[c]; ++i) {
            planes[c] = GLGuidedFilterFast::proc(planes[c], guideChannel, int(r), e);
            r = std::max(2.1f, 0.75f * r);
            e *= 0.85f;
            GLProg::yieldLoop();
        }
    }
    GLProg::yieldLoopEnd();
    const TSFbo combined(planes[0], planes[1], planes[2], TSFbo(), out.internalFormat());
    GlColorSpace::YUV2RGB(combined, out);
    return out;
}

TSFbo GLTMR::suppressColorArtifact(const TSFbo& image, const TSFbo& guide, float strength)
{
    if (!(strength > 0.01f))
        return image;
    const float s2 = strength * strength;
    // Scales with the longer side and the square of strength: 2000 pixels at strength 0.5 give
    // 0.25 * 32 * 2 + 2 = 18.
    const float R = s2 * 4.0f * 8.0f * float(std::max(image.width(), image.height())) / 1000.0f + 2.0f;
    // Luma gets a smaller radius and a third of the chroma epsilon, so brightness detail is
    // smoothed less per round than colour.
    const float radii[3] = {0.66f * R, R, R};
    const float eps[3] = {0.005f * 4.0f * s2, 0.015f * 4.0f * s2, 0.015f * 4.0f * s2};
    const int iterations[3] = {3, 2, 2};
    return guidedFilterYUV(image, guide, radii, eps, iterations);
}
