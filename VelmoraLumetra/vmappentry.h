#pragma once
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QSettings;
class ToolTipPlacement;
class VmAppDelegate;
class VmBatchManager;
class VmUpdateChecker;

// The program's start, run and end. main() only calls run(); tests make the
// shell on an application of their own and load the main window in-process.
//
// A run owns, in the order of creation: the placement of tool tips inside
// the window (an event filter on the application), the settings store, the update
// checker, the application delegate (with its worker thread), the batch
// manager, the QML engine and the presets folder handle; the destructor ends them in the reverse order
// after the run's own clean-up (the model cache folder a move left behind).
// Threads: GUI thread only.
class VmAppEntry
{
public:
    // Argument 0 that marks a start by the Photoshop plug-in.
    static const char* const kPluginMarker;

    // Before the application object exists: scaling, the OpenGL 3.3 core
    // format with shared contexts, and the log pattern.
    static void prepareProcess();
    // The mode the command line asks for, as VmAppDelegate::EditorMode.
    static int modeOf(int argc, char** argv);
    // The lower-case hexadecimal MD5 of the application name.
    static QString instanceKey();
    // What a later start sends to the running instance: its program path and
    // its arguments joined by "|", every path made absolute against this
    // process's working folder, since the running one has another.
    static QString messageFor(const QString& programPath, const QStringList& arguments);
    // The exit code of an external editor's run that ended normally, from
    // the delegate's VmAppDelegate::ErrorCode.
    static int externalEditorExitCode(int errorCode);
    // The whole program: start, event loop, end; the process's exit code.
    static int run(int argc, char** argv);

    // The shell on the existing application: identity, settings, update
    // check, delegate, local database, QML engine with its types and context
    // properties, folders, the core library and the file logger.
    explicit VmAppEntry(int editorMode);
    ~VmAppEntry();
    VmAppEntry(const VmAppEntry&) = delete;
    VmAppEntry& operator=(const VmAppEntry&) = delete;

    // Standalone and external-editor start: every file must have a supported
    // suffix (allSupported). The accepted files go to the delegate.
    bool takeFiles(const QStringList& files);
    // Whether every file has a suffix the program reads; on the first that
    // has not, the box "Unsupported Image Format." is shown and false
    // returned. A first start and a later one refuse alike.
    static bool allSupported(const QStringList& files);
    // Loads "qrc:/main.qml" and hands the window to the colour management and
    // the delegate; null (with a warning) when the root is not a window.
    QQuickWindow* loadMainWindow();

    QSettings* settings() const { return m_settings.get(); }
    VmAppDelegate* delegate() const { return m_delegate.get(); }
    VmBatchManager* batchManager() const { return m_batchManager.get(); }
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    VmUpdateChecker* updateChecker() const { return m_updateChecker.get(); }
    const QString& appDataFolder() const { return m_appDataFolder; }
    const QString& programDataFolder() const { return m_programDataFolder; }
    const QString& tgrcFolder() const { return m_tgrcFolder; }

    // The shared program-data folder: the first system-wide XDG data folder
    // followed by "Velmora Labs/Velmora Lumetra".
    static QString sharedProgramDataFolder();

private:
    void computeFolders();
    static void linkLensDatabase(const QString& appDataFolder);

    std::unique_ptr<ToolTipPlacement> m_toolTips;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<VmUpdateChecker> m_updateChecker;
    std::unique_ptr<VmAppDelegate> m_delegate;
    std::unique_ptr<VmBatchManager> m_batchManager;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<QDir> m_presetsDir;
    bool m_fileLogging = false;
    QString m_appDataFolder;
    QString m_programDataFolder;
    QString m_tgrcFolder;
};
