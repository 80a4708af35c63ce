/*
 * Sets up one QML window with a processing server in it and keeps the window, its engine and the
 * temporary folder in file-wide pointers for the accessors. The first start() works in a fixed
 * order: locale, folder, settings, Corvane, then the scene. stop() drops the scene but keeps the
 * folder, so folder() still answers afterwards.
 */
#include "server/serverscene.h"
#include "corvane/corvane.h"
#include "core/eventwait.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <clocale>

namespace vltest {

namespace {
const char* kServerScene = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
Window {
    width: 96; height: 64; visible: true
    TImpServer { objectName: "server"; width: 16; height: 16 }
}
)";

QTemporaryDir* s_dirs = nullptr;
QQmlEngine* s_engine = nullptr;
QQuickWindow* s_window = nullptr;
TImpServer* s_server = nullptr;
}

TImpServer* ServerScene::start(const QString& applicationName, const std::function<void()>& beforeReady)
{
    // The folder marks that a start was attempted: after a failed scene or after stop(), a later
    // call returns null instead of trying again.
    if (s_dirs)
        return s_server;
    std::setlocale(LC_ALL, "C");
    s_dirs = new QTemporaryDir;
    const QString dir = s_dirs->path();
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora Labs Test"));
    QCoreApplication::setApplicationName(applicationName);
    // setPath() affects only QSettings objects made later, so it precedes Corvane::init().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir + "/settings");
    Corvane::init(dir + "/user", dir + "/app", dir + "/tgrc/");
    s_engine = new QQmlEngine;
    QQmlComponent component(s_engine);
    component.setData(kServerScene, QUrl());
    s_window = qobject_cast<QQuickWindow*>(component.create());
    if (!s_window) {
        qWarning("%s", qPrintable(component.errorString()));
        return nullptr;
    }
    s_server = s_window->findChild<TImpServer*>(QStringLiteral("server"));
    if (beforeReady)
        beforeReady();
    if (s_server)
        waitUntil([] { return s_server->isReady() || !s_server->startError().isEmpty(); });
    return s_server;
}

void ServerScene::stop()
{
    // The window goes before the engine that made it and takes the server with it, so s_server is
    // only cleared.
    delete s_window;
    s_window = nullptr;
    s_server = nullptr;
    delete s_engine;
    s_engine = nullptr;
}

QQmlEngine* ServerScene::engine()
{
    return s_engine;
}

QQuickWindow* ServerScene::window()
{
    return s_window;
}

QString ServerScene::folder()
{
    return s_dirs ? s_dirs->path() : QString();
}

void ServerScene::onThread(const std::function<void()>& fn)
{
    // Calling this from the thread the target object lives in would deadlock.
    QMetaObject::invokeMethod(TImpServer::impThread(), fn, Qt::BlockingQueuedConnection);
}

}
