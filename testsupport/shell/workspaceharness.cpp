/*
 * Runs the whole program inside a QML test's process and lets the test act on it and look at the
 * results. The constructor turns settings and data folders to a temporary one;
 * applicationAvailable() then calls start(), which writes the settings, makes the program's entry,
 * gives it a picture and loads the main window; qmlEngineAvailable() shows the harness to the
 * test's QML. The tests then share that one entry and window, so state left by one test is met by
 * the next.
 */
#include "shell/workspaceharness.h"
#include "gl/guiapp.h"
#include "commonapp/tfilelogger.h"
#include "commonapp/vmappdelegate.h"
#include "imageio/imagefixtures.h"
#include "corvane/tdrawtexturebase.h"
#include "corvane/qmlmodules/timageimport.h"
#include "corvane/teffect.h"
#include "core/testpaths.h"
#include "VelmoraLumetra/vmappentry.h"
#include "shell/usagerecorder.h"
#include "shell/dialoganswer.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <lcms2.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>

// Each call is counted, also one without a picture, which returns false and sends no
// psImageLoaded. With a picture the signal goes out before the method returns.
bool RecordingPSImageData::loadPSImage()
{
    ++m_loads;
    emit changed();
    if (m_image.isEmpty())
        return false;
    m_image.setName(QStringLiteral("Photoshop-image"));
    emit psImageLoaded(m_image);
    return true;
}

// The size is noted even when the save is refused. A refusal comes from m_saveResult being false
// or from an empty picture, and psImageSaved then carries false.
bool RecordingPSImageData::savePSImage(TSMat outIm)
{
    ++m_saves;
    m_savedSize = outIm.size();
    const bool ok = m_saveResult && !outIm.isEmpty();
    emit changed();
    emit psImageSaved(ok);
    return ok;
}

bool RecordingPSImageData::setImageFile(const QString& path)
{
    // A read that yields no picture also empties the one held, so the next loadPSImage() fails
    // too.
    const TImageImport::Result r = TImageImport::read(QUrl::fromLocalFile(path));
    m_image = r.image;
    return !m_image.isEmpty();
}

namespace {
QStringList& programLog()
{
    static QStringList log;
    return log;
}

QtMessageHandler& testLogHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

// The program drops its messages unless file logging is on; the tests keep
// them and hand them on to the test's own log.
void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    programLog() << message;
    if (QtMessageHandler next = testLogHandler())
        next(type, context, message);
}
} // namespace

WorkspaceHarness::WorkspaceHarness(int editorMode, const QString& startPhoto)
    : m_mode(editorMode)
    , m_startPhoto(startPhoto)
{
    // A home of the run's own: settings, application data, system data folders.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + "/config"));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.path() + "/share"));
    // setPath() has no effect on QSettings objects that exist already, so it comes before start()
    // makes its own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path() + "/config");
}

WorkspaceHarness::~WorkspaceHarness() = default;

// Qt Quick Test calls this once the application object exists. Without the program's window the
// tests have nothing to work on, so a failed start ends the process.
void WorkspaceHarness::applicationAvailable()
{
    if (!start())
        qFatal("the program did not start");
}

void WorkspaceHarness::qmlEngineAvailable(QQmlEngine* engine)
{
    engine->rootContext()->setContextProperty(QStringLiteral("harness"), this);
    engine->rootContext()->setContextProperty(QStringLiteral("testPictures"), &m_pictures);
}

void WorkspaceHarness::cleanupTestCase()
{
    vltest::endProcessing();
}

// The order counts: settings are stored before the entry is made, and models, picture and context
// properties are in place before loadMainWindow() runs the QML that may use them. A step that
// fails returns false at once, and applicationAvailable() then ends the run.
bool WorkspaceHarness::start()
{
    QCoreApplication::setOrganizationName("Velmora Labs");
    QCoreApplication::setApplicationName("Velmora Lumetra");
    {
        // The block ends the object's life, which writes the values out before the program's entry
        // is made.
        QSettings settings;
        // A first start shows the product tour over everything; the tests begin after it.
        settings.setValue("appMain/showProductTourOnStartup", false);
        // Usage events go to a recorder of the run, never to another host.
        m_usage = std::make_unique<UsageRecorder>();
        settings.setValue("EVENTLOGURL", m_usage->url());
        settings.setValue("EVENTLOGKEY", "0123456789abcdefghijABCDEFGHIJ0123456789");
    }
    // The handler is named by a string: after renaming openUrl this would still compile, and links
    // would go unhandled at run time.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    // Folders the program shows in the file manager are noted, not opened.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");

    m_entry = std::make_unique<VmAppEntry>(m_mode);
    VmAppDelegate* appDelegate = m_entry->delegate();
    appDelegate->setEditorMode(VmAppDelegate::EditorMode(m_mode));
    appDelegate->setSilentMode(false);

    if (!installModels())
        return false;

    if (m_mode == VmAppDelegate::PhotoshopPlugin) {
        m_psImageData = std::make_unique<RecordingPSImageData>();
        if (!m_psImageData->setImageFile(vltest::photo("coffee.png")))
            return false;
        m_entry->engine()->rootContext()->setContextProperty(QStringLiteral("tPSImageData"), m_psImageData.get());
    } else {
        // A photo given to the constructor wins over the usual one. The program gets a copy, so
        // that a test that changes or deletes it leaves the test photos as they were.
        const QString usual = m_mode == VmAppDelegate::ExternalEditor ? "rocket.jpg" : "motorcycle_left.png";
        m_startFile = copyPhoto(m_startPhoto.isEmpty() ? usual : m_startPhoto);
        if (!m_entry->takeFiles({m_startFile}))
            return false;
    }

    // The program ends through the engine's quit; here that is counted and
    // the test goes on.
    QObject::disconnect(m_entry->engine(), nullptr, QCoreApplication::instance(), nullptr);
    connect(m_entry->engine(), &QQmlEngine::quit, this, [this] {
        ++m_quitRequests;
        emit quitRequestsChanged();
    });
    m_window = m_entry->loadMainWindow();
    return m_window != nullptr;
}

bool WorkspaceHarness::installModels()
{
    const QString models = m_entry->tgrcFolder();
    QDir().mkpath(models);
    for (const char* name : {"Lumetra_HR.tz", "Lumetra_HDR.tz"}) {
        // QFile::copy() fails when the target exists, so a model that is there already is left
        // alone and counts as installed.
        const QString target = models + "/" + name;
        if (!QFile::exists(target) && !QFile::copy(QStringLiteral(BREVIO_MODEL_DIR "/") + name, target))
            return false;
    }
    return true;
}

QObject* WorkspaceHarness::window() const
{
    return m_window;
}

QObject* WorkspaceHarness::delegate() const
{
    return m_entry ? m_entry->delegate() : nullptr;
}

QString WorkspaceHarness::outputDir() const
{
    const QByteArray env = qgetenv("VL_TEST_OUTPUT_DIR");
    const QString dir = env.isEmpty() ? QStringLiteral(VL_WORKSPACE_OUTPUT_DIR) : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);
    return dir;
}

// What a test engine receives from here stays the program's: its garbage
// collector must never take it.
static QObject* keptByProgram(QObject* object)
{
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

QObject* WorkspaceHarness::workspace() const
{
    return keptByProgram(m_window ? m_window->findChild<QObject*>(QStringLiteral("moduleEntry")) : nullptr);
}

QObject* WorkspaceHarness::find(QObject* root, const QString& objectName) const
{
    return keptByProgram(root ? root->findChild<QObject*>(objectName) : nullptr);
}

QString WorkspaceHarness::copyPhoto(const QString& name, const QString& folder)
{
    // Without a folder name each copy gets a new numbered folder, so the same photo can be copied
    // twice under one name: photos/1/coffee.png, then photos/2/coffee.png. With a name the folder
    // is shared, and an older copy in it is replaced.
    const QString dir = m_dir.path() + "/photos/" + (folder.isEmpty() ? QString::number(++m_folders) : folder);
    QDir().mkpath(dir);
    const QString target = dir + "/" + QFileInfo(name).fileName();
    QFile::remove(target);
    if (!QFile::copy(vltest::photo(name), target))
        return QString();
    // A copy takes over the permissions of its source; a read-only photo would give a file that
    // cannot be written to.
    QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ReadOther);
    return target;
}

QString WorkspaceHarness::convertPhoto(const QString& name, const QString& newName)
{
    const QString dir = m_dir.path() + "/photos/" + QString::number(++m_folders);
    QDir().mkpath(dir);
    const QString target = dir + "/" + newName;
    // IMREAD_COLOR gives three channels of 8 bits, so transparency and deeper samples are lost.
    // The ending of newName picks the format written.
    const cv::Mat image = cv::imread(QFile::encodeName(vltest::photo(name)).toStdString(), cv::IMREAD_COLOR);
    if (image.empty() || !cv::imwrite(QFile::encodeName(target).toStdString(), image))
        return QString();
    return target;
}

QString WorkspaceHarness::makeImage(int width, int height, const QString& name)
{
    QImage image(width, height, QImage::Format_RGB888);
    // Red grows from 0 to 255 from left to right and green from top to bottom, with blue fixed: at
    // width 101, x = 50 gives 50 * 255 / 100 = 127. qMax keeps a side of one pixel from dividing
    // by zero.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / qMax(1, width - 1), y * 255 / qMax(1, height - 1), 128));
    const QString dir = m_dir.path() + "/made";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    return image.save(path) ? path : QString();
}

bool WorkspaceHarness::exists(const QString& path) const
{
    return QFileInfo::exists(path);
}

QString WorkspaceHarness::digest(const QString& path) const
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
}

QString WorkspaceHarness::readText(const QString& path) const
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString WorkspaceHarness::sourceFile(const QString& relative) const
{
    return vltest::sourceDir() + QLatin1Char('/') + relative;
}

bool WorkspaceHarness::removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

QString WorkspaceHarness::imageSizeOf(const QString& path) const
{
    QProcess p;
    p.start(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-ImageSize"), path});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

bool WorkspaceHarness::blockWrites(const QString& folder)
{
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    QFile probe(folder + "/.probe");
    if (!probe.open(QIODevice::WriteOnly))
        return true;
    // The superuser writes into read-only folders: the folder's place is
    // taken by a plain file, so that nothing can be created "in" it.
    probe.close();
    probe.remove();
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The contents stay in the renamed folder: out becomes out.away, and a plain file named out
    // takes its place, so a path such as out/a.png cannot be opened.
    if (!QDir().rename(folder, folder + ".away"))
        return false;
    QFile blocker(folder);
    return blocker.open(QIODevice::WriteOnly);
}

void WorkspaceHarness::dropFiles(QQuickItem* target, const QStringList& paths)
{
    if (!target || !target->window())
        return;
    QQuickWindow* window = target->window();
    // The events only point to the data and sendEvent() returns after delivery, so it is deleted
    // here after the last of them.
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    // The centre of the item in the window's coordinates: a 200x100 item at (10, 20) is hit at
    // (110, 70).
    const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    // Enter, move and drop are sent in the order a real drag has: Qt Quick hands a drop to an item
    // that took the drag before it.
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    delete mime;
}

void WorkspaceHarness::secondInstance(const QString& path)
{
    m_entry->delegate()->onNewInstanceStarted(
        VmAppEntry::messageFor(QCoreApplication::applicationFilePath(), {path}));
}

// Returns at once, so it is called before the step that opens the dialog. A dialog that answer()
// declines is offered again every 50 ms; after 30 s a warning names what was awaited and the
// search ends.
void WorkspaceHarness::answerNextModal(const QString& what, const std::function<bool(QWidget*)>& answer)
{
    // A modal dialog runs an event loop of its own: a timer looks for it
    // there and hands it to the answer, which says whether it was the one.
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    QElapsedTimer waited;
    waited.start();
    // waited is copied into the lambda already running, so the copy measures from this call. The
    // timer is deleted later, not at once, because this code runs inside its own signal.
    connect(timer, &QTimer::timeout, this, [timer, waited, what, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && answer(modal)) {
            timer->stop();
            timer->deleteLater();
        } else if (waited.elapsed() > 30000) {
            qWarning().noquote() << "WorkspaceHarness: no " + what + " came";
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void WorkspaceHarness::answerFileDialog(const QString& path)
{
    answerNextModal(QStringLiteral("file dialog"), [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // False keeps the timer looking: for another kind of dialog, or for a file dialog that has
        // not closed yet.
        return dialog && vltest::answerFileDialog(dialog, path);
    });
}

void WorkspaceHarness::answerMessageBox()
{
    m_messageBox.clear();
    answerNextModal(QStringLiteral("message box"), [this](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        m_messageBox = {{"text", box->text()}, {"informativeText", box->informativeText()}};
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
        return true;
    });
}

void WorkspaceHarness::setSilentMode(bool silent)
{
    m_entry->delegate()->setSilentMode(silent);
}

void WorkspaceHarness::resumeAfterQuit()
{
    // The process lives on after a quit request, so the marks of quitting are taken back here for
    // the tests that follow: TEffect's static flag, the harness's count and the workspace's
    // property.
    TEffect::m_bPrepareToQuit = false;
    m_quitRequests = 0;
    emit quitRequestsChanged();
    if (QObject* w = workspace())
        w->setProperty("quitting", false);
}

QString WorkspaceHarness::grab(const QString& name)
{
    if (!m_window)
        return QString();
    const QImage picture = m_window->grabWindow();
    // Copies of a test program run side by side share the output folder and
    // write the same names there: what a test compares is this run's own file.
    const QString own = m_dir.path() + "/grabs/" + name + ".png";
    QDir().mkpath(QFileInfo(own).absolutePath());
    if (picture.isNull() || !picture.save(own))
        return QString();
    // The copy for a person replaces the previous one whole: whoever reads the
    // folder meanwhile never meets half a file.
    QSaveFile shown(outputDir() + "/" + name + ".png");
    // Writing to a device gives no file name to take the format from, so PNG is named. Until
    // commit() moves the finished file into place the old picture stays.
    if (!shown.open(QIODevice::WriteOnly) || !picture.save(&shown, "PNG") || !shown.commit())
        return QString();
    return own;
}

// Counts from the first call for a view, which returns 0: a test calls it once before the action
// and again after it. -1 means that there is no such view or that it has no receiver.
int WorkspaceHarness::picturesTakenBy(const QString& viewName)
{
    QObject* view = m_window ? m_window->findChild<QObject*>(viewName) : nullptr;
    auto* receiver = view ? view->findChild<TDrawTextureBase*>() : nullptr;
    if (!receiver)
        return -1;
    PicturesTaken& taken = m_picturesTaken[viewName];
    // A view that was rebuilt has a new receiver: the count starts again at 0 with a connection to
    // the new one.
    if (taken.receiver != receiver) {
        taken = PicturesTaken{receiver, 0};
        // Queued after the view's own connection: counted once the view holds the picture.
        connect(receiver, &TDrawTextureBase::sendTexture, this, [this, viewName, receiver] {
            // Looked up afresh, since the entry may belong to a newer receiver by the time a
            // queued signal arrives; the old one's is then not counted.
            PicturesTaken& t = m_picturesTaken[viewName];
            if (t.receiver == receiver)
                ++t.count;
        }, Qt::QueuedConnection);
    }
    return taken.count;
}

bool WorkspaceHarness::popupHasKeyboard() const
{
    const QWindow* window = QGuiApplication::focusWindow();
    return window && window->type() == Qt::Popup;
}

QRect WorkspaceHarness::toolTipGeometry() const
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (const QWidget* w : windows) {
        // A tip the program keeps off the screen is not shown.
        if (w->windowType() == Qt::ToolTip && w->isVisible() && !w->testAttribute(Qt::WA_DontShowOnScreen))
            return w->frameGeometry();
    }
    return QRect();
}

int WorkspaceHarness::errorCode() const
{
    return m_entry->delegate()->errorCode();
}

double WorkspaceHarness::meanDifference(const QString& a, const QString& b) const
{
    const QImage first = QImage(a).convertToFormat(QImage::Format_RGB888);
    const QImage second = QImage(b).convertToFormat(QImage::Format_RGB888);
    // The second needs no null check: a null image has size 0x0, which differs from the first's.
    if (first.isNull() || first.size() != second.size())
        return -1;
    double sum = 0;
    for (int y = 0; y < first.height(); ++y) {
        const uchar* p = first.constScanLine(y);
        const uchar* q = second.constScanLine(y);
        // Rows are padded to a multiple of 4 bytes, so the loop stops at width * 3: a row 10
        // pixels wide has 30 bytes of picture in 32.
        for (int x = 0; x < first.width() * 3; ++x)
            sum += std::abs(int(p[x]) - int(q[x]));
    }
    // The mean over the channel values, from 0 to 255: two pixels with one channel off by 60 give
    // 60 / 6 = 10.
    return sum / (double(first.width()) * first.height() * 3);
}

double WorkspaceHarness::shareDifferingBy(const QString& a, const QString& b, int levels) const
{
    return m_pictures.differingShare(a, b, QRectF(), levels);
}

QString WorkspaceHarness::keep(const QString& path, const QString& name) const
{
    const QString target = outputDir() + "/" + name;
    QFile::remove(target);
    return QFile::copy(path, target) ? target : QString();
}

// Searches the messages kept since the last clearLog(), minding upper and lower case. clearLog()
// also installs keepMessage(), so it has to run first.
QStringList WorkspaceHarness::logLinesWith(const QString& text) const
{
    return programLog().filter(text);
}

void WorkspaceHarness::clearLog()
{
    // The test's own log handler is in place while a test runs: it is kept
    // after ours.
    QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    // On a second call the previous handler is keepMessage() itself; storing it would make it call
    // itself without end.
    if (previous != keepMessage)
        testLogHandler() = previous;
    programLog().clear();
}

// Header names are looked up in lower case, as UsageRecorder stores them. A body that is no JSON
// object gives an empty record.
QVariantList WorkspaceHarness::usageRecords() const
{
    QVariantList list;
    if (!m_usage)
        return list;
    for (const UsageRecorder::Request& r : m_usage->requests()) {
        list << QVariantMap{{"method", QString::fromLatin1(r.method)},
                            {"path", QString::fromLatin1(r.path)},
                            {"contentType", QString::fromLatin1(r.headers.value("content-type"))},
                            {"accept", QString::fromLatin1(r.headers.value("accept"))},
                            {"apiKey", QString::fromLatin1(r.headers.value("x-api-key"))},
                            {"record", r.json().toVariantMap()}};
    }
    return list;
}

int WorkspaceHarness::usageRecordCount() const
{
    return m_usage ? m_usage->requests().size() : 0;
}

// Changes only the context property in the program's engine; the setting that start() stored keeps
// the recorder's address.
void WorkspaceHarness::setUsageEndpoint(bool configured)
{
    if (m_entry && m_usage)
        m_entry->engine()->rootContext()->setContextProperty(QStringLiteral("EVENTLOGURL"),
                                                             configured ? m_usage->url() : QString());
}

bool WorkspaceHarness::fileLoggingActive() const
{
    return TFileLogger::isLogging();
}

QVariant WorkspaceHarness::storedSetting(const QString& key) const
{
    QSettings settings;
    const QVariant value = settings.value(key);
    // The native format keeps booleans as text.
    if (value.type() == QVariant::String && (value.toString() == "true" || value.toString() == "false"))
        return value.toBool();
    return value;
}

QString WorkspaceHarness::copyPhotoAs(const QString& name, const QString& newName)
{
    const QString copy = copyPhoto(name);
    if (copy.isEmpty())
        return QString();
    const QString target = QFileInfo(copy).absolutePath() + "/" + newName;
    return QFile::rename(copy, target) ? target : QString();
}

QString WorkspaceHarness::makeRawImage(int width, int height, const QString& name)
{
    const QString path = makeFolder() + "/" + name;
    return iotest::writeBayerDng(path, width, height, 30000, 24000, 12000) ? path : QString();
}

// Uses the same counter as copyPhoto() and convertPhoto(), so no number comes twice in a run.
QString WorkspaceHarness::makeFolder()
{
    const QString dir = m_dir.path() + "/photos/" + QString::number(++m_folders);
    return QDir().mkpath(dir) ? dir : QString();
}

bool WorkspaceHarness::removeFolder(const QString& path)
{
    return QDir(path).removeRecursively();
}

qint64 WorkspaceHarness::fileSize(const QString& path) const
{
    return QFileInfo(path).size();
}

QVariantMap WorkspaceHarness::exifTags(const QString& path, const QStringList& tags) const
{
    QStringList args{QStringLiteral("-j"), QStringLiteral("-s")};
    for (const QString& tag : tags)
        args << "-" + tag;
    // With -j exiftool prints an array with one object for each file, so the first is the one
    // asked for; beside the tags it holds SourceFile. A failed call gives no text, which parses to
    // an empty array and so an empty map.
    const QJsonArray all = QJsonDocument::fromJson(toolOutput(QStringLiteral("exiftool"), args << path).toUtf8()).array();
    return all.isEmpty() ? QVariantMap() : all.first().toObject().toVariantMap();
}

QString WorkspaceHarness::toolOutput(const QString& program, const QStringList& arguments) const
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(program, arguments);
    // Also false, and long before 20 s, when the program could not be started: the time and error
    // string in the log tell the two apart.
    const bool finished = p.waitForFinished(20000);
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // The caller sees only an empty answer: the log says why.
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed after" << clock.elapsed()
                             << "ms:" << (!finished ? QStringLiteral("no end within 20 s (%1)").arg(p.errorString())
                                          : p.exitStatus() != QProcess::NormalExit ? QStringLiteral("crashed")
                                          : QStringLiteral("exit code %1").arg(p.exitCode()))
                             << "\n" << QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool WorkspaceHarness::writeDisplayProfile(const QString& path) const
{
    // The white point and primaries are those of sRGB, but the tone curve is linear, so the
    // profile converts pictures differently from sRGB itself.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    // One curve serves all three channels and the profile keeps its own copy, so it is freed once,
    // also when making the profile failed.
    cmsFreeToneCurve(linear);
    if (!profile)
        return false;
    cmsMLU* name = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(name, "en", "US", "Studio Monitor Calibrated");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
    cmsMLUfree(name);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    const bool ok = cmsSaveProfileToFile(profile, QFile::encodeName(path).constData());
    cmsCloseProfile(profile);
    return ok;
}
