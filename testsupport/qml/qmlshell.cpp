/*
 * Gives QML under test the root-context names it expects and records what it does with them. The
 * constructor changes process-wide state (application names, settings paths, URL handlers) and has
 * to run before attach, whose Settings object is stored according to it. Key events and lost focus
 * arrive through ShellHost, links through openUrl, and all end in the lists and the counter of one
 * QmlShell that the attached engines share. Each record emits changed, so bindings on testShell
 * follow; reset clears the records but leaves stored settings alone.
 */
#include "qml/qmlshell.h"
#include "core/testpaths.h"
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <cstdio>

namespace {

// The constructor and destructor both walk this list, so each handler that is set is also taken
// back.
const char* const kSchemes[] = {"http", "https", "file", "mailto", "ftp"};

// The host functions as the workspace's root item offers them: the root
// context's object, so a bare call from any QML file finds it.
class ShellHost : public QObject
{
    Q_OBJECT
public:
    ShellHost(vltest::QmlShell* shell, QObject* parent) : QObject(parent), m_shell(shell) {}
    Q_INVOKABLE void handleKeyPressedEvent(QObject* event) { m_shell->keyPressed(event); }
    Q_INVOKABLE void handleKeyReleasedEvent(QObject* event) { m_shell->keyReleased(event); }
    Q_INVOKABLE void loseFocus() { m_shell->focusLost(); }

private:
    // Not owned: one shell serves the ShellHost of each attached engine and must outlive their
    // calls.
    vltest::QmlShell* m_shell;
};

// The application delegate's one function the controls and components call.
class AppDelegateStandIn : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString getAppVersion() const { return QCoreApplication::applicationVersion(); }
};

// The main window's settings object: category "appMain" with the keys and
// defaults the main window declares (window geometry aside).
const char kMainSettings[] = R"(import QtQuick 2.15
import Qt.labs.settings 1.0
Settings {
    category: "appMain"
    property string machineID: ""
    property string openPath: ""
    property string openDirPath: ""
    property url savePath: ""
    property string saveDirPath: ""
    property string recentFilesList: "[]"
    property string tgrcFolderLocation: ""
    property double zoomSetting: 4.0
    property bool fileLoggingEnabled: false
    property bool autoUpdatePreview: true
    property bool showPresetPanel: true
    property bool showCollectionsSection: true
    property bool showPresetsSection: true
    property bool showBasicAdjustmentsSection: true
    property bool showAdaptiveExposureSection: true
    property bool showColorAdjustmentsSection: true
    property bool showClaritySection: true
    property bool showPrecisionDetailSection: true
    property bool showGrainSection: true
    property bool showSplitToneSection: true
    property bool showProductTourOnStartup: true
    property bool enableAnonDataCollection: true
    property string saveSuffix: "-lumetra"
    property bool useCPU: false
    property int procBlockSize: 1
    property string lastFileType: "JPG"
    property int lastJPGQuality: 10
    property int lastTIFCompression: 1
    property int lastTIFBitDepth: 16
    property int lastPNGCompression: 1
    property int lastColorSpace: 0
    property string dpiText: "300"
    property string dpiOtherText: ""
    property string defaultRawFileFormat: "jpg"
    property bool showImportPSDDialog: true
    property bool preserveSaveDialogSettings: false
    property int pngCompression: 1
    property int jpegQuality: 100
    property string fileFormat: "JPG"
    property int tiffCompression: 1
    property int bitDepth: 1
    property bool useLastSavedPath: false
}
)";

// Reads the key by property name, as the event comes as a plain QObject. A null event or one
// without that property gives 0, which is still recorded, so the lists hold one entry per call.
int eventKey(QObject* event)
{
    return event ? event->property("key").toInt() : 0;
}

}

vltest::QmlShell::QmlShell(const QString& settingsFolder, QObject* parent) : QObject(parent)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // Paths apply only to QSettings made afterwards, so they are set here, before any engine
    // creates its Settings object.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder);
    // The slot is found by its name as text, so renaming openUrl would compile and yet break the
    // recording.
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

vltest::QmlShell::~QmlShell()
{
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void vltest::QmlShell::attach(QQmlEngine* engine)
{
    QQmlContext* root = engine->rootContext();
    // Keeps the garbage collector of one engine from deleting a shell that other engines still
    // use.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    // The engine is the parent, so each engine has its own host object and frees it with itself.
    root->setContextObject(new ShellHost(this, engine));
    root->setContextProperty(QStringLiteral("testShell"), this);
    root->setContextProperty(QStringLiteral("fontSizeStd"), 8);
    root->setContextProperty(QStringLiteral("tAppDelegate"), new AppDelegateStandIn(engine));
    QQmlComponent settings(engine);
    settings.setData(kMainSettings, QUrl(QStringLiteral("qrc:/vltest/MainSettings.qml")));
    QObject* mainSettings = settings.create(root);
    // On failure only mainSettings is absent; the names set above stay usable and the test run
    // goes on.
    if (!mainSettings) {
        std::fprintf(stderr, "test shell: mainSettings cannot be made: %s\n", qPrintable(settings.errorString()));
        return;
    }
    // The caller owns what create returns; the engine as parent ends its life with the engine.
    mainSettings->setParent(engine);
    root->setContextProperty(QStringLiteral("mainSettings"), mainSettings);
}

void vltest::QmlShell::reset()
{
    m_pressed.clear();
    m_released.clear();
    m_loseFocus = 0;
    m_urls.clear();
    // Emitted once after all four records are cleared, so no binding sees a half-finished reset.
    emit changed();
}

QString vltest::QmlShell::artifactPath(const QString& name) const
{
    QDir dir(QStringLiteral(VL_QML_ARTIFACTS_DIR));
    dir.mkpath(QStringLiteral("."));
    // Both "shot" and "shot.png" give shot.png; the test is case-sensitive, so "shot.PNG" becomes
    // shot.PNG.png.
    return dir.filePath(name.endsWith(QLatin1String(".png")) ? name : name + QStringLiteral(".png"));
}

QUrl vltest::QmlShell::photoUrl(const QString& name) const
{
    return QUrl::fromLocalFile(vltest::photo(name));
}

QVariant vltest::QmlShell::setting(const QString& key) const
{
    QSettings settings;
    // The key includes the category, as in "appMain/lastFileType"; a key that was not stored gives
    // an invalid QVariant, not the default declared in QML.
    return settings.value(key);
}

void vltest::QmlShell::keyPressed(QObject* event)
{
    m_pressed.append(eventKey(event));
    emit changed();
}

void vltest::QmlShell::keyReleased(QObject* event)
{
    m_released.append(eventKey(event));
    emit changed();
}

void vltest::QmlShell::focusLost()
{
    ++m_loseFocus;
    emit changed();
}

void vltest::QmlShell::openUrl(const QUrl& url)
{
    // toString gives the readable form, so a %20 in a link is recorded as a space.
    m_urls.append(url.toString());
    emit changed();
}

#include "qmlshell.moc"
