// The start area as the window system drives it: files dragged in from a file
// manager arrive as drag-enter and drop events on the window; clicks come from
// the mouse.
#include "corvane/corvane.h"
#include "core/messagelog.h"
#include "qml/qmlshell.h"
#include <QCoreApplication>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace {

class DropArea : public ::testing::Test
{
protected:
    // The core library starts as the program starts it: the style and base
    // modules the components import are its registrations.
    static void SetUpTestSuite()
    {
        static QTemporaryDir dirs;
        static const bool started = [] {
            Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
            return true;
        }();
        (void)started;
    }

    void SetUp() override
    {
        m_shell = std::make_unique<vltest::QmlShell>(m_dirs.path());
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QCoreApplication::applicationDirPath());
        m_shell->attach(m_view->engine());
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(640, 480);
    }

    QQuickItem* load(bool imageOpen)
    {
        m_view->setSource(QUrl::fromLocalFile(QString::fromUtf8(qgetenv("VL_SOURCE_DIR")) +
                                              "/tests/olvetta/components/data/DropHost.qml"));
        if (m_view->status() != QQuickView::Ready) {
            ADD_FAILURE() << "the host does not load";
            return nullptr;
        }
        QQuickItem* area = m_view->rootObject()->findChild<QQuickItem*>(QStringLiteral("TOpenImageDropArea"));
        if (area)
            area->setProperty("isImageOpen", imageOpen);
        m_view->show();
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            ADD_FAILURE() << "the window does not show";
        return area;
    }

    // One drag from outside: it enters over pos and is dropped there.
    bool drop(const QMimeData& data, QPoint pos)
    {
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &enter);
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &move);
        QDropEvent dropEvent(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view.get(), &dropEvent);
        return dropEvent.isAccepted();
    }

    QTemporaryDir m_dirs;
    std::unique_ptr<vltest::QmlShell> m_shell;
    std::unique_ptr<QQuickView> m_view;
};

TEST_F(DropArea, DroppedFilesArriveAsUrlsWithAndWithoutAnImage)
{
    for (const bool imageOpen : {false, true}) {
        SCOPED_TRACE(imageOpen ? "image open" : "no image");
        vltest::MessageLog log;
        QQuickItem* area = load(imageOpen);
        ASSERT_NE(area, nullptr);
        QSignalSpy urls(area, SIGNAL(openImagesFromUrls(QVariant)));
        QSignalSpy open(area, SIGNAL(openImage()));

        const QList<QUrl> files = {QUrl::fromLocalFile("/photos/a b.jpg"), QUrl::fromLocalFile("/photos/raw/c.NEF"),
                                   QUrl::fromLocalFile("/photos/notes.txt")};
        QMimeData data;
        data.setUrls(files);
        // Near a corner and in the middle, over the panel while it shows.
        for (const QPoint pos : {QPoint(20, 20), QPoint(320, 240)}) {
            EXPECT_TRUE(drop(data, pos));
        }
        ASSERT_EQ(urls.count(), 2);
        for (const QList<QVariant>& call : urls) {
            // The drop's own URL list, handed on as it came.
            EXPECT_EQ(call.at(0).value<QList<QUrl>>(), files);
        }
        EXPECT_EQ(open.count(), 0);

        // Text without files is no image to open.
        QMimeData text;
        text.setText(QStringLiteral("just words"));
        drop(text, QPoint(100, 100));
        EXPECT_EQ(urls.count(), 2);
        EXPECT_EQ(log.count(QtWarningMsg), 0) << log.messages().join('\n').toStdString();
    }
}

TEST_F(DropArea, AClickAsksForTheOpenDialogOnlyWhileNoImageIsOpen)
{
    QQuickItem* area = load(false);
    ASSERT_NE(area, nullptr);
    QSignalSpy open(area, SIGNAL(openImage()));
    QQuickItem* panel = area->findChild<QQuickItem*>(QStringLiteral("openPanel"));
    QQuickItem* button = area->findChild<QQuickItem*>(QStringLiteral("openButton"));
    ASSERT_TRUE(panel && button);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), area->width() - 160);
    EXPECT_EQ(panel->height(), area->height() - 160);
    QQuickItem* heading = area->findChild<QQuickItem*>(QStringLiteral("openHeading"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->property("text").toString(), QStringLiteral("Open an image"));

    m_view->grabWindow().save(m_shell->artifactPath(QStringLiteral("Olvetta_TOpenImageDropArea")));

    // The area outside the panel, the panel itself, and its Open button: one request each.
    const QPointF onButton = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    for (const QPoint pos : {QPoint(10, 10), QPoint(100, 100), onButton.toPoint()}) {
        QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, pos);
    }
    EXPECT_EQ(open.count(), 3);

    area->setProperty("isImageOpen", true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->isVisible());
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 240));
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(open.count(), 3);
}

} // namespace
