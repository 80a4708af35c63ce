#include "projecttestsupport.h"
#include "corvane.h"
#include "server/servertestsupport.h"
#include "testimages.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtQml/QQmlComponent>
#include <clocale>

QTemporaryDir* ProjectScene::s_dirs = nullptr;
QQmlEngine* ProjectScene::s_engine = nullptr;
QQuickWindow* ProjectScene::s_window = nullptr;
TImpServer* ProjectScene::s_server = nullptr;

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
}

void ProjectScene::SetUpTestSuite()
{
    if (s_window)
        return;
    std::setlocale(LC_ALL, "C");
    s_dirs = new QTemporaryDir;
    QCoreApplication::setOrganizationName("Velmora Labs Test");
    QCoreApplication::setApplicationName("Velmora Lumetra Project Test");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s_dirs->path() + "/settings");
    Corvane::init(s_dirs->path() + "/user", s_dirs->path() + "/app", s_dirs->path() + "/tgrc/");
    // The packaged lens database as the user's (the shell links it at start).
    QDir().mkpath(s_dirs->path() + "/user");
    QFile::link("/usr/share/lensfun", s_dirs->path() + "/user/lensfun");
    s_engine = new QQmlEngine;
    QQmlComponent component(s_engine);
    component.setData(kScene, QUrl());
    s_window = qobject_cast<QQuickWindow*>(component.create());
    ASSERT_NE(s_window, nullptr) << component.errorString().toStdString();
    s_server = s_window->findChild<TImpServer*>("server");
    ASSERT_NE(s_server, nullptr);
    waitUntil([] { return s_server->isReady() || !s_server->startError().isEmpty(); });
}

void ProjectScene::SetUp()
{
    ASSERT_NE(s_server, nullptr);
    ASSERT_TRUE(s_server->isReady()) << s_server->startError().toStdString();
}

void ProjectScene::onThread(const std::function<void()>& fn)
{
    QMetaObject::invokeMethod(TImpServer::impThread(), fn, Qt::BlockingQueuedConnection);
}

std::unique_ptr<TEffectProject> ProjectScene::readyProject()
{
    std::unique_ptr<TEffectProject> p(new TEffectProject);
    EXPECT_TRUE(waitUntil([&] { return p->isReady(); }));
    return p;
}

ProjectProbe* ProjectScene::probeOf(TEffectProject& project)
{
    ProjectProbe* probe = nullptr;
    const uint uid = project.uid();
    onThread([&] {
        delete TEBaseWorker::ptr(uid);
        probe = new ProjectProbe(QStringLiteral("TEffectProject"), uid, 0);
    });
    return probe;
}

TSMat ProjectScene::preProcess(ProjectProbe* probe, TEffectProject& project, const QVariantMap& extra)
{
    QVariantMap state = project.getState();
    state.insert(QStringLiteral("procMode"), QStringLiteral("PREVIEW"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        state.insert(it.key(), it.value());
    TSMat out;
    onThread([&] {
        probe->setStateData(state);
        out = probe->preProcTSMat();
        // What the base keeps as the request's input.
        probe->m_preprocedInput = out;
    });
    return out;
}

cv::Mat photo16(const QString& name, int channels)
{
    return vltest::loadPhoto(name, channels, CV_16U, 257.0);
}
