#pragma once
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <atomic>
#include <memory>

class BatchProgressDialog;
struct BatchSources;
class QProgressDialog;
class QTemporaryDir;
class BatchSetupDialog;
class QDate;
class VmAppDelegate;

// Runs a batch: opens the set-up dialog, collects the images of a source
// folder, works out every file's output path, and hands the files one at a
// time to the QML interface, which loads, processes and saves each one and
// reports it with procDone. It drives the progress dialog and ends the batch
// when the last file is done or after Abort. It never touches image data.
//
// Every output path is worked out when the batch starts (date parts of the
// names then); a batch in which an output would replace one of its sources or
// another file's output, or land outside the destination folder (through a
// folder link below it, say), does not start. GUI thread only; at most one request
// is outstanding at any time. The source folder is searched on a thread of its
// own (a large tree takes long): the window keeps working, and a dialog that
// shows after a moment lets the user cancel the search.
class VmBatchManager : public QObject
{
    Q_OBJECT
public:
    explicit VmBatchManager(VmAppDelegate* delegate = nullptr, QObject* parent = nullptr);
    ~VmBatchManager() override;

    void setDelegate(VmAppDelegate* delegate) { m_delegate = delegate; }

    // The batch in work or the last one.
    bool isRunning() const { return m_running; }
    QStringList fileList() const { return m_fileList; }
    QStringList outputList() const { return m_outputList; }
    int processedCount() const { return m_processed; }
    int failedCount() const { return int(m_failures.size()); }
    int total() const { return m_total; }
    BatchSetupDialog* setupDialog() const;
    BatchProgressDialog* progressDialog() const { return m_progressDialog.get(); }
    // Whether the source folder is being searched for the batch's files.
    bool isCollecting() const { return m_searchDialog != nullptr; }
    // Shown while the search takes long; null when no search runs.
    QProgressDialog* searchDialog() const { return m_searchDialog.get(); }

    // The output name part the naming rules give a base name for serial value n.
    static QString makeFileName(const QStringList& rules, const QString& baseName, int serial,
                                const QString& prefix, const QString& suffix, const QDate& date);
    static bool isRawFile(const QString& filePath);

signals:
    void batchProcReq(QString srcFilePath, QString dstFilePath, bool isRawFile);
    void batchStarted(QVariantMap saveOptions, bool hideWindow, bool resizeImages = false,
                      QVariantMap resizeParams = QVariantMap());
    void batchCancelled();
    void batchCompleted();

private slots:
    void onBatchSetupAccepted();
    void onBatchSetupRejected();

public:
    // Opens the set-up dialog without blocking; raises it when it is open.
    Q_INVOKABLE void showBatchSetupDialog();
    // The interface reports that the file of the last request is finished,
    // saved (success) or not; for a failure, why, in the user's words (the
    // message its reader, effect or writer gave: the first line is kept, the
    // file is named by the manager). Ignored when no request is outstanding.
    Q_INVOKABLE void procDone(QString filePath, bool success = true, QString reason = QString());

private:
    void startBatch();
    void onSourcesCollected(const BatchSources& found);
    // A link of a name the interface can open to the file `native` (shown as
    // `shown`), kept until the next batch; empty when it cannot be made.
    QString aliasFor(const QString& shown, const QByteArray& native);
    QString outputPathFor(const QString& srcFilePath, int index, const QDate& date) const;
    bool checkOutputPaths();
    void sendBatchProcReq();
    void sendOne();
    void reportFailures();
    void critical(const QString& text) const;

    QPointer<VmAppDelegate> m_delegate;
    QStringList m_fileList;
    QStringList m_outputList;
    int m_processed = 0;
    // The files the interface could not finish, each with its reason, in order.
    QList<QPair<QString, QString>> m_failures;
    // The files as the user knows them, beside m_fileList's paths sent to the
    // interface (which differ for a file whose name is not UTF-8).
    QStringList m_shownList;
    // Links for the files whose names are not UTF-8.
    std::unique_ptr<QTemporaryDir> m_aliases;
    // Files no path of the program reaches; they count as failed files.
    QStringList m_unreachable;
    std::shared_ptr<std::atomic_bool> m_searchCancel;
    std::unique_ptr<QProgressDialog> m_searchDialog;
    int m_total = 0;
    bool m_running = false;
    bool m_requestOutstanding = false;
    bool m_sending = false;
    bool m_sendAgain = false;
    QString m_srcFolder;
    QString m_dstFolder;
    bool m_includeSubFolders = false;
    bool m_keepFolderStructure = false;
    bool m_hideWindow = false;
    bool m_resizeImages = false;
    QStringList m_namingRules;
    int m_startingSerial = 0;
    QString m_prefix;
    QString m_suffix;
    QVariantMap m_saveOptions;
    QVariantMap m_resizeParams;
    QElapsedTimer m_clock;
    std::unique_ptr<BatchProgressDialog> m_progressDialog;
    QPointer<BatchSetupDialog> m_setupDialog;
};
