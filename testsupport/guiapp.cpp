/*
 * Checks for an X display and sets the defaults that Qt reads when the application and its
 * contexts are created.
 */
#include "guiapp.h"
#include <QCoreApplication>
#include <QSurfaceFormat>
#include <cstdio>

bool vltest::prepareGuiApplication()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "GL/QML tests need an X display (the test script starts Xvfb); DISPLAY is not set.\n");
        return false;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QSurfaceFormat fmt;
    fmt.setVersion(3, 3);
    fmt.setProfile(QSurfaceFormat::CoreProfile);
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    QSurfaceFormat::setDefaultFormat(fmt);
    // Qt needs this attribute set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}
