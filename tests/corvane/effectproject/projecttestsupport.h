#pragma once
#include "corvane/teffectproject.h"
#include "corvane/teffectprojectworker.h"
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class TImpServer;

// The worker of a project, with its protected steps and state in reach of the
// tests. It replaces the worker the server made for the project (same uid),
// so it finds the project's lens object as that one did.
class ProjectProbe : public TEffectProjectWorker
{
    Q_OBJECT
public:
    using TEffectProjectWorker::TEffectProjectWorker;
    using TEffectProjectWorker::cropRotate;
    using TEffectProjectWorker::drawInputPreview;
    using TEffectProjectWorker::enableProcTree;
    using TEBaseWorker::setStateData;
    using TEffectWorker::m_preprocedInput;
};

// One processing server in a QML scene for the whole program, the packaged
// lens database as the user's, and helpers to run code on the processing thread.
class ProjectScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // Runs fn on the processing thread and waits for it.
    static void onThread(const std::function<void()>& fn);
    // A project whose worker is ready.
    static std::unique_ptr<TEffectProject> readyProject();
    // Replaces the project's worker by a probe (deleted with the project).
    static ProjectProbe* probeOf(TEffectProject& project);
    // The probe's pre-processed input for the project's current state, with
    // extra state entries (procMode "PREVIEW" unless given).
    static TSMat preProcess(ProjectProbe* probe, TEffectProject& project, const QVariantMap& extra = {});

    static TImpServer* s_server;
};

// Pixels of a real photograph at 16 bits, three or four channels.
cv::Mat photo16(const QString& name, int channels = 3);
