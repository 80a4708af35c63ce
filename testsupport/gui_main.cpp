/*
 * Prepares the platform, runs the tests, then destroys the shared context before the application
 * object.
 */
#include "glfixture.h"
#include "guiapp.h"
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!vltest::prepareGuiApplication())
        return 1;
    QGuiApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    vltest::GlContext::shutdown();
    return rc;
}
