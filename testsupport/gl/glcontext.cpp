/*
 * Creates the shared OpenGL context on the first request and keeps the outcome, a context or a
 * reason, in file statics. Each creation step runs only if the one before it succeeded, and later
 * calls return the stored outcome. shutdown must run while the application object still exists.
 */
#include "gl/glcontext.h"
#include "corvane/corvaneresources.h"
#include <QGuiApplication>
#include <QSurfaceFormat>

namespace vltest {

static std::unique_ptr<GlContext> s_instance;
static QString s_error;
static bool s_tried = false;

GlContext* GlContext::instance(QString* error)
{
    if (!s_tried) {
        // Set before the attempt, so a failure is not retried and later callers get the same
        // reason. It stays set after shutdown, so no second context is made.
        s_tried = true;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            s_error = "no GUI application (an OpenGL context needs an X display)";
        } else {
            // A local owner until all checks pass; on failure the half-built context is destroyed
            // here.
            auto c = std::unique_ptr<GlContext>(new GlContext);
            QSurfaceFormat fmt;
            fmt.setVersion(3, 3);
            fmt.setProfile(QSurfaceFormat::CoreProfile);
            fmt.setRenderableType(QSurfaceFormat::OpenGL);
            c->m_surface.reset(new QOffscreenSurface);
            c->m_surface->setFormat(fmt);
            c->m_surface->create();
            c->m_ctx.reset(new QOpenGLContext);
            c->m_ctx->setFormat(fmt);
            if (!c->m_surface->isValid()) {
                s_error = "cannot create an offscreen surface (platform " + QGuiApplication::platformName() + ")";
            } else if (!c->m_ctx->create()) {
                s_error = "cannot create an OpenGL context (platform " + QGuiApplication::platformName() + ")";
            } else if (!c->makeCurrent()) {
                s_error = "cannot make the OpenGL context current";
            } else {
                // The requested format is only a wish, so the result is checked. Versions compare
                // as pairs: 4.0 passes, 3.2 does not.
                const QSurfaceFormat got = c->m_ctx->format();
                if (got.profile() != QSurfaceFormat::CoreProfile || got.version() < qMakePair(3, 3)) {
                    s_error = QString("got OpenGL %1.%2 %3, not a 3.3 core profile (offscreen platform?)")
                                  .arg(got.majorVersion()).arg(got.minorVersion())
                                  .arg(got.profile() == QSurfaceFormat::CoreProfile ? "core" : "compatibility");
                } else {
                    c->m_gl = c->m_ctx->versionFunctions<QOpenGLFunctions_3_3_Core>();
                    if (!c->m_gl || !c->m_gl->initializeOpenGLFunctions())
                        s_error = "cannot resolve the OpenGL 3.3 core functions";
                }
            }
            // An empty reason is the mark of success.
            if (s_error.isEmpty()) {
                CorvaneResources::registerAll();
                s_instance = std::move(c);
            }
        }
    }
    if (error)
        *error = s_error;
    return s_instance.get();
}

GlContext* GlContext::current()
{
    GlContext* c = instance();
    return c && c->makeCurrent() ? c : nullptr;
}

void GlContext::shutdown()
{
    if (s_instance && s_instance->m_ctx)
        s_instance->m_ctx->doneCurrent();
    // Members are destroyed in reverse order of declaration, so the context goes before its
    // surface.
    s_instance.reset();
}

bool GlContext::makeCurrent() { return m_ctx->makeCurrent(m_surface.get()); }

}
