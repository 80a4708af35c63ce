// The harness itself: a real 3.3 core context that renders and reads back.
#include "gl/glfixture.h"
#include <QOpenGLFramebufferObject>

using vltest::GlTest;

TEST_F(GlTest, ContextIsCoreProfileAtLeast33)
{
    const QSurfaceFormat f = context()->format();
    EXPECT_EQ(f.profile(), QSurfaceFormat::CoreProfile);
    // Folds the version into one number, so 3.3 gives 33 and 4.1 gives 41.
    EXPECT_GE(f.majorVersion() * 10 + f.minorVersion(), 33);
}

TEST_F(GlTest, ClearsAndReadsBackAFloatTarget)
{
    // A float target keeps 0.25 exactly; an 8-bit one would return 64/255.
    QOpenGLFramebufferObject fbo(QSize(8, 4), QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA32F);
    ASSERT_TRUE(fbo.isValid());
    fbo.bind();
    gl()->glViewport(0, 0, 8, 4);
    gl()->glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    float px[8 * 4 * 4];
    gl()->glReadPixels(0, 0, 8, 4, GL_RGBA, GL_FLOAT, px);
    fbo.release();
    EXPECT_FLOAT_EQ(px[0], 0.25f);
    EXPECT_FLOAT_EQ(px[1], 0.5f);
    EXPECT_FLOAT_EQ(px[2], 0.75f);
    // The last float read is the alpha of the last pixel, so the readback covered the whole
    // target.
    EXPECT_FLOAT_EQ(px[8 * 4 * 4 - 1], 1.0f);
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
}
