#pragma once
#include "corvane/tsmat.h"
#include "qml/picturecheck.h"
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;
class QWidget;
class UsageRecorder;
class VmAppEntry;

// The Photoshop exchange as the workspace meets it in a plug-in run, without
// the channels: it hands over an image of our choosing and keeps what comes back.
class RecordingPSImageData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int loadCount READ loadCount NOTIFY changed)
    Q_PROPERTY(int saveCount READ saveCount NOTIFY changed)
    Q_PROPERTY(QSize savedSize READ savedSize NOTIFY changed)
    Q_PROPERTY(bool saveResult MEMBER m_saveResult)
public:
    void setImage(const TSMat& image) { m_image = image; }
    int loadCount() const { return m_loads; }
    int saveCount() const { return m_saves; }
    QSize savedSize() const { return m_savedSize; }

    Q_INVOKABLE bool loadPSImage();
    Q_INVOKABLE bool savePSImage(TSMat outIm);
    // The next load hands over this file instead.
    Q_INVOKABLE bool setImageFile(const QString& path);

signals:
    void psImageLoaded(TSMat inImage);
    void psImageSaved(bool bSaved);
    void changed();

private:
    TSMat m_image;
    int m_loads = 0;
    int m_saves = 0;
    QSize m_savedSize;
    bool m_saveResult = true;
};

// The program as a user starts it, in this process: settings, data folders and
// photographs in a folder of its own, the real entry and main window. QML tests
// reach it as the context property "harness", and the checks of its pictures as
// testPictures.
class WorkspaceHarness : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* window READ window CONSTANT)
    Q_PROPERTY(QObject* delegate READ delegate CONSTANT)
    Q_PROPERTY(QObject* psImageData READ psImageData CONSTANT)
    Q_PROPERTY(int quitRequests READ quitRequests NOTIFY quitRequestsChanged)
    Q_PROPERTY(QStringList openedUrls READ openedUrls)
    Q_PROPERTY(QString startFile READ startFile CONSTANT)
    Q_PROPERTY(QString outputDir READ outputDir CONSTANT)
    Q_PROPERTY(int editorMode READ editorMode CONSTANT)

public:
    // startPhoto: the shared photograph whose copy the program is started
    // with (empty: the mode's usual one).
    explicit WorkspaceHarness(int editorMode, const QString& startPhoto = QString());
    ~WorkspaceHarness() override;

    // Starts the program: the shell, the model archives, the main window.
    bool start();

    QObject* window() const;
    QObject* delegate() const;
    QObject* psImageData() const { return m_psImageData.get(); }
    int quitRequests() const { return m_quitRequests; }
    QStringList openedUrls() const { return m_openedUrls; }
    QString startFile() const { return m_startFile; }
    QString outputDir() const;
    int editorMode() const { return m_mode; }

    // The workspace item, once the main window has loaded it.
    Q_INVOKABLE QObject* workspace() const;
    Q_INVOKABLE QObject* find(QObject* root, const QString& objectName) const;
    // A writable copy of a shared photograph in a new folder of the run.
    Q_INVOKABLE QString copyPhoto(const QString& name, const QString& folder = QString());
    // A shared photograph written anew in the format of newName's extension,
    // in a new folder of the run.
    Q_INVOKABLE QString convertPhoto(const QString& name, const QString& newName);
    // A new PNG of the given size (a grey ramp) in the run's folder.
    Q_INVOKABLE QString makeImage(int width, int height, const QString& name);
    Q_INVOKABLE QUrl fileUrl(const QString& path) const { return QUrl::fromLocalFile(path); }
    Q_INVOKABLE bool exists(const QString& path) const;
    Q_INVOKABLE QString digest(const QString& path) const;
    // A text file's content, empty when it cannot be read.
    Q_INVOKABLE QString readText(const QString& path) const;
    // A file of the source tree by its path in the tree ("README.md").
    Q_INVOKABLE QString sourceFile(const QString& relative) const;
    // Removes a file or a whole folder.
    Q_INVOKABLE bool removePath(const QString& path);
    // Copies the generated model archives the model cache folder lacks into it.
    Q_INVOKABLE bool installModels();
    // "WIDTHxHEIGHT" as exiftool reads the file, empty when it cannot.
    Q_INVOKABLE QString imageSizeOf(const QString& path) const;
    // Makes writing into folder fail, for every user.
    Q_INVOKABLE bool blockWrites(const QString& folder);
    // Drops local files on an item as a file manager would.
    Q_INVOKABLE void dropFiles(QQuickItem* target, const QStringList& paths);
    // A second start of the program with a file on its command line.
    Q_INVOKABLE void secondInstance(const QString& path);
    Q_INVOKABLE void setSilentMode(bool silent);
    // Answers the next file dialog the program opens (File > Open): the file
    // chosen, or the dialog cancelled when path is empty.
    Q_INVOKABLE void answerFileDialog(const QString& path);
    // Answers the next message box of the program's shell (a Qt Widgets box)
    // with OK; messageBox() then gives its {"text", "informativeText"}.
    Q_INVOKABLE void answerMessageBox();
    Q_INVOKABLE QVariantMap messageBox() const { return m_messageBox; }
    // After a test has ended the program, the next flow runs in the same process.
    Q_INVOKABLE void resumeAfterQuit();
    // A picture of the window, kept as name.png in the output folder for a
    // person to look at; the path returned is the run's own copy, which no
    // other program writes over.
    Q_INVOKABLE QString grab(const QString& name);
    // How many pictures the image view of this object name ("afterView",
    // "beforeView") has taken since the first ask; -1 without such a view.
    Q_INVOKABLE int picturesTakenBy(const QString& viewName);
    // The tool tip on screen (its frame, in screen coordinates); an empty
    // rectangle while none shows.
    Q_INVOKABLE QRect toolTipGeometry() const;
    // Whether a pop-up window (an open menu) has the keyboard. The test's key
    // events go to the window that has it, as a user's do; the server tells
    // the program so only some time after the menu shows.
    Q_INVOKABLE bool popupHasKeyboard() const;
    // Mean absolute difference of two pictures of one size, in 8-bit levels
    // over every colour channel; -1 when they cannot be compared.
    Q_INVOKABLE double meanDifference(const QString& a, const QString& b) const;
    // The share (0..1) of colour values of two pictures of one size that differ
    // by more than levels 8-bit levels; -1 when they cannot be compared.
    Q_INVOKABLE double shareDifferingBy(const QString& a, const QString& b, int levels) const;
    // Keeps a copy of a file under the output folder; its path, empty on failure.
    Q_INVOKABLE QString keep(const QString& path, const QString& name) const;
    Q_INVOKABLE int errorCode() const;
    // The program's log since the last clearLog(), one message a line.
    Q_INVOKABLE QStringList logLinesWith(const QString& text) const;
    Q_INVOKABLE void clearLog();
    // The usage records the program posted to the run's recording endpoint on
    // 127.0.0.1 (the setting "EVENTLOGURL"), oldest first: {"method", "path",
    // "contentType", "accept", "apiKey", "record" (the parsed body)}.
    Q_INVOKABLE QVariantList usageRecords() const;
    Q_INVOKABLE int usageRecordCount() const;
    // With false the program has no endpoint, as when none is configured.
    Q_INVOKABLE void setUsageEndpoint(bool configured);
    // A setting as the next start of the program reads it.
    Q_INVOKABLE QVariant storedSetting(const QString& key) const;
    // Whether the program's file logging writes its files now.
    Q_INVOKABLE bool fileLoggingActive() const;

    // Files for the save flows: a photograph's copy under another name, a
    // camera-raw file (a small Bayer DNG), a folder made or removed, and what
    // outside tools read from a written file.
    Q_INVOKABLE QString copyPhotoAs(const QString& name, const QString& newName);
    Q_INVOKABLE QString makeRawImage(int width, int height, const QString& name);
    Q_INVOKABLE QString makeFolder();
    Q_INVOKABLE bool removeFolder(const QString& path);
    Q_INVOKABLE qint64 fileSize(const QString& path) const;
    // exiftool's values of the named tags (as printed, group names left out).
    Q_INVOKABLE QVariantMap exifTags(const QString& path, const QStringList& tags) const;
    // A display profile of the kind a monitor calibration writes: sRGB's
    // primaries with a linear tone curve and a name no built-in space has, so
    // that pixels written in another space read visibly different under it.
    Q_INVOKABLE bool writeDisplayProfile(const QString& path) const;
    // A program's standard output, empty when it fails.
    Q_INVOKABLE QString toolOutput(const QString& program, const QStringList& arguments) const;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCase();
    void openUrl(const QUrl& url) { m_openedUrls << url.toString(); }

signals:
    void quitRequestsChanged();

private:
    int m_mode;
    QTemporaryDir m_dir;
    std::unique_ptr<UsageRecorder> m_usage;
    std::unique_ptr<RecordingPSImageData> m_psImageData;
    std::unique_ptr<VmAppEntry> m_entry;
    QQuickWindow* m_window = nullptr;
    int m_quitRequests = 0;
    int m_folders = 0;
    QStringList m_openedUrls;
    QVariantMap m_messageBox;

    // Hands the next modal widget the program shows to answer, which returns
    // whether it took it (a dialog of the kind it answers).
    void answerNextModal(const QString& what, const std::function<bool(QWidget*)>& answer);
    struct PicturesTaken
    {
        QPointer<QObject> receiver;
        int count = 0;
    };
    QHash<QString, PicturesTaken> m_picturesTaken;
    QString m_startFile;
    QString m_startPhoto;
    vltest::PictureCheck m_pictures;
};
