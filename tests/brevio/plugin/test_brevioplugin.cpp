// The Brevio plug-in library as the program loads it: its entry points, the
// QML type under the engine's module name, and the effect factory's entry
// that gives every Brevio its worker on the processing thread.
#include "corvane/corvane.h"
#include "server/servertestsupport.h"
#include "corvane/teffect.h"
#include "corvane/tebaseworker.h"
#include "corvane/tefactory.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QPluginLoader>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickWindow>
#include <gtest/gtest.h>

namespace {

const char* kScene = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
import Brevio 1.0
Window {
    width: 96; height: 64; visible: true
    TImpServer { objectName: "server"; width: 16; height: 16 }
    Brevio { objectName: "effect" }
}
)";

QString library()
{
    return QCoreApplication::applicationDirPath() + "/Brevio/libBrevio.so";
}

// The class name of the worker of uid, read on the processing thread.
QString workerClass(uint uid)
{
    QString name;
    QMetaObject::invokeMethod(
        TImpServer::impThread(),
        [&] {
            if (TEBaseWorker* w = TEBaseWorker::ptr(uid))
                name = QString::fromLatin1(w->metaObject()->className());
        },
        Qt::BlockingQueuedConnection);
    return name;
}

QStringList toolLines(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {QStringLiteral("<%1 failed>").arg(program)};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEBaseWorker* otherWorker(const QString&, uint, uint)
{
    return nullptr;
}

} // namespace

TEST(BrevioPlugin, ExportsOnlyQtsEntryPointsWithItsMetadata)
{
    QPluginLoader loader(library());
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    EXPECT_NE(qobject_cast<QQmlExtensionPlugin*>(loader.instance()), nullptr);
    EXPECT_EQ(loader.metaData().value("className").toString(), QString("BrevioPlugin"));
    EXPECT_EQ(loader.metaData().value("IID").toString(), QString(QQmlExtensionInterface_iid));
    QStringList exported;
    for (const QString& line : toolLines("nm", {"-D", "--defined-only", library()})) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        if (parts.size() == 3 && parts[1] != "A")
            exported << parts[2];
    }
    exported.sort();
    EXPECT_EQ(exported.join(' ').toStdString(), "qt_plugin_instance qt_plugin_query_metadata");
}

TEST(BrevioPlugin, QmlCreatesTheEffectAndTheServerItsWorker)
{
    QTemporaryDir dirs;
    Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    std::unique_ptr<QObject> window(component.create());
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* server = window->findChild<TImpServer*>("server");
    auto* effect = window->findChild<TEffect*>("effect");
    ASSERT_NE(server, nullptr);
    ASSERT_NE(effect, nullptr);
    EXPECT_STREQ(effect->metaObject()->className(), "Brevio");
    ASSERT_TRUE(waitUntil([&] { return server->isReady() || !server->startError().isEmpty(); }));
    ASSERT_TRUE(server->isReady()) << server->startError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return effect->isReady(); }));
    EXPECT_EQ(workerClass(effect->uid()), QString("BrevioWorker"));
    EXPECT_FLOAT_EQ(TEFactory::procWeight("Brevio"), 1.0f);
    EXPECT_TRUE(TEFactory::info("Brevio").isEmpty());

    // The factory makes a Brevio too; it keeps only a layer-tree node as parent.
    QObject plainParent;
    std::unique_ptr<TEBase> made(TEFactory::create("Brevio", effect));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->metaObject()->className(), "Brevio");
    EXPECT_EQ(made->parent(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return static_cast<TEffect*>(made.get())->isReady(); }));

    // A second registration, by the plug-in or by anyone, keeps the first entry.
    const TEFactory::CreateWorkerFunction first = TEFactory::s_infos.value("Brevio").createWorker;
    ASSERT_NE(first, nullptr);
    {
        // Qt warns that the module is already locked for new QML types; the
        // factory entry is what the effects rely on.
        QPluginLoader loader(library());
        auto* plugin = qobject_cast<QQmlExtensionPlugin*>(loader.instance());
        ASSERT_NE(plugin, nullptr);
        plugin->registerTypes("Brevio");
        EXPECT_FALSE(TEFactory::registerClass("Brevio", nullptr, &otherWorker, QVariantMap(), false));
        EXPECT_EQ(TEFactory::s_infos.value("Brevio").createWorker, first);
    }
    QQmlComponent second(&engine);
    second.setData("import Brevio 1.0\nBrevio {}\n", QUrl());
    std::unique_ptr<QObject> another(second.create());
    ASSERT_NE(another, nullptr) << second.errorString().toStdString();
    auto* anotherEffect = qobject_cast<TEffect*>(another.get());
    ASSERT_TRUE(waitUntil([&] { return anotherEffect->isReady(); }));
    EXPECT_EQ(workerClass(anotherEffect->uid()), QString("BrevioWorker"));

    // The server's thread ends with the event loop, after the effects let go.
    effect->prepareToQuit();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
    EXPECT_EQ(TEBaseWorker::count(), 0);
    another.reset();
    made.reset();
    window.reset();
    TEffect::m_bPrepareToQuit = false;
}
