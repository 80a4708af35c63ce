/*
 * Runs GL tests under a widgets or plain GUI application, chosen at build time.
 */
#include "gl/glfixture.h"
#include "gl/guiapp.h"
#include <gtest/gtest.h>
#ifdef VL_WIDGETS_APP
#include <QApplication>
using VlTestApplication = QApplication;
#else
#include <QGuiApplication>
using VlTestApplication = QGuiApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!vltest::prepareGuiApplication())
        return 1;
    VlTestApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    // The context must go while app is still alive.
    vltest::GlContext::shutdown();
    return rc;
}
