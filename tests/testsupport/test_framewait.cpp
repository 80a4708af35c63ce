// The frame wait the QML tests use in place of TestCase.waitForRendering: it
// waits for a swapped frame on the threaded render loop, times out when none
// comes, and survives a window that renders without pause (where the spy
// QtQuickTest waits with is written by the render thread while it is
// destroyed).
#include "core/testpaths.h"
#include "qml/framewait.h"
#include "qml/qmlobject.h"
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::unique_ptr<QQuickItem> item(const char* qml)
{
    QString error;
    std::unique_ptr<QQuickItem> made = vltest::createQml<QQuickItem>(qml, &error);
    EXPECT_TRUE(made) << error.toStdString();
    return made;
}

}

TEST(FrameWait, WaitsForTheRenderThreadsFramesAndTimesOut)
{
    qputenv("QSG_RENDER_LOOP", "threaded");
    QQuickWindow window;
    window.resize(120, 80);
    vltest::FrameWait wait;
    auto still = item("import QtQuick 2.15\nRectangle { width: 40; height: 40; color: \"red\" }");
    ASSERT_TRUE(still);
    EXPECT_FALSE(wait.waitForFrame(nullptr, 100));
    EXPECT_FALSE(wait.waitForFrame(still.get(), 100)) << "an item in no window has no frames";

    still->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(wait.waitForFrame(still.get(), 10000));
    ASSERT_NE(window.openglContext(), nullptr);
    EXPECT_NE(window.openglContext()->thread(), QThread::currentThread()) << "not the threaded render loop";

    // Once the window has settled no frame comes; a change brings one.
    bool idle = false;
    for (int i = 0; i < 20 && !idle; ++i)
        idle = !wait.waitForFrame(still.get(), 200);
    EXPECT_TRUE(idle);
    still->setProperty("color", QColor(Qt::blue));
    EXPECT_TRUE(wait.waitForFrame(still.get(), 5000));

    // A window that renders all the time: every wait ends with a frame, while
    // the render thread is swapping as the wait ends.
    auto spinning = item("import QtQuick 2.15\nRectangle { width: 30; height: 30; color: \"green\"\n"
                         "  NumberAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite } }");
    ASSERT_TRUE(spinning);
    spinning->setParentItem(window.contentItem());
    int framed = 0;
    for (int i = 0; i < 200; ++i)
        framed += wait.waitForFrame(spinning.get(), 5000);
    EXPECT_EQ(framed, 200);
    spinning.reset();
    still.reset();
}

// QtQuickTest's own waitForRendering ends a program now and then under the
// threaded render loop (above); no QML test calls it.
TEST(FrameWait, NoQmlTestCallsWaitForRendering)
{
    QStringList callers;
    QDirIterator it(vltest::sourceDir() + "/tests", {"*.qml", "*.js"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("waitForRendering("))
            callers.append(f.fileName());
    }
    EXPECT_TRUE(callers.isEmpty()) << "use testFrames.waitForFrame in: " << callers.join(", ").toStdString();
}
