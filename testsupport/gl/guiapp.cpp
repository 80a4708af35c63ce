/*
 * Sets up the platform and default surface format before the application exists, and winds down
 * processing after the tests.
 */
#include "gl/guiapp.h"
#include "corvane/corvane.h"
#include <QCoreApplication>
#include <QSurfaceFormat>
#include <QTimer>
#include <cstdio>

bool vltest::prepareGuiApplication()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "GL/QML tests need an X display (CTest runs them through testsupport/own_xserver.sh, "
                             "which starts one); DISPLAY is not set.\n");
        return false;
    }
    // A platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QSurfaceFormat fmt;
    fmt.setVersion(3, 3);
    fmt.setProfile(QSurfaceFormat::CoreProfile);
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    QSurfaceFormat::setDefaultFormat(fmt);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}

void vltest::endProcessing()
{
    // A quit issued before exec would be lost; the zero timer fires inside the loop, which then
    // ends at once.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
}
