#include "commonapp/vmappdelegate.h"
#include "commonapp/vmappworker.h"
#include "commonapp/vmupdatechecker.h"
#include "corvane/corvane.h"
#include "corvane/imageio/tatomicfile.h"
#include "corvane/imageio/workspace.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QFileDialog>

namespace {
const char* const kTgrcLocationKey = "appMain/tgrcFolderLocation";
const char* const kDatabaseName = "39ae53d004b9bbbdcd4c68bc5e2c4415";
// A local database above this size holds the user's own work and is kept.
constexpr qint64 kKeepDatabaseAbove = 9999999;
// In the model cache folder: the size and digest of each model archive the
// program copied there itself. A copy that still matches its entry is the
// program's to replace.
const char* const kInstalledModelsRecord = ".installed-models.json";
// Beside the installed archives: the size and digest of every archive the
// build shipped under each name, earlier builds' included (written by the
// model generator). A copy equal to one of them is the program's as well;
// any other file of an archive's name is the user's.
const char* const kShippedModelsList = "shipped-models.json";

// What tells two model archives apart: their size and SHA-256.
struct ArchiveDigest
{
    qint64 size = -1;
    QString sha256;

    bool isValid() const { return size >= 0 && !sha256.isEmpty(); }
    bool operator==(const ArchiveDigest& other) const
    {
        return isValid() && size == other.size && sha256 == other.sha256;
    }
    QJsonObject toJson() const { return {{QStringLiteral("size"), size}, {QStringLiteral("sha256"), sha256}}; }
    static ArchiveDigest fromJson(const QJsonValue& value)
    {
        const QJsonObject o = value.toObject();
        return {qint64(o.value(QStringLiteral("size")).toDouble(-1)), o.value(QStringLiteral("sha256")).toString()};
    }
    static ArchiveDigest ofBytes(const QByteArray& bytes)
    {
        return {bytes.size(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
    }
    // Invalid for anything but a regular file that can be read whole.
    static ArchiveDigest ofFile(const QString& path)
    {
        const QFileInfo info(path);
        QFile file(path);
        if (info.isSymLink() || !info.isFile() || !file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
            return {};
        return {file.size(), QString::fromLatin1(hash.result().toHex())};
    }
};

// The folder's record; empty when there is none. damaged: a record is there
// but cannot be read as one, so it says nothing and is to be written anew.
QJsonObject readInstalledModels(const QString& folder, bool* damaged)
{
    *damaged = false;
    const QString path = folder + QLatin1Char('/') + QLatin1String(kInstalledModelsRecord);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    QFile file(path);
    QJsonParseError error{};
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    if (file.error() != QFileDevice::NoError || error.error != QJsonParseError::NoError || !document.isObject()) {
        *damaged = true;
        qWarning() << "WARNING!!! the record of the copied model archives in" << folder
                   << "cannot be read; it is rebuilt from the archives the build shipped";
        return {};
    }
    return document.object();
}

// Whether the copy equals an archive the build shipped under that name.
bool shippedBefore(const QJsonObject& shipped, const QString& name, const ArchiveDigest& copy)
{
    for (const QJsonValue& entry : shipped.value(name).toArray())
        if (copy == ArchiveDigest::fromJson(entry))
            return true;
    return false;
}

// The build's list of what it shipped; empty when missing or unreadable
// (then only the record proves a copy the program's).
QJsonObject readShippedModels(const QString& folder)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(kShippedModelsList));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    TAtomicFile file(path);
    return file.isValid() && file.write(bytes.constData(), size_t(bytes.size())) && file.commit();
}
}

VmAppDelegate::VmAppDelegate(QObject* parent)
    : QObject(parent), m_applicationFolder(QCoreApplication::applicationDirPath())
{
    qRegisterMetaType<VmAppDelegate::EditorMode>("EditorMode");
    qRegisterMetaType<VmAppDelegate::ErrorCode>("ErrorCode");
    m_worker = new VMAppWorker;
    m_worker->moveToThread(&m_workerThread);
    connect(&m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &VmAppDelegate::copyTgrc, m_worker, &VMAppWorker::doCopyTgrc);
    connect(m_worker, &VMAppWorker::workerProgress, this, &VmAppDelegate::onWorkerProgress);
    connect(m_worker, &VMAppWorker::filesCopied, this, &VmAppDelegate::onFilesCopied);
    connect(m_worker, &VMAppWorker::result, this, &VmAppDelegate::onWorkerResult);
    connect(this, &VmAppDelegate::cleanTgrc, m_worker, &VMAppWorker::doCleanTgrc);
    m_workerThread.start(QThread::InheritPriority);
}

VmAppDelegate::~VmAppDelegate()
{
    m_workerThread.quit();
    m_workerThread.wait();
}

void VmAppDelegate::setEditorMode(EditorMode mode)
{
    if (mode == m_editorMode)
        return;
    m_editorMode = mode;
    emit editorModeChanged(mode);
}

void VmAppDelegate::setPluginName(const QString& name)
{
    if (name == m_pluginName)
        return;
    m_pluginName = name;
    emit pluginNameChanged(name);
}

void VmAppDelegate::setTgrcFolder(const QString& folder)
{
    if (folder == m_tgrcFolder)
        return;
    qDebug().noquote() << "------------- setTgrcFolder: " + folder;
    m_previousTgrcFolder = m_tgrcFolder;
    m_tgrcFolder = folder;
    Corvane::setTgrcFolder(QDir::toNativeSeparators(folder + QLatin1Char('/')));
    emit tgrcFolderChanged(folder);
}

void VmAppDelegate::setMainWindow(QQuickWindow* window)
{
    m_mainWindow = window;
    if (m_updateChecker)
        m_updateChecker->setMainWindow(window);
}

void VmAppDelegate::setUpdateChecker(VmUpdateChecker* checker)
{
    m_updateChecker = checker;
    if (checker && m_mainWindow)
        checker->setMainWindow(m_mainWindow);
}

QString VmAppDelegate::tgrcFolderAtStart(const QString& defaultFolder)
{
    const QString stored = QSettings().value(QLatin1String(kTgrcLocationKey)).toString();
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return stored;
    return defaultFolder;
}

int VmAppDelegate::cleanUpPreviousTgrcFolder()
{
    const QString previous = m_previousTgrcFolder;
    if (previous.isEmpty() || !QFileInfo(previous).isDir())
        return 0;
    // Only what a move carried out of this very folder into the one in use
    // may go; anything else in it is not ours to remove.
    const QString canonicalPrevious = QFileInfo(previous).canonicalFilePath();
    if (QFileInfo(m_movedOut.src).canonicalFilePath() != canonicalPrevious
        || QFileInfo(m_movedOut.dst).canonicalFilePath() != QFileInfo(m_tgrcFolder).canonicalFilePath())
        return 0;
    const QDir oldDir(previous);
    const QDir newDir(m_tgrcFolder);
    int removed = 0;
    for (const QString& name : m_movedOut.names) {
        const QFileInfo oldFile(oldDir.filePath(name));
        const QFileInfo newFile(newDir.filePath(name));
        if (oldFile.isFile() && newFile.isFile() && oldFile.size() == newFile.size()
            && QFile::remove(oldFile.filePath()))
            ++removed;
    }
    if (QDir().rmdir(previous))
        qDebug().noquote() << "Removed the previous model cache folder " + previous;
    return removed;
}

QString VmAppDelegate::appDataFolder()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString VmAppDelegate::localDatabaseFolder()
{
    return appDataFolder() + QStringLiteral("/QML/OfflineStorage/Databases/");
}

QStringList VmAppDelegate::localDatabaseFiles()
{
    const QString base = localDatabaseFolder() + QLatin1String(kDatabaseName);
    return {base + QStringLiteral(".sqlite"), base + QStringLiteral(".ini")};
}

void VmAppDelegate::removeLocalDatabase()
{
    for (const QString& file : localDatabaseFiles())
        QFile::remove(file);
}

bool VmAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}

QString VmAppDelegate::getAppName() const
{
    return QCoreApplication::applicationName();
}

QString VmAppDelegate::getAppVersion() const
{
    return QCoreApplication::applicationVersion();
}

QStringList VmAppDelegate::supportedSuffixes()
{
    return suffixesWithoutPsd() << QStringLiteral("vkp") << QStringLiteral("psd");
}

QStringList VmAppDelegate::getSupportedFileTypesNoPSD() const
{
    return suffixesWithoutPsd();
}

QStringList VmAppDelegate::getSupportedFileTypesNoRAW() const
{
    return suffixesWithoutRaw();
}

QStringList VmAppDelegate::suffixesWithoutPsd()
{
    static const QStringList raw = {
        QStringLiteral("bay"), QStringLiteral("bmq"), QStringLiteral("cr2"), QStringLiteral("crw"),
        QStringLiteral("cs1"), QStringLiteral("dc2"), QStringLiteral("dcr"), QStringLiteral("dng"),
        QStringLiteral("erf"), QStringLiteral("fff"), QStringLiteral("hdr"), QStringLiteral("k25"),
        QStringLiteral("kdc"), QStringLiteral("mdc"), QStringLiteral("mos"), QStringLiteral("mrw"),
        QStringLiteral("nef"), QStringLiteral("orf"), QStringLiteral("pef"), QStringLiteral("pxn"),
        QStringLiteral("raf"), QStringLiteral("raw"), QStringLiteral("rdc"), QStringLiteral("sr2"),
        QStringLiteral("srf"), QStringLiteral("x3f"), QStringLiteral("arw"), QStringLiteral("3fr"),
        QStringLiteral("cine"), QStringLiteral("ia"), QStringLiteral("kc2"), QStringLiteral("mef"),
        QStringLiteral("nrw"), QStringLiteral("qtk"), QStringLiteral("rw2"), QStringLiteral("sti"),
        QStringLiteral("rwl"), QStringLiteral("srw"), QStringLiteral("drf"), QStringLiteral("dsc"),
        QStringLiteral("ptx"), QStringLiteral("cap"), QStringLiteral("iiq"), QStringLiteral("rwz")};
    return suffixesWithoutRaw() + raw;
}

QStringList VmAppDelegate::suffixesWithoutRaw()
{
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jp2"), QStringLiteral("j2k"),
            QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("png")};
}

QString VmAppDelegate::getUserPresetFolderPath(QString productName) const
{
    const QString path = QDir::cleanPath(appDataFolder() + QStringLiteral("/../") + QLatin1Char('/') + productName
                                         + QStringLiteral("/QML/OfflineStorage/Databases"));
    return QFileInfo(path).isDir() ? path : QString();
}

QString VmAppDelegate::getAppResourceDirPath() const
{
    return m_applicationFolder + QDir::separator() + QStringLiteral("Resources") + QDir::separator();
}

QUrl VmAppDelegate::getUserPictureDirUrl() const
{
    // The pictures folder is a name the desktop proposes; many homes have none,
    // and a file dialog opened on a missing folder starts somewhere arbitrary.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::PicturesLocation)) {
        if (QFileInfo(folder).isDir())
            return QUrl::fromLocalFile(folder);
    }
    const QStringList home = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    return home.isEmpty() ? QUrl() : QUrl::fromLocalFile(home.first());
}

QSize VmAppDelegate::getCurrentScreenSize() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize();
    const QSize size = screen->geometry().size();
    qDebug() << "Screen size: " << QGuiApplication::screens().indexOf(screen) << size;
    return size;
}

bool VmAppDelegate::copyInstalledDataToLocalAppData()
{
    const QString installed = m_applicationFolder + QStringLiteral("/Databases/");
    const QString local = localDatabaseFolder();
    const QStringList files = localDatabaseFiles();
    const QFileInfo sqlite(files[0]);
    if (sqlite.exists() && sqlite.size() > kKeepDatabaseAbove) {
        const QString ini = files[1];
        if (!QFileInfo::exists(ini))
            QFile::copy(installed + QFileInfo(ini).fileName(), ini);
        return true;
    }
    if (sqlite.exists())
        QFile::remove(files[0]);
    if (!QDir().mkpath(local))
        return false;
    const QFileInfoList sources = QDir(installed).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& source : sources) {
        const QString target = local + source.fileName();
        if (!QFileInfo::exists(target))
            QFile::copy(source.filePath(), target);
    }
    return true;
}

int VmAppDelegate::copyInstalledModels()
{
    const QDir installed(m_applicationFolder + QStringLiteral("/models"));
    const QFileInfoList archives = installed.entryInfoList({QStringLiteral("*.tz")}, QDir::Files);
    if (archives.isEmpty() || m_tgrcFolder.isEmpty())
        return 0;
    if (!QDir().mkpath(m_tgrcFolder)) {
        qWarning() << "WARNING!!! cannot make the model cache folder" << m_tgrcFolder;
        return 0;
    }
    bool recordDamaged = false;
    QJsonObject record = readInstalledModels(m_tgrcFolder, &recordDamaged);
    const QJsonObject recordBefore = record;
    const QJsonObject shippedList = readShippedModels(installed.path());
    int copied = 0;
    for (const QFileInfo& archive : archives) {
        const QString name = archive.fileName();
        const QString target = m_tgrcFolder + QLatin1Char('/') + name;
        QFile source(archive.filePath());
        if (!source.open(QIODevice::ReadOnly)) {
            qWarning() << "WARNING!!! cannot read the model archive" << archive.filePath();
            continue;
        }
        // Only the whole archive is copied: a read that ends early (an error,
        // a file cut or replaced meanwhile) would leave a broken network in
        // place of a working one.
        const qint64 size = source.size();
        const QByteArray bytes = source.readAll();
        if (source.error() != QFileDevice::NoError || bytes.size() != size) {
            qWarning() << "WARNING!!! the model archive" << archive.filePath() << "could not be read whole:"
                       << bytes.size() << "of" << size << "bytes"
                       << (source.error() != QFileDevice::NoError ? source.errorString() : QString());
            continue;
        }
        const ArchiveDigest shipped = ArchiveDigest::ofBytes(bytes);
        const QFileInfo present(target);
        if (present.exists() || present.isSymLink()) {
            const ArchiveDigest current = ArchiveDigest::ofFile(target);
            if (current == shipped) {
                // The shipped archive already: from now on the program's, so
                // that a later build's may replace it.
                record.insert(name, shipped.toJson());
                continue;
            }
            if (!(current == ArchiveDigest::fromJson(record.value(name)))
                && !shippedBefore(shippedList, name, current)) {
                qInfo() << "model archive" << name << "in" << m_tgrcFolder
                        << "was changed or put there by the user; the installed one is not copied over it";
                continue;
            }
        }
        // Written aside and renamed over the old copy: a model loaded at the
        // same moment is the old archive or the new one, never half of each.
        if (writeWhole(target, bytes)) {
            ++copied;
            record.insert(name, shipped.toJson());
            qInfo() << "model archive" << name << "copied into" << m_tgrcFolder;
        } else {
            qWarning() << "WARNING!!! cannot copy the model archive" << archive.filePath() << "to" << target;
        }
    }
    if ((record != recordBefore || recordDamaged)
        && !writeWhole(m_tgrcFolder + QLatin1Char('/') + QLatin1String(kInstalledModelsRecord),
                       QJsonDocument(record).toJson()))
        qWarning() << "WARNING!!! cannot record the copied model archives in" << m_tgrcFolder;
    return copied;
}

void VmAppDelegate::removeLocalDbOnExit()
{
    QSettings().setValue(QStringLiteral("REMOVE_LOCAL_DATABASE"), true);
}

QString VmAppDelegate::getTgrcFolderLoc()
{
    return QFileDialog::getExistingDirectory(nullptr, tr("Select Folder"), QStringLiteral("/"),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void VmAppDelegate::moveTgrcFolderLoc(QString destLoc)
{
    m_moveDestination = destLoc;
    emit copyTgrc(m_tgrcFolder, destLoc);
}

void VmAppDelegate::checkForUpdates()
{
    if (m_updateChecker)
        m_updateChecker->checkForUpdate(false, m_editorMode == Standalone);
}

void VmAppDelegate::minimizeWindow()
{
    if (m_mainWindow)
        m_mainWindow->hide();
}

void VmAppDelegate::onScreenChanged(QScreen* screen)
{
    Q_UNUSED(screen)
    qDebug() << "VmAppDelegate::onScreenChanged";
    // The profile follows the window, whichever screen the signal names.
    if (m_mainWindow)
        Workspace::colorManagmentSystem().setDeviceColorProfile(m_mainWindow.data());
    emit deviceProfileUpdated();
    Corvane::setScreenSize(getCurrentScreenSize());
}

void VmAppDelegate::openUrl(QString urlStr)
{
    const QUrl url = QUrl::fromUserInput(urlStr);
    const QString scheme = url.scheme().toLower();
    // Text from the interface must not start arbitrary handlers of the desktop.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file")) {
        qWarning().noquote() << "VmAppDelegate::openUrl, refused: " + urlStr;
        return;
    }
    QDesktopServices::openUrl(url);
}

void VmAppDelegate::onWorkerProgress(float progress)
{
    emit tgrcMoveProgress(progress);
}

void VmAppDelegate::onFilesCopied(QString srcDirPath, QString dstDirPath, QStringList fileNames)
{
    m_lastCopy = {srcDirPath, dstDirPath, fileNames};
}

void VmAppDelegate::onWorkerResult(bool workDone)
{
    const bool moved = workDone && !m_moveCancelled;
    if (moved) {
        const QString before = m_tgrcFolder;
        setTgrcFolder(m_moveDestination);
        QSettings().setValue(QLatin1String(kTgrcLocationKey), m_moveDestination);
        if (m_tgrcFolder != before)
            m_movedOut = m_lastCopy;
    }
    m_lastCopy = CopiedFiles();
    emit tgrcMoveResult(moved);
    m_moveCancelled = false;
}

void VmAppDelegate::onNewInstanceStarted(QString args)
{
    QStringList parts = args.split(QLatin1Char('|'));
    // Each hand-over is a request of its own: a photo handed over before,
    // opened or closed since, is opened again; only a photo named twice in
    // one hand-over is taken once.
    QStringList handedOver;
    if (parts.size() > 1) {
        parts.removeFirst();
        if (parts.first() == QLatin1String("--lightroom")) {
            setEditorMode(ExternalEditor);
            parts.removeFirst();
        }
        const QStringList supported = getSupportedFileTypes();
        for (const QString& part : parts) {
            // The other instance sends absolute paths; a relative one would be
            // resolved against this program's own working folder.
            if (!QDir::isAbsolutePath(part)) {
                qWarning().noquote() << "VmAppDelegate::onNewInstanceStarted, not an absolute path: " + part;
                continue;
            }
            if (!supported.contains(QFileInfo(part).suffix().toLower()))
                continue;
            const QString path = QDir::cleanPath(part);
            if (!handedOver.contains(path))
                handedOver.append(path);
        }
    }
    if (!handedOver.isEmpty()) {
        m_fileList = handedOver;
        emit fileListChanged(m_fileList);
    }
    if (m_mainWindow) {
        m_mainWindow->raise();
        // A modal window (a file dialog) stays in front of the main window:
        // the photo waits for it, and without it in sight nothing could be
        // answered.
        QWindow* front = QGuiApplication::modalWindow();
        if (front && front != m_mainWindow) {
            front->raise();
            front->requestActivate();
        } else {
            m_mainWindow->requestActivate();
        }
    }
    qInfo().noquote() << "VmAppDelegate::onNewInstanceStarted, to open: " + handedOver.join(QLatin1String(", "));
}
