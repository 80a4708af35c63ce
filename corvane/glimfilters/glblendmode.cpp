/*
 * Places a layer on a canvas and blends it there by drawing full images with shaders. setTransform
 * turns the placement into a canvas-to-layer mapping kept in m_transform, which the proc overloads
 * pass to the vertex shader, so it must be set before them. The masked overload first runs the
 * plain blend and then mixes that result with the base. The static compositing functions use no
 * stored placement. Where there is nothing to blend, several functions hand back one of their
 * inputs instead of a new image.
 */
#include "glimfilters/glblendmode.h"
#include "glpass.h"
#include "glprog.h"
#include <QtGui/QOpenGLShaderProgram>
#include <QtCore/QDebug>
#include <QtGui/QOpenGLFramebufferObject>

namespace {
// Tests the framebuffer pointer before the size, so a default-constructed image counts as empty.
bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

// Used by wrap mode 0: samples outside the layer read as fully transparent, so the canvas around
// it gets no edge colour.
float transparentBorder[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// The position in this table is the mode number and the text is part of a shader file name, so
// reordering or renaming an entry changes which shader a mode loads.
const char* const kModeNames[28] = {
    "normal", "dissolve", "darken", "multiply", "color_burn", "linear_burn", "darker_color",
    "lighten", "screen", "color_dodge", "linear_dodge", "lighter_color", "overlay", "soft_light",
    "hard_light", "vivid_light", "linear_light", "pin_light", "hard_mix", "difference", "exclusion",
    "hue", "saturation", "color", "luminosity", "subtract", "division", "inversescreen"};
}

const char* GLBlendMode::modeName(int mode)
{
    return (mode >= 0 && mode < 28) ? kModeNames[mode] : kModeNames[0];
}

uint GLBlendMode::toGLWrapMode(int wrapMode)
{
    switch (wrapMode) {
    case 0: return GL_CLAMP_TO_BORDER;
    case 1: return GL_MIRRORED_REPEAT;
    case 2: return GL_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
    }
}

void GLBlendMode::setTransform(const QSize& layerSize, const QSize& canvasSize, const QPointF& offset, float scaleX,
                               float scaleY, float rotationDegrees, int flipMode)
{
    Q_UNUSED(layerSize);
    float fx = (flipMode == 1 || flipMode == 3) ? -1.0f : 1.0f;
    float fy = (flipMode == 2 || flipMode == 3) ? -1.0f : 1.0f;
    if (flipMode < 0 || flipMode > 3) {
        qWarning() << "ERROR!!! flipmode is not supported:" << flipMode;
        fx = fy = 1.0f;
    }
    const float W = float(canvasSize.width());
    const float H = float(canvasSize.height());
    // The tiny terms matter just when a side is zero: 0 by 0 gives an aspect of 1 instead of a
    // division by zero, while ordinary sizes absorb them in float rounding.
    const float ac = (W + 1e-12f) / (H + 1e-12f);
    const float as = (W * scaleX + 1e-12f) / (H * scaleY + 1e-12f);

    QTransform t;
    // QTransform applies the last call to a point first, so read each chain from the bottom: give
    // the layer its true aspect, rotate, scale and mirror evenly, move, then return to clip
    // coordinates. Rotating in even units keeps the layer from shearing. With a 200 x 100 canvas,
    // scaleX 0.5 and scaleY 1, ac is 2 and as is 1, so the unrotated corner (1, 1) lands at x =
    // 0.5 and y = 1 x 0.5 x 2 = 1. The other branch does the same in units of the canvas height.
    if (ac >= as) {
        t.scale(1.0, double(ac));
        t.translate(offset.x(), offset.y() / double(ac));
        t.scale(double(fx * scaleX), double(fy * scaleX));
        t.rotate(double(rotationDegrees));
        t.scale(1.0, 1.0 / double(as));
    } else {
        t.scale(1.0 / double(ac), 1.0);
        t.translate(double(ac) * offset.x(), offset.y());
        t.scale(double(fx * scaleY), double(fy * scaleY));
        t.rotate(double(rotationDegrees));
        t.scale(double(as), 1.0);
    }
    bool invertible = false;
    const QTransform inverse = t.inverted(&invertible);
    // Drawing goes from canvas points to layer points, hence the inverse. A zero scale has none,
    // and the identity then stretches the layer over the whole canvas.
    m_transform = invertible ? inverse : QTransform();
}

TSFbo GLBlendMode::proc(const TSFbo& layer, QSize canvasSize, int wrapMode, uint format)
{
    // An empty layer comes back as it is, without the canvas size or the requested format.
    if (!hasPixels(layer))
        return layer;
    TSFbo out(canvasSize, format ? format : GL_RGBA16, QOpenGLFramebufferObject::NoAttachment);
    GLPass::draw(":/corvane/glshaders/copy_zw.frag", ":/corvane/glshaders/transform.vert", out,
                 {{"inputTexture0", layer, toGLWrapMode(wrapMode), GL_LINEAR, transparentBorder}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("vTransform", m_transform); });
    out.setScale(layer.scale());
    return out;
}

TSFbo GLBlendMode::proc(const TSFbo& layer, const TSFbo& base, int mode, float opacity, int wrapMode,
                        bool photoViewerMode)
{
    // Too faint to show in the result, so the base itself is returned and no draw is made.
    if (!hasPixels(layer) || opacity < 0.005f)
        return base;
    TSFbo out(base.size(), base.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    GLPass::draw(QString(":/corvane/glshaders/psblendings/psblending_") + modeName(mode) + ".frag",
                 ":/corvane/glshaders/transform.vert", out,
                 {{"inputTexture1", base}, {"inputTexture0", layer, toGLWrapMode(wrapMode), GL_LINEAR, transparentBorder}},
                 [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("vTransform", m_transform);
                     sp->setUniformValue("strength", opacity);
                     sp->setUniformValue("mode", mode);
                     sp->setUniformValue("photoViewerMode", photoViewerMode);
                 },
                 GLPass::Blending::off());
    out.setScale(base.scale());
    return out;
}

TSFbo GLBlendMode::proc(const TSFbo& layer, const TSFbo& mask, bool maskTransformed, const TSFbo& base, int mode,
                        float opacity, int wrapMode, bool maskAsAlpha)
{
    if (!hasPixels(layer))
        return base;
    // Blended over the whole canvas first; the mask then only chooses between this image and the
    // base. At negligible opacity this is the base itself.
    const TSFbo blended = proc(layer, base, mode, opacity, wrapMode, false);
    TSFbo out;
    if (hasPixels(mask)) {
        // Four channels are needed if the base has alpha to keep or the mask is to be stored as
        // alpha.
        const uint format = (base.hasAlpha() || maskAsAlpha) ? GL_RGBA16 : GL_RGB16;
        out = TSFbo(base.size(), format, QOpenGLFramebufferObject::NoAttachment);
        GLPass::draw(maskTransformed ? ":/corvane/glshaders/maskmix_transform.frag" : ":/corvane/glshaders/maskmix.frag",
                     maskTransformed ? ":/corvane/glshaders/transform.vert" : ":/corvane/glshaders/default.vert", out,
                     {{"canvasTexture", base}, {"imageTexture", blended}, {"maskTexture", mask}},
                     [&](QOpenGLShaderProgram* sp) {
                         if (maskTransformed)
                             sp->setUniformValue("vTransform", m_transform);
                         sp->setUniformValue("maskAsAlpha", maskAsAlpha);
                     });
    } else if (base.hasAlpha()) {
        out = TSFbo(blended.size(), GL_RGBA16, QOpenGLFramebufferObject::NoAttachment);
        GLPass::draw(":/corvane/glshaders/copy_alpha.frag", ":/corvane/glshaders/default.vert", out,
                     {{"fromTexture", base}, {"toTexture", blended}});
    } else if (blended.internalFormat() == GL_RGB16) {
        // Already in the wanted format, so the blended image is passed on without another copy.
        out = blended;
    } else {
        out = TSFbo(blended.size(), GL_RGB16, QOpenGLFramebufferObject::NoAttachment);
        // A blit converts between formats, so a base without alpha ends as GL_RGB16 whatever
        // format the blend inherited from it.
        TSFbo::blitFramebuffer(&out, &blended, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    out.setScale(base.scale());
    return out;
}

void GLBlendMode::mix(TSFbo& dst, const TSFbo& src, float opacity)
{
    // The fragment's alpha is the weight: source 1.0 at alpha 0.25 over 0.2 gives 0.25 + 0.75 x
    // 0.2 = 0.4.
    GLPass::draw(":/corvane/glshaders/blending.frag", ":/corvane/glshaders/default.vert", dst, {{"inputTexture0", src}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("opacity", opacity); },
                 GLPass::Blending::on(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
}

// Both compositing passes draw a new image from two inputs and an opacity.
static TSFbo composite(const char* frag, const TSFbo& target, const TSFbo& src, const TSFbo& dst, float opacity)
{
    const uint format = (target.channels() == 4 || src.channels() == 4 || dst.channels() == 4) ? GL_RGBA16 : GL_RGB16;
    TSFbo out(target.size(), format, QOpenGLFramebufferObject::NoAttachment);
    GLPass::draw(frag, ":/corvane/glshaders/default.vert", out, {{"tSrc", src}, {"tDst", dst}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("opacity", opacity); });
    return out;
}

TSFbo GLBlendMode::alphaBlending(const TSFbo& dst, const TSFbo& src, float opacity)
{
    if (opacity < 0.005f)
        return dst;
    // An opaque source at full opacity hides dst completely, so it is returned directly, with its
    // own size and format. A source with alpha still has to be composited.
    if (opacity > 0.995f && src.channels() < 4)
        return src;
    return composite(":/corvane/glshaders/blending_alpha_over.frag", dst, src, dst, opacity);
}

TSFbo GLBlendMode::blendToCanvas(const TSFbo& canvas, const TSFbo& layer, float opacity)
{
    if (opacity < 0.005f)
        return canvas;
    return composite(":/corvane/glshaders/blending_tocanvas.frag", canvas, layer, canvas, opacity);
}
