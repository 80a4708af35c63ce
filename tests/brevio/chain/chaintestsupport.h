#pragma once
#include "Brevio/brevio.h"
#include "Brevio/brevioworker.h"
#include "Brevio/brevioworkerchain.h"
#include "corvane/tsfbo.h"
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class TImpServer;

// The worker of a Brevio effect with its chain in reach of the tests.
class ChainProbe : public BrevioWorker
{
    Q_OBJECT
public:
    using BrevioWorker::BrevioWorker;
    using BrevioWorker::basicAdjustment;
    using BrevioWorker::precisionContrast;
    using BrevioWorker::precisionContrastCpu;
    using BrevioWorker::precisionDetails;
    using BrevioWorker::precisionDetailsCpu;
    using BrevioWorker::procMat;
    using TEBaseWorker::setStateData;
    using TEffectWorker::m_preprocedInput;
};

// One processing server in a QML scene for the whole program; "Brevio" is
// registered with the probe as its worker.
class ChainScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // Runs fn on the processing thread (its context current) and waits.
    static void onThread(const std::function<void()>& fn);
    // An effect whose worker (a probe) is ready, with a full-size input.
    static std::unique_ptr<Brevio> readyEffect(const TSMat& input);
    static ChainProbe* probeOf(const Brevio& effect);
    // The chain on image with the effect's current parameters: procMode
    // "PREVIEW" unless given, before the image before the AI step.
    static TSMat runChain(Brevio& effect, const TSMat& image, const TSMat& before,
                          const QString& mode = QStringLiteral("PREVIEW"));

    static TImpServer* s_server;
};

// A shared photograph at 16 bits, three or four channels, cut to a size.
cv::Mat photoCrop16(const char* name, cv::Size size, int channels = 3);

// The detail shader on the CPU: the band recombination and the black and
// white roll-off for one pixel, in the shader's float arithmetic.
float detailAdjustCpu(float y, float b1, float b2, float b3, const BrevioChain::DetailUniforms& u);
