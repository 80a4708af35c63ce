// The processing server under a scene graph without OpenGL: no context can be
// shared, so the item reports the failure instead of ready, effects still get
// their answers, and quitting still shuts the thread down.
#include "corvane/corvane.h"
#include "server/servertestsupport.h"
#include "corvane/tebaseworker.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The item is started from QML and leaves its reason in startError, while the thread object exists
// and keeps running. A queued request is then answered through that thread. Quitting and
// shutDown() come last, because the final checks need the thread and its workers gone.
TEST(ServerWithoutContext, ReportsWhyAndStillShutsDown)
{
    QTemporaryDir dirs;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dirs.path());
    // Qt takes the backend when the first QQuickWindow is made, so this has to come before the QML
    // that creates one.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
Window {
    width: 64; height: 64; visible: true
    TImpServer { objectName: "server"; width: 16; height: 16 }
}
)",
                      QUrl());
    std::unique_ptr<QObject> window(component.create());
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto* server = window->findChild<TImpServer*>("server");
    ASSERT_NE(server, nullptr);

    ASSERT_TRUE(waitUntil([&] { return !server->startError().isEmpty(); }));
    EXPECT_FALSE(server->isReady());
    EXPECT_TRUE(server->startError().contains("could not be created")) << server->startError().toStdString();
    TImpServerThread* t = TImpServer::impThread();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isRunning());
    EXPECT_EQ(TImpServer::glMaxTextureSize(), 0);

    // An effect asking for a worker is answered all the same.
    ServerAnswers answers;
    FakeEffect effect;
    QObject::connect(&effect, &FakeEffect::createWorker, t, &TImpServerThread::createTEWorker,
                     Qt::QueuedConnection);
    QObject::connect(t, &TImpServerThread::workerCreated, &answers, &ServerAnswers::onCreated);
    // The answer is matched by its uid, 77, alone; whether a worker was made for the unknown class
    // name is not checked.
    emit effect.createWorker("NoSuchWorkerClass", 77, 0);
    EXPECT_TRUE(waitUntil([&] { return answers.created.contains(77u); }));

    // quit() has no effect before the event loop runs, so a zero timer delivers it from inside
    // exec(), which emits aboutToQuit and returns.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    Corvane::shutDown();
    // The pointer is static and outlives the item, so shutDown() has to reset it; a worker still
    // counted below would have outlived its thread.
    EXPECT_EQ(TImpServer::m_improcThread, nullptr);
    EXPECT_EQ(TEBaseWorker::count(), 0);
}

}
