#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

class QQmlEngine;

namespace vltest {

// What the program's shell gives the interface's QML, for QtQuickTest programs:
// the root-context values "fontSizeStd" (8), "mainSettings" (a Settings object of
// category "appMain" whose QSettings live in a temporary folder) and
// "tAppDelegate" (an object answering getAppVersion()), the host functions that
// the workspace defines on its root item (handleKeyPressedEvent,
// handleKeyReleasedEvent, loseFocus, reached by name from any QML file), and a
// URL handler that records links instead of opening them.
//
// Tests read what happened through the root-context object "testShell":
// pressedKeys / releasedKeys (the key codes handed to the host functions, in
// order), loseFocusCount, openedUrls (texts), reset(), artifactPath(name) (a
// PNG path under the build folder's artifacts/qml/, folder made),
// setting(key) (a value read back from the settings file by a fresh QSettings)
// and photoUrl(name) (the file URL of one of the shared test photographs).
class QmlShell : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList pressedKeys READ pressedKeys NOTIFY changed)
    Q_PROPERTY(QVariantList releasedKeys READ releasedKeys NOTIFY changed)
    Q_PROPERTY(int loseFocusCount READ loseFocusCount NOTIFY changed)
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY changed)
public:
    // Made once per program, after the application object: sets the settings
    // folder, the application's names and the URL handlers.
    explicit QmlShell(const QString& settingsFolder, QObject* parent = nullptr);
    ~QmlShell() override;

    // Called for every engine the test runner makes (one per test file).
    void attach(QQmlEngine* engine);

    QVariantList pressedKeys() const { return m_pressed; }
    QVariantList releasedKeys() const { return m_released; }
    int loseFocusCount() const { return m_loseFocus; }
    QStringList openedUrls() const { return m_urls; }

    Q_INVOKABLE void reset();
    Q_INVOKABLE QString artifactPath(const QString& name) const;
    Q_INVOKABLE QVariant setting(const QString& key) const;
    Q_INVOKABLE QUrl photoUrl(const QString& name) const;

    void keyPressed(QObject* event);
    void keyReleased(QObject* event);
    void focusLost();

public slots:
    // QDesktopServices' handler for every scheme a link may use.
    void openUrl(const QUrl& url);

signals:
    void changed();

private:
    QVariantList m_pressed;
    QVariantList m_released;
    int m_loseFocus = 0;
    QStringList m_urls;
};

}
