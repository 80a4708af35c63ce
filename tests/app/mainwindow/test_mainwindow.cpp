// The main window as the program loads it, in-process on the test program's X
// server (1920 x 1080): its size, the splash until the processing server is ready,
// the workspace loaded on the next tick of the splash's timer with the list of
// projects, the start-up usage event, and the end of a run with a moved model
// cache folder.
#include "commonapp/vmappdelegate.h"
#include "commonapp/vmbatchmanager.h"
#include "core/eventwait.h"
#include "core/testpaths.h"
#include "corvane/teffectlist.h"
#include "corvane/timpserver.h"
#include "VelmoraLumetra/vmappentry.h"
#include "shell/shelltestenv.h"
#include "shell/usagerecorder.h"
#include "corvane/corvane.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <gtest/gtest.h>
#include <functional>

namespace {

// A home of its own for the run: settings, application data and the
// system-wide data folders.
class Home
{
public:
    Home()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + "/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + "/config"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.path() + "/share"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path() + "/config");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path() + "/config");
        QCoreApplication::setOrganizationName("Velmora Labs");
        QCoreApplication::setApplicationName("Velmora Lumetra");
    }
    QString path(const QString& sub) const { return m_dir.path() + "/" + sub; }

private:
    QTemporaryDir m_dir;
};

QObject* findByName(QObject* root, const char* name)
{
    return root ? root->findChild<QObject*>(QString::fromLatin1(name)) : nullptr;
}

// Calls a function on every emission of a signal named by its signature, of an
// object known only through its meta-object (a QML Timer's triggered()).
class SignalHook : public QObject
{
public:
    SignalHook(QObject* sender, const char* signature, std::function<void()> onSignal)
        : m_onSignal(std::move(onSignal))
    {
        const int index = sender ? sender->metaObject()->indexOfSignal(signature) : -1;
        m_connected = index >= 0 && QMetaObject::connect(sender, index, this, metaObject()->methodCount());
    }
    bool connected() const { return m_connected; }

    // What moc would generate for one slot; the hook has no moc of its own.
    int qt_metacall(QMetaObject::Call call, int id, void** args) override
    {
        id = QObject::qt_metacall(call, id, args);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id == 0)
            m_onSignal();
        return id - 1;
    }

private:
    std::function<void()> m_onSignal;
    bool m_connected = false;
};

TEST(MainWindow, SplashThenWorkspaceAfterTheServerIsReadyWithTheStartEvent)
{
    Home home;
    UsageRecorder recorder;
    const QString key = QStringLiteral("0123456789abcdefghijABCDEFGHIJ0123456789");
    {
        QSettings settings;
        settings.setValue("EVENTLOGURL", recorder.url());
        settings.setValue("EVENTLOGKEY", key);
    }

    auto entry = std::make_unique<VmAppEntry>(VmAppDelegate::ExternalEditor);
    entry->delegate()->setEditorMode(VmAppDelegate::ExternalEditor);
    const qint64 loadStart = QDateTime::currentMSecsSinceEpoch();
    QQuickWindow* window = entry->loadMainWindow();
    ASSERT_NE(window, nullptr);

    // Sized for the 1920 x 1080 screen: the design size fits.
    EXPECT_EQ(window->width(), 1350);
    EXPECT_EQ(window->height(), 750);
    EXPECT_EQ(window->minimumWidth(), 1245);
    EXPECT_EQ(window->minimumHeight(), 650);
    EXPECT_EQ(window->title(), QString("Velmora Lumetra"));
    EXPECT_EQ(window->property("fontSizeStd").toInt(), 8);

    auto* splash = qobject_cast<QQuickItem*>(findByName(window, "splashImage"));
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());

    TImpServer* server = nullptr;
    ASSERT_TRUE(vltest::waitUntil([&] { return (server = window->findChild<TImpServer*>()) != nullptr; }));
    qint64 readyAt = server->isReady() ? QDateTime::currentMSecsSinceEpoch() : 0;
    QObject::connect(server, &TImpServer::isReadyChanged, [&](bool ready) {
        if (ready && !readyAt)
            readyAt = QDateTime::currentMSecsSinceEpoch();
    });
    // The guard timer's ticks that found the server ready and left the
    // workspace unloaded. The window's own handler of a tick runs before this
    // one, so the tick that loads the workspace finds it loaded (or has taken
    // the timer away with the splash). Counted in ticks, not milliseconds: a
    // busy machine delays a tick, never the order.
    int missedTicks = 0;
    SignalHook tickHook(findByName(window, "guardTimer"), "triggered()", [&] {
        if (readyAt && !findByName(window, "standIn"))
            ++missedTicks;
    });
    ASSERT_TRUE(tickHook.connected());
    QObject* standIn = nullptr;
    ASSERT_TRUE(vltest::waitUntil([&] { return (standIn = findByName(window, "standIn")) != nullptr; }, 60000))
        << server->startError().toStdString();
    ASSERT_GT(readyAt, 0);
    EXPECT_EQ(window->property("tNodeProcServer").value<QObject*>(), server);
    EXPECT_TRUE(window->property("procServerReady").toBool());

    // The workspace comes on the guard timer's first tick after the server was
    // ready: never before the first 500 ms, never before ready, and no tick
    // after ready passes without loading it.
    const qint64 loadedAt = qint64(standIn->property("loadedAt").toDouble());
    EXPECT_GE(loadedAt - loadStart, 480);
    EXPECT_GE(loadedAt, readyAt - 5);
    EXPECT_EQ(missedTicks, 0) << "ready at " << readyAt - loadStart << " ms, loaded at " << loadedAt - loadStart << " ms";
    auto* list = qobject_cast<TEffectList*>(standIn->property("teffectList").value<QObject*>());
    EXPECT_NE(list, nullptr);
    EXPECT_TRUE(vltest::waitUntil([&] { return findByName(window, "splashImage") == nullptr; }, 5000))
        << "the splash stays";

    // The start event, once, with its headers and JSON.
    ASSERT_TRUE(vltest::waitUntil([&] { return !recorder.requests().isEmpty(); }, 10000));
    const UsageRecorder::Request& r = recorder.requests().first();
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.path, QByteArray("/default/Vm-App-Stats-Prod"));
    // Qt's XMLHttpRequest names the character set of the text it sends.
    EXPECT_TRUE(r.headers.value("content-type").startsWith("application/json")) << r.headers.value("content-type").toStdString();
    EXPECT_EQ(r.headers.value("accept"), QByteArray("application/json"));
    EXPECT_EQ(r.headers.value("x-api-key"), key.toUtf8());
    const QJsonArray events = r.json().value("events").toArray();
    ASSERT_EQ(events.size(), 1) << r.body.toStdString();
    const QJsonObject event = events[0].toObject();
    EXPECT_EQ(event.value("eventName").toString(), QString("startApp"));
    const QString sessionID = window->property("sessionID").toString();
    EXPECT_EQ(event.value("sessionId").toString(), sessionID);
    EXPECT_EQ(sessionID.size(), 36) << sessionID.toStdString();
    const QString machineID = QSettings().value("appMain/machineID").toString();
    EXPECT_EQ(machineID.size(), 36) << machineID.toStdString();
    EXPECT_NE(machineID, sessionID);
    EXPECT_EQ(event.value("machineId").toString(), machineID);
    EXPECT_FALSE(event.value("timestamp").toString().isEmpty());
    const QJsonObject data = QJsonDocument::fromJson(event.value("eventData").toString().toUtf8()).object();
    EXPECT_EQ(data.value("name").toString(), QString("Velmora Lumetra"));
    EXPECT_EQ(data.value("version").toString(), QString("1.0.0"));
    EXPECT_EQ(data.value("appMode").toString(), QString("Standalone")) << "an external editor reports Standalone";

    // Opted out, or without an endpoint, nothing is posted.
    QObject* settingsObject = findByName(window, "mainSettings");
    auto post = [&] {
        const QVariantMap usage{{"events", QVariantList{QVariantMap{{"eventName", "probe"}}}}};
        QMetaObject::invokeMethod(window, "sendUsageData", Q_ARG(QVariant, usage));
    };
    ASSERT_NE(settingsObject, nullptr);
    settingsObject->setProperty("enableAnonDataCollection", false);
    post();
    entry->engine()->rootContext()->setContextProperty("EVENTLOGURL", QString());
    settingsObject->setProperty("enableAnonDataCollection", true);
    post();
    entry->engine()->rootContext()->setContextProperty("EVENTLOGURL", recorder.url("/second"));
    post();
    ASSERT_TRUE(vltest::waitUntil([&] { return recorder.requests().size() >= 2; }, 10000));
    vltest::waitUntil([] { return false; }, 300);
    ASSERT_EQ(recorder.requests().size(), 2);
    EXPECT_EQ(recorder.requests()[1].path, QByteArray("/second"));

    entry.reset();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
}

// What a start sets up before the window: the folders handed to the core
// library, the presets folder, the link to the system's lens database, and a
// local database the previous run asked to remove.
TEST(RunStart, FoldersPresetsLensDatabaseAndTheAskedForDatabaseRemoval)
{
    Home home;
    const QString appData = home.path("data") + "/Velmora Labs/Velmora Lumetra";
    const QString databases = appData + "/QML/OfflineStorage/Databases";
    ASSERT_TRUE(QDir().mkpath(databases));
    const QStringList database = {databases + "/39ae53d004b9bbbdcd4c68bc5e2c4415.sqlite",
                                  databases + "/39ae53d004b9bbbdcd4c68bc5e2c4415.ini"};
    for (const QString& f : database)
        ASSERT_TRUE(vltest::writeFile(f, "old"));
    QSettings().setValue("REMOVE_LOCAL_DATABASE", true);

    VmAppEntry entry(VmAppDelegate::Standalone);
    EXPECT_EQ(entry.appDataFolder(), appData);
    EXPECT_EQ(Corvane::userDataFolder(), appData);
    EXPECT_EQ(Corvane::appDataFolder(), home.path("share") + "/Velmora Labs/Velmora Lumetra");
    EXPECT_EQ(Corvane::tgrcFolder(), appData + "/tgrc/");
    EXPECT_EQ(entry.delegate()->tgrcFolder(), appData + "/tgrc");
    EXPECT_EQ(Corvane::screenSize(), QSize(1920, 1080));
    EXPECT_TRUE(QFileInfo(appData + "/Presets").isDir());
    if (QFileInfo("/usr/share/lensfun/version_1").isDir()) {
        EXPECT_EQ(QFileInfo(appData + "/lensfun/version_1").symLinkTarget(), QString("/usr/share/lensfun/version_1"));
    }
    for (const QString& f : database)
        EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    EXPECT_FALSE(QSettings().value("REMOVE_LOCAL_DATABASE").toBool());
    EXPECT_EQ(entry.engine()->rootContext()->contextProperty("fontScale").toFloat(), 0.7f);
    EXPECT_EQ(entry.engine()->rootContext()->contextProperty("tAppDelegate").value<QObject*>(), entry.delegate());
    EXPECT_EQ(entry.engine()->rootContext()->contextProperty("batchManager").value<QObject*>(),
              static_cast<QObject*>(entry.batchManager()));
    {
        QQmlComponent batch(entry.engine());
        batch.setData("import VmBatchManager 1.0\nVmBatchManager {}", QUrl());
        std::unique_ptr<QObject> made(batch.create());
        ASSERT_TRUE(made) << batch.errorString().toStdString();
        EXPECT_STREQ(made->metaObject()->className(), "VmBatchManager");
    }
    // Nothing set, nothing requested: no endpoint.
    EXPECT_TRUE(entry.engine()->rootContext()->contextProperty("EVENTLOGURL").toString().isEmpty());
}

// A run that moved the model cache folder ends by taking out of the old
// folder only the files the move copied, and the folder itself once empty;
// the next start uses the new place.
// The box for a file the program does not read says so in its words, then
// names the file and the formats the program reads; no file is kept.
TEST(RunStart, AnUnsupportedFileIsNamedWithTheFormatsRead)
{
    Home home;
    VmAppEntry entry(VmAppDelegate::Standalone);
    shelltest::ModalAnswerer answerer;
    EXPECT_FALSE(entry.takeFiles({home.path("a.png"), home.path("notes/holiday.zip")}));
    ASSERT_EQ(answerer.boxes().size(), 1);
    const shelltest::ModalAnswerer::Box& box = answerer.boxes().first();
    EXPECT_EQ(box.title, QString("Velmora Lumetra"));
    EXPECT_EQ(box.text, QString("Unsupported Image Format."));
    const QStringList lines = box.informativeText.split('\n');
    ASSERT_EQ(lines.size(), 3) << box.informativeText.toStdString();
    EXPECT_EQ(lines[0], home.path("notes/holiday.zip"));
    const QStringList supported = entry.delegate()->getSupportedFileTypes();
    EXPECT_EQ(lines[2], "The formats read are: " + supported.join(", ") + ".");
    EXPECT_TRUE(supported.contains("jpg") && supported.contains("psd"));
    EXPECT_TRUE(entry.delegate()->fileList().isEmpty());
}

TEST(RunEnd, TheOldModelCacheFolderLosesOnlyWhatTheMoveCopied)
{
    for (const bool extraFiles : {true, false}) {
        SCOPED_TRACE(extraFiles ? "with files the move did not copy" : "only copied files");
        Home home;
        auto entry = std::make_unique<VmAppEntry>(VmAppDelegate::Standalone);
        const QString old = entry->tgrcFolder();
        EXPECT_EQ(old, entry->appDataFolder() + "/tgrc");
        ASSERT_TRUE(QDir().mkpath(old));
        for (const char* name : {"Lumetra_HR.tz", "weights_b.bin"})
            ASSERT_TRUE(vltest::writeFile(old + "/" + name, QByteArray(1000, 'x')));
        if (extraFiles) {
            ASSERT_TRUE(QDir().mkpath(old + "/sub"));
            ASSERT_TRUE(vltest::writeFile(old + "/sub/kept.bin", "kept"));
        }

        const QString dest = home.path("moved-tgrc");
        int result = -1;
        QObject::connect(entry->delegate(), &VmAppDelegate::tgrcMoveResult, [&](bool ok) { result = ok; });
        entry->delegate()->moveTgrcFolderLoc(dest);
        ASSERT_TRUE(vltest::waitUntil([&] { return result >= 0; }));
        ASSERT_EQ(result, 1);
        EXPECT_EQ(entry->delegate()->tgrcFolder(), dest);
        // Arrived after the copy: not the move's to take away.
        if (extraFiles) {
            ASSERT_TRUE(vltest::writeFile(old + "/late.bin", "late"));
        }
        entry.reset();

        EXPECT_TRUE(QFile::exists(dest + "/Lumetra_HR.tz"));
        EXPECT_TRUE(QFile::exists(dest + "/weights_b.bin"));
        EXPECT_FALSE(QFile::exists(old + "/Lumetra_HR.tz"));
        EXPECT_FALSE(QFile::exists(old + "/weights_b.bin"));
        if (extraFiles) {
            EXPECT_TRUE(QFile::exists(old + "/sub/kept.bin"));
            EXPECT_TRUE(QFile::exists(old + "/late.bin"));
        } else {
            EXPECT_FALSE(QDir(old).exists());
        }

        VmAppEntry next(VmAppDelegate::Standalone);
        EXPECT_EQ(next.tgrcFolder(), dest);
        EXPECT_EQ(next.delegate()->tgrcFolder(), dest);
    }
}

} // namespace
