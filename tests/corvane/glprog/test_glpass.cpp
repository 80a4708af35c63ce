// One full-screen pass: inputs on units in order, uniforms on the bound
// program, the blending it asks for, and nothing left bound after it.
#include "core/testpaths.h"
#include "corvane/corvaneresources.h"
#include "gl/glfixture.h"
#include "corvane/glpass.h"
#include "corvane/glprog.h"
#include "corvane/tsfbo.h"
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QTemporaryDir>

using vltest::GlTest;

namespace {
const QString kVert = QStringLiteral(":/corvane/glshaders/default.vert");

// Gives each test a temporary directory for its own fragment shaders, plus helpers to write them
// and to read a result back.
class GLPassTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The vertex shader in kVert is a resource path, so the resources must be registered
        // before a test draws.
        CorvaneResources::registerAll();
        ASSERT_TRUE(m_dir.isValid());
    }

    // Writes a shader made of a fixed header and the given body, and returns its path. The header
    // already declares vUV and vColor, so a body must not declare them again. A failed write is
    // reported but does not stop the test.
    QString frag(const char* name, const QByteArray& body)
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        EXPECT_TRUE(vltest::writeFile(path, "#version 330 core\nin vec2 vUV;\nout vec4 vColor;\n" + body));
        return path;
    }

    // Reads the first pixel only, which is enough because the passes here give the whole output
    // one colour.
    cv::Vec4b pixel(const TSFbo& image) { return image.dataToMat(CV_8UC4, true).at<cv::Vec4b>(0, 0); }

    QTemporaryDir m_dir;
};
}

TEST_F(GLPassTest, InputsGoToUnitsInOrderAndNothingStaysBound)
{
    const QString f = frag("two.frag", "uniform sampler2D first;\nuniform sampler2D second;\nuniform float gain;\n"
                                       "void main() { vColor = vec4(texture(first, vUV).r * gain, "
                                       "texture(second, vUV).r, 0.0, 1.0); }\n");
    const TSFbo first(QSize(2, 2), GL_RGBA8, QColor(255, 0, 0, 255));
    const TSFbo second(QSize(2, 2), GL_RGBA8, QColor(0, 0, 0, 255));
    TSFbo out(QSize(2, 2), GL_RGBA8, QOpenGLFramebufferObject::NoAttachment);
    QOpenGLShaderProgram* seen = nullptr;
    GLint programInCallback = 0;
    // The position in the list decides the unit: first goes to unit 0 and second to unit 1. The
    // callback must run while the program is bound, since setUniformValue acts on the current
    // program, so it records that binding for the check below.
    GLPass::draw(f, kVert, out, {{"first", first}, {"second", second}}, [&](QOpenGLShaderProgram* sp) {
        seen = sp;
        gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &programInCallback);
        sp->setUniformValue("gain", 0.5f);
    });
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(GLuint(programInCallback), seen->programId());
    const cv::Vec4b px = pixel(out);
    // Full red times the gain of 0.5 is 127.5, so either rounding is accepted. The green channel
    // comes from the black second input; swapped units would give red 0 and green 255.
    EXPECT_NEAR(px[0], 128, 1);
    EXPECT_EQ(px[1], 0);

    // The starting values differ from the expected ones, so a query that wrote nothing could not
    // pass.
    GLint program = -1, active = 0, bound = -1, framebuffer = -1;
    gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    gl()->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    for (int unit : {0, 1}) {
        // GL_TEXTURE_BINDING_2D reports on the active unit alone, so each unit has to be selected
        // before it is queried.
        gl()->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        gl()->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << "unit " << unit;
    }
    gl()->glActiveTexture(GL_TEXTURE0);
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // The default framebuffer of a Qt context need not be number 0, so the context is asked for
    // it.
    EXPECT_EQ(GLuint(framebuffer), QOpenGLContext::currentContext()->defaultFramebufferObject());
}

TEST_F(GLPassTest, RawTexturesNameTheirTarget)
{
    const QString f = frag("table.frag", "uniform sampler1D table;\nuniform sampler2D image;\n"
                                         "void main() { vColor = vec4(texture(table, 0.5).r, texture(image, vUV).g, "
                                         "0.0, 1.0); }\n");
    GLuint table = 0;
    gl()->glGenTextures(1, &table);
    gl()->glBindTexture(GL_TEXTURE_1D, table);
    const unsigned char texel[4] = {200, 0, 0, 255};
    gl()->glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA8, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // Unbound again so that the zero expected at the end comes from the pass having cleaned up its
    // own binding.
    gl()->glBindTexture(GL_TEXTURE_1D, 0);
    const TSFbo image(QSize(2, 2), GL_RGBA8, QColor(0, 100, 0, 255));
    TSFbo out(QSize(2, 2), GL_RGBA8, QOpenGLFramebufferObject::NoAttachment);
    // A raw texture id does not tell its target, so the entry names GL_TEXTURE_1D; the TSFbo entry
    // needs no target.
    GLPass::draw(f, kVert, out, {{"table", table, GL_TEXTURE_1D}, {"image", image}});
    const cv::Vec4b px = pixel(out);
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[1], 100);
    GLint bound = -1;
    gl()->glGetIntegerv(GL_TEXTURE_BINDING_1D, &bound);
    EXPECT_EQ(bound, 0);
    gl()->glDeleteTextures(1, &table);
}

TEST_F(GLPassTest, BlendingHoldsForTheDrawOnlyAndKeepLeavesTheCurrentState)
{
    // Half-opaque red over opaque blue.
    const QString f = frag("red.frag", "void main() { vColor = vec4(1.0, 0.0, 0.0, 0.5); }\n");
    // One row holds the blend state before the pass, the blending the pass asks for, and the pixel
    // expected over opaque blue.
    struct Case
    {
        const char* name;
        bool enabledBefore;
        GLPass::Blending blending;
        int red, blue, alpha;
    };
    // With source alpha 0.5, the first row gives red 0.5, blue 0.5 and alpha 0.5 * 0.5 + 1 * 0.5 =
    // 0.75, which is 191. With additive blending kept, alpha is 0.5 + 1, clamped to 255. Without
    // blending the shader's colour is stored as it is, so alpha is 128.
    const Case cases[] = {
        {"on over off", false, GLPass::Blending::on(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), 128, 128, 191},
        {"off over additive", true, GLPass::Blending::off(), 255, 0, 128},
        {"keep additive", true, GLPass::Blending::keep(), 255, 255, 255},
        {"keep off", false, GLPass::Blending::keep(), 255, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.enabledBefore)
            GLProg::enableGlBlending(GL_FUNC_ADD, GL_ONE, GL_ONE);
        else
            GLProg::disableGlBlending();
        // A fresh blue target per case, since the previous draw would otherwise show through the
        // blending.
        TSFbo out(QSize(2, 2), GL_RGBA8, QColor(0, 0, 255, 255));
        GLPass::draw(f, kVert, out, {}, nullptr, c.blending);
        const cv::Vec4b px = pixel(out);
        EXPECT_NEAR(px[0], c.red, 1);
        EXPECT_NEAR(px[2], c.blue, 1);
        EXPECT_NEAR(px[3], c.alpha, 1);
        // Whatever the pass asked for, the caller's enable flag must be back afterwards.
        EXPECT_EQ(bool(gl()->glIsEnabled(GL_BLEND)), c.enabledBefore);
        if (c.enabledBefore) {
            // The flag alone is not enough: the additive factors have to survive as well, or the
            // caller's next draw would blend differently.
            GLint src = 0, dst = 0;
            gl()->glGetIntegerv(GL_BLEND_SRC_RGB, &src);
            gl()->glGetIntegerv(GL_BLEND_DST_RGB, &dst);
            EXPECT_EQ(src, GL_ONE);
            EXPECT_EQ(dst, GL_ONE);
        }
    }
    // The last case leaves blending as it was set before it; switch it off explicitly so that
    // nothing depends on the order of the cases.
    GLProg::disableGlBlending();
}

TEST_F(GLPassTest, WithInputsKeepsTheBindingForTheCallersDrawsAndUnbindsAfter)
{
    const QString f = frag("scaled.frag", "uniform sampler2D image;\nuniform float gain;\n"
                                          "void main() { vColor = vec4(texture(image, vUV).r * gain, "
                                          "0.0, 0.0, 1.0); }\n");
    GLProg prog(f, kVert);
    const TSFbo image(QSize(2, 2), GL_RGBA8, QColor(200, 0, 0, 255));
    TSFbo outs[2] = {TSFbo(QSize(2, 2), GL_RGBA8, QOpenGLFramebufferObject::NoAttachment),
                     TSFbo(QSize(2, 2), GL_RGBA8, QOpenGLFramebufferObject::NoAttachment)};
    const float gains[2] = {1.0f, 0.5f};
    GLint programInCallback = 0;
    // Unlike draw(), this call binds only the program and the inputs. The callback chooses the
    // targets and the viewport and may draw several times with one binding, changing just the
    // uniform between draws.
    GLPass::withInputs(prog, {{"image", image}}, [&](QOpenGLShaderProgram* sp) {
        gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &programInCallback);
        for (int i = 0; i < 2; ++i) {
            // The assertion returns from the callback alone, not from the test, so the checks
            // below still run.
            ASSERT_TRUE(outs[i].bind());
            gl()->glViewport(0, 0, 2, 2);
            sp->setUniformValue("gain", gains[i]);
            GLVertices::stdRect().draw();
            outs[i].release();
        }
    });
    // Read back before the pixels: reading binds textures of its own.
    GLint program = -1, bound = -1;
    gl()->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);
    gl()->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    // The id recorded inside the callback shows that the handle's own program was current during
    // the draws.
    EXPECT_EQ(GLuint(programInCallback), prog.program()->programId());
    EXPECT_EQ(pixel(outs[0])[0], 200);
    // 200 * 0.5 = 100, so the second draw used its own gain and not the one left by the first.
    EXPECT_NEAR(pixel(outs[1])[0], 100, 1);
}
