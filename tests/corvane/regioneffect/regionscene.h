#pragma once
// Region effects on the real processing thread, in a QML scene with the
// server item: probe effects whose workers note what the pipeline hands
// their hooks, and the views that read the textures back.
#include "server/servertestsupport.h"
#include "server/workerprobe.h"
#include "corvane/teffectroi.h"
#include "corvane/teffectroimat.h"
#include "corvane/teffectroimatworker.h"
#include "corvane/teffectroiworker.h"
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace regiontest {

// What the probe workers saw, written on the processing thread.
struct ProbeNotes
{
    QList<TSMat> procMatArgs;
    // roiImageAfterRawRoc() at each procMat call.
    QList<TSMat> companions;
    // The pre-processed input of each request.
    QList<TSMat> preprocessed;
    int blockSizeCalls = 0;
    int doBlockCalls = 0;
    TSMat doBlockInput;
    QSize doBlockSize;
    QList<TSMat> thumbnails;
};
using Probe = vltest::WorkerProbe<ProbeNotes>;
Probe& probe();

// The parameters the probe workers read as "script": "invert" makes procMat
// return the photographic negative, "empty" an empty image, "shrink" a
// smaller one; "half" makes the pre-processing return half the corrected
// size; "blocks" makes full-size output run procMat block by block.
class ProbeMatEffect : public TEffectROIMat
{
    Q_OBJECT
    Q_PROPERTY(QString script READ script WRITE setscript)
    Q_PROPERTY(float distortion READ distortion WRITE setdistortion)
    Q_PROPERTY(float pvertical READ pvertical WRITE setpvertical)
    Q_PROPERTY(bool autoCorrection READ autoCorrection WRITE setautoCorrection)
public:
    ProbeMatEffect();
    QString script() const { return paramValue<QString>("script"); }
    float distortion() const { return paramValue<float>("distortion"); }
    float pvertical() const { return paramValue<float>("pvertical"); }
    bool autoCorrection() const { return paramValue<bool>("autoCorrection"); }
    void setscript(const QString& v) { setParamValue("script", v); }
    void setdistortion(float v) { setParamValue("distortion", v); }
    void setpvertical(float v) { setParamValue("pvertical", v); }
    void setautoCorrection(bool v) { setParamValue("autoCorrection", v); }
    // A request of any mode, sent at once.
    void send(const QString& tag, const QString& mode);
    using TEffect::setUndoPoint;
};

class ProbeContextEffect : public TEffectROI
{
    Q_OBJECT
    Q_PROPERTY(QString script READ script WRITE setscript)
public:
    ProbeContextEffect();
    QString script() const { return paramValue<QString>("script"); }
    void setscript(const QString& v) { setParamValue("script", v); }
    void send(const QString& tag, const QString& mode);
};

// A view pair on an effect, and the answers it gives.
struct Views
{
    ReadingReceiver input;
    ReadingReceiver preview;
    int count() const { return input.received.size() + preview.received.size(); }
};

class RegionScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    template <typename E>
    static std::unique_ptr<E> ready(E* effect, Views& views)
    {
        std::unique_ptr<E> e(effect);
        EXPECT_TRUE(waitUntil([&] { return e->isReady(); }));
        e->setInputPreviewerUid(views.input.uid());
        e->setPreviewerUid(views.preview.uid());
        return e;
    }
    // Runs one request through the effect's queue and returns its procDone.
    static QList<QVariant> runPreview(TEffect* effect);
    static QList<QVariant> runOutput(TEffect* effect);
    static QList<QVariant> runPreset(TEffect* effect);
    static QList<QVariant> waitDone(TEffect* effect, const std::function<void()>& send);
};

// 16-bit RGB pictures of the shared photographs at a chosen size.
TSMat photo16(const QString& name, int width, int height);
TSMat flat16(int width, int height, double level);
// The 8-bit RGB of a read-back texture.
cv::Mat rgbOf(const ReadingReceiver::Received& r);
cv::Mat to8(const cv::Mat& m16);

} // namespace regiontest
