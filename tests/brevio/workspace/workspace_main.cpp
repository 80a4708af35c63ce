// The workspace as the program shows it, in one editor mode per program: the
// real entry and main window in this process, driven by the QML tests of the
// mode's folder.
#include "gl/guiapp.h"
#include "VelmoraLumetra/vmappentry.h"
#include "shell/workspaceharness.h"
#include <QApplication>
#include <QtQuickTest/quicktest.h>

int main(int argc, char** argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    if (!vltest::prepareGuiApplication())
        return 1;
    VmAppEntry::prepareProcess();
    QApplication app(argc, argv);
#ifdef VL_WORKSPACE_START_PHOTO
    WorkspaceHarness harness(VL_WORKSPACE_MODE, QStringLiteral(VL_WORKSPACE_START_PHOTO));
#else
    WorkspaceHarness harness(VL_WORKSPACE_MODE);
#endif
    return quick_test_main_with_setup(argc, argv, VL_WORKSPACE_TEST_NAME, VL_WORKSPACE_QML_DIR, &harness);
}
