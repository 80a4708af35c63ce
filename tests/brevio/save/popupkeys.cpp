// Keys for the widget menu a pop-up menu of the dialogs opens, as a hand on
// the keyboard sends them; QML reaches it through the singleton SaveTest.PopupKeys.
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QObject>
#include <QQmlEngine>
#include <QTest>
#include <QWidget>

namespace {

class PopupKeys : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a pop-up menu is open.
    Q_INVOKABLE bool isOpen() const { return QApplication::activePopupWidget() != nullptr; }

    // Presses and releases `key` in the open pop-up menu; false when none is open.
    Q_INVOKABLE bool click(int key)
    {
        QWidget* menu = QApplication::activePopupWidget();
        if (!menu)
            return false;
        QTest::keyClick(menu, Qt::Key(key));
        return true;
    }

    // Where the open pop-up menu shows on the screen; an empty rectangle when none is open.
    Q_INVOKABLE QRect geometry() const
    {
        QWidget* menu = QApplication::activePopupWidget();
        return menu && menu->isVisible() ? menu->frameGeometry() : QRect();
    }

    // Moves the real pointer to a point of the screen.
    Q_INVOKABLE void movePointer(int x, int y) { QCursor::setPos(x, y); }

    Q_INVOKABLE QPoint pointer() const { return QCursor::pos(); }
};

void registerPopupKeys()
{
    qmlRegisterSingletonType<PopupKeys>("SaveTest", 1, 0, "PopupKeys",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new PopupKeys; });
}

}

Q_COREAPP_STARTUP_FUNCTION(registerPopupKeys)

#include "popupkeys.moc"
