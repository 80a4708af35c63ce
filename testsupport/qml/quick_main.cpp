// The main of every QtQuickTest program (compiled into each, with its name and
// QML folder): QUICK_TEST_MAIN_WITH_SETUP, but with a QApplication (menus and
// dialogs need widgets) made after the program's surface format is set.
#include "gl/guiapp.h"
#include "qml/quicktestsetup.h"
#include <QApplication>
#include <QtQuickTest/quicktest.h>

int main(int argc, char** argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    if (!vltest::prepareGuiApplication())
        return 1;
    QApplication app(argc, argv);
    vltest::QuickTestSetup setup;
    return quick_test_main_with_setup(argc, argv, VL_QUICK_TEST_NAME, QUICK_TEST_SOURCE_DIR, &setup);
}
