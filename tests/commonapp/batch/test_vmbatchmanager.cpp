// A batch as the interface meets it: the set-up dialog filled from the stored
// settings and confirmed with OK, then a fake interface that answers every
// request (and records what it was sent) on a temporary folder tree.
#include "commonapp/batchsetupdialog.h"
#include "commonapp/vmappdelegate.h"
#include "commonapp/vmbatchmanager.h"
#include "commonapp/vmbatchprogressdialog.h"
#include "corvane/corvane.h"
#include "core/eventwait.h"
#include "corvane/qmlmodules/timageimport.h"
#include "corvane/platform/filenames.h"
#include "shell/shelltestenv.h"
#include "core/testimages.h"
#include "core/testpaths.h"
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QProgressDialog>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

using shelltest::ModalAnswerer;
using vltest::waitUntil;

namespace {

class ShellEnv : public ::testing::Environment
{
public:
    void SetUp() override { shelltest::prepareShellEnvironment(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnv);

// The interface's side: answers each request with procDone, at once (inside
// the request's handler) or from the event loop, after writing a small file
// at the output path as an exporter would.
class FakeInterface : public QObject
{
public:
    struct Request
    {
        QString src, dst;
        bool raw;
    };
    enum Mode { Queued, Immediate, Silent };

    explicit FakeInterface(VmBatchManager& manager, Mode mode = Queued)
        : m_manager(manager)
        , m_mode(mode)
    {
        connect(&manager, &VmBatchManager::batchProcReq, this, [this](QString src, QString dst, bool raw) {
            ++outstanding;
            maxOutstanding = std::max(maxOutstanding, outstanding);
            requests.append({src, dst, raw});
            QFile out(dst);
            if (out.open(QIODevice::WriteOnly))
                out.write("result");
            if (onRequest)
                onRequest(requests.size());
            if (m_mode == Immediate)
                finish(src);
            else if (m_mode == Queued)
                QTimer::singleShot(0, this, [this, src] { finish(src); });
        });
        connect(&manager, &VmBatchManager::batchStarted, this,
                [this](QVariantMap options, bool hide, bool resize, QVariantMap params) {
                    ++started;
                    saveOptions = options;
                    hideWindow = hide;
                    resizeImages = resize;
                    resizeParams = params;
                });
        connect(&manager, &VmBatchManager::batchCompleted, this, [this] { ++completed; });
        connect(&manager, &VmBatchManager::batchCancelled, this, [this] { ++cancelled; });
    }
    void finish(const QString& src)
    {
        --outstanding;
        const QString name = QFileInfo(src).fileName();
        if (failing.contains(name))
            m_manager.procDone(src, false, reasons.value(name));
        else
            m_manager.procDone(src);
    }
    bool ended() const { return completed + cancelled > 0; }

    QList<Request> requests;
    QStringList failing;
    QHash<QString, QString> reasons;  // of failing files, by name; none when missing
    std::function<void(int)> onRequest;
    int outstanding = 0, maxOutstanding = 0, started = 0, completed = 0, cancelled = 0;
    QVariantMap saveOptions, resizeParams;
    bool hideWindow = false, resizeImages = false;

private:
    VmBatchManager& m_manager;
    Mode m_mode;
};

class BatchManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shelltest::clearSettings();
        ASSERT_TRUE(m_tree.isValid());
        src = m_tree.path() + "/in";
        dst = m_tree.path() + "/out";
        QDir().mkpath(src);
        QDir().mkpath(dst);
        setSettings({{"SourceFolder", src}, {"DestinationFolder", dst}});
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->close();
    }

    static void setSettings(const QVariantMap& values)
    {
        QSettings s;
        for (auto it = values.begin(); it != values.end(); ++it)
            s.setValue("Batch/" + it.key(), it.value());
    }
    // Empty source and destination folders for the next case.
    void freshFolders()
    {
        QDir(src).removeRecursively();
        QDir(dst).removeRecursively();
        QDir().mkpath(src);
        QDir().mkpath(dst);
    }
    // A file named by bytes below the source folder, holding its own name, so
    // that a request shows which file it reaches.
    void touchRaw(const QByteArray& relative)
    {
        const QByteArray path = QFile::encodeName(src) + "/" + relative;
        const int slash = path.lastIndexOf('/');
        ::mkdir(path.left(slash).constData(), 0700);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path.toHex().constData();
        ASSERT_EQ(::write(fd, relative.constData(), size_t(relative.size())), relative.size());
        ::close(fd);
    }
    // Records the contents of the file each request reaches (in hex) as it
    // arrives.
    static void recordContents(FakeInterface& ui, QStringList& reached)
    {
        ui.onRequest = [&ui, &reached](int n) {
            QFile f(ui.requests[n - 1].src);
            reached << QString::fromLatin1((f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unread)")).toHex());
        };
    }
    void touch(const QString& relative)
    {
        const QString path = src + "/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("image");
    }
    // Opens the set-up dialog as the interface does and presses its OK.
    static void pressOk(VmBatchManager& manager)
    {
        manager.showBatchSetupDialog();
        BatchSetupDialog* dialog = manager.setupDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->isVisible());
        dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    }
    // The message boxes the answerer closed.
    static QStringList boxTexts(const ModalAnswerer& answerer)
    {
        QStringList texts;
        for (const auto& box : answerer.boxes())
            if (box.className == QLatin1String("QMessageBox"))
                texts << box.title + ": " + box.text;
        return texts;
    }
    // The box that lists a batch's failures, once it shows.
    static QMessageBox* failuresBox()
    {
        QMessageBox* box = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "batchFailuresBox" && w->isVisible())
                    box = qobject_cast<QMessageBox*>(w);
            return box != nullptr;
        }, 5000);
        return box;
    }
    // The interface's side written in QML, given the manager as the program
    // publishes it; null, with the error text, when it does not load.
    static std::unique_ptr<QObject> qmlInterface(QQmlEngine& engine, VmBatchManager& manager, const char* qml,
                                                 std::string& error)
    {
        engine.rootContext()->setContextProperty("batchManager", &manager);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        std::unique_ptr<QObject> ui(component.create());
        if (!ui)
            error = component.errorString().toStdString();
        return ui;
    }
    QStringList relativeOutputs(const FakeInterface& ui) const
    {
        QStringList out;
        for (const auto& r : ui.requests)
            out << QDir(dst).relativeFilePath(r.dst);
        return out;
    }
    QStringList relativeSources(const FakeInterface& ui) const
    {
        QStringList out;
        for (const auto& r : ui.requests)
            out << QDir(src).relativeFilePath(r.src);
        return out;
    }

    VmAppDelegate delegate;
    QTemporaryDir m_tree;
    QString src, dst;
};

QString today(const char* format)
{
    return QDate::currentDate().toString(QString::fromLatin1(format));
}

// Naming and output paths: files of the source tree, the stored set-up, and
// the output paths the interface is sent, in order.
struct NamingCase
{
    const char* name;
    QStringList files;
    QVariantMap settings;
    QStringList expectedSources;
    QStringList expectedOutputs;
};

TEST_F(BatchManagerTest, NamesAndPathsFollowTheRulesAndOptions)
{
    const QStringList plain{"0", "7", "14", "14", "14"};  // Document Name, "_"
    const QList<NamingCase> cases = {
        {"base name ends at the first dot; own suffix", {"a.b.tif"}, {{"FileNamingRules", plain}},
         {"a.b.tif"}, {"a_.tif"}},
        {"save options for every file", {"a.b.tif"},
         {{"FileNamingRules", plain}, {"ApplyToRawOnly", false}, {"SaveAsFormat", "JPEG"}}, {"a.b.tif"}, {"a_.jpeg"}},
        {"raw files always take the save format", {"x.NEF", "y.png"},
         {{"FileNamingRules", plain}, {"SaveAsFormat", "TIFF"}}, {"x.NEF", "y.png"}, {"x_.tiff", "y_.png"}},
        {"suffix keeps its letter case", {"IMG.JPG"}, {{"FileNamingRules", plain}}, {"IMG.JPG"}, {"IMG_.JPG"}},
        {"two-digit serial from 8", {"c.jpg", "a.jpg", "B.jpg"},
         {{"FileNamingRules", QStringList{"4", "14", "14", "14", "14"}}, {"StartingSerialNumber", "8"}},
         {"a.jpg", "B.jpg", "c.jpg"}, {"08.jpg", "09.jpg", "10.jpg"}},
        {"serials of more digits are written whole; prefix and suffix", {"p.png"},
         {{"FileNamingRules", QStringList{"2", "7", "6", "7", "5"}}, {"StartingSerialNumber", "12345"},
          {"FileNamePrefix", "pre-"}, {"FileNameSuffix", "-post"}},
         {"p.png"}, {"pre-P_12345_12345-post.png"}},
        {"serial not a number counts from 0; lower case", {"Photo.png"},
         {{"FileNamingRules", QStringList{"1", "3", "14", "14", "14"}}, {"StartingSerialNumber", "x"}},
         {"Photo.png"}, {"photo0.png"}},
        {"date parts", {"d.png"},
         {{"FileNamingRules", QStringList{"8", "9", "10", "11", "12"}}},
         {"d.png"}, {today("MMddyy") + today("MMdd") + today("yyyyMMdd") + today("yyMMdd") + today("ddMMyy") + ".png"}},
        {"subfolders only when included; hidden and unsupported skipped", {"a.png", "sub/b.png", ".h.png", "n.txt"},
         {{"FileNamingRules", plain}}, {"a.png"}, {"a_.png"}},
        {"own images first, then sub-folders depth first", {"z.png", "B/y.png", "a/x.png", "a/c/w.png", ".hid/v.png"},
         {{"FileNamingRules", QStringList{"0", "3", "14", "14", "14"}}, {"IncludeSubFolders", true}},
         {"z.png", "a/x.png", "a/c/w.png", "B/y.png"}, {"z1.png", "x2.png", "w3.png", "y4.png"}},
        {"folder structure kept", {"x/y/p.png", "q.png"},
         {{"FileNamingRules", plain}, {"IncludeSubFolders", true}, {"KeepFolderStructure", true}},
         {"q.png", "x/y/p.png"}, {"q_.png", "x/y/p_.png"}},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolders();
        for (const QString& f : c.files)
            touch(f);
        shelltest::clearSettings();
        setSettings({{"SourceFolder", src}, {"DestinationFolder", dst}});
        setSettings(c.settings);

        VmBatchManager manager(&delegate);
        FakeInterface ui(manager);
        ModalAnswerer answerer;
        pressOk(manager);
        ASSERT_TRUE(waitUntil([&] { return ui.ended(); }, 10000)) << boxTexts(answerer).join("\n").toStdString();
        EXPECT_EQ(relativeSources(ui), c.expectedSources);
        EXPECT_EQ(relativeOutputs(ui), c.expectedOutputs);
        for (const auto& r : ui.requests)
            EXPECT_EQ(r.raw, r.src.endsWith(".NEF")) << r.src.toStdString();
        // Written where the interface was sent: the kept folders exist.
        for (const auto& r : ui.requests)
            EXPECT_TRUE(QFileInfo(r.dst).isFile()) << r.dst.toStdString();
        EXPECT_EQ(ui.completed, 1);
        EXPECT_EQ(ui.maxOutstanding, 1);
        EXPECT_TRUE(boxTexts(answerer).isEmpty()) << boxTexts(answerer).join("\n").toStdString();
    }
}

TEST_F(BatchManagerTest, StartSendsTheSetUp)
{
    touch("r.nef");
    setSettings({{"SaveAsFormat", "PNG"}, {"PNGQuality", 1}, {"ApplyToRawOnly", false}, {"HideWindowWhileBatching", false},
                 {"ResizeWidth", 2000}, {"ResizeHeight", 1500}, {"ResizePPI", 240}});
    VmBatchManager manager(&delegate);
    FakeInterface ui(manager);
    manager.showBatchSetupDialog();
    // "Resize to Fit" is ticked by the user each time; its parameters go along.
    manager.setupDialog()->findChild<QCheckBox*>("resizeToFit")->click();
    manager.setupDialog()->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return ui.ended(); }));
    EXPECT_EQ(ui.started, 1);
    EXPECT_EQ(ui.saveOptions.value("FileFormat").toString(), "PNG");
    EXPECT_EQ(ui.saveOptions.value("ImageQuality").toInt(), 50);
    EXPECT_TRUE(ui.saveOptions.value("SaveAs").toBool());
    EXPECT_FALSE(ui.hideWindow);
    EXPECT_TRUE(ui.resizeImages);
    EXPECT_EQ(ui.resizeParams.value("Width").toInt(), 2000);
    EXPECT_EQ(ui.resizeParams.value("Height").toInt(), 1500);
    EXPECT_EQ(ui.resizeParams.value("PPI").toInt(), 240);
    EXPECT_EQ(ui.resizeParams.value("ResizeType").toString(), "Width and Height");
    // The dialog went once the batch had started.
    EXPECT_TRUE(waitUntil([&] { return manager.setupDialog() == nullptr; }));
}

// Set-ups that must not start: a message, no batchStarted, no request.
TEST_F(BatchManagerTest, RefusedBatchesSendNothing)
{
    struct Case
    {
        const char* name;
        QStringList files;
        QVariantMap settings;
        QString expectedText;  // with {tree}, {in} (the source folder) and {out} replaced
        QList<QPair<QString, QString>> links = {};  // made below the output folder: path, target
    };
    QFile::link(src, m_tree.path() + "/linked");
    const QStringList plain{"0", "14", "14", "14", "14"};
    const QList<Case> cases = {
        {"empty source folder text", {"a.png"}, {{"SourceFolder", ""}}, "No source folder was chosen!"},
        {"empty destination folder text", {"a.png"}, {{"DestinationFolder", ""}}, "No destination folder was chosen!"},
        {"missing source", {"a.png"}, {{"SourceFolder", "{tree}/nowhere"}}, "Folder, {tree}/nowhere, does not exist!"},
        {"missing destination", {"a.png"}, {{"DestinationFolder", "{tree}/gone"}}, "Folder, {tree}/gone, does not exist!"},
        {"source is a file", {"a.png"}, {{"SourceFolder", "{in}/a.png"}}, "Folder, {in}/a.png, does not exist!"},
        {"no supported image", {"a.txt", "b.vkp", "sub/c.png"}, {}, "Folder, {in}, does not contain any image file!"},
        {"output over its own source", {"a.png", "b.png"},
         {{"DestinationFolder", "{in}"}, {"FileNamingRules", plain}},
         "The result of {in}/a.png would be written over the source file {in}/a.png! No file was processed."},
        {"output over another source, through a link", {"a.png", "a_.png"},
         {{"DestinationFolder", "{tree}/linked"}, {"FileNamingRules", QStringList{"0", "7", "14", "14", "14"}}},
         "The result of {in}/a.png would be written over the source file {in}/a_.png! No file was processed."},
        {"two outputs on one path", {"s1/p.png", "s2/p.png", "s2/q.png"},
         {{"IncludeSubFolders", true}, {"FileNamingRules", plain}},
         "The results of {in}/s1/p.png and {in}/s2/p.png would both be written to {out}/p.png! No file was processed."},
        {"kept folder is a link out of the output folder", {"a.png", "sub/b.png"},
         {{"IncludeSubFolders", true}, {"KeepFolderStructure", true}, {"FileNamingRules", plain}},
         "The result of {in}/sub/b.png would be written outside the destination folder through the link {out}/sub! "
         "No file was processed.",
         {{"sub", "../elsewhere"}}},
        {"a deeper kept folder is a link out", {"x/y/c.png"},
         {{"IncludeSubFolders", true}, {"KeepFolderStructure", true}, {"FileNamingRules", plain}},
         "The result of {in}/x/y/c.png would be written outside the destination folder through the link {out}/x/y! "
         "No file was processed.",
         {{"x/y", "{tree}/elsewhere"}}},
        {"a name part climbs out", {"a.png"}, {{"FileNamingRules", plain}, {"FileNamePrefix", "../"}},
         "The result of {in}/a.png would be written outside the destination folder to {tree}/a.png! "
         "No file was processed."},
    };
    const QString elsewhere = m_tree.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(src).removeRecursively();
        QDir().mkpath(src);
        for (const QString& f : c.files)
            touch(f);
        QDir(dst).removeRecursively();
        QDir().mkpath(dst);
        for (const auto& link : c.links) {
            const QString at = dst + "/" + link.first;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
            ASSERT_TRUE(QFile::link(QString(link.second).replace("{tree}", m_tree.path()), at));
        }
        const QStringList dstBefore = QDir(dst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        shelltest::clearSettings();
        setSettings({{"SourceFolder", src}, {"DestinationFolder", dst}});
        QVariantMap settings;
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it) {
            QVariant v = it.value();
            if (v.type() == QVariant::String)
                v = v.toString().replace("{tree}", m_tree.path()).replace("{in}", src);
            settings.insert(it.key(), v);
        }
        setSettings(settings);
        const QString expected = QString(c.expectedText)
                                     .replace("{tree}", m_tree.path())
                                     .replace("{in}", src)
                                     .replace("{out}", dst);

        VmBatchManager manager(&delegate);
        FakeInterface ui(manager);
        QSignalSpy started(&manager, &VmBatchManager::batchStarted);
        ModalAnswerer answerer;
        pressOk(manager);
        // The checks that need the source folder's files come after its search.
        EXPECT_TRUE(waitUntil([&] { return !manager.isCollecting() && !answerer.boxes().isEmpty(); }, 10000));
        EXPECT_EQ(boxTexts(answerer), QStringList{"Velmora Kasten - Batch Processing: " + expected});
        EXPECT_EQ(started.count(), 0);
        EXPECT_TRUE(ui.requests.isEmpty());
        EXPECT_FALSE(manager.isRunning());
        EXPECT_EQ(manager.progressDialog(), nullptr);
        EXPECT_EQ(QDir(dst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), dstBefore);
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_TRUE(QDir(m_tree.path()).entryList({"*.png"}, QDir::Files).isEmpty());
    }
}

// Abort takes effect when the file in work is reported: that file counts;
// on the last file the batch completes.
TEST_F(BatchManagerTest, AbortTakesEffectAfterTheFileInWork)
{
    struct Case
    {
        int files;
        int abortAt;  // the request during which Abort is pressed
        bool cancelled;
        int storedAverage;  // 42 stays; a completed batch stores its own
    };
    const QList<Case> cases = {{3, 1, true, 42}, {3, 2, true, 42}, {2, 2, false, 0}, {1, 1, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 files, Abort on file %2").arg(c.files).arg(c.abortAt).toStdString());
        QDir(src).removeRecursively();
        for (int i = 0; i < c.files; ++i)
            touch(QStringLiteral("f%1.png").arg(i));
        QSettings().setValue("Batch/AverageProcTime", 42);
        VmBatchManager manager(&delegate);
        FakeInterface ui(manager);
        ui.onRequest = [&](int n) {
            if (n == c.abortAt)
                manager.progressDialog()->findChild<QToolButton*>("abortButton")->click();
        };
        QSignalSpy requests(&manager, &VmBatchManager::batchProcReq);
        ModalAnswerer answerer;
        pressOk(manager);
        ASSERT_TRUE(waitUntil([&] { return ui.ended(); }));
        EXPECT_EQ(ui.cancelled, c.cancelled ? 1 : 0);
        EXPECT_EQ(ui.completed, c.cancelled ? 0 : 1);
        EXPECT_EQ(ui.requests.size(), c.abortAt);
        EXPECT_EQ(manager.processedCount(), c.abortAt);
        EXPECT_FALSE(manager.isRunning());
        EXPECT_EQ(QSettings().value("Batch/AverageProcTime").toInt(), c.storedAverage);
        if (c.cancelled) {
            // Closed, not destroyed, until the next batch.
            ASSERT_NE(manager.progressDialog(), nullptr);
            EXPECT_FALSE(manager.progressDialog()->isVisible());
        } else {
            EXPECT_EQ(manager.progressDialog(), nullptr);
        }
        // Nothing more is sent, whatever the interface still reports.
        manager.procDone(ui.requests.last().src);
        QTest::qWait(30);
        EXPECT_EQ(requests.count(), c.abortAt);
        EXPECT_EQ(manager.processedCount(), c.abortAt);
    }
}

TEST_F(BatchManagerTest, OneRequestAtATimeAndStrayReportsIgnored)
{
    for (int i = 0; i < 300; ++i)
        touch(QStringLiteral("f%1.png").arg(i, 3, 10, QLatin1Char('0')));
    setSettings({{"FileNamingRules", QStringList{"0", "14", "14", "14", "14"}}});
    VmBatchManager manager(&delegate);
    // Reports before any batch go nowhere.
    manager.procDone(src + "/f000.png");
    EXPECT_EQ(manager.processedCount(), 0);
    // An interface that reports each file inside the request's handler.
    FakeInterface ui(manager, FakeInterface::Immediate);
    int duplicates = 0;
    ui.onRequest = [&](int n) {
        // Before the file is reported the progress shows the one in work.
        EXPECT_EQ(manager.processedCount(), n - 1);
        EXPECT_EQ(manager.progressDialog()->processingText(),
                  QStringLiteral("Processing f%1.png ...").arg(n - 1, 3, 10, QLatin1Char('0')));
        EXPECT_TRUE(manager.progressDialog()->isVisible());
        EXPECT_TRUE(manager.progressDialog()->isModal());
    };
    // A second report of one file, right after the first, does not count.
    QObject::connect(&manager, &VmBatchManager::batchProcReq, &ui, [&](QString s) {
        if (s.endsWith("f100.png")) {
            manager.procDone(s);
            ++duplicates;
        }
    });
    ModalAnswerer answerer;
    pressOk(manager);
    ASSERT_TRUE(waitUntil([&] { return ui.ended() && duplicates == 1; }));
    EXPECT_EQ(ui.completed, 1);
    EXPECT_EQ(ui.requests.size(), 300);
    EXPECT_EQ(ui.maxOutstanding, 1);
    EXPECT_EQ(manager.processedCount(), 300);
    EXPECT_EQ(ui.requests.last().dst, dst + "/f299.png");
}

TEST_F(BatchManagerTest, FailedFilesAreCountedAndReported)
{
    for (const char* f : {"a.png", "b.png", "c.png"})
        touch(f);
    VmBatchManager manager(&delegate);
    FakeInterface ui(manager);
    ui.failing = QStringList{"a.png", "c.png"};
    pressOk(manager);
    ASSERT_TRUE(waitUntil([&] { return ui.ended(); }));
    EXPECT_EQ(ui.completed, 1);
    EXPECT_EQ(manager.failedCount(), 2);
    QMessageBox* box = failuresBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "2 of 3 files could not be processed or saved.");
    box->button(QMessageBox::Ok)->click();
}

// Each failed file is named with the reason the interface gave (its first
// line: a reader's text names the file on its second); an interface that
// gives none still has its files named. Past ten files the box lists the
// first ten and keeps all of them in its details.
TEST_F(BatchManagerTest, FailedFilesAreListedWithTheirReasons)
{
    struct Case
    {
        const char* name;
        int files;
        QHash<QString, QString> reasons;  // by file name; every file fails
        QString expectedList;             // {in}: the source folder
        QString expectedDetails;
    };
    auto lines = [](int from, int to) {
        QStringList out;
        for (int i = from; i < to; ++i)
            out << QStringLiteral("{in}/f%1.png: Reason %1.").arg(i, 2, 10, QLatin1Char('0'));
        return out;
    };
    QHash<QString, QString> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.insert(QStringLiteral("f%1.png").arg(i, 2, 10, QLatin1Char('0')),
                      QStringLiteral("Reason %1.").arg(i, 2, 10, QLatin1Char('0')));
    const QList<Case> cases = {
        {"a reason and none", 2, {{"f00.png", "The image could not be read: the file is damaged.\n/elsewhere/f00.png"}},
         "{in}/f00.png: The image could not be read: the file is damaged.\n"
         "{in}/f01.png: The file could not be processed or saved.",
         ""},
        {"ten are listed, the rest in the details", 12, twelve,
         (lines(0, 10) << "... and 2 more files (see the details).").join("\n"), lines(0, 12).join("\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(src).removeRecursively();
        for (int i = 0; i < c.files; ++i)
            touch(QStringLiteral("f%1.png").arg(i, 2, 10, QLatin1Char('0')));
        VmBatchManager manager(&delegate);
        FakeInterface ui(manager);
        for (int i = 0; i < c.files; ++i)
            ui.failing << QStringLiteral("f%1.png").arg(i, 2, 10, QLatin1Char('0'));
        ui.reasons = c.reasons;
        pressOk(manager);
        ASSERT_TRUE(waitUntil([&] { return ui.ended(); }));
        QMessageBox* box = failuresBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("%1 of %1 files could not be processed or saved.").arg(c.files));
        EXPECT_EQ(box->informativeText().toStdString(), QString(c.expectedList).replace("{in}", src).toStdString());
        EXPECT_EQ(box->detailedText().toStdString(), QString(c.expectedDetails).replace("{in}", src).toStdString());
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Refused files as a user meets them: a source folder holding one file that
// cannot become an image, the batch started from the set-up dialog, and an
// interface that reads each file with the program's importer and reports
// its message, as the workspace shows it. The failures box names the file
// with the reader's reason.
TEST_F(BatchManagerTest, EachRefusedFileSaysItsReason)
{
    // The importer's QML types, resources and working colour space, once.
    static const bool started = [] {
        static QTemporaryDir dirs;
        Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
        return true;
    }();
    ASSERT_TRUE(started);
    auto readPhoto = [](const char* name) {
        QFile f(vltest::photo(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray chelsea = readPhoto("chelsea.png"), truncatedJpeg = readPhoto("truncated.jpg");
    ASSERT_FALSE(chelsea.isEmpty());
    ASSERT_FALSE(truncatedJpeg.isEmpty());
    const QString damaged = "The image could not be read: the file is damaged or incomplete.";
    enum Change { None, Locked, Removed };
    struct Case
    {
        const char* name;
        QString file;
        QByteArray bytes;
        Change change;  // Locked: no read permission; Removed: gone when its turn comes
        QString reason;
    };
    const QList<Case> cases = {
        {"too large for the memory", "huge.png", vltest::pngHeaderOnly(30000, 20000), None,
         "The image could not be opened: at 30000 x 20000 pixels it is too large for the memory available to the "
         "program."},
        {"a JPEG cut short", "truncated.jpg", truncatedJpeg, None, damaged},
        {"a PNG cut short", "half.png", chelsea.left(chelsea.size() / 2), None, damaged},
        {"a text file named as a JPEG", "notes.jpg", "these are notes, not a picture\n", None,
         "The image could not be read: the file is not in a format the program can read."},
        {"no permission to read", "locked.png", chelsea, Locked,
         "The image could not be read: the file cannot be opened for reading (check that it exists and that you may "
         "read it)."},
        {"removed before its turn", "moved.png", chelsea, Removed, "The image file does not exist."},
    };
    // The administrator may read every file: the permission row then reads as
    // an ordinary user would (nobody), on a tree that user may pass through.
    const bool root = ::geteuid() == 0;
    QFile::setPermissions(m_tree.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolders();
        const QString path = src + "/" + c.file;
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(c.bytes) == c.bytes.size());
        }
        if (c.change == Locked) {
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
        }

        VmBatchManager manager(&delegate);
        QQmlEngine engine;
        std::string error;
        std::unique_ptr<QObject> ui = qmlInterface(engine, manager, R"(
import QtQml 2.15
import TBase 1.0
import TEImageIO 1.0
QtObject {
    property bool ended: false
    property string file: ""
    property string message: ""
    property TImageImport importer: TImageImport {
        onError: message = errMessage
        onProcDone: batchManager.procDone(file, isSuccess, message)
    }
    function read() { importer.procOutput() }
    property Connections link: Connections {
        target: batchManager
        function onBatchProcReq(srcFilePath, dstFilePath, isRawFile) {
            file = srcFilePath
            message = ""
            importer.srcUrl = TUtils.localFilePathToUrl(srcFilePath)
            Qt.callLater(read)
        }
        function onBatchCompleted() { ended = true }
    }
}
)",
                                                   error);
        ASSERT_TRUE(ui) << error;
        auto* importer = qobject_cast<TImageImport*>(qvariant_cast<QObject*>(ui->property("importer")));
        ASSERT_NE(importer, nullptr);
        // The change is made once the file is sent and before it is read (the
        // interface reads from the event loop; its QML handler of the request
        // runs before this one). The administrator is himself again before the
        // interface reports, so the settings the batch writes stay readable.
        QObject::connect(&manager, &VmBatchManager::batchProcReq, [&] {
            if (c.change == Removed)
                QFile::remove(path);
            if (c.change == Locked && root) {
                ASSERT_EQ(::seteuid(65534), 0);
            }
        });
        QObject::connect(importer, &TImageImport::isBusyChanged, [&](bool busy) {
            if (!busy && ::geteuid() != 0 && root) {
                ASSERT_EQ(::seteuid(0), 0);
            }
        });
        {
            // A box that stops the start is answered and shown in the failure.
            ModalAnswerer answerer;
            pressOk(manager);
            EXPECT_TRUE(boxTexts(answerer).isEmpty()) << boxTexts(answerer).join("\n").toStdString();
        }
        ASSERT_TRUE(waitUntil([&] { return ui->property("ended").toBool(); }, 60000));
        EXPECT_EQ(::geteuid(), root ? 0u : ::getuid());
        EXPECT_EQ(manager.failedCount(), 1);
        QMessageBox* box = failuresBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "1 of 1 files could not be processed or saved.");
        EXPECT_EQ(box->informativeText().toStdString(), (path + ": " + c.reason).toStdString());
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// Files whose names are bytes that are not valid UTF-8 (a Latin-1 name from
// an old camera or archive) have no QString path: the interface is sent a
// link it can open to each, and the result is named with U+FFFD where the
// name did not decode; valid names of every script, spaces and signs run as
// before. Without room for the links, such files are named in the failures
// box with what to do.
TEST_F(BatchManagerTest, NamesThatAreNotUtf8AreProcessed)
{
    const QString fffd(QChar(0xFFFD));
    const QString unreachable = "The file's name is not valid UTF-8 text, and the program could not reach the file "
                                "another way; rename the file and run the batch on it again.";
    const QList<QByteArray> mixed = {"plain.png", "caf\xc3\xa9.png", "\xe6\x97\xa5\xe6\x9c\xac.jpg", "with space.tif",
                                     "100%.png", "a.b.PNG", "emoji\xf0\x9f\x98\x80.jpeg", "\xe9t\xe9.png",
                                     "\xff\xfe.jpg", "\xe9.txt"};
    struct Case
    {
        const char* name;
        QList<QByteArray> files;
        bool subFolders;
        bool noTemporaryFolder;      // the links cannot be made
        QList<QByteArray> expected;  // the files the requests reach, in order
        QStringList outputs;         // the results' names
        QString box;                 // the message at the end or the refusal; {in}: the source folder
        QString list;
    };
    const QList<Case> cases = {
        {"nine names run", mixed, false, false,
         {"100%.png", "a.b.PNG", "caf\xc3\xa9.png", "emoji\xf0\x9f\x98\x80.jpeg", "plain.png", "with space.tif",
          "\xe6\x97\xa5\xe6\x9c\xac.jpg", "\xe9t\xe9.png", "\xff\xfe.jpg"},
         {"100%.png", "a.PNG", "caf\u00e9.png", "emoji\U0001F600.jpeg", "plain.png", "with space.tif",
          "\u65e5\u672c.jpg", fffd + "t" + fffd + ".png", fffd + fffd + ".jpg"},
         "", ""},
        {"a folder whose name is not UTF-8", {"sub/a.png", "\xe9/b.png"}, true, false, {"sub/a.png", "\xe9/b.png"},
         {"a.png", "b.png"}, "", ""},
        {"no room for the links: the two are named", mixed, false, true,
         {"100%.png", "a.b.PNG", "caf\xc3\xa9.png", "emoji\xf0\x9f\x98\x80.jpeg", "plain.png", "with space.tif",
          "\xe6\x97\xa5\xe6\x9c\xac.jpg"},
         {"100%.png", "a.PNG", "caf\u00e9.png", "emoji\U0001F600.jpeg", "plain.png", "with space.tif",
          "\u65e5\u672c.jpg"},
         "2 of 9 files could not be processed or saved.",
         "{in}/" + fffd + "t" + fffd + ".png: " + unreachable + "\n{in}/" + fffd + fffd + ".jpg: " + unreachable},
        {"no room for the links and no other file", {"\xe9.png"}, false, true, {}, {},
         "Folder, {in}, holds no image file the program can open: the names of these files are not valid UTF-8 text. "
         "Rename them and run the batch again.\n{in}/" + fffd + ".png",
         ""},
    };
    // QDir passes over such names: the folder goes as bytes.
    auto removeSource = [&] { std::filesystem::remove_all(QFile::encodeName(src).toStdString()); };
    const QByteArray tmp = qgetenv("TMPDIR");
    const QString notAFolder = m_tree.path() + "/not-a-folder";
    ASSERT_TRUE(QFile(notAFolder).open(QIODevice::WriteOnly));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeSource();
        freshFolders();
        for (const QByteArray& f : c.files)
            touchRaw(f);
        setSettings({{"IncludeSubFolders", c.subFolders}, {"FileNamingRules", QStringList{"0", "14", "14", "14", "14"}}});
        if (c.noTemporaryFolder)
            qputenv("TMPDIR", QFile::encodeName(notAFolder));
        VmBatchManager manager(&delegate);
        FakeInterface ui(manager);
        QStringList reached;  // read while the batch runs: the links go with it
        recordContents(ui, reached);
        ModalAnswerer answerer;
        pressOk(manager);
        ASSERT_TRUE(waitUntil([&] { return !manager.isCollecting() && (ui.ended() || !boxTexts(answerer).isEmpty()); },
                              10000));
        QStringList expected;
        for (const QByteArray& f : c.expected)
            expected << QString::fromLatin1(f.toHex());
        EXPECT_EQ(reached.join(" ").toStdString(), expected.join(" ").toStdString());
        QStringList outputs;
        for (const auto& r : ui.requests)
            outputs << QFileInfo(r.dst).fileName();
        EXPECT_EQ(outputs.join("|").toStdString(), c.outputs.join("|").toStdString());
        for (const auto& r : ui.requests)
            EXPECT_TRUE(QFileInfo(r.dst).isFile()) << r.dst.toStdString();
        // The message, as the answerer closed it (it also turns away the
        // modal progress dialog).
        if (!c.box.isEmpty())
            EXPECT_TRUE(waitUntil([&] { return !boxTexts(answerer).isEmpty(); }, 10000));
        QList<ModalAnswerer::Box> boxes;
        for (const auto& box : answerer.boxes())
            if (box.className == QLatin1String("QMessageBox"))
                boxes << box;
        ASSERT_EQ(boxes.size(), c.box.isEmpty() ? 0 : 1) << boxTexts(answerer).join("\n").toStdString();
        if (!c.box.isEmpty()) {
            EXPECT_EQ(boxes[0].text.toStdString(), QString(c.box).replace("{in}", src).toStdString());
            EXPECT_EQ(boxes[0].informativeText.toStdString(), QString(c.list).replace("{in}", src).toStdString());
        }
        qputenv("TMPDIR", tmp);
        if (tmp.isNull())
            qunsetenv("TMPDIR");
    }
    removeSource();
}

// The same under the program's own file-name codec (a UTF-8 locale, as the
// program starts): such a file is sent by the bytes of its name, no link is
// made, and its result is named with those bytes, never with U+FFFD, so that
// "\xe9t\xe9.png" and "\uFFFDt\uFFFD.png" side by side give two results.
// test_vmbatchmanager_namebytes runs it in a process of that codec.
TEST_F(BatchManagerTest, UnderTheProgramsCodecNamesThatAreNotUtf8KeepTheirBytes)
{
    if (!qEnvironmentVariableIsSet("VL_TEST_FILE_NAME_PAIR"))
        GTEST_SKIP() << "test_vmbatchmanager_namebytes runs it, with the program's file-name codec";
    ASSERT_TRUE(FileNames::install());
    const QList<QByteArray> names = {"\xe9t\xe9.png", "\xef\xbf\xbdt\xef\xbf\xbd.png", "plain.png", "\xff\xfe.jpg",
                                     "sub\xe9/\xe9.tif"};
    for (const QByteArray& name : names)
        touchRaw(name);
    setSettings({{"IncludeSubFolders", true}, {"KeepFolderStructure", true},
                 {"FileNamingRules", QStringList{"0", "14", "14", "14", "14"}}});
    VmBatchManager manager(&delegate);
    FakeInterface ui(manager);
    QStringList reached, sources, results;
    recordContents(ui, reached);
    ModalAnswerer answerer;
    pressOk(manager);
    ASSERT_TRUE(waitUntil([&] { return !manager.isCollecting() && (ui.ended() || !boxTexts(answerer).isEmpty()); },
                          10000));
    EXPECT_TRUE(boxTexts(answerer).isEmpty()) << boxTexts(answerer).join("\n").toStdString();
    for (const auto& r : ui.requests) {
        sources << QString::fromLatin1(QFile::encodeName(QDir(src).relativeFilePath(r.src)).toHex());
        results << QString::fromLatin1(QFile::encodeName(QDir(dst).relativeFilePath(r.dst)).toHex());
        EXPECT_TRUE(QFileInfo(r.dst).isFile());
    }
    QStringList expected;
    for (const QByteArray& name : names)
        expected << QString::fromLatin1(name.toHex());
    for (QStringList* list : {&reached, &sources, &results, &expected})
        list->sort();
    EXPECT_EQ(reached, expected) << "each request reaches its own file";
    EXPECT_EQ(sources, expected) << "each request names its file in the source folder, not a link";
    EXPECT_EQ(results, expected) << "each result is named with its source's bytes";
}

// Folder links in the source tree: one that leads out of the chosen folder
// (to "/", to the folder's parent) is not followed, as `find` does not
// follow it; one inside the tree, a link to a file and a source folder that
// is itself a link still run.
TEST_F(BatchManagerTest, FolderLinksLeavingTheSourceAreNotFollowed)
{
    const QString elsewhere = m_tree.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    {
        QFile f(elsewhere + "/e.png");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("image");
    }
    ASSERT_TRUE(QFile::link(src, m_tree.path() + "/linked"));
    struct Case
    {
        const char* name;
        QString sourceFolder;  // {tree}
        QStringList files;
        QList<QPair<QString, QString>> links;  // below the source folder: path, target
        QStringList expectedSources;           // relative to the source folder as chosen
    };
    const QList<Case> cases = {
        {"a link to the root", "{in}", {"a.png", "sub/b.png"}, {{"root", "/"}}, {"a.png", "sub/b.png"}},
        {"links to the parent and to a folder outside", "{in}", {"a.png"},
         {{"up", ".."}, {"out", "{tree}/elsewhere"}, {"sub/upper", "../.."}}, {"a.png"}},
        {"a loop and a second way into a folder", "{in}", {"a.png", "sub/b.png"}, {{"loop", "."}, {"zz", "sub"}},
         {"a.png", "sub/b.png"}},
        {"a link inside the tree", "{in}", {"a.png", "deep/er/c.png"}, {{"inner", "deep/er"}},
         {"a.png", "deep/er/c.png"}},
        {"a link to a file outside", "{in}", {"a.png"}, {{"f.png", "{tree}/elsewhere/e.png"}}, {"a.png", "f.png"}},
        {"the source folder is a link", "{tree}/linked", {"a.png", "sub/b.png"}, {{"root", "/"}},
         {"a.png", "sub/b.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolders();
        for (const QString& f : c.files)
            touch(f);
        for (const auto& link : c.links) {
            const QString at = src + "/" + link.first;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
            ASSERT_TRUE(QFile::link(QString(link.second).replace("{tree}", m_tree.path()), at));
        }
        const QString folder = QString(c.sourceFolder).replace("{tree}", m_tree.path()).replace("{in}", src);
        setSettings({{"SourceFolder", folder},
                     {"IncludeSubFolders", true},
                     {"KeepFolderStructure", true},
                     {"FileNamingRules", QStringList{"0", "14", "14", "14", "14"}}});
        VmBatchManager manager(&delegate);
        FakeInterface ui(manager);
        ModalAnswerer answerer;
        pressOk(manager);
        ASSERT_TRUE(waitUntil([&] { return ui.ended(); }, 20000)) << boxTexts(answerer).join("\n").toStdString();
        QStringList sources;
        for (const auto& r : ui.requests)
            sources << QDir(folder).relativeFilePath(r.src);
        EXPECT_EQ(sources.join("\n").toStdString(), c.expectedSources.join("\n").toStdString());
        EXPECT_TRUE(boxTexts(answerer).isEmpty()) << boxTexts(answerer).join("\n").toStdString();
    }
}

// The search for the files runs beside the window: OK returns at once, the
// window's events go on, and a dialog that shows while the search takes long
// names the folder and cancels the search (no batch, no message).
TEST_F(BatchManagerTest, TheSearchRunsBesideTheWindow)
{
    for (int i = 0; i < 3; ++i)
        touch(QStringLiteral("d%1/f%1.png").arg(i));
    setSettings({{"IncludeSubFolders", true}});
    auto searchDialog = []() -> QProgressDialog* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "batchSearchDialog")
                return qobject_cast<QProgressDialog*>(w);
        return nullptr;
    };
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "run");
        VmBatchManager manager(&delegate);
        FakeInterface ui(manager);
        QSignalSpy started(&manager, &VmBatchManager::batchStarted);
        ModalAnswerer answerer;
        pressOk(manager);
        // Back from OK before the files are known: nothing has started yet.
        EXPECT_EQ(started.count(), 0);
        QProgressDialog* dialog = searchDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->labelText(), "Looking for images in " + src + " ...");
        // A second set-up call while searching opens no second dialog.
        manager.showBatchSetupDialog();
        EXPECT_EQ(manager.setupDialog(), nullptr);
        if (cancel) {
            auto* button = dialog->findChild<QPushButton*>();
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), "Cancel");
            button->click();
        }
        ASSERT_TRUE(waitUntil([&] { return !manager.isCollecting(); }, 10000));
        EXPECT_EQ(searchDialog(), nullptr) << "the dialog goes with the search";
        if (cancel) {
            QTest::qWait(30);
            EXPECT_EQ(started.count(), 0);
            EXPECT_TRUE(ui.requests.isEmpty());
            EXPECT_TRUE(boxTexts(answerer).isEmpty()) << boxTexts(answerer).join("\n").toStdString();
        } else {
            ASSERT_TRUE(waitUntil([&] { return ui.ended(); })) << boxTexts(answerer).join("\n").toStdString();
            EXPECT_EQ(ui.requests.size(), 3);
        }
    }
}

TEST_F(BatchManagerTest, SecondSetUpCallRaisesTheOpenDialogAndCancelLeavesNoBatch)
{
    touch("a.png");
    VmBatchManager manager(&delegate);
    FakeInterface ui(manager);
    manager.showBatchSetupDialog();
    QPointer<BatchSetupDialog> first = manager.setupDialog();
    ASSERT_TRUE(first);
    first->hide();
    manager.showBatchSetupDialog();
    EXPECT_EQ(manager.setupDialog(), first.data());
    EXPECT_TRUE(first->isVisible());
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        dialogs += qobject_cast<BatchSetupDialog*>(w) && w->isVisible() ? 1 : 0;
    EXPECT_EQ(dialogs, 1);
    first->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(manager.setupDialog(), nullptr);
    // Deleted once the event loop takes its deferred deletions.
    EXPECT_FALSE(first.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(ui.started, 0);
    EXPECT_TRUE(ui.requests.isEmpty());
    // A new set-up after Cancel is a new dialog, and runs.
    pressOk(manager);
    ASSERT_TRUE(waitUntil([&] { return ui.ended(); }));
    EXPECT_EQ(ui.requests.size(), 1);
}

// The interface's side in QML: the signals' argument names, procDone with
// and without its success flag, the end signals.
TEST_F(BatchManagerTest, QmlInterfaceDrivesTheBatch)
{
    for (const char* f : {"a.png", "b.nef", "c.tif"})
        touch(f);
    VmBatchManager manager(&delegate);
    QQmlEngine engine;
    std::string error;
    std::unique_ptr<QObject> ui = qmlInterface(engine, manager, R"(
import QtQml 2.15
QtObject {
    property var log: []
    property var options: null
    property bool ended: false
    property Connections link: Connections {
        target: batchManager
        function onBatchStarted(saveOptions, hideWindow, resizeImages, resizeParams) { options = saveOptions }
        function onBatchProcReq(srcFilePath, dstFilePath, isRawFile) {
            log.push(dstFilePath.split("/").pop() + (isRawFile ? " raw" : ""))
            Qt.callLater(function () {
                if (isRawFile) batchManager.procDone(srcFilePath, false)
                else batchManager.procDone(srcFilePath)
            })
        }
        function onBatchCompleted() { ended = true }
    }
}
)",
                                               error);
    ASSERT_TRUE(ui) << error;
    setSettings({{"FileNamingRules", QStringList{"0", "14", "14", "14", "14"}}});
    pressOk(manager);
    ASSERT_TRUE(waitUntil([&] { return ui->property("ended").toBool(); }));
    EXPECT_EQ(ui->property("log").toStringList(), (QStringList{"a.png", "b.jpeg raw", "c.tif"}));
    EXPECT_EQ(ui->property("options").toMap().value("FileFormat").toString(), "JPEG");
    EXPECT_EQ(manager.processedCount(), 3);
    EXPECT_EQ(manager.failedCount(), 1);
}

}
