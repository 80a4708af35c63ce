// The stand-alone program's first window on a small screen of its own (the
// size is compiled in: VL_SMALL_SCREEN), with no stored window size, driven by
// the QML tests of fit/: the real entry, main window and workspace in-process.
#include "gl/guiapp.h"
#include "VelmoraLumetra/vmappentry.h"
#include "shell/workspaceharness.h"
#include "smallxserver.h"
#include <QApplication>
#include <QtQuickTest/quicktest.h>
#include <cstdio>

int main(int argc, char** argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    SmallXServer xserver;
    if (!xserver.start(QStringLiteral(VL_SMALL_SCREEN))) {
        std::fprintf(stderr, "could not start a %s Xvfb\n", VL_SMALL_SCREEN);
        return 1;
    }
    if (!vltest::prepareGuiApplication())
        return 1;
    VmAppEntry::prepareProcess();
    QApplication app(argc, argv);
    WorkspaceHarness harness(0);
    return quick_test_main_with_setup(argc, argv, "test_app_smallscreen_fit_" VL_SMALL_SCREEN,
                                      VL_SMALL_SCREEN_QML_DIR, &harness);
}
