#include "commonapp/vmbatchmanager.h"
#include "commonapp/batchsetupdialog.h"
#include "commonapp/batchsourcewalk.h"
#include "commonapp/vmappdelegate.h"
#include "commonapp/vmbatchprogressdialog.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <unistd.h>

namespace {

// The path with every existing part resolved (links, "..") and the rest, that
// does not exist yet, appended: two texts that name one file compare equal
// even when the file is still to be written.
QString canonicalOf(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QStringList rest;
    while (!existing.isEmpty()) {
        const QFileInfo info(existing);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                break;
            rest.prepend(canonical);
            return QDir::cleanPath(rest.join(QLatin1Char('/')));
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        rest.prepend(existing.mid(slash + 1));
        existing = existing.left(slash);
    }
    return absolute;
}

bool isInside(const QString& canonicalFolder, const QString& canonicalPath)
{
    return canonicalPath == canonicalFolder || canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

// The first symbolic link on the way from `folder` down to the folder of
// `path` that leads out of `folder` (its target resolved as far as it exists);
// empty when there is none.
QString linkLeaving(const QString& folder, const QString& path)
{
    const QString root = canonicalOf(folder);
    QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString relative = QDir(at).relativeFilePath(QFileInfo(path).absolutePath());
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + part;
        const QFileInfo info(at);
        if (info.isSymLink() && !isInside(root, canonicalOf(info.symLinkTarget())))
            return at;
    }
    return QString();
}

QString padded(int n, int digits)
{
    QString text = QString::number(n);
    // Only numbers below the named width are padded; longer ones stay whole.
    for (int limit = 10, d = 1; d < digits; ++d, limit *= 10)
        if (n < limit)
            text.prepend(QLatin1Char('0'));
    return text;
}

}

VmBatchManager::VmBatchManager(VmAppDelegate* delegate, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
{
}

VmBatchManager::~VmBatchManager()
{
    // A search still running ends at its next entry; its result goes nowhere.
    if (m_searchCancel)
        m_searchCancel->store(true);
    delete m_setupDialog.data();
}

BatchSetupDialog* VmBatchManager::setupDialog() const
{
    return m_setupDialog.data();
}

void VmBatchManager::showBatchSetupDialog()
{
    if (m_setupDialog) {
        m_setupDialog->show();
        m_setupDialog->raise();
        m_setupDialog->activateWindow();
        return;
    }
    if (m_searchDialog) {
        // The search for the next batch's files is under way (or ending
        // after a cancel): its dialog stays in front.
        qWarning() << "VmBatchManager::showBatchSetupDialog(), the source folder is being searched";
        if (m_searchDialog->isVisible())
            m_searchDialog->raise();
        return;
    }
    if (m_running) {
        // One batch at a time: the running one keeps its progress in front.
        qWarning() << "VmBatchManager::showBatchSetupDialog(), a batch is running";
        m_progressDialog->raise();
        return;
    }
    m_setupDialog = new BatchSetupDialog;
    connect(m_setupDialog, &BatchSetupDialog::batchSetupAccepted, this, &VmBatchManager::onBatchSetupAccepted);
    connect(m_setupDialog, &BatchSetupDialog::batchSetupRejected, this, &VmBatchManager::onBatchSetupRejected);
    m_setupDialog->show();
}

void VmBatchManager::onBatchSetupRejected()
{
    // The call arrives through the dialog's own signal: it goes once that
    // delivery has returned.
    if (m_setupDialog)
        m_setupDialog->deleteLater();
    m_setupDialog = nullptr;
}

void VmBatchManager::onBatchSetupAccepted()
{
    BatchSetupDialog* dialog = m_setupDialog;
    if (!dialog)
        return;
    m_srcFolder = dialog->sourceFolder();
    m_dstFolder = dialog->destinationFolder();
    m_includeSubFolders = dialog->includeSubFolders();
    m_keepFolderStructure = dialog->keepFolderStructure();
    m_hideWindow = dialog->hideWindowWhileBatching();
    m_namingRules = dialog->namingRules();
    bool ok = false;
    m_startingSerial = dialog->startingSerialNumber().toInt(&ok, 10);
    if (!ok)
        m_startingSerial = 0;
    m_prefix = dialog->fileNamePrefix();
    m_suffix = dialog->fileNameSuffix();
    m_saveOptions = dialog->saveOptions();
    m_resizeImages = dialog->resizeToFit();
    if (m_resizeImages)
        m_resizeParams = dialog->resizeParams();
    dialog->deleteLater();
    m_setupDialog = nullptr;
    startBatch();
}

void VmBatchManager::critical(const QString& text) const
{
    QMessageBox::critical(nullptr, tr("Velmora Kasten - Batch Processing"), text, QMessageBox::Ok);
}

void VmBatchManager::startBatch()
{
    // An empty folder text would mean the working folder: never a batch.
    if (m_srcFolder.trimmed().isEmpty()) {
        critical(tr("No source folder was chosen!"));
        return;
    }
    if (!QFileInfo(m_srcFolder).isDir()) {
        critical(tr("Folder, %1, does not exist!").arg(m_srcFolder));
        return;
    }
    if (m_dstFolder.trimmed().isEmpty()) {
        critical(tr("No destination folder was chosen!"));
        return;
    }
    if (!QFileInfo(m_dstFolder).isDir()) {
        critical(tr("Folder, %1, does not exist!").arg(m_dstFolder));
        return;
    }

    QStringList types = m_delegate ? m_delegate->getSupportedFileTypes() : QStringList();
    types.removeOne(QStringLiteral("vkp"));
    if (types.isEmpty()) {
        critical(tr("Folder, %1, does not contain any image file!").arg(m_srcFolder));
        return;
    }

    // The walk runs on a thread of the pool: a large tree must not stop the
    // window. The dialog shows only when the search takes a moment.
    m_searchCancel = std::make_shared<std::atomic_bool>(false);
    m_searchDialog = std::make_unique<QProgressDialog>();
    m_searchDialog->setObjectName(QStringLiteral("batchSearchDialog"));
    m_searchDialog->setWindowTitle(tr("Velmora Kasten - Batch Processing"));
    m_searchDialog->setLabelText(tr("Looking for images in %1 ...").arg(QDir::toNativeSeparators(m_srcFolder)));
    m_searchDialog->setCancelButtonText(tr("Cancel"));
    m_searchDialog->setRange(0, 0);
    m_searchDialog->setModal(true);
    m_searchDialog->setMinimumDuration(500);
    m_searchDialog->setValue(0);  // starts the count to the showing
    const std::shared_ptr<std::atomic_bool> cancel = m_searchCancel;
    connect(m_searchDialog.get(), &QProgressDialog::canceled, this, [cancel] { cancel->store(true); });
    auto* watcher = new QFutureWatcher<BatchSources>(this);
    connect(watcher, &QFutureWatcher<BatchSources>::finished, this, [this, watcher] {
        watcher->deleteLater();
        onSourcesCollected(watcher->result());
    });
    const QString folder = m_srcFolder;
    const bool includeSubFolders = m_includeSubFolders;
    watcher->setFuture(QtConcurrent::run([folder, includeSubFolders, types, cancel] {
        return collectBatchSources(folder, includeSubFolders, types, *cancel);
    }));
}

void VmBatchManager::onSourcesCollected(const BatchSources& found)
{
    const bool cancelled = found.cancelled || m_searchCancel->load();
    m_searchDialog.reset();
    if (cancelled) {
        qInfo() << "VmBatchManager: the search of" << m_srcFolder << "was cancelled; no batch";
        return;
    }

    m_processed = 0;
    m_failures.clear();
    m_fileList.clear();
    m_shownList.clear();
    m_outputList.clear();
    m_unreachable.clear();
    m_aliases.reset();
    for (int i = 0; i < found.files.size(); ++i) {
        QString path = found.files[i];
        // A name that is not valid UTF-8 has no QString: the interface is sent
        // a link of a name it can open, in a private folder, to the file.
        if (!found.decodable[i] && (path = aliasFor(found.files[i], found.native[i])).isEmpty()) {
            m_unreachable << found.files[i];
            continue;
        }
        m_fileList << path;
        m_shownList << found.files[i];
    }
    m_total = m_fileList.size();
    if (m_total == 0 && m_unreachable.isEmpty()) {
        critical(tr("Folder, %1, does not contain any image file!").arg(m_srcFolder));
        return;
    }
    if (m_total == 0) {
        critical(tr("Folder, %1, holds no image file the program can open: the names of these files are not valid "
                    "UTF-8 text. Rename them and run the batch again.\n%2")
                     .arg(m_srcFolder, m_unreachable.join(QLatin1Char('\n'))));
        return;
    }
    // Known before the first file: they lead the list of failed files.
    for (const QString& file : qAsConst(m_unreachable))
        m_failures.append({file, tr("The file's name is not valid UTF-8 text, and the program could not reach the "
                                    "file another way; rename the file and run the batch on it again.")});

    // All names at once, with one date, so that the outputs can be checked
    // against each other and against the sources before anything is written.
    const QDate today = QDate::currentDate();
    for (int i = 0; i < m_total; ++i)
        m_outputList << outputPathFor(m_shownList[i], i, today);
    if (!checkOutputPaths())
        return;

    emit batchStarted(m_saveOptions, m_hideWindow, m_resizeImages, m_resizeParams);
    m_progressDialog = std::make_unique<BatchProgressDialog>(m_total);
    m_progressDialog->setModal(true);
    m_progressDialog->raise();
    m_progressDialog->show();
    m_clock.restart();
    m_running = true;
    m_requestOutstanding = false;
    sendBatchProcReq();
}

QString VmBatchManager::aliasFor(const QString& shown, const QByteArray& native)
{
    if (!m_aliases) {
        m_aliases = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/batch-names-XXXXXX"));
        if (!m_aliases->isValid())
            qWarning() << "VmBatchManager: no folder for links to files with names that are not UTF-8:"
                       << m_aliases->errorString();
    }
    if (!m_aliases->isValid())
        return QString();
    // One folder per link, so that two names that read alike stay apart.
    const QString folder = m_aliases->path() + QLatin1Char('/') + QString::number(m_fileList.size());
    const QString alias = folder + QLatin1Char('/') + QFileInfo(shown).fileName();
    if (!QDir().mkpath(folder) || ::symlink(native.constData(), QFile::encodeName(alias).constData()) != 0) {
        qWarning() << "VmBatchManager: no link to" << shown << "in" << folder;
        return QString();
    }
    qInfo().noquote() << "VmBatchManager:" << shown << "has a name that is not UTF-8; it is sent as" << alias;
    return alias;
}

bool VmBatchManager::isRawFile(const QString& filePath)
{
    static const QStringList notRaw = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jp2"),
                                       QStringLiteral("j2k"), QStringLiteral("tif"),  QStringLiteral("tiff"),
                                       QStringLiteral("png"), QStringLiteral("vkp")};
    return !notRaw.contains(QFileInfo(filePath).suffix().toLower());
}

QString VmBatchManager::makeFileName(const QStringList& rules, const QString& baseName, int serial,
                                     const QString& prefix, const QString& suffix, const QDate& date)
{
    QString parts;
    for (const QString& rule : rules) {
        if (rule == QLatin1String("Document Name"))
            parts += baseName;
        else if (rule == QLatin1String("document name"))
            parts += baseName.toLower();
        else if (rule == QLatin1String("DOCUMENT NAME"))
            parts += baseName.toUpper();
        else if (rule == QLatin1String("1 Digit Serial Number"))
            parts += QString::number(serial);
        else if (rule == QLatin1String("2 Digit Serial Number"))
            parts += padded(serial, 2);
        else if (rule == QLatin1String("3 Digit Serial Number"))
            parts += padded(serial, 3);
        else if (rule == QLatin1String("4 Digit Serial Number"))
            parts += padded(serial, 4);
        else if (rule == QLatin1String("mmddyy (date)"))
            parts += date.toString(QStringLiteral("MMddyy"));
        else if (rule == QLatin1String("mmdd (date)"))
            parts += date.toString(QStringLiteral("MMdd"));
        else if (rule == QLatin1String("yyyymmdd (date)"))
            parts += date.toString(QStringLiteral("yyyyMMdd"));
        else if (rule == QLatin1String("yymmdd (date)"))
            parts += date.toString(QStringLiteral("yyMMdd"));
        else if (rule == QLatin1String("ddmmyy (date)"))
            parts += date.toString(QStringLiteral("ddMMyy"));
        else if (rule == QLatin1String("ddmm (date)"))
            parts += date.toString(QStringLiteral("ddMM"));
        else if (rule == QLatin1String("_ (underscore)"))
            parts += QLatin1Char('_');
    }
    return prefix + parts + suffix;
}

QString VmBatchManager::outputPathFor(const QString& srcFilePath, int index, const QDate& date) const
{
    const QFileInfo src(srcFilePath);
    const bool raw = isRawFile(srcFilePath);
    const QString suffix = raw || m_saveOptions.value(QStringLiteral("SaveAs"), false).toBool()
                               ? m_saveOptions.value(QStringLiteral("FileFormat")).toString().toLower()
                               : src.suffix();
    const QString name = makeFileName(m_namingRules, src.baseName(), m_startingSerial + index, m_prefix, m_suffix,
                                      date)
                         + QLatin1Char('.') + suffix;
    if (!m_keepFolderStructure)
        return QDir::cleanPath(m_dstFolder + QLatin1Char('/') + name);
    // The file's folder below the source folder, repeated below the destination.
    const QString relative = QDir(QFileInfo(m_srcFolder).absoluteFilePath()).relativeFilePath(src.absolutePath());
    return QDir::cleanPath(m_dstFolder + QLatin1Char('/') + relative + QLatin1Char('/') + name);
}

bool VmBatchManager::checkOutputPaths()
{
    // Every result stays inside the destination folder: a folder link below
    // it (one the kept structure passes through) must not carry a result
    // elsewhere, and neither may a name part.
    const QString root = canonicalOf(m_dstFolder);
    for (int i = 0; i < m_total; ++i) {
        const QString link = linkLeaving(m_dstFolder, m_outputList[i]);
        if (!link.isEmpty()) {
            critical(tr("The result of %1 would be written outside the destination folder through the link %2! "
                        "No file was processed.")
                         .arg(QDir::toNativeSeparators(m_shownList[i]), QDir::toNativeSeparators(link)));
            return false;
        }
        if (!isInside(root, canonicalOf(QFileInfo(m_outputList[i]).absolutePath()))) {
            critical(tr("The result of %1 would be written outside the destination folder to %2! "
                        "No file was processed.")
                         .arg(QDir::toNativeSeparators(m_shownList[i]), QDir::toNativeSeparators(m_outputList[i])));
            return false;
        }
    }
    QHash<QString, int> sources;
    for (int i = 0; i < m_total; ++i)
        sources.insert(canonicalOf(m_fileList[i]), i);
    QHash<QString, int> outputs;
    for (int i = 0; i < m_total; ++i) {
        const QString out = canonicalOf(m_outputList[i]);
        const auto source = sources.constFind(out);
        if (source != sources.constEnd()) {
            critical(tr("The result of %1 would be written over the source file %2! No file was processed.")
                         .arg(QDir::toNativeSeparators(m_shownList[i]), QDir::toNativeSeparators(m_shownList[*source])));
            return false;
        }
        const auto other = outputs.constFind(out);
        if (other != outputs.constEnd()) {
            critical(tr("The results of %1 and %2 would both be written to %3! No file was processed.")
                         .arg(QDir::toNativeSeparators(m_shownList[*other]), QDir::toNativeSeparators(m_shownList[i]),
                              QDir::toNativeSeparators(m_outputList[i])));
            return false;
        }
        outputs.insert(out, i);
    }
    return true;
}

void VmBatchManager::sendBatchProcReq()
{
    // An interface that reports a file at once (procDone inside the request's
    // handler) would otherwise nest one call per file; the outer call sends the
    // next request instead, in the same order.
    if (m_sending) {
        m_sendAgain = true;
        return;
    }
    m_sending = true;
    do {
        m_sendAgain = false;
        sendOne();
    } while (m_sendAgain && m_running);
    m_sending = false;
}

void VmBatchManager::sendOne()
{
    if (m_progressDialog->isAborted()) {
        // The dialog stays with the manager until the next batch replaces it.
        m_progressDialog->accept();
        m_running = false;
        m_aliases.reset();
        emit batchCancelled();
        reportFailures();
        return;
    }
    m_progressDialog->show();
    const QString src = m_fileList[m_processed];
    const bool raw = isRawFile(src);
    m_progressDialog->setProcessingText(
        QCoreApplication::translate("BatchProgressDialog", "Processing %1 ...")
            .arg(QFileInfo(m_shownList[m_processed]).fileName()));
    const QString dst = m_outputList[m_processed];
    if (m_keepFolderStructure) {
        const QString folder = QFileInfo(dst).absolutePath();
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            qWarning() << "VmBatchManager::sendBatchProcReq(), cannot create" << folder;
    }
    qDebug() << "VmBatchManager::sendBatchProcReq(), srcFilePath, dstFilePath, isRwaFile: " << src << " , " << dst
             << " , " << raw;
    m_requestOutstanding = true;
    emit batchProcReq(src, dst, raw);
}

void VmBatchManager::procDone(QString filePath, bool success, QString reason)
{
    if (!m_running || !m_requestOutstanding) {
        qWarning() << "VmBatchManager::procDone, no file in work; ignored:" << filePath;
        return;
    }
    qDebug() << "VmBatchManager::procDone, filePath: " << filePath;
    m_requestOutstanding = false;
    if (!success) {
        // The file of the request, whatever path the interface reports.
        const QString file = m_shownList[m_processed];
        const QString why = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
        qWarning().noquote() << "VmBatchManager: not processed:" << file
                             << (reason.isEmpty() ? QStringLiteral("(no reason given)") : reason);
        m_failures.append({file, why.isEmpty() ? tr("The file could not be processed or saved.") : why});
    }
    ++m_processed;
    const int average = int(m_clock.elapsed() / 1000.0 / m_processed);
    m_progressDialog->setAverageProcTime(average);
    m_progressDialog->setCount(m_processed);
    if (m_processed == m_total) {
        m_progressDialog->setCount(m_total);
        m_progressDialog.reset();
        m_running = false;
        m_aliases.reset();
        emit batchCompleted();
        reportFailures();
        return;
    }
    sendBatchProcReq();
}

void VmBatchManager::reportFailures()
{
    if (m_failures.isEmpty())
        return;
    // Each file with its own reason: one summary would hide which files to
    // look at and what to do about each. A long list stays in the details,
    // so the box fits the screen.
    constexpr int kListed = 10;
    QStringList lines;
    for (const auto& failure : qAsConst(m_failures))
        lines << tr("%1: %2").arg(QDir::toNativeSeparators(failure.first), failure.second);
    QStringList listed = lines.mid(0, kListed);
    if (lines.size() > kListed)
        listed << tr("... and %1 more files (see the details).").arg(lines.size() - kListed);
    // Not modal: the interface that called procDone goes on at once.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Velmora Kasten - Batch Processing"),
                                tr("%1 of %2 files could not be processed or saved.")
                                    .arg(m_failures.size())
                                    .arg(m_processed + m_unreachable.size()),
                                QMessageBox::Ok);
    box->setInformativeText(listed.join(QLatin1Char('\n')));
    if (lines.size() > kListed)
        box->setDetailedText(lines.join(QLatin1Char('\n')));
    box->setObjectName(QStringLiteral("batchFailuresBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}
