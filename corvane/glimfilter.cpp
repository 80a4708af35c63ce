/*
 * Runs shader passes whose inputs are remembered by name. The setters and storeInput only fill the
 * maps in m_uniforms; the values go to GL when drawStored hands GLPass::draw a callback that sends
 * the plain uniforms and then binds the textures. filter and render create their own target, while
 * the proc overloads draw into the caller's and give it the scale of their first image. Stored
 * values outlive a run, so inputs have to be stored before the draw, and storing a name again
 * replaces its earlier value of the same type.
 */
#include "glimfilter.h"
#include "glpass.h"
#include "tsfbo.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLShaderProgram>

namespace {
// An image with no framebuffer or with a side below 1 counts as empty. filter and the proc
// overloads use this to return before they draw.
bool hasPixels(const TSFbo& image) { return image.fbo() && image.width() >= 1 && image.height() >= 1; }
}

// A filter binds its stored textures itself, with its stored uniforms: by name
// from its own table, where array textures keep their own sampling parameters.
void GLImFilter::drawStored(TSFbo& out)
{
    // Textures follow the plain uniforms, so if a name is stored both as an int and as a texture,
    // the sampler ends up with the texture's unit.
    GLPass::draw(*this, out, {}, [this](QOpenGLShaderProgram*) {
        setupUniforms();
        setTextureUniforms();
    });
}

// The store is allocated here and never replaced, which is why the other methods use m_uniforms
// without a null check.
GLImFilter::GLImFilter(const QString& frag, const QString& vert)
    : GLProg(frag, vert)
    , m_uniforms(new GLImFilterUniforms)
{
}

GLImFilter::~GLImFilter() = default;

// Each value type has its own map, so the setters need no current GL context and the overload
// picks the map. Storing a name again with the same type replaces the value; storing it with
// another type leaves both entries in place, and setupUniforms sends both.
void GLImFilter::setUniformValue(const QString& name, float v) { m_uniforms->floats.insert(name, v); }
void GLImFilter::setUniformValue(const QString& name, int v) { m_uniforms->ints.insert(name, v); }
void GLImFilter::setUniformValue(const QString& name, const QSizeF& v) { m_uniforms->sizes.insert(name, v); }
void GLImFilter::setUniformValue(const QString& name, const QPointF& v) { m_uniforms->points.insert(name, v); }
void GLImFilter::setUniformValue(const QString& name, const QTransform& v) { m_uniforms->transforms.insert(name, v); }
void GLImFilter::setUniformValue(const QString& name, const QVector4D& v) { m_uniforms->vec4s.insert(name, v); }

void GLImFilter::setUniformValueArray(const QString& name, const QVector<float>& values)
{
    m_uniforms->floatArrays.insert(name, values);
}

// Only the id is kept, not ownership: the texture has to stay alive until the last draw that uses
// this entry.
void GLImFilter::setTexture(const QString& name, int textureId, const QString& target, int filter, int wrap)
{
    GLImFilterTexture t;
    t.textureId = textureId;
    t.target = target;
    t.filter = filter;
    t.wrap = wrap;
    m_uniforms->textures.insert(name, t);
}

int GLImFilter::location(const QString& name)
{
    // Misses are cached as -1 as well, so a name the shader lacks is looked up only once.
    auto it = m_uniforms->locations.constFind(name);
    if (it != m_uniforms->locations.constEnd())
        return it.value();
    QOpenGLShaderProgram* p = program();
    const int loc = p->isLinked() ? p->uniformLocation(name) : -1;
    m_uniforms->locations.insert(name, loc);
    return loc;
}

void GLImFilter::setupUniforms()
{
    QOpenGLShaderProgram* p = program();
    if (!p->isLinked())
        return;
    // Names the shader doesn't use resolve to -1, which GL ignores, so a stored value with no
    // matching uniform does no harm.
    for (auto it = m_uniforms->floats.cbegin(); it != m_uniforms->floats.cend(); ++it)
        p->setUniformValue(location(it.key()), it.value());
    for (auto it = m_uniforms->ints.cbegin(); it != m_uniforms->ints.cend(); ++it)
        p->setUniformValue(location(it.key()), GLint(it.value()));
    for (auto it = m_uniforms->sizes.cbegin(); it != m_uniforms->sizes.cend(); ++it)
        p->setUniformValue(location(it.key()), it.value());
    for (auto it = m_uniforms->points.cbegin(); it != m_uniforms->points.cend(); ++it)
        p->setUniformValue(location(it.key()), it.value());
    for (auto it = m_uniforms->transforms.cbegin(); it != m_uniforms->transforms.cend(); ++it)
        p->setUniformValue(location(it.key()), it.value());
    for (auto it = m_uniforms->vec4s.cbegin(); it != m_uniforms->vec4s.cend(); ++it)
        p->setUniformValue(location(it.key()), it.value());
    // The tuple size of 1 makes this a plain float array: 9 values fill a float[9], not a vec3[3].
    for (auto it = m_uniforms->floatArrays.cbegin(); it != m_uniforms->floatArrays.cend(); ++it)
        p->setUniformValueArray(location(it.key()), it.value().constData(), it.value().size(), 1);
}

int GLImFilter::setTextureUniforms()
{
    if (m_uniforms->textures.isEmpty())
        return 0;
    QOpenGLFunctions_3_3_Core* f = funcs();
    QOpenGLShaderProgram* p = program();
    int unit = 0;
    // Units follow the key order of the map, not the order of the setTexture calls. With
    // inputTexture0 and inputTexture1 stored they get units 0 and 1; a further name that sorts
    // before them moves them to 1 and 2. The sampler uniforms are therefore set again on each run.
    for (auto it = m_uniforms->textures.cbegin(); it != m_uniforms->textures.cend(); ++it, ++unit) {
        const GLImFilterTexture& t = it.value();
        if (f) {
            f->glActiveTexture(GL_TEXTURE0 + unit);
            GLenum target = 0;
            if (t.target == QLatin1String("1D"))
                target = GL_TEXTURE_1D;
            else if (t.target == QLatin1String("2D"))
                target = GL_TEXTURE_2D;
            else if (t.target == QLatin1String("3D"))
                target = GL_TEXTURE_3D;
            else if (t.target == QLatin1String("2D_ARRAY"))
                target = GL_TEXTURE_2D_ARRAY;
            // A target string outside the four known ones leaves target at 0: nothing is bound,
            // but the entry still takes up its unit number.
            if (target)
                f->glBindTexture(target, GLuint(t.textureId));
            // Array textures keep their own sampling parameters.
            if (target && target != GL_TEXTURE_2D_ARRAY) {
                // These parameters belong to the texture object, not to the unit or the program,
                // so the filter and wrap chosen here stay on the caller's texture after the pass.
                f->glTexParameterf(target, GL_TEXTURE_MIN_FILTER, float(t.filter));
                f->glTexParameterf(target, GL_TEXTURE_MAG_FILTER, float(t.filter));
                f->glTexParameterf(target, GL_TEXTURE_WRAP_S, float(t.wrap));
                if (target != GL_TEXTURE_1D)
                    f->glTexParameterf(target, GL_TEXTURE_WRAP_T, float(t.wrap));
                if (target == GL_TEXTURE_3D)
                    f->glTexParameterf(target, GL_TEXTURE_WRAP_R, float(t.wrap));
            }
        }
        // This has to be read before location(), which adds the name to the cache. It limits the
        // warning to the first failed lookup of a name.
        const bool cached = m_uniforms->locations.contains(it.key());
        const int loc = location(it.key());
        if (!cached && loc < 0)
            qWarning() << "WARNING!!! - Cannot resolve uniform - check shader to make sure it is defined and USED:"
                       << it.key();
        if (p->isLinked())
            p->setUniformValue(loc, GLint(unit));
    }
    return m_uniforms->textures.size();
}

TSFbo GLImFilter::render(const QSize& size, uint format, float scale)
{
    if (size.width() < 1 || size.height() < 1)
        return TSFbo();
    TSFbo out(size, format, QOpenGLFramebufferObject::NoAttachment);
    drawStored(out);
    out.setScale(scale);
    return out;
}

// The id passes through an int and is cast back to GLuint when it is bound, which restores the
// same value.
void GLImFilter::storeInput(const QString& name, const TSFbo& image, int wrap)
{
    setTexture(name, int(image.texture()), QStringLiteral("2D"), GL_LINEAR, wrap);
}

TSFbo GLImFilter::filter(const TSFbo& in0, const TSFbo& in1, const TSFbo& in2, const TSFbo& in3)
{
    if (!hasPixels(in0))
        return TSFbo();
    const TSFbo* inputs[4] = {&in0, &in1, &in2, &in3};
    // The sampler name comes from the argument position, so an empty in1 does not shift in2 down
    // to inputTexture1. The first image alone sets the size, format and scale of the result.
    for (int i = 0; i < 4; ++i) {
        if (hasPixels(*inputs[i]))
            storeInput(QStringLiteral("inputTexture%1").arg(i), *inputs[i], GL_MIRRORED_REPEAT);
    }
    return render(in0.size(), in0.internalFormat(), in0.scale());
}

void GLImFilter::drawInto(const TSFbo& first, TSFbo& out)
{
    drawStored(out);
    out.setScale(first.scale());
}

// Leaves out untouched if either image is empty. The two must not share a texture, since GL leaves
// sampling from the texture being drawn to undefined.
void GLImFilter::proc(const TSFbo& in, TSFbo& out)
{
    if (!hasPixels(in) || !hasPixels(out))
        return;
    storeInput(QStringLiteral("inputTexture0"), in, GL_MIRRORED_REPEAT);
    drawInto(in, out);
}

void GLImFilter::proc(const TSFbo& first, const TSFbo& second, TSFbo& out)
{
    if (!hasPixels(first) || !hasPixels(out))
        return;
    // The two images differ in wrap: reads outside the first repeat its edge pixels, while reads
    // outside the second give the border colour.
    storeInput(QStringLiteral("inputTexture0"), first, GL_CLAMP_TO_EDGE);
    storeInput(QStringLiteral("inputTexture1"), second, GL_CLAMP_TO_BORDER);
    drawInto(first, out);
}

void GLImFilter::proc(const TSFbo& first, const TSFbo& second, const TSFbo& third, TSFbo& out)
{
    if (!hasPixels(first) || !hasPixels(out))
        return;
    storeInput(QStringLiteral("inputTexture0"), first, GL_MIRRORED_REPEAT);
    storeInput(QStringLiteral("inputTexture1"), second, GL_MIRRORED_REPEAT);
    storeInput(QStringLiteral("inputTexture2"), third, GL_MIRRORED_REPEAT);
    drawInto(first, out);
}

void GLImFilter::proc(float opacity, const TSFbo& in, TSFbo& out)
{
    if (!hasPixels(in))
        return;
    setUniformValue(QStringLiteral("opacity"), opacity);
    // Blending weighs the shader's colour by its alpha and the target's by the rest: alpha 0.25
    // gives a quarter new and three quarters old. The check on the input comes before the push,
    // and an early return inside proc for an empty target still reaches popBlending, so push and
    // pop stay paired.
    pushBlending();
    enableGlBlending(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    proc(in, out);
    popBlending();
}

void GLImFilter::proc(float opacity, const TSFbo& first, const TSFbo& second, TSFbo& out)
{
    if (!hasPixels(first) || !hasPixels(second))
        return;
    setUniformValue(QStringLiteral("opacity"), opacity);
    pushBlending();
    enableGlBlending(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    proc(first, second, out);
    popBlending();
}

GLLowpassFast::GLLowpassFast()
    : GLProg(QStringLiteral(":/corvane/glshaders/blur3x3.frag"), QStringLiteral(":/corvane/glshaders/default.vert"))
{
}

GLLowpassFast::~GLLowpassFast() = default;
