/*
 * Runs an effect's processing chain inside a test and gives tests independent values to check it
 * against. The fixture starts one server for the suite and registers the probe as the effect's
 * worker, which is what lets probeOf find it by the effect's uid. A test calls readyEffect, sets
 * sliders on the effect, then calls runChain, which copies the effect's state to the probe and
 * processes the image on the server's thread. The free functions cut test photographs and work out
 * the detail shader's result for one pixel.
 */
#include "chaintestsupport.h"
#include "server/serverscene.h"
#include "server/servertestsupport.h"
#include "corvane/tefactory.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

TImpServer* ChainScene::s_server = nullptr;

namespace {
TEBase* createEffect(TEBase*)
{
    return new Brevio(nullptr);
}

TEBaseWorker* createProbe(const QString& className, uint uid, uint parentUid)
{
    return new ChainProbe(className, uid, parentUid);
}
}

void ChainScene::SetUpTestSuite()
{
    TEFactory::registerClass(QStringLiteral("Brevio"), createEffect, createProbe, QVariantMap(), false);
    s_server = vltest::ServerScene::start(QStringLiteral("Velmora Lumetra Chain Test"));
}

void ChainScene::SetUp()
{
    ASSERT_NE(s_server, nullptr);
    ASSERT_TRUE(s_server->isReady()) << s_server->startError().toStdString();
}

void ChainScene::onThread(const std::function<void()>& fn)
{
    vltest::ServerScene::onThread(fn);
}

std::unique_ptr<Brevio> ChainScene::readyEffect(const TSMat& input)
{
    std::unique_ptr<Brevio> e(new Brevio(nullptr));
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
    // result; after a timeout the effect is still handed back.
    EXPECT_TRUE(waitUntil([&] { return e->isReady(); }));
    e->setInput(input);
    return e;
}

ChainProbe* ChainScene::probeOf(const Brevio& effect)
{
    ChainProbe* probe = nullptr;
    const uint uid = effect.uid();
    onThread([&] { probe = dynamic_cast<ChainProbe*>(TEBaseWorker::ptr(uid)); });
    EXPECT_NE(probe, nullptr);
    return probe;
}

TSMat ChainScene::runChain(Brevio& effect, const TSMat& image, const TSMat& before, const QString& mode)
{
    ChainProbe* probe = probeOf(effect);
    QVariantMap state = effect.getState();
    state.insert(QStringLiteral("procMode"), mode);
    state.insert(QStringLiteral("previewZoom"), 1.0f);
    TSMat out;
    if (!probe)
        return out;
    onThread([&] {
        probe->setStateData(state);
        // The framework's pre-processed whole input, which sets the full size.
        probe->m_preprocedInput = state.value(QStringLiteral("input")).value<TSMat>();
        probe->setAfterRawProcFullImageROI(before);
        out = probe->procMat(image);
    });
    return out;
}

cv::Mat photoCrop16(const char* name, cv::Size size, int channels)
{
    const cv::Mat m = vltest::loadPhoto(name, channels, CV_16U, 257.0);
    EXPECT_FALSE(m.empty()) << name;
    if (m.empty())
        return m;
    // The cut is centred, so the photograph must be at least as large as size; a negative offset
    // would make the cut below throw.
    const cv::Rect r((m.cols - size.width) / 2, (m.rows - size.height) / 2, size.width, size.height);
    return m(r).clone();
}

namespace {
float smoothstep(float e0, float e1, float x)
{
    const float t = std::min(std::max((x - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t)
{
    return a * (1.0f - t) + b * t;
}

float sign(float x)
{
    return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f);
}

float dadj(float value, float base, const QVector3D& k, const QVector4D& g, float gl)
{
    const float d = value - base;
    const float n = std::fabs(d);
    float r[3];
    for (int j = 0; j < 3; ++j) {
        const float nl = n * k[j];
        const float ng = sign(nl) * std::pow(std::fabs(nl), g[j]);
        const float nb = mix(ng, nl, smoothstep(0.0f, g.w(), n));
        r[j] = mix(std::min(ng, std::min(nl, n)), nb, smoothstep(0.0f, gl, n));
    }
    float o = mix(r[1], r[0], smoothstep(0.1f, 0.6f, base));
    o = mix(o, r[2], smoothstep(0.4f, 0.9f, base));
    return o * sign(d);
}
}

float detailAdjustCpu(float y, float b1, float b2, float b3, const BrevioChain::DetailUniforms& u)
{
    const QVector4D& m = u.midxyKsKh;
    const float dY = b3 - m.x();
    const float k = mix(m.z(), m.w(), smoothstep(-0.05f, 0.05f, dY));
    float acc = m.y() + k * dY;
    acc += dadj(b2, b3, u.lgain, u.lboost, 0.002f);
    acc += dadj(b1, b2, u.mgain, u.mboost, 0.005f);
    acc += dadj(y, b1, u.sgain, u.sboost, 0.01f);
    const QVector4D& bw = u.bwPoint;
    float yb = acc - bw.x();
    // At the black point itself yb is 0, so the bent branch meets the straight one without a step.
    yb = yb * mix(bw.y(), 1.0f, smoothstep(-0.02f, 0.02f, yb)) + bw.x();
    float yw = acc - bw.z();
    yw = yw * mix(1.0f, bw.w(), smoothstep(-0.02f, 0.02f, yw)) + bw.z();
    return acc < bw.x() ? yb : (acc > bw.z() ? yw : acc);
}
