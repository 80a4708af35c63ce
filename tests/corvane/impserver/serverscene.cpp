/*
 * Builds one QML window with a TImpServer item and hands that server to a whole test program. The
 * first start sets locale, names and settings path before Corvane::init and the engine, creates
 * the window, runs beforeReady and then waits for ready or an error. The temporary folder marks
 * that a start was made: later calls return the stored server, null after a failure, and do not
 * run their beforeReady.
 */
#include "serverscene.h"
#include "corvane.h"
#include "servertestsupport.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickWindow>
#include <clocale>

namespace serverscene {

namespace {
const char* kScene = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
Window {
    width: 96; height: 64; visible: true
    TImpServer { objectName: "server"; width: 16; height: 16 }
}
)";

QTemporaryDir* s_dirs = nullptr;
TImpServer* s_server = nullptr;
}

TImpServer* start(const QString& applicationName)
{
    return start(applicationName, nullptr);
}

TImpServer* start(const QString& applicationName, const std::function<void()>& beforeReady)
{
    if (s_dirs)
        return s_server;
    std::setlocale(LC_ALL, "C");
    s_dirs = new QTemporaryDir;
    const QString dir = s_dirs->path();
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora Labs Test"));
    QCoreApplication::setApplicationName(applicationName);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir + "/settings");
    Corvane::init(dir + "/user", dir + "/app", dir + "/tgrc/");
    auto* engine = new QQmlEngine;
    QQmlComponent component(engine);
    component.setData(kScene, QUrl());
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (!window) {
        qWarning("%s", qPrintable(component.errorString()));
        return nullptr;
    }
    s_server = window->findChild<TImpServer*>(QStringLiteral("server"));
    if (beforeReady)
        beforeReady();
    if (s_server)
        waitUntil([] { return s_server->isReady() || !s_server->startError().isEmpty(); });
    return s_server;
}

QString folder()
{
    return s_dirs ? s_dirs->path() : QString();
}

void onThread(const std::function<void()>& fn)
{
    // Blocks until fn has run, so it needs a started server whose thread handles events; called
    // from the processing thread itself it would deadlock.
    QMetaObject::invokeMethod(TImpServer::impThread(), fn, Qt::BlockingQueuedConnection);
}

}
