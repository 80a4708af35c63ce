// Keys for the widget menu a pop-up menu of the dialogs opens, as a hand on
// the keyboard sends them; QML reaches it through the singleton SaveTest.PopupKeys.
#include <QApplication>
#include <QCoreApplication>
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
};

void registerPopupKeys()
{
    qmlRegisterSingletonType<PopupKeys>("SaveTest", 1, 0, "PopupKeys",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new PopupKeys; });
}

}

Q_COREAPP_STARTUP_FUNCTION(registerPopupKeys)

#include "popupkeys.moc"
