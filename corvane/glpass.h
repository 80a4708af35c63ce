#pragma once
#include "corvane_global.h"
#include <QtCore/QString>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <functional>
#include <vector>

class GLProg;
class QOpenGLShaderProgram;
class TSFbo;

// One full-screen pass: a program drawn once over the standard quad into an
// output image, its inputs bound to texture units 0, 1, ... in the order given.
// The pass binds the output, the program and the inputs, lets the caller set
// its uniforms on the bound program, draws, and unbinds all it bound (units,
// program, output), so passes never see each other's leftovers.
// Threads: as GLProg (any thread with a current context).
namespace GLPass {

// One input of a pass: a sampler of the fragment shader and the texture it
// reads, with the texture's wrap and filter for this pass. Images give their
// colour texture; raw textures also name their target (1D, 3D, 2D array).
struct CORVANE_EXPORT Input
{
    Input(const char* name, const TSFbo& image, uint wrap = GL_CLAMP_TO_EDGE, uint filter = GL_LINEAR,
          float* borderColor = nullptr);
    Input(const char* name, uint texture, uint target = GL_TEXTURE_2D, uint wrap = GL_CLAMP_TO_EDGE,
          uint filter = GL_LINEAR, float* borderColor = nullptr);

    const char* name;
    uint texture;
    uint target;
    uint wrap;
    uint filter;
    float* borderColor;
};

// The blending a pass draws with. Keep leaves the current state; the others
// set theirs for the draw and restore the previous state after it.
struct CORVANE_EXPORT Blending
{
    enum Mode { Keep, Off, On };
    Mode mode = Keep;
    uint equation = GL_FUNC_ADD;
    uint srcFactor = GL_ONE;
    uint dstFactor = GL_ZERO;

    static Blending keep() { return {}; }
    static Blending off() { return {Off, GL_FUNC_ADD, GL_ONE, GL_ZERO}; }
    static Blending on(uint equation, uint srcFactor, uint dstFactor) { return {On, equation, srcFactor, dstFactor}; }
};

using Uniforms = std::function<void(QOpenGLShaderProgram*)>;

// Draws prog into out once. setUniforms (may be empty) gets the bound program.
CORVANE_EXPORT void draw(GLProg& prog, TSFbo& out, const std::vector<Input>& inputs,
                         const Uniforms& setUniforms = nullptr, const Blending& blending = Blending::keep());

// The same with the program built from its fragment and vertex shader paths.
CORVANE_EXPORT void draw(const QString& frag, const QString& vert, TSFbo& out, const std::vector<Input>& inputs,
                         const Uniforms& setUniforms = nullptr, const Blending& blending = Blending::keep());

// For a program drawn several times with the same inputs into outputs the
// caller binds itself (the layers of an array texture): binds the program and
// the inputs as draw() does, runs drawAll with the bound program, then unbinds
// the inputs and releases the program. The caller's outputs stay its own.
CORVANE_EXPORT void withInputs(GLProg& prog, const std::vector<Input>& inputs,
                               const std::function<void(QOpenGLShaderProgram*)>& drawAll);

}
