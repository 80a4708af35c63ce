// Shader programs cached per context, the standard quad, texture binding and
// the blend-state stack; and every shader the library carries compiles.
#include "core/messagelog.h"
#include "core/testpaths.h"
#include "corvane/corvaneresources.h"
#include "gl/glfixture.h"
#include "corvane/glprog.h"
#include "corvane/tsfbo.h"
#include <QStringList>
#include <QFile>
#include <QTemporaryDir>
#include <QDirIterator>
#include <QOffscreenSurface>
#include <QOpenGLShaderProgram>

using vltest::GlTest;

namespace {
// Reads the per-context caches that the program handles share.
struct CacheProbe : GLProg
{
    // The suffix names one context, so the counts cover that context's entries and not those of
    // the fixture's context.
    static int programsOf(const QString& suffix) { return cachedProgramCount(suffix); }
    static int shadersOf(const QString& suffix) { return cachedShaderCount(suffix); }
};

class GLProgTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The shader paths used below are resources and cannot be opened until they are
        // registered.
        CorvaneResources::registerAll();
    }
};

// Returns the file as text. A file that does not open yields an empty string, which a caller's
// contains() then treats as no match.
QString readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
}

TEST_F(GLProgTest, HandlesShareOneProgramPerContextAndShaders)
{
    GLProg a(":/corvane/glshaders/copy.frag", ":/corvane/glshaders/default.vert");
    GLProg b(":/corvane/glshaders/copy.frag", ":/corvane/glshaders/default.vert");
    ASSERT_TRUE(a.program()->isLinked());
    // Comparing pointers proves sharing; two separately linked programs would behave alike but
    // differ here.
    EXPECT_EQ(a.program(), b.program());

    // Two programs naming the same vertex shader share its compiled object.
    GLProg c(":/corvane/glshaders/checkerboard.frag", ":/corvane/glshaders/default.vert");
    ASSERT_TRUE(c.program()->isLinked());
    QOpenGLShader* vertA = nullptr;
    QOpenGLShader* vertC = nullptr;
    for (QOpenGLShader* s : a.program()->shaders())
        if (s->shaderType() == QOpenGLShader::Vertex)
            vertA = s;
    for (QOpenGLShader* s : c.program()->shaders())
        if (s->shaderType() == QOpenGLShader::Vertex)
            vertC = s;
    ASSERT_NE(vertA, nullptr);
    // The fragment shaders differ, so the programs do too, yet both must hold the very same vertex
    // shader object.
    EXPECT_EQ(vertA, vertC);
}

TEST_F(GLProgTest, SecondContextGetsItsOwnProgramsAndLosesThemWhenDestroyed)
{
    // Taken while the fixture's context is current; it is the reference for both the inequality
    // and the survival check below.
    QOpenGLShaderProgram* first = GLProg().program();
    QString suffix;
    {
        // Declared before the context, so that it is destroyed after it and the context never
        // outlives the surface it was current on.
        QOffscreenSurface surface;
        surface.setFormat(context()->format());
        surface.create();
        QOpenGLContext other;
        other.setFormat(context()->format());
        ASSERT_TRUE(other.create());
        ASSERT_TRUE(other.makeCurrent(&surface));
        suffix = GLProg::contextSuffix();
        // The suffix is an underscore followed by the context's address as a decimal number, which
        // is what makes the keys distinct per context.
        EXPECT_EQ(suffix, QStringLiteral("_%1").arg(qlonglong(quintptr(&other))));
        GLProg p;
        EXPECT_NE(p.program(), first);
        EXPECT_TRUE(p.program()->isLinked());
        GLVertices::stdRect();
        // One program made of one vertex and one fragment shader, so one program entry and two
        // shader entries.
        EXPECT_EQ(CacheProbe::programsOf(suffix), 1);
        EXPECT_EQ(CacheProbe::shadersOf(suffix), 2);
        other.doneCurrent();
    }
    // The destroyed context's address may be reused: nothing of it may remain.
    EXPECT_EQ(CacheProbe::programsOf(suffix), 0);
    EXPECT_EQ(CacheProbe::shadersOf(suffix), 0);
    // No context is current after doneCurrent(), so the fixture's has to be made current before
    // its programs can be used again.
    ASSERT_TRUE(vltest::GlContext::instance()->makeCurrent());
    // The same pointer as at the start: destroying the other context dropped that context's
    // entries only.
    EXPECT_EQ(GLProg().program(), first);
}

TEST_F(GLProgTest, SuffixWithoutContextIsZero)
{
    context()->doneCurrent();
    EXPECT_EQ(GLProg::contextSuffix(), QStringLiteral("_0"));
    // The fixture's context is put back because clean-up and later tests expect it to be current.
    ASSERT_TRUE(vltest::GlContext::instance()->makeCurrent());
}

TEST_F(GLProgTest, BrokenShaderIsLoggedOnceAndNotUsed)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath("broken.frag");
    ASSERT_TRUE(vltest::writeFile(bad, "#version 330 core\nout vec4 vColor;\nvoid main() { vColor = nope; }\n"));
    vltest::MessageLog log;
    // The log must already be listening when the handle is built, as its messages are counted from
    // here.
    GLProg p(bad);
    EXPECT_FALSE(p.program()->isLinked());
    EXPECT_EQ(log.count("ERROR!!!"), 1);
    EXPECT_EQ(log.count("new frag compiled:"), 1);

    // The failed program is cached: no second compile, no second message, and a
    // pass with it leaves the output's pixels alone.
    GLProg again(bad);
    EXPECT_EQ(again.program(), p.program());
    EXPECT_EQ(log.count("new frag compiled:"), 1);
    TSFbo out(QSize(4, 4), GL_RGBA8, QColor(10, 20, 30, 40));
    again.bindProgramOutFbo(out);
    again.renderOutFbo(true, false);
    // The colour from the constructor must still be there, which shows that the pass drew nothing.
    EXPECT_EQ(out.colorAt(QPointF(0.5, 0.5)), QColor(10, 20, 30, 40));
    // Drawing with an unlinked program would raise a GL error, so a clean error state shows that
    // it was never made current for a draw.
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLProgTest, EveryCarriedShaderCompilesAndLinks)
{
    QStringList frags, verts;
    QDirIterator it(":/corvane/glshaders", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(".frag"))
            frags << path;
        else if (path.endsWith(".vert"))
            verts << path;
    }
    // Without this check an unregistered resource directory would leave both loops empty and the
    // test would pass without testing anything.
    ASSERT_FALSE(frags.isEmpty());
    vltest::MessageLog log;
    for (const QString& v : verts) {
        // Each vertex shader is compiled by itself, because the pairing below uses just two of
        // them and would not reach any other.
        QOpenGLShader shader(QOpenGLShader::Vertex);
        EXPECT_TRUE(shader.compileSourceFile(v)) << v.toStdString() << shader.log().toStdString();
    }
    for (const QString& f : frags) {
        // Passes reading vtUV are drawn with the resampling vertex shader.
        const QString vert = readAll(f).contains("vtUV") ? ":/corvane/glshaders/uvscale.vert"
                                                         : ":/corvane/glshaders/default.vert";
        // Linking also checks the interface between the stages: a fragment input that the chosen
        // vertex shader does not write can fail here even though both compile.
        GLProg p(f, vert);
        EXPECT_TRUE(p.program()->isLinked()) << f.toStdString();
    }
    EXPECT_EQ(log.count("ERROR!!!"), 0) << log.messages().join("\n").toStdString();
}

TEST_F(GLProgTest, TextureBindingLeavesTheDocumentedUnitActive)
{
    GLProg p;
    GLuint tex = 0;
    gl()->glGenTextures(1, &tex);
    GLint active = 0;

    // With texture id 0 the requested unit is left active: unit 3 here.
    p.setTexture2D("inputTexture0", 0, 3);
    gl()->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);

    // With a real texture the call returns to unit 0, so code that follows cannot change unit 2 by
    // accident.
    p.setTexture2D("inputTexture0", tex, 2, GL_REPEAT, GL_NEAREST);
    gl()->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Bindings are read from the active unit, so unit 2 has to be selected before its texture and
    // parameters are queried.
    gl()->glActiveTexture(GL_TEXTURE2);
    GLint bound = 0, wrap = 0, filter = 0;
    gl()->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl()->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
    gl()->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(GLuint(bound), tex);
    EXPECT_EQ(wrap, GL_REPEAT);
    EXPECT_EQ(filter, GL_NEAREST);

    // unbindTexture(0) clears unit 0 only.
    gl()->glActiveTexture(GL_TEXTURE0);
    // The same texture is now on units 0 and 2, so clearing one can be told apart from clearing
    // both.
    gl()->glBindTexture(GL_TEXTURE_2D, tex);
    GLProg::unbindTexture(0);
    gl()->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    gl()->glActiveTexture(GL_TEXTURE2);
    gl()->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), tex);
    // Unbinding another unit must also end with unit 0 active, even though unit 2 was active
    // before.
    GLProg::unbindTexture(2);
    gl()->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    gl()->glDeleteTextures(1, &tex);
}

TEST_F(GLProgTest, PopBlendingRestoresThePushedState)
{
    GLProg::enableGlBlending(GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GLProg::pushBlending();
    // Both the function and the enable flag are changed after the push, so the pop has to restore
    // each of them to pass.
    GLProg::enableGlBlending(GL_FUNC_SUBTRACT, GL_ONE, GL_ONE);
    GLProg::disableGlBlending();
    GLProg::popBlending();
    GLint eq = 0, src = 0, dst = 0;
    EXPECT_TRUE(gl()->glIsEnabled(GL_BLEND));
    gl()->glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq);
    gl()->glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    gl()->glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_EQ(eq, GL_FUNC_ADD);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    // The pop left blending enabled; it is switched off so that it does not affect later draws in
    // this context.
    GLProg::disableGlBlending();
}

TEST_F(GLProgTest, StandardQuadCoversTheViewport)
{
    GLVertices& quad = GLVertices::stdRect();
    // Within one context the quad is a single shared object, so a caller must not reshape it for
    // its own use.
    EXPECT_EQ(&quad, &GLVertices::stdRect());
    EXPECT_EQ(quad.count(), 4);
    // Four vertices in a strip make two triangles, which together cover the rectangle.
    EXPECT_EQ(quad.mode(), uint(GL_TRIANGLE_STRIP));

    // A constant-colour pass over the quad reaches every corner pixel.
    QTemporaryDir dir;
    const QString red = dir.filePath("red.frag");
    ASSERT_TRUE(vltest::writeFile(red, "#version 330 core\nin vec2 vUV;\nout vec4 vColor;\n"
                                        "void main() { vColor = vec4(1.0, 0.0, 0.0, 1.0); }\n"));
    // The odd, unequal sides make a swapped width and height or a missed edge visible.
    TSFbo out(QSize(7, 5), GL_RGBA8, QColor(0, 0, 0, 0));
    GLProg p(red);
    p.bindProgramOutFbo(out);
    p.renderOutFbo(true, false);
    const cv::Mat m = out.dataToMat(CV_8UC4, true);
    // The 5 x 7 image of four channels becomes 35 rows of 4 values, so column 0 holds every
    // pixel's red. All 35 must be 255; a single missed pixel lowers the count.
    EXPECT_EQ(cv::countNonZero(m.reshape(1, 35).col(0) == 255), 35);
}

TEST_F(GLProgTest, OwnVerticesDrawOnlyTheirShape)
{
    // A triangle over the lower-left half of clip space, from a point list.
    QTemporaryDir dir;
    const QString white = dir.filePath("white.frag");
    ASSERT_TRUE(vltest::writeFile(white, "#version 330 core\nin vec2 vUV;\nout vec4 vColor;\n"
                                          "void main() { vColor = vec4(1.0); }\n"));
    GLProg p(white);
    GLVertices triangle;
    triangle.setup({QVector3D(-1, -1, 0), QVector3D(1, -1, 0), QVector3D(-1, 1, 0)}, GL_TRIANGLES);
    EXPECT_EQ(triangle.count(), 3);
    TSFbo out(QSize(8, 8), GL_RGBA8, QColor(0, 0, 0, 255));
    // Binds the program and the target together, so the draw on the next line lands in the output.
    // The release comes after it and before the read-back.
    p.bindProgramOutFbo(out);
    triangle.draw();
    out.release();
    const cv::Mat m = out.dataToMat(CV_8UC4, true);
    EXPECT_EQ(m.at<cv::Vec4b>(0, 0)[0], 255); // row 0 is the bottom of clip space
    // The triangle's slanted edge runs where x + y = 0 in clip space. This pixel's centre is at
    // (0.875, 0.875), well beyond it, and so keeps the black background.
    EXPECT_EQ(m.at<cv::Vec4b>(7, 7)[0], 0);
}
