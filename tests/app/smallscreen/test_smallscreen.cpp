// The main window on a 1280 x 1024 screen of its own and without OpenGL (Qt
// Quick's software renderer): the window takes three quarters of the width
// and keeps the minimum within the screen, and the processing server's reason
// for not starting replaces the splash. Stored sizes this screen cannot hold
// give a window within it.
#include "commonapp/vmappdelegate.h"
#include "core/eventwait.h"
#include "gl/guiapp.h"
#include "VelmoraLumetra/vmappentry.h"
#include "corvane/corvane.h"
#include "smallxserver.h"
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>
#include <cstdio>

namespace {

// Data folders and settings of the program below the scratch folder.
void useHome(const QTemporaryDir& dir)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.path() + "/share"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path() + "/config");
}

// A size written on a larger screen, or a damaged settings file, is restored
// as a window within this screen's free area and no smaller than its minimum;
// a stored state that would hide the window gives a shown one.
// Runs before the test below, which shuts the core library down.
TEST(SmallScreenWithoutOpenGL, StoredSizesTheScreenCannotHoldGiveAWindowWithinIt)
{
    struct Case
    {
        const char* what;
        QVariant width, height;
        QVariant visibility = {};
    };
    const Case cases[] = {
        {"far larger than the screen", 30000, 20000},
        {"negative", -500, -300},
        {"not numbers", "wide", "1e400"},
        {"hidden", 1100, 800, int(QWindow::Hidden)},
        {"minimised", 1100, 800, int(QWindow::Minimized)},
        {"no state", 1100, 800, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        useHome(dir);
        auto entry = std::make_unique<VmAppEntry>(VmAppDelegate::Standalone);
        {
            QSettings stored;
            stored.setValue("appMain/vmMain_width", c.width);
            stored.setValue("appMain/vmMain_height", c.height);
            if (c.visibility.isValid())
                stored.setValue("appMain/vmMain_visibility", c.visibility);
        }
        QQuickWindow* window = entry->loadMainWindow();
        ASSERT_NE(window, nullptr);
        const QRect screen = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << "window " << frame.x() << "," << frame.y() << " " << frame.width()
                                            << "x" << frame.height();
        EXPECT_GE(window->width(), window->minimumWidth());
        EXPECT_GE(window->height(), window->minimumHeight());
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->visibility(), QWindow::Minimized);
        entry.reset();
    }
}

TEST(SmallScreenWithoutOpenGL, ThreeQuartersOfTheWidthAndTheServersReasonInPlaceOfTheSplash)
{
    QTemporaryDir dir;
    useHome(dir);

    auto entry = std::make_unique<VmAppEntry>(VmAppDelegate::Standalone);
    QQuickWindow* window = entry->loadMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->screen()->availableGeometry().width(), 1280);
    EXPECT_EQ(window->width(), 960);
    EXPECT_EQ(window->minimumWidth(), 960);
    EXPECT_EQ(window->height(), 750);
    EXPECT_EQ(window->minimumHeight(), 650);

    QQuickItem* reason = nullptr;
    ASSERT_TRUE(vltest::waitUntil([&] {
        reason = window->findChild<QQuickItem*>("startErrorText");
        return reason && reason->isVisible();
    }));
    EXPECT_TRUE(reason->property("text").toString().contains("could not be created"))
        << reason->property("text").toString().toStdString();
    auto* splash = window->findChild<QQuickItem*>("splashImage");
    ASSERT_NE(splash, nullptr);
    EXPECT_FALSE(splash->isVisible());
    // The splash stays up with the reason; the workspace never loads.
    vltest::waitUntil([] { return false; }, 1200);
    EXPECT_FALSE(window->property("procServerReady").toBool());
    EXPECT_NE(window->findChild<QQuickItem*>("startErrorText"), nullptr);

    entry.reset();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    SmallXServer xserver;
    if (!xserver.start("1280x1024")) {
        std::fprintf(stderr, "could not start a 1280 x 1024 Xvfb\n");
        return 1;
    }
    if (!vltest::prepareGuiApplication())
        return 1;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
