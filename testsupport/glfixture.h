#pragma once
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <gtest/gtest.h>
#include <memory>

namespace vltest {

// One OpenGL 3.3 core context on an offscreen surface, shared by all tests of a
// program and current on the test thread. Creating it fails fast, with the
// reason, when the platform cannot give a real core context.
class GlContext
{
public:
    static GlContext* instance(QString* error = nullptr);
    QOpenGLContext* context() const { return m_ctx.get(); }
    QOffscreenSurface* surface() const { return m_surface.get(); }
    QOpenGLFunctions_3_3_Core* gl() const { return m_gl; }
    bool makeCurrent();
    // Destroys the shared context; called before the application object goes.
    static void shutdown();

private:
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_ctx;
    QOpenGLFunctions_3_3_Core* m_gl = nullptr;
};

// Base fixture of GL tests: the shared context is current in every test.
class GlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    QOpenGLFunctions_3_3_Core* gl() const { return GlContext::instance()->gl(); }
    QOpenGLContext* context() const { return GlContext::instance()->context(); }
};

}
