// GPU images made or changed by a pass or a blit: copies of textures, channel
// combinations, solid colours, checkerboards, crops, and the debug viewer.
#include "tsfbo.h"
#include "debugoutput.h"
#include "estexture.h"
#include "glpass.h"
#include "glprog.h"
#include "tsmat.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <QtGui/QOpenGLShaderProgram>

// An empty texture leads to no draw at all. Otherwise the texture goes through the copy shader, so
// its own format may differ from internalFormat.
TSFbo::TSFbo(const ESTexture& texture, uint internalFormat)
{
    if (texture.width() < 1 || texture.height() < 1) {
        d = new TSFboData;
        return;
    }
    d = new TSFboData(texture.size(), internalFormat, QOpenGLFramebufferObject::NoAttachment);
    GLPass::draw(QStringLiteral(":/corvane/glshaders/copy.frag"), QStringLiteral(":/corvane/glshaders/default.vert"),
                 *this, {{"inputTexture0", texture.texture()}});
}

TSFbo::TSFbo(const QSize& size, uint internalFormat, const QColor& color)
    : d(new TSFboData(size, internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    setColor(*this, color);
}

TSFbo::TSFbo(const QSize& size, uint internalFormat, const QColor& c1, const QColor& c2, int cell)
    : d(new TSFboData(size, internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    setCheckerBoard(*this, c1, c2, cell);
}

// The size comes from r alone. Alpha is optional: an a without a framebuffer or without area
// selects the three-input shader, and inA is then not passed.
TSFbo::TSFbo(const TSFbo& r, const TSFbo& g, const TSFbo& b, const TSFbo& a, uint internalFormat)
    : d(new TSFboData(r.size(), internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    if (isEmpty())
        return;
    const bool withAlpha = a.fbo() && a.width() > 0 && a.height() > 0;
    std::vector<GLPass::Input> inputs = {{"inR", r}, {"inG", g}, {"inB", b}};
    if (withAlpha)
        inputs.emplace_back("inA", a);
    GLPass::draw(withAlpha ? QStringLiteral(":/corvane/glshaders/combine_r1b1g1a1_to_rgba.frag")
                           : QStringLiteral(":/corvane/glshaders/combine_r1b1g1_to_rgba.frag"),
                 QStringLiteral(":/corvane/glshaders/default.vert"), *this, inputs);
}

TSFbo::TSFbo(const TSFbo& rgb, const TSFbo& alpha, uint internalFormat)
    : d(new TSFboData(rgb.size(), internalFormat, QOpenGLFramebufferObject::NoAttachment))
{
    if (isEmpty())
        return;
    GLPass::draw(QStringLiteral(":/corvane/glshaders/combine_rgb_a_to_rgba.frag"),
                 QStringLiteral(":/corvane/glshaders/default.vert"), *this, {{"inRGB", rgb}, {"inA", alpha}});
    // The uid is computed from both sources and the scale is taken from rgb; name and properties
    // are not carried over.
    d->uid.set(TUid::hash(rgb.uid(), alpha.uid()));
    d->scale = rgb.scale();
}

// n reaches the shader as the uniform fromChannel, so no shader per channel is needed. The result
// has this image's size but is not given its uid, scale or name.
TSFbo TSFbo::copyChannel(int n, uint internalFormat) const
{
    if (isEmpty())
        return TSFbo();
    TSFbo out(size(), internalFormat);
    GLPass::draw(QStringLiteral(":/corvane/glshaders/copy_toc1.frag"), QStringLiteral(":/corvane/glshaders/default.vert"),
                 out, {{"inputTexture0", *this}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("fromChannel", n); });
    return out;
}

// Clips at the right and bottom only, so left and top must be 0 or more. QRect's right() is the
// last column inside: in an image 100 wide, left 90 and width 20 give right 109, cut to 99, which
// leaves a width of 10. An internalFormat of 0 keeps this image's format.
TSFbo TSFbo::roi(QRect rect, uint internalFormat) const
{
    if (rect.left() >= width() || rect.top() >= height())
        return TSFbo();
    if (rect.right() >= width())
        rect.setRight(width() - 1);
    if (rect.bottom() >= height())
        rect.setBottom(height() - 1);
    const uint format = internalFormat ? internalFormat : this->internalFormat();
    TSFbo out(rect.width(), rect.height(), format);
    if (out.isEmpty())
        return out;
    // Source and target rectangles have the same size, so the blit copies pixel for pixel and
    // converts to the new format on the way.
    QOpenGLFramebufferObject::blitFramebuffer(out.d->fbo, QRect(QPoint(0, 0), rect.size()),
                                              const_cast<QOpenGLFramebufferObject*>(d->fbo), rect,
                                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return out;
}

QColor TSFbo::colorAt(QPointF p) const
{
    if (isEmpty())
        return QColor();
    const double x = qBound(0.0, p.x(), 1.0);
    const double y = qBound(0.0, p.y(), 1.0);
    const int col = int((width() - 1) * x);
    const int row = int((height() - 1) * y);
    // Only one pixel is copied out and read back, not the whole texture. GL_RGBA8 gives bytes in
    // red, green, blue, alpha order.
    const cv::Mat px = roi(QRect(col, row, 1, 1), GL_RGBA8).dataToMat(CV_8UC4, true);
    if (px.empty())
        return QColor();
    const cv::Vec4b v = px.at<cv::Vec4b>(0, 0);
    return QColor(v[0], v[1], v[2], v[3]);
}

void TSFbo::setColor(TSFbo& image, const QColor& c)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || image.isEmpty())
        return;
    // glClear writes to the framebuffer bound at the time, so bind() has to come first.
    image.bind();
    f->glViewport(0, 0, image.width(), image.height());
    f->glClearColor(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    image.release();
}

void TSFbo::setCheckerBoard(TSFbo& image, const QColor& c1, const QColor& c2, int cell)
{
    if (image.isEmpty())
        return;
    GLPass::draw(QStringLiteral(":/corvane/glshaders/checkerboard.frag"), QStringLiteral(":/corvane/glshaders/default.vert"),
                 image, {}, [&](QOpenGLShaderProgram* p) {
                     p->setUniformValue("uColor1", float(c1.redF()), float(c1.greenF()), float(c1.blueF()),
                                        float(c1.alphaF()));
                     p->setUniformValue("uColor2", float(c2.redF()), float(c2.greenF()), float(c2.blueF()),
                                        float(c2.alphaF()));
                     // Passes the number of cells along each axis, not their size: 640x480 with
                     // cell 32 gives 20 and 15. cell is a divisor and must be above 0.
                     p->setUniformValue("uStepXY", float(image.width()) / float(cell), float(image.height()) / float(cell));
                 });
}

void TSFbo::blitFramebuffer(TSFbo* dst, const QRect& dstRect, const TSFbo* src, const QRect& srcRect, uint buffers,
                            uint filter)
{
    if (!dst || !src)
        return;
    // detach() comes before d->fbo is read, because it may give dst data of its own. Both images
    // need a framebuffer, since Qt takes a null one to mean the default framebuffer.
    dst->detach();
    QOpenGLFramebufferObject::blitFramebuffer(dst->d->fbo, dstRect, const_cast<QOpenGLFramebufferObject*>(src->d->fbo),
                                              srcRect, buffers, filter);
}

void TSFbo::blitFramebuffer(TSFbo* dst, const TSFbo* src, uint buffers, uint filter)
{
    if (!dst || !src)
        return;
    dst->detach();
    QOpenGLFramebufferObject::blitFramebuffer(dst->d->fbo, const_cast<QOpenGLFramebufferObject*>(src->d->fbo),
                                              buffers, filter);
}

void TSFbo::imshow(QString name, bool displayInWin, bool showAlpha, float alpha, float beta) const
{
    // Nothing at all, not even the read-back, unless a window is allowed
    // (VL_DEBUG_WINDOW=1) or a debug folder is set (VL_DEBUG_DIR): the CPU
    // image's viewer decides the rest.
    if (isEmpty() || !((displayInWin && DebugOutput::windowsAllowed()) || !DebugOutput::folder().isEmpty()))
        return;
    const bool single = channels() == 1;
    // The viewer works on an 8-bit copy; the blit clamps float values to 0..1 on the way.
    TSFbo view(size(), single ? GL_R8 : GL_RGBA8);
    blitFramebuffer(&view, this, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    cv::Mat m = view.dataToMat(single ? CV_8UC1 : CV_8UC4, true);
    // Shows the fourth channel as a grey image, without the alpha and beta scaling.
    if (showAlpha && m.channels() > 1) {
        cv::extractChannel(m, m, 3);
    } else {
        cv::Mat scaled;
        // Each value becomes value * alpha + beta, held to 0..255: with alpha 2 and beta 10, 100
        // gives 210 and 200 gives 255.
        m.convertTo(scaled, m.type(), alpha, beta);
        m = scaled;
    }
    TSMat(m).imshow(name, displayInWin);
}
