#pragma once
// The AI adjustment effect on the real processing thread, in a QML scene with
// the server item, its worker replaced by a probe that notes what the chain
// receives, with the generated models in a temporary model cache folder.
#include "Brevio/brevio.h"
#include "Brevio/brevioworker.h"
#include "server/servertestsupport.h"
#include "server/workerprobe.h"
#include <QtCore/QStringList>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

class TImpServer;

namespace brevtest {

// What the probe worker saw and does, shared with the processing thread.
struct ProbeNotes
{
    // Each chain call's input (a whole image or a block of a full-size
    // output, in the order the calls came; blocks may run side by side).
    QList<TSMat> chainInputs;
    // The image before the AI step each chain call fades toward.
    QList<TSMat> companions;
    // The image before the AI step of the last request.
    TSMat fullPreProced;
    // The chain returns an empty image from this call on (1-based; 0 never);
    // for the blocks of a full-size output, from this block on.
    int emptyFromCall = 0;
    // The chain runs the worker's own adjustment chain instead of returning its input.
    bool realChain = false;
    // Overrides the size the upsampling sizes its filters by, when valid.
    QSize fullSize;
};
using Probe = vltest::WorkerProbe<ProbeNotes>;
Probe& probe();

// The worker with its chain noted. Runs on the processing thread.
class ProbeWorker : public BrevioWorker
{
    Q_OBJECT
public:
    using BrevioWorker::BrevioWorker;
    TSMat preProcTSMat() override;
    QSize fullSize() override;
    // The adjustment chain on a whole image at once, faded against before.
    TSMat chainWhole(const TSMat& image, const TSMat& before);

protected:
    TSMat procMat(const TSMat& image) override;
    TSMat chainBlock(const TSMat& block, const TSMat& before, int index) override;

private:
    // Notes a chain call; true when it is to fail.
    bool note(const TSMat& input, const TSMat& before, int number);
};

// Counts the worker's log lines that start with a text, from any thread.
class LogCounter
{
public:
    LogCounter();
    ~LogCounter();
    int count(const QString& start) const;
    void clear();
};

// A view pair on an effect.
struct Views
{
    ReadingReceiver input;
    ReadingReceiver preview;
};

class WorkerScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A ready effect with its views, input set, every stage at its default.
    std::unique_ptr<Brevio> makeEffect(const TSMat& input);
    // Runs one request and returns its procDone arguments (empty on time-out).
    static QList<QVariant> runPreview(Brevio* effect);
    static QList<QVariant> runOutput(Brevio* effect);
    // Runs fn with the effect's worker on the processing thread.
    static void onWorker(Brevio* effect, const std::function<void(ProbeWorker*)>& fn);
    // The model cache folder and the generated archive of that name.
    static QString tgrc(const QString& fileName);
    static QString builtModel(const QString& fileName);
    // The AI step's RAM cache entries ("_Lumetra_preProcTSMat_...").
    static QStringList aiCacheKeys();

    Views* views() { return m_views.get(); }

    static TImpServer* s_server;
    std::unique_ptr<Views> m_views;
    std::unique_ptr<LogCounter> m_log;
};

// 16-bit RGB (or RGBA with a gradient alpha) of a shared photograph at a size.
TSMat photo16(const QString& name, int width, int height, int channels = 3);
// Largest absolute difference of two images of one type, and the mean one.
double maxDiff(const cv::Mat& a, const cv::Mat& b);
double meanDiff(const cv::Mat& a, const cv::Mat& b);

} // namespace brevtest
