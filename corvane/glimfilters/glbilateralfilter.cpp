/*
 * Smooths GPU images with Gaussian weights whose exponent factors are computed here and handed to
 * the shaders as uniforms. Two of the filters are a single draw into a new image; the iterated one
 * draws back and forth between two images that stay bound to fixed texture units, so just the
 * sampler number and the target change from pass to pass. Settings too small to smooth return the
 * input itself in the plain and iterated filters, not a copy.
 */
#include "glimfilters/glbilateralfilter.h"
#include "glimfilters/glimfilters_p.h"
#include "glprog.h"
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QVector2D>
#include <QVector3D>
#include <QVector4D>
#include <QtDebug>
#include <cmath>

// The in-class value is just a declaration before C++17; qBound takes its arguments by reference,
// so the constant needs this definition to link.
const int GLBilateralFilter::MAXSIZE;

using namespace GLFilterPasses;

namespace {
QString bilateral(const char* name)
{
    return shader("bilateral/") + QLatin1String(name);
}
}

TSFbo GLBilateralFilter::proc(const TSFbo& in, float sigmaSpace, float sigmaRange, int size, uint format)
{
    if (in.isEmpty() || sigmaSpace < 0.01f || sigmaRange < 0.01f)
        return in;
    // The shader's kernel holds MAXSIZE values; a larger size would read past it.
    size = qBound(1, size, MAXSIZE);
    float kernel[MAXSIZE] = {};
    // The kernel is filled symmetrically about index g. Size 5 gives g = 2 and fills 0 to 4; an
    // even size 4 gives g = 1 and fills 0 to 2, so its last entry stays zero and adds no weight.
    const int g = (size - 1) / 2;
    for (int i = 0; i <= g; ++i) {
        const float v = float(std::exp(-0.5 * double(i) * i / (double(sigmaSpace) * sigmaSpace)));
        kernel[g + i] = v;
        kernel[g - i] = v;
    }

    TSFbo out = newImage(in.size(), formatOr(format, in));
    GLPass::draw(bilateral("bilateralfilter.frag"), defaultVert(), out, {{"inputTexture0", in}},
                 [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("rangeCons", -0.5f / (sigmaRange * sigmaRange));
                     sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / in.width(), 1.0f / in.height()));
                     sp->setUniformValue("MSIZE", GLint(size));
                     sp->setUniformValueArray("kernel", kernel, MAXSIZE, 1);
                 });
    return out;
}

TSFbo GLBilateralFilter::iterativeFilter(const TSFbo& in, const TSFbo& ref, float sigmaSpace, int radius,
                                         float sigmaRange, float chainWeight, float centreWeight, int iterations)
{
    if (in.isEmpty() || sigmaSpace < 0.5f || sigmaRange < 0.0001f || radius <= 0)
        return in;
    // The passes write into a, so it has to be a copy: the caller's input stays unchanged, and ref
    // keeps guiding with the original pixels even when it is the same image.
    TSFbo a = in.clone();
    TSFbo b = newImage(in.size(), in.internalFormat());
    GLProg p(bilateral("ibf1d_rgba.frag"), defaultVert());
    QOpenGLShaderProgram* sp = p.program();

    // Bound once; the passes only switch the sampler and the target (four draws
    // per binding, so not a GLPass).
    ref.bindToTextureUnit(3, GL_MIRRORED_REPEAT, GL_LINEAR);
    a.bindToTextureUnit(1, GL_MIRRORED_REPEAT, GL_LINEAR);
    b.bindToTextureUnit(2, GL_MIRRORED_REPEAT, GL_LINEAR);
    sp->bind();
    // Four settings share one vector. The exponent factors are divided out once here: a sigmaSpace
    // of 2 gives -1/8, to be multiplied by a squared distance.
    sp->setUniformValue("uSDivRad_RDivcW", QVector4D(-1.0f / (2.0f * sigmaSpace * sigmaSpace), float(radius),
                                                     -1.0f / (2.0f * sigmaRange * sigmaRange), chainWeight));
    sp->setUniformValue("uCenterWeight", centreWeight);
    sp->setUniformValue("tRef", GLint(3));

    const float dx = 1.0f / in.width();
    const float dy = 1.0f / in.height();
    struct Pass { TSFbo* target; int source; QVector2D step; };
    const Pass passes[4] = {
        {&b, 1, QVector2D(dx, 0.0f)},
        {&a, 2, QVector2D(0.0f, dy)},
        {&b, 1, QVector2D(-dx, dy)},
        {&a, 2, QVector2D(dx, dy)},
    };

    GLProg::yieldLoopBegin();
    for (int it = 0; it < iterations; ++it) {
        // Each pass reads the image the one before it wrote: a to b, then b to a, along the row,
        // the column and the two diagonals. The even number of passes leaves the result in a, and
        // zero iterations leave the plain copy there.
        for (const Pass& pass : passes) {
            // Neither image is shared, so binding keeps its texture (and its unit).
            pass.target->bindViewport();
            sp->bind();
            sp->setUniformValue("tIn", GLint(pass.source));
            sp->setUniformValue("inPixelDxDy", pass.step);
            GLVertices::stdRect().draw();
            pass.target->release();
        }
        GLProg::yieldLoopBegin();
    }
    GLProg::yieldLoopEnd();
    GLProg::unbindTexture(0, 1, 2, 3);
    qDebug() << "---- done";
    return a;
}

TSFbo GLBilateralFilter::procRGBCross(const TSFbo& in, const TSFbo& guide, float sigmaSpace, int radius,
                                      float sigmaRange)
{
    qDebug() << "GLBilateralFilter::procRGBCross" << in.size() << sigmaSpace << radius << sigmaRange;
    // A guide that is the input itself is read from its own copy, so the two samplers
    // never share one texture object.
    const TSFbo guideTex = (guide.uid() == in.uid()) ? in.clone() : guide;
    TSFbo out = newImage(guide.size(), guide.internalFormat());
    GLPass::draw(bilateral("bf_cross_sk.frag"), defaultVert(), out, {{"imInput", in}, {"imGuide", guideTex}},
                 [&](QOpenGLShaderProgram* sp) {
                     // The step is one pixel of the output, which has the guide's size, so an
                     // input of another size is stepped in guide pixels too.
                     sp->setUniformValue("inPixelDxDy", QVector2D(1.0f / out.width(), 1.0f / out.height()));
                     sp->setUniformValue("sigmaVSR", QVector3D(-1.0f / (6.0f * sigmaRange * sigmaRange),
                                                               -1.0f / (2.0f * sigmaSpace * sigmaSpace), float(radius)));
                 });
    return out;
}
