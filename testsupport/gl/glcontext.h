#pragma once
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QString>
#include <memory>

namespace vltest {

// One OpenGL 3.3 core context on an offscreen surface, shared by everything in a
// test or benchmark program and made current on the calling thread. Creating it
// fails fast, with the reason, when there is no GUI application (no X display)
// or the platform cannot give a real core context. No GoogleTest here, so
// benchmarks use it too. The library's resources (shaders, ICC profiles) are
// registered with it. Main thread only.
class GlContext
{
public:
    // The shared context, created on first use; null with the reason in error
    // when it cannot be had (the attempt is made once).
    static GlContext* instance(QString* error = nullptr);
    // The shared context made current; null when there is none.
    static GlContext* current();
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

}
