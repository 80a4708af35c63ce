// Filter programs with named values: unit order by name, values kept between
// runs, blended runs restoring the blend state.
#include "core/messagelog.h"
#include "core/testpaths.h"
#include "corvane/corvaneresources.h"
#include "gl/glfixture.h"
#include "corvane/glimfilter.h"
#include "corvane/tsfbo.h"
#include <QTemporaryDir>

using vltest::GlTest;

namespace {
// Each test gets its own directory for shader files, which goes away with the fixture.
class GLImFilterTest : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
        // A fatal failure in SetUp keeps the test body from running, so no test tries to write
        // shaders into a directory that could not be made.
        ASSERT_TRUE(m_dir.isValid());
    }
    // Puts the version line, the vUV input and the vColor output in front of the body, so a test's
    // source holds just its uniforms and main(). The returned path stays valid until the fixture
    // is destroyed.
    QString shader(const QString& name, const QByteArray& body)
    {
        const QString path = m_dir.filePath(name);
        vltest::writeFile(path, "#version 330 core\nin vec2 vUV;\nout vec4 vColor;\n" + body);
        return path;
    }
    // GL reports texture bindings for the active unit, so this switches to the wanted unit, reads
    // the binding and switches back. Callers keep their active unit.
    GLint boundOnUnit(int unit, GLenum binding = GL_TEXTURE_BINDING_2D)
    {
        GLint active = 0, bound = 0;
        gl()->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        gl()->glActiveTexture(GL_TEXTURE0 + unit);
        gl()->glGetIntegerv(binding, &bound);
        // GL_ACTIVE_TEXTURE yields the enum GL_TEXTURE0 + n, not the bare index, so it can be
        // handed back as it is.
        gl()->glActiveTexture(GLenum(active));
        return bound;
    }
    QTemporaryDir m_dir;
};

// One pixel can stand for the whole image here because the test inputs are filled with a single
// colour.
cv::Vec4f pixel(const TSFbo& image)
{
    return image.dataToMat(CV_32FC4, true).at<cv::Vec4f>(0, 0);
}
}

TEST_F(GLImFilterTest, UnitsFollowNameOrderNotStoringOrder)
{
    const QString add = shader("add.frag", "uniform sampler2D inputTexture0;\nuniform sampler2D inputTexture1;\n"
                                           "void main() { vColor = texture(inputTexture0, vUV) + texture(inputTexture1, vUV); }\n");
    // Pure red and pure green: each output channel then shows whether one particular texture was
    // sampled.
    TSFbo a(QSize(2, 2), GL_RGBA16F, QColor(255, 0, 0, 0));
    TSFbo b(QSize(2, 2), GL_RGBA16F, QColor(0, 255, 0, 0));
    GLImFilter f(add);
    // Stored in reverse on purpose: binding in order of storing would put b on unit 0.
    f.setTexture("inputTexture1", int(b.texture()), "2D", GL_NEAREST, GL_CLAMP_TO_EDGE);
    f.setTexture("inputTexture0", int(a.texture()), "2D", GL_NEAREST, GL_CLAMP_TO_EDGE);
    const TSFbo out = f.render(QSize(2, 2), GL_RGBA16F, 0.5f);
    EXPECT_EQ(GLuint(boundOnUnit(0)), a.texture());
    EXPECT_EQ(GLuint(boundOnUnit(1)), b.texture());
    EXPECT_FLOAT_EQ(out.scale(), 0.5f);
    const cv::Vec4f p = pixel(out);
    // The sum is the same if the two textures change places, so the unit checks above test the
    // order, while these show that both textures reach their samplers.
    EXPECT_NEAR(p[0], 1.0f, 1e-3);
    EXPECT_NEAR(p[1], 1.0f, 1e-3);

    // A size with a zero side yields an empty image.
    EXPECT_TRUE(f.render(QSize(0, 5), GL_RGBA16F, 1.0f).isEmpty());
}

TEST_F(GLImFilterTest, InputsAndValuesStayForLaterRuns)
{
    const QString add = shader("addk.frag", "uniform sampler2D inputTexture0;\nuniform sampler2D inputTexture1;\n"
                                            "uniform float k;\n"
                                            "void main() { vColor = texture(inputTexture0, vUV) + k * texture(inputTexture1, vUV); }\n");
    // 51 / 255 = 0.2 in red here and 102 / 255 = 0.4 in green below, so the two inputs stay apart
    // in the sum.
    TSFbo a(QSize(3, 3), GL_RGBA16F, QColor(51, 0, 0, 255));
    TSFbo b(QSize(3, 3), GL_RGBA16F, QColor(0, 102, 0, 0));
    GLImFilter f(add);
    f.setUniformValue(QString("k"), 1.0f);
    const TSFbo first = f.filter(a, b, TSFbo(), TSFbo());
    EXPECT_NEAR(pixel(first)[1], 0.4f, 2e-3);

    // A second run with only one input still reads the stored second texture,
    // and a value set after the first run reaches its uniform.
    f.setUniformValue(QString("k"), 0.5f);
    const TSFbo second = f.filter(a, TSFbo(), TSFbo(), TSFbo());
    const cv::Vec4f p = pixel(second);
    // Red 0.2 comes from a; green is 0.5 * 0.4 = 0.2, which needs both the stored second texture
    // and the new k. With the old k it would still be 0.4.
    EXPECT_NEAR(p[0], 0.2f, 2e-3);
    EXPECT_NEAR(p[1], 0.2f, 2e-3);
    EXPECT_EQ(second.size(), a.size());
    EXPECT_EQ(second.internalFormat(), uint(GL_RGBA16F));

    // A fresh filter with one input binds exactly one texture.
    GLImFilter fresh(add);
    // Bindings belong to the GL context, not to a filter, so unit 1 is cleared of what earlier
    // runs may have left there. Otherwise the check below could not tell whose binding it sees.
    gl()->glActiveTexture(GL_TEXTURE1);
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    gl()->glActiveTexture(GL_TEXTURE0);
    fresh.filter(a, TSFbo(), TSFbo(), TSFbo());
    EXPECT_EQ(boundOnUnit(1), 0);
}

TEST_F(GLImFilterTest, ArrayTargetKeepsItsParametersAndUnknownTargetsBindNothing)
{
    GLuint arr = 0, tex = 0;
    gl()->glGenTextures(1, &arr);
    gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, arr);
    gl()->glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // With its default minification filter a texture holding just level 0 is incomplete.
    // GL_NEAREST also differs from the GL_LINEAR given to setTexture, which lets the last check
    // notice an overwrite.
    gl()->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    // This only reserves a name; the texture has no target until it is first bound.
    gl()->glGenTextures(1, &tex);

    const QString s = shader("arr.frag", "uniform sampler2DArray a0;\nuniform sampler2D b1;\n"
                                         "void main() { vColor = texture(a0, vec3(vUV, 0.0)) + texture(b1, vUV); }\n");
    GLImFilter f(s);
    f.setTexture("a0", int(arr), "2D_ARRAY", GL_LINEAR, GL_REPEAT);
    // The lower-case "2d" is the unknown target: target names are matched by case.
    f.setTexture("b1", int(tex), "2d", GL_LINEAR, GL_REPEAT);
    gl()->glActiveTexture(GL_TEXTURE1);
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    gl()->glActiveTexture(GL_TEXTURE0);
    f.render(QSize(2, 2), GL_RGBA8, 1.0f);
    // "a0" sorts before "b1", so the array texture belongs on unit 0.
    EXPECT_EQ(GLuint(boundOnUnit(0, GL_TEXTURE_BINDING_2D_ARRAY)), arr);
    EXPECT_EQ(boundOnUnit(1), 0);
    // Texture parameters are read through the binding of the active unit, so the array has to be
    // bound again for the query.
    gl()->glActiveTexture(GL_TEXTURE0);
    gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, arr);
    GLint minFilter = 0;
    gl()->glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(minFilter, GL_NEAREST);
    gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    gl()->glDeleteTextures(1, &arr);
    gl()->glDeleteTextures(1, &tex);
}

TEST_F(GLImFilterTest, UnusedSamplerWarnsOncePerName)
{
    const QString s = shader("one.frag", "uniform sampler2D inputTexture0;\n"
                                         "void main() { vColor = texture(inputTexture0, vUV); }\n");
    TSFbo a(QSize(2, 2), GL_RGBA8, QColor(1, 2, 3, 4));
    GLImFilter f(s);
    // The shader has no uniform of this name, and the stored entry is still there for both runs
    // below.
    f.setTexture("notThere", int(a.texture()), "2D", GL_LINEAR, GL_CLAMP_TO_EDGE);
    vltest::MessageLog log;
    TSFbo out(QSize(2, 2), GL_RGBA8);
    f.proc(a, out);
    f.proc(a, out);
    EXPECT_EQ(log.count("Cannot resolve uniform"), 1);
}

TEST_F(GLImFilterTest, BlendedProcMixesByOpacityAndRestoresBlendState)
{
    const QString s = shader("op.frag", "uniform sampler2D inputTexture0;\nuniform float opacity;\n"
                                        "void main() { vColor = vec4(texture(inputTexture0, vUV).rgb, opacity); }\n");
    // White over black makes the blended red equal to the opacity: 1 * 0.25 + 0 * 0.75 = 0.25.
    TSFbo in(QSize(4, 4), GL_RGBA16F, QColor(255, 255, 255, 255));
    TSFbo out(QSize(4, 4), GL_RGBA16F, QColor(0, 0, 0, 255));
    // Gives the blend state a known value to be restored to.
    gl()->glDisable(GL_BLEND);
    GLImFilter f(s);
    f.proc(0.25f, in, out);
    EXPECT_FALSE(gl()->glIsEnabled(GL_BLEND));
    EXPECT_NEAR(pixel(out)[0], 0.25f, 2e-3);

    // "opacity" stays stored: an unblended run writes it as alpha.
    TSFbo plain(QSize(4, 4), GL_RGBA16F);
    f.proc(in, plain);
    EXPECT_NEAR(pixel(plain)[3], 0.25f, 1e-3);
}
