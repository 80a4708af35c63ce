#include "guiapp.h"
#include <QApplication>
#include <gtest/gtest.h>

// Test programs that show widgets (the progress dialog, the icon provider)
// run on an X server of their own with a QApplication.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!vltest::prepareGuiApplication())
        return 1;
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
