/*
 * Gives the project tests one processing server and scene for the whole run, plus helpers that
 * work on a project's worker. A test takes a ready project, may swap its worker for a probe, then
 * pre-processes a state map built from the project. Swap and pre-processing both go through
 * onThread, which waits for the function to end, so the lambdas can capture locals by reference.
 */
#include "projecttestsupport.h"
#include "server/serverscene.h"
#include "server/servertestsupport.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <QtCore/QDir>
#include <QtCore/QFile>

TImpServer* ProjectScene::s_server = nullptr;

void ProjectScene::SetUpTestSuite()
{
    // The window doubles as the "started" flag: a later call returns here and keeps s_server from
    // the first.
    if (vltest::ServerScene::window())
        return;
    s_server = vltest::ServerScene::start("Velmora Lumetra Project Test", [] {
        // The packaged lens database as the user's (the shell links it at start).
        const QString user = vltest::ServerScene::folder() + "/user";
        QDir().mkpath(user);
        QFile::link("/usr/share/lensfun", user + "/lensfun");
    });
    ASSERT_NE(vltest::ServerScene::window(), nullptr);
    ASSERT_NE(s_server, nullptr);
}

void ProjectScene::SetUp()
{
    ASSERT_NE(s_server, nullptr);
    ASSERT_TRUE(s_server->isReady()) << s_server->startError().toStdString();
}

void ProjectScene::onThread(const std::function<void()>& fn)
{
    vltest::ServerScene::onThread(fn);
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
        // The old worker goes before the probe takes its uid; doing both in one block keeps other
        // work of that thread from running in between.
        delete TEBaseWorker::ptr(uid);
        probe = new ProjectProbe(QStringLiteral("TEffectProject"), uid, 0);
    });
    return probe;
}

TSMat ProjectScene::preProcess(ProjectProbe* probe, TEffectProject& project, const QVariantMap& extra)
{
    QVariantMap state = project.getState();
    state.insert(QStringLiteral("procMode"), QStringLiteral("PREVIEW"));
    // Inserted last, so an entry with the same key wins, even over procMode.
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
    // Factor 257 spreads 8-bit values over the full 16-bit range: 255 * 257 = 65535.
    return vltest::loadPhoto(name, channels, CV_16U, 257.0);
}
