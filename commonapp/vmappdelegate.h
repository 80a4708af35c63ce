#pragma once
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtQuick/QQuickWindow>

class QScreen;
class QWindow;
class VMAppWorker;
class VmUpdateChecker;

// The one object through which the interface reaches the application: the mode
// of the run, the images handed over, the result of a plug-in run, folders, the
// screen and display profile, the model cache folder and its move, the local
// database, the update check and a few window actions.
class VmAppDelegate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(EditorMode editorMode READ editorMode WRITE setEditorMode NOTIFY editorModeChanged)
    Q_PROPERTY(ErrorCode errorCode READ errorCode WRITE setErrorCode)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage)
    Q_PROPERTY(QStringList fileList READ fileList WRITE setFileList NOTIFY fileListChanged)
    Q_PROPERTY(bool silentMode READ silentMode WRITE setSilentMode)
    Q_PROPERTY(QString pluginName READ pluginName WRITE setPluginName NOTIFY pluginNameChanged)
    Q_PROPERTY(QString tgrcFolder READ tgrcFolder WRITE setTgrcFolder NOTIFY tgrcFolderChanged)
public:
    enum EditorMode { Standalone = 0, PhotoshopPlugin = 1, ExternalEditor = 2 };
    Q_ENUM(EditorMode)
    enum ErrorCode { ERR_NONE = 0, ERR_USERCANCELLED = 1, ERR_UNKNOWN = 2 };
    Q_ENUM(ErrorCode)

    explicit VmAppDelegate(QObject* parent = nullptr);
    ~VmAppDelegate() override;

    EditorMode editorMode() const { return m_editorMode; }
    void setEditorMode(EditorMode mode);
    ErrorCode errorCode() const { return m_errorCode; }
    void setErrorCode(ErrorCode code) { m_errorCode = code; }
    // Why a plug-in run ended with ERR_UNKNOWN, in the words the user would
    // have read; the entry hands it to the Photoshop plug-in. Empty: no words.
    QString errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString& message) { m_errorMessage = message; }
    // The images of the command line, then those of the latest later start
    // (each hand-over replaces the list and announces it, the same list too).
    QStringList fileList() const { return m_fileList; }
    void setFileList(const QStringList& files) { m_fileList = files; }
    bool silentMode() const { return m_silentMode; }
    void setSilentMode(bool silent) { m_silentMode = silent; }
    QString pluginName() const { return m_pluginName; }
    void setPluginName(const QString& name);
    QString tgrcFolder() const { return m_tgrcFolder; }
    void setTgrcFolder(const QString& folder);

    void setMainWindow(QQuickWindow* window);
    QQuickWindow* mainWindow() const { return m_mainWindow; }
    // Not owned; the delegate passes the main window on to it.
    void setUpdateChecker(VmUpdateChecker* checker);

    // The model cache folder that the last change of tgrcFolder replaced.
    QString previousTgrcFolder() const { return m_previousTgrcFolder; }
    // The model cache folder a start uses: the location a move stored when it
    // still exists, else defaultFolder.
    static QString tgrcFolderAtStart(const QString& defaultFolder);
    // For the end of the run: removes from the previous model cache folder the
    // files that a move copied from there and that lie intact in the folder now
    // in use, then the folder itself if that left it empty. Nothing else is
    // deleted. Returns the number of files removed.
    int cleanUpPreviousTgrcFolder();

    // The application's folder (installed databases, resources); tests point it
    // elsewhere.
    QString applicationFolder() const { return m_applicationFolder; }
    void setApplicationFolder(const QString& folder) { m_applicationFolder = folder; }
    // The writable application data folder, cleaned.
    static QString appDataFolder();
    // The QML local-storage folder under the application data folder, with a
    // trailing separator, and the two files of the program's database in it.
    static QString localDatabaseFolder();
    static QStringList localDatabaseFiles();
    // Deletes the program's local-storage database (both files).
    static void removeLocalDatabase();
    // The suffixes (lower case) of the files the program opens, for a start
    // that has no delegate too.
    static QStringList supportedSuffixes();

    bool eventFilter(QObject* watched, QEvent* event) override;

    Q_INVOKABLE QString getAppName() const;
    Q_INVOKABLE QString getAppVersion() const;
    Q_INVOKABLE QStringList getSupportedFileTypes() const { return supportedSuffixes(); }
    Q_INVOKABLE QStringList getSupportedFileTypesNoPSD() const;
    Q_INVOKABLE QStringList getSupportedFileTypesNoRAW() const;
    Q_INVOKABLE bool isBeta() const { return false; }
    Q_INVOKABLE QString getUserPresetFolderPath(QString productName) const;
    Q_INVOKABLE QString getAppResourceDirPath() const;
    Q_INVOKABLE QUrl getUserPictureDirUrl() const;
    Q_INVOKABLE QSize getCurrentScreenSize() const;
    Q_INVOKABLE bool copyInstalledDataToLocalAppData();
    // Copies the model archives installed beside the program ("models") into
    // the model cache folder where it lacks them, and replaces a copy of the
    // program's when the installed archive differs from it (size and
    // SHA-256; atomically). A copy is the program's when it still matches
    // what the folder's record says the program copied, or when it equals
    // an archive that this build or an earlier one shipped under that name
    // (the build's list beside the archives): so copies made before the
    // record existed, or under a damaged record, are replaced too. Any other
    // file of an archive's name is the user's and stays. An installed
    // archive that cannot be read whole is never copied. Returns how many
    // were copied.
    int copyInstalledModels();
    Q_INVOKABLE void removeLocalDbOnExit();
    Q_INVOKABLE QString getTgrcFolderLoc();
    Q_INVOKABLE void moveTgrcFolderLoc(QString destLoc);
    Q_INVOKABLE void cancelTgrcMove() { m_moveCancelled = true; }
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void minimizeWindow();
    // The program is on its way out: later starts are told so and fail
    // instead of handing over photos that would never open.
    Q_INVOKABLE void refuseHandOvers(const QString& reason) { emit handOversRefused(reason); }

signals:
    void fileListChanged(QStringList fileList);
    void editorModeChanged(EditorMode mode);
    void deviceProfileUpdated();
    void pluginNameChanged(QString pluginName);
    void tgrcFolderChanged(QString tgrcFolder);
    void tgrcMoveProgress(float progress);
    void copyTgrc(QString srcDirPath, QString dstDirPath);
    void tgrcMoveResult(bool result);
    void cleanTgrc();
    void urlDropped(QUrl theUrl);
    void handOversRefused(QString reason);

public slots:
    void onScreenChanged(QScreen* screen);
    void openUrl(QString urlStr);
    void onWorkerProgress(float progress);
    void onWorkerResult(bool workDone);
    void onNewInstanceStarted(QString args);

private slots:
    void onFilesCopied(QString srcDirPath, QString dstDirPath, QStringList fileNames);

private:
    static QStringList suffixesWithoutPsd();
    static QStringList suffixesWithoutRaw();

    QThread m_workerThread;
    VMAppWorker* m_worker = nullptr;
    EditorMode m_editorMode = Standalone;
    QStringList m_fileList;
    ErrorCode m_errorCode = ERR_NONE;
    QString m_errorMessage;
    bool m_silentMode = false;
    QPointer<QQuickWindow> m_mainWindow;
    QString m_pluginName;
    QPointer<VmUpdateChecker> m_updateChecker;
    QString m_tgrcFolder;
    QString m_moveDestination;
    QString m_previousTgrcFolder;
    bool m_moveCancelled = false;
    QString m_applicationFolder;

    // What the latest finished copy put into its destination, and what the
    // move that took that destination into use copied out of the folder it left.
    struct CopiedFiles
    {
        QString src;
        QString dst;
        QStringList names;
    };
    CopiedFiles m_lastCopy;
    CopiedFiles m_movedOut;
};
