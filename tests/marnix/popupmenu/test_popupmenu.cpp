// The pop-up menu as a user meets it: opened at the pointer, driven with the
// mouse and the keyboard; the signals are recorded in order.
#include "qml/qmlobject.h"
#include "core/signalorder.h"
#include <QtGui/QCursor>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

namespace {

const QStringList kFormats = {"JPEG", "", "PNG", "|", "TIFF"};

// Whether the window system has told a window that the pointer entered it.
class EnterWatch : public QObject
{
public:
    explicit EnterWatch(QWindow* window) : m_window(window) { window->installEventFilter(this); }
    ~EnterWatch() override { m_window->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        seen = seen || (event->type() == QEvent::Enter && event->spontaneous());
        return false;
    }

private:
    QWindow* m_window;
};

class PopupMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        popup = vltest::createQml<QObject>("import Marnix 1.0\nTPopupMenu {}", &error);
        ASSERT_NE(popup, nullptr) << error.toStdString();
        popup->setProperty("selections", kFormats);
        order = std::make_unique<vltest::SignalOrder>(popup.get());
        // The window maps under the pointer, so the window system enters it.
        QCursor::setPos(300, 300);
        window.setGeometry(100, 100, 600, 500);
        window.winId();
        pointerInWindow = std::make_unique<EnterWatch>(window.windowHandle());
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void TearDown() override
    {
        if (QWidget* open = QApplication::activePopupWidget())
            open->close();
    }

    // Opens the menu at the pointer and returns it, shown and told by the
    // window system that the pointer is in it. The X server's news come in
    // order, but under load in reads far apart, and a menu must not meet news
    // older than itself:
    // - those of the last menu's close (the focus back in the window, which
    //   closes a menu that is open by then) end with the window's Enter, as
    //   the closed menu no longer covers the pointer;
    // - the menu maps under the pointer, and the server's Enter follows its
    //   Expose. A motion sent before that Enter makes Qt enter the menu
    //   itself, the late Enter enters it again, and the menu ignores the
    //   motion after each Enter: the glide would lose its first item.
    QMenu* open()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return pointerInWindow->seen; })) << "the window system's news of the last close";
        QCursor::setPos(300, 300);
        QMetaObject::invokeMethod(popup.get(), "popup");
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu) {
            // Watches from before any event is handled, so the Enter cannot pass unseen.
            EnterWatch entered(menu->windowHandle());
            EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
            EXPECT_TRUE(QTest::qWaitFor([&] { return entered.seen; })) << "the window system's Enter";
            pointerInWindow->seen = false;
        }
        return menu;
    }

    QPoint centreOf(QMenu* menu, int index) { return menu->actionGeometry(menu->actions().at(index)).center(); }

    // Mouse events go through Qt's window-system layer, as the X server's
    // events do. A menu takes the pointer only once it has really moved (it
    // ignores the motion after it is entered), so the pointer glides there
    // from the menu's corner.
    static void move(QMenu* menu, const QPoint& at)
    {
        const QPoint from(2, 2);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(menu->windowHandle(), from + (at - from) * step / 8);
    }
    static void click(QMenu* menu, const QPoint& at)
    {
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Hover then click an item.
    void choose(QMenu* menu, int index)
    {
        move(menu, centreOf(menu, index));
        click(menu, centreOf(menu, index));
    }

    // The recorded signals in order, without the hovering.
    std::string signalled()
    {
        QStringList out;
        for (const QString& s : order->take())
            if (!s.startsWith("hovered"))
                out << s;
        return out.join("; ").toStdString();
    }
    std::string all() { return order->take().join("; ").toStdString(); }

    std::unique_ptr<QObject> popup;
    std::unique_ptr<vltest::SignalOrder> order;
    // The window the menus open from, as the program's window: it keeps the
    // application active. Without one, the window system's late news that a
    // closed menu lost the focus makes the application inactive, and Qt then
    // closes the menu opened next.
    QWidget window;
    // Whether the window system entered the window since the last menu opened.
    std::unique_ptr<EnterWatch> pointerInWindow;
};

TEST_F(PopupMenuTest, SeparatorsKeepTheirIndex)
{
    QMenu* menu = open();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->geometry().topLeft(), QPoint(300, 300)) << "opens at the pointer";
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(actions[i]->isSeparator(), i == 1 || i == 3) << i;
        EXPECT_EQ(actions[i]->isCheckable(), !actions[i]->isSeparator()) << i;
    }
    EXPECT_EQ(actions[4]->text(), "TIFF");
}

TEST_F(PopupMenuTest, ClickingAnItemChecksAndAcceptsIt)
{
    QMenu* menu = open();
    ASSERT_NE(menu, nullptr);
    order->take();
    move(menu, centreOf(menu, 4));
    EXPECT_EQ(all(), "hovered(JPEG, 0); hovered(PNG, 2); hovered(TIFF, 4)") << "separators are passed over";
    click(menu, centreOf(menu, 4));
    EXPECT_EQ(signalled(), "checkedIndexChanged(4); checkedItemChanged(TIFF); accepted(TIFF, 4)");
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(popup->property("checkedIndex").toInt(), 4);
    EXPECT_EQ(popup->property("checkedItem").toString(), "TIFF");

    // Choosing it again accepts it again, with no change; the check mark stays.
    menu = open();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().at(4)->isChecked());
    choose(menu, 4);
    EXPECT_EQ(signalled(), "accepted(TIFF, 4)");
    EXPECT_TRUE(menu->actions().at(4)->isChecked());
    EXPECT_FALSE(menu->actions().at(0)->isChecked());

    menu = open();
    choose(menu, 0);
    EXPECT_EQ(signalled(), "checkedIndexChanged(0); checkedItemChanged(JPEG); accepted(JPEG, 0)");
    EXPECT_TRUE(menu->actions().at(0)->isChecked());
    EXPECT_FALSE(menu->actions().at(4)->isChecked());
}

TEST_F(PopupMenuTest, PressOutsideAndEscapeRejectWithTheOpeningChoice)
{
    popup->setProperty("checkedItem", "PNG");
    order->take();
    for (const char* how : {"press outside", "escape", "press outside after hovering"}) {
        SCOPED_TRACE(how);
        QMenu* menu = open();
        ASSERT_NE(menu, nullptr);
        if (std::string(how) == "escape") {
            QTest::keyClick(menu, Qt::Key_Escape);
        } else {
            if (std::string(how) != "press outside")
                move(menu, centreOf(menu, 0));
            click(menu, menu->rect().bottomRight() + QPoint(20, 20));
        }
        EXPECT_EQ(signalled(), "rejected(PNG, 2)");
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(popup->property("checkedIndex").toInt(), 2);
    }
}

// A choice made with the keyboard is accepted as a click would accept it;
// a key that closes the menu without a choice rejects it.
TEST_F(PopupMenuTest, KeyboardChoicesAreAcceptedAsClicks)
{
    const struct
    {
        const char* name;
        QList<Qt::Key> keys;
        const char* signalled;
        int index;
    } rows[] = {
        {"Down, Return", {Qt::Key_Down, Qt::Key_Return}, "checkedIndexChanged(0); checkedItemChanged(JPEG); accepted(JPEG, 0)",
         0},
        {"past a separator, Enter", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter},
         "checkedIndexChanged(2); checkedItemChanged(PNG); accepted(PNG, 2)", 2},
        {"Up to the last item", {Qt::Key_Up, Qt::Key_Return},
         "checkedIndexChanged(4); checkedItemChanged(TIFF); accepted(TIFF, 4)", 4},
        {"the checked item again", {Qt::Key_Up, Qt::Key_Return}, "accepted(TIFF, 4)", 4},
        {"Escape after moving", {Qt::Key_Down, Qt::Key_Escape}, "rejected(TIFF, 4)", 4},
        {"Return with no item keeps it open", {Qt::Key_Return, Qt::Key_Escape}, "rejected(TIFF, 4)", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QMenu* menu = open();
        ASSERT_NE(menu, nullptr);
        order->take();
        for (Qt::Key key : row.keys)
            QTest::keyClick(menu, key);
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(signalled(), row.signalled);
        EXPECT_EQ(popup->property("checkedIndex").toInt(), row.index);
        for (int i : {0, 2, 4})
            EXPECT_EQ(menu->actions().at(i)->isChecked(), i == row.index) << i;
        // Nothing more follows from the event loop.
        QTest::qWait(10);
        EXPECT_EQ(signalled(), "");
    }
}

TEST_F(PopupMenuTest, SettingTheChoice)
{
    const struct
    {
        const char* property;
        QVariant value;
        const char* signalled;
        int index;
        QString item;
    } rows[] = {
        {"checkedIndex", 2, "checkedIndexChanged(2); checkedItemChanged(PNG)", 2, "PNG"},
        {"checkedIndex", 2, "", 2, "PNG"},
        {"checkedItem", "TIFF", "checkedIndexChanged(4); checkedItemChanged(TIFF)", 4, "TIFF"},
        {"checkedItem", "GIF", "checkedIndexChanged(-1); checkedItemChanged()", -1, ""},
        // Past the end or below -1: nothing is checked and the item reads empty.
        {"checkedIndex", 9, "checkedIndexChanged(9); checkedItemChanged()", 9, ""},
        {"checkedIndex", -5, "checkedIndexChanged(-5); checkedItemChanged()", -5, ""},
        {"checkedIndex", 1, "checkedIndexChanged(1); checkedItemChanged()", 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.toString().toStdString());
        popup->setProperty(row.property, row.value);
        EXPECT_EQ(all(), row.signalled);
        EXPECT_EQ(popup->property("checkedIndex").toInt(), row.index);
        EXPECT_EQ(popup->property("checkedItem").toString(), row.item);
    }
    // An index past the end checks nothing and is what a rejection reports.
    popup->setProperty("checkedIndex", 9);
    order->take();
    QMenu* menu = open();
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions())
        EXPECT_FALSE(action->isChecked());
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_EQ(signalled(), "rejected(, 9)");
}

TEST_F(PopupMenuTest, NewSelectionsResetTheChoiceSilently)
{
    popup->setProperty("checkedIndex", 2);
    order->take();
    popup->setProperty("selections", kFormats);
    EXPECT_EQ(all(), "");
    EXPECT_EQ(popup->property("checkedIndex").toInt(), 2);

    popup->setProperty("selections", QStringList{"Small", "Large"});
    EXPECT_EQ(all(), "selectionsChanged(Small, Large)");
    EXPECT_EQ(popup->property("checkedIndex").toInt(), -1);
    EXPECT_EQ(popup->property("checkedItem").toString(), "");
    QMenu* menu = open();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_EQ(signalled(), "rejected(, -1)");

    // A listener of the new list reads the reset choice, not an index into the old list.
    QString error;
    auto listened = vltest::createQml<QObject>("import Marnix 1.0\nTPopupMenu { property int seen: -2;"
                                               " onSelectionsChanged: seen = checkedIndex }",
                                               &error);
    ASSERT_NE(listened, nullptr) << error.toStdString();
    listened->setProperty("selections", kFormats);
    listened->setProperty("checkedIndex", 2);
    listened->setProperty("selections", QStringList{"Small", "Large"});
    EXPECT_EQ(listened->property("seen").toInt(), -1);
}

TEST_F(PopupMenuTest, IconsComeFromResourceUrls)
{
    QMetaObject::invokeMethod(popup.get(), "setIcon", Q_ARG(QString, "PNG"),
                              Q_ARG(QString, "qrc:///Marnix/icons/color-picker.png"));
    QMetaObject::invokeMethod(popup.get(), "setIcon", Q_ARG(QString, "GIF"),
                              Q_ARG(QString, "qrc:///Marnix/icons/color-picker.png"));
    QMenu* menu = open();
    ASSERT_NE(menu, nullptr);
    const QIcon icon = menu->actions().at(2)->icon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
              QImage(":/Marnix/icons/color-picker.png").convertToFormat(QImage::Format_ARGB32));
    for (int i : {0, 4})
        EXPECT_TRUE(menu->actions().at(i)->icon().isNull()) << i;
}

}
