/*
 * Runs a shader program over an output image with a list of textures bound, then clears those
 * bindings. Both draw() forms meet in the one taking a GLProg, which sets blending, output and
 * program, inputs and uniforms in that order before it draws. withInputs() shares the binding
 * helpers but leaves drawing and outputs to its callback. An input's place in the list is its
 * texture unit, for binding and unbinding alike.
 */
#include "glpass.h"
#include "glprog.h"
#include "tsfbo.h"
#include <QtGui/QOpenGLShaderProgram>

// Reads the texture id here, before the pass binds its output. name and borderColor are kept as
// pointers and must stay valid until the inputs are bound.
GLPass::Input::Input(const char* name, const TSFbo& image, uint wrap, uint filter, float* borderColor)
    : name(name)
    , texture(image.texture())
    , target(GL_TEXTURE_2D)
    , wrap(wrap)
    , filter(filter)
    , borderColor(borderColor)
{
}

GLPass::Input::Input(const char* name, uint texture, uint target, uint wrap, uint filter, float* borderColor)
    : name(name)
    , texture(texture)
    , target(target)
    , wrap(wrap)
    , filter(filter)
    , borderColor(borderColor)
{
}

namespace {
void bindPassInput(GLProg& prog, const GLPass::Input& in, int unit)
{
    switch (in.target) {
    case GL_TEXTURE_1D:
        prog.setTexture1D(in.name, in.texture, unit, in.wrap, in.filter, in.borderColor);
        break;
    case GL_TEXTURE_3D:
        prog.setTexture3D(in.name, in.texture, unit, in.wrap, in.filter, in.borderColor);
        break;
    case GL_TEXTURE_2D_ARRAY:
        prog.setTexture2DArray(in.name, in.texture, unit, in.wrap, in.filter, in.borderColor);
        break;
    default:
        prog.setTexture2D(in.name, in.texture, unit, in.wrap, in.filter, in.borderColor);
        break;
    }
}

void unbindPassInputs(const std::vector<GLPass::Input>& inputs)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f)
        return;
    int unit = 0;
    for (const GLPass::Input& in : inputs) {
        // A unit has a separate binding point for each target, so the input's own target must be
        // named to clear it.
        f->glActiveTexture(GL_TEXTURE0 + unit++);
        f->glBindTexture(in.target, 0);
    }
    f->glActiveTexture(GL_TEXTURE0);
}
}

void GLPass::draw(GLProg& prog, TSFbo& out, const std::vector<Input>& inputs, const Uniforms& setUniforms,
                  const Blending& blending)
{
    if (blending.mode != Blending::Keep) {
        GLProg::pushBlending();
        if (blending.mode == Blending::On)
            GLProg::enableGlBlending(blending.equation, blending.srcFactor, blending.dstFactor);
        else
            GLProg::disableGlBlending();
    }
    // The program has to be current before the inputs and uniforms, because uniform writes,
    // samplers included, go to the bound program.
    prog.bindProgramOutFbo(out);
    int unit = 0;
    for (const Input& in : inputs)
        bindPassInput(prog, in, unit++);
    if (setUniforms)
        setUniforms(prog.program());
    prog.renderOutFbo(true, true);
    unbindPassInputs(inputs);
    if (blending.mode != Blending::Keep)
        GLProg::popBlending();
}

void GLPass::draw(const QString& frag, const QString& vert, TSFbo& out, const std::vector<Input>& inputs,
                  const Uniforms& setUniforms, const Blending& blending)
{
    // Cheap to repeat: after the first build in a context the program comes from GLProg's cache,
    // which owns it, so this handle may go away after the draw.
    GLProg prog(frag, vert);
    draw(prog, out, inputs, setUniforms, blending);
}

void GLPass::withInputs(GLProg& prog, const std::vector<Input>& inputs,
                        const std::function<void(QOpenGLShaderProgram*)>& drawAll)
{
    QOpenGLShaderProgram* p = prog.program();
    p->bind();
    int unit = 0;
    for (const Input& in : inputs)
        bindPassInput(prog, in, unit++);
    drawAll(p);
    p->release();
    unbindPassInputs(inputs);
}
