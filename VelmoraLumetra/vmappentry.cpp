#include "vmappentry.h"
#include "tooltipplacement.h"
#include "vmpluginrun.h"
#include "commonapp/tfilelogger.h"
#include "commonapp/tpresetexplorer.h"
#include "commonapp/vmappdelegate.h"
#include "commonapp/vmbatchmanager.h"
#include "commonapp/vmsingleapp.h"
#include "commonapp/vmupdatechecker.h"
#include "corvane/corvane.h"
#include "corvane/imageio/workspace.h"
#include "corvane/platform/filenames.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtGui/QScreen>
#include <QtGui/QSurfaceFormat>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QMessageBox>
#include <cstdio>

// The program's own resources (main.qml, icons, splash and tour images) live in
// a static library, so the linker would drop their registration without this.
static void initProgramResources() { Q_INIT_RESOURCE(velmoralumetra); }
static void cleanupProgramResources() { Q_CLEANUP_RESOURCE(velmoralumetra); }

const char* const VmAppEntry::kPluginMarker = "Velmora_Lumetra";

namespace {

const char* const kAppName = "Velmora Lumetra";
const char* const kOrgName = "Velmora Labs";
const char* const kOrgDomain = "com.velmoralabs";
const char* const kAppVersion = "1.0.0";
// Debian's lens database, which a fresh user data folder points to.
const char* const kSystemLensDatabase = "/usr/share/lensfun/version_1";

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The process's file logger, for the whole run; every TFileLogger switches
// the same files, the interface's included.
TFileLogger& processLogger()
{
    static TFileLogger logger;
    return logger;
}

} // namespace

void VmAppEntry::prepareProcess()
{
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    // Qt finds the system's TLS libraries by itself here; nothing to preload.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qSetMessagePattern(QStringLiteral(
        "%{time h:mm:ss.zzz} %{if-category}%{category}: %{endif} %{message} (%{function}-%{file}:%{line})"));
}

int VmAppEntry::modeOf(int argc, char** argv)
{
    if (argc > 0 && argv[0] && qstrcmp(argv[0], kPluginMarker) == 0)
        return VmAppDelegate::PhotoshopPlugin;
    return argc == 2 ? VmAppDelegate::ExternalEditor : VmAppDelegate::Standalone;
}

QString VmAppEntry::instanceKey()
{
    return QString::fromLatin1(QCryptographicHash::hash(kAppName, QCryptographicHash::Md5).toHex());
}

QString VmAppEntry::messageFor(const QString& programPath, const QStringList& arguments)
{
    QStringList parts{QFileInfo(programPath).absoluteFilePath()};
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // The external-editor switch is a word of the message, not a path.
        if (i == 0 && arg == QLatin1String("--lightroom"))
            parts << arg;
        else
            parts << (arg.isEmpty() ? arg : QDir::cleanPath(QFileInfo(arg).absoluteFilePath()));
    }
    return parts.join(QLatin1Char('|'));
}

QString VmAppEntry::sharedProgramDataFolder()
{
    // The system-wide data folders follow the user's own in Qt's list.
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    dirs.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    const QString base = dirs.isEmpty() ? QStringLiteral("/usr/share") : dirs.first();
    return QDir::cleanPath(base + "/" + kOrgName + "/" + kAppName);
}

VmAppEntry::VmAppEntry(int editorMode)
{
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrgDomain));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrgName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    initProgramResources();

    m_toolTips = std::make_unique<ToolTipPlacement>();
    QCoreApplication::instance()->installEventFilter(m_toolTips.get());
    m_settings = std::make_unique<QSettings>();
    m_fileLogging = m_settings->value(QStringLiteral("appMain/fileLoggingEnabled"), false).toBool();
    qInstallMessageHandler(dropMessage);

    m_updateChecker = std::make_unique<VmUpdateChecker>(QString::fromLatin1(kAppName), QString::fromLatin1(kAppVersion));
    // No automatic check in a Photoshop plug-in run; an external editor is
    // not a standalone run either.
    if (editorMode != VmAppDelegate::PhotoshopPlugin && m_updateChecker->isTimeToCheckUpdate())
        m_updateChecker->checkForUpdate(true, editorMode == VmAppDelegate::Standalone);

    m_delegate = std::make_unique<VmAppDelegate>();
    if (auto* app = qobject_cast<SingleApplication*>(QCoreApplication::instance()))
        QObject::connect(app, &SingleApplication::newInstanceStarted, m_delegate.get(),
                         &VmAppDelegate::onNewInstanceStarted);
    m_delegate->setUpdateChecker(m_updateChecker.get());

    if (m_settings->value(QStringLiteral("REMOVE_LOCAL_DATABASE"), false).toBool()) {
        VmAppDelegate::removeLocalDatabase();
        m_settings->setValue(QStringLiteral("REMOVE_LOCAL_DATABASE"), false);
    }
    m_delegate->copyInstalledDataToLocalAppData();
    QCoreApplication::instance()->installEventFilter(m_delegate.get());
    m_batchManager = std::make_unique<VmBatchManager>(m_delegate.get());

    m_engine = std::make_unique<QQmlApplicationEngine>();
    QQmlContext* root = m_engine->rootContext();
    root->setContextProperty(QStringLiteral("fontScale"), 0.7f);
    // The usage-statistics endpoint and its key are settings, empty unless
    // set: without an endpoint nothing is posted.
    root->setContextProperty(QStringLiteral("EVENTLOGURL"), m_settings->value(QStringLiteral("EVENTLOGURL")).toString());
    root->setContextProperty(QStringLiteral("EVENTLOGKEY"), m_settings->value(QStringLiteral("EVENTLOGKEY")).toString());

    qmlRegisterType<VmAppDelegate>("VmAppDelegate", 1, 0, "VmAppDelegate");
    qmlRegisterType<TFileLogger>("TFileLogger", 1, 0, "TFileLogger");
    qmlRegisterType<TPresetExplorer>("TPresetExplorer", 1, 0, "TPresetExplorer");
    qmlRegisterType<VmBatchManager>("VmBatchManager", 1, 0, "VmBatchManager");

    computeFolders();
    m_delegate->setTgrcFolder(m_tgrcFolder);
    m_delegate->copyInstalledModels();
    root->setContextProperty(QStringLiteral("tAppDelegate"), m_delegate.get());
    root->setContextProperty(QStringLiteral("batchManager"), m_batchManager.get());

    Corvane::init(QDir::toNativeSeparators(m_appDataFolder), QDir::toNativeSeparators(m_programDataFolder),
                  QDir::toNativeSeparators(m_tgrcFolder + "/"));
    Corvane::setScreenSize(m_delegate->getCurrentScreenSize());

    m_presetsDir = std::make_unique<QDir>(m_appDataFolder + "/Presets");
    if (!m_presetsDir->exists())
        QDir().mkdir(m_presetsDir->absolutePath());

    if (m_fileLogging)
        processLogger().enableLogging();
}

VmAppEntry::~VmAppEntry()
{
    // A model cache folder that a move left behind: only what the move copied
    // leaves it.
    if (m_delegate)
        m_delegate->cleanUpPreviousTgrcFolder();
    m_presetsDir.reset();
    m_engine.reset();
    m_batchManager.reset();
    m_delegate.reset();
    m_updateChecker.reset();
    m_settings.reset();
}

void VmAppEntry::computeFolders()
{
    m_appDataFolder = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    QDir().mkpath(m_appDataFolder);
    m_programDataFolder = sharedProgramDataFolder();
    m_tgrcFolder = QDir::cleanPath(VmAppDelegate::tgrcFolderAtStart(m_appDataFolder + "/tgrc"));
    linkLensDatabase(m_appDataFolder);
    qInfo() << "application data folder:" << m_appDataFolder << "program data folder:" << m_programDataFolder
            << "model cache folder:" << m_tgrcFolder;
}

void VmAppEntry::linkLensDatabase(const QString& appDataFolder)
{
    const QString local = appDataFolder + "/lensfun/version_1";
    if (QFileInfo::exists(local) || !QFileInfo(QString::fromLatin1(kSystemLensDatabase)).isDir())
        return;
    QDir().mkpath(appDataFolder + "/lensfun");
    // A dangling link from a removed package is replaced.
    QFile::remove(local);
    if (!QFile::link(QString::fromLatin1(kSystemLensDatabase), local))
        qWarning() << "cannot link the lens database into" << local;
}

bool VmAppEntry::allSupported(const QStringList& files)
{
    const QStringList supported = VmAppDelegate::supportedSuffixes();
    for (const QString& file : files) {
        if (!supported.contains(QFileInfo(file).suffix().toLower())) {
            // The box names the file it refuses and what the program reads instead.
            QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("VmAppEntry", kAppName),
                            QCoreApplication::translate("VmAppEntry", "Unsupported Image Format."), QMessageBox::Ok);
            box.setInformativeText(FileNames::shown(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()))
                                   + QStringLiteral("\n\n")
                                   + QCoreApplication::translate("VmAppEntry", "The formats read are: %1.")
                                         .arg(supported.join(QStringLiteral(", "))));
            box.exec();
            return false;
        }
    }
    return true;
}

bool VmAppEntry::takeFiles(const QStringList& files)
{
    if (!allSupported(files))
        return false;
    QStringList kept;
    for (const QString& file : files)
        kept << QDir::cleanPath(file);
    m_delegate->setFileList(kept);
    return true;
}

QQuickWindow* VmAppEntry::loadMainWindow()
{
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    const QList<QObject*> roots = m_engine->rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!window) {
        qWarning() << "Error: Your root item has to be a Window.";
        return nullptr;
    }
    Workspace::m_colorManagementSystem.setDeviceColorProfile(window);
    m_delegate->setMainWindow(window);
    QObject::connect(window, &QQuickWindow::screenChanged, m_delegate.get(), &VmAppDelegate::onScreenChanged,
                     Qt::QueuedConnection);
    return window;
}

int VmAppEntry::externalEditorExitCode(int errorCode)
{
    switch (errorCode) {
    case VmAppDelegate::ERR_NONE:
        return 0;
    case VmAppDelegate::ERR_USERCANCELLED:
        return 1;
    default:
        return -1;
    }
}

int VmAppEntry::run(int argc, char** argv)
{
    // Before anything reads a name: the command line's and every later one
    // keep the bytes that name their files.
    FileNames::install();
    prepareProcess();
    const int mode = modeOf(argc, argv);
    SingleApplication app(argc, argv, instanceKey());

    if (app.isRunning && mode != VmAppDelegate::PhotoshopPlugin) {
        // The running instance opens the files; this start ends here, and says
        // through its exit code, and in words when not, whether it took them.
        const QStringList args = QCoreApplication::arguments().mid(1);
        // A file the program does not read is refused here as a first start
        // refuses it, rather than handed over to be dropped there unseen.
        if (!allSupported(args.value(0) == QLatin1String("--lightroom") ? args.mid(1) : QStringList(args)))
            return -1;
        QString why;
        if (app.sendMessage(messageFor(QCoreApplication::applicationFilePath(), args), &why))
            return 0;
        std::fprintf(stderr, "%s: nothing was handed over to the running program: %s\n", kAppName,
                     qPrintable(why));
        return 1;
    }
    // A plug-in run edits the document it was handed; nothing else opens in it.
    if (mode == VmAppDelegate::PhotoshopPlugin)
        app.refuseMessages(QStringLiteral("it is editing a Photoshop document and opens no other photo"));

    int exitCode = -1;
    {
        // Made before the entry so that its channels outlive the QML engine.
        VmPluginRun pluginRun;
        VmAppEntry entry(mode);
        QObject::connect(entry.delegate(), &VmAppDelegate::handOversRefused, &app, &SingleApplication::refuseMessages,
                         Qt::DirectConnection);
        if (mode == VmAppDelegate::PhotoshopPlugin) {
            exitCode = pluginRun.exec(entry);
        } else {
            const QStringList files = QCoreApplication::arguments().mid(1);
            entry.delegate()->setEditorMode(files.size() == 1 ? VmAppDelegate::ExternalEditor
                                                              : VmAppDelegate::Standalone);
            // An external editor's run has applied nothing until the workspace
            // has written the result over the given file, however it ends.
            if (files.size() == 1)
                entry.delegate()->setErrorCode(VmAppDelegate::ERR_USERCANCELLED);
            entry.delegate()->setSilentMode(false);
            entry.settings()->setValue(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
            if (entry.takeFiles(files) && entry.loadMainWindow()) {
                exitCode = QCoreApplication::exec();
                app.refuseMessages(QStringLiteral("it is closing"));
                qInfo() << "app.exec() execReturn=" << exitCode;
                // An external editor tells the program that started it what
                // became of its file: 0 only when the file holds the result, 1
                // when the run ended without writing it (closed, cancelled, or
                // saved elsewhere), and -1 as a refused start when the file
                // could not be edited.
                if (exitCode == 0 && files.size() == 1)
                    exitCode = externalEditorExitCode(entry.delegate()->errorCode());
                Corvane::shutDown();
            }
        }
    }
    cleanupProgramResources();
    return exitCode;
}
