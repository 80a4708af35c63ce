// A photo project's pre-processing of a 24-megapixel 16-bit photograph with
// perspective correction and crop-rotation, against its peer: cv::warpPerspective
// followed by cv::warpAffine (bicubic, reflect-101 border) on the same image in
// the same run. Two rows:
//   uncached: the correction cache emptied before every request (the chain as
//             it runs after a slider move of the corrections), beside the peer
//             warping every time;
//   cached:   the same request again (every preview pan or layer change),
//             beside the peer keeping its warped image under the parameters it
//             was made from and finding it again by them.
// Counters ours_ms, peer_ms and ratio (ours over peer) as in every benchmark.
#include "bench/benchreport.h"
#include "corvane/cacheram.h"
#include "corvane/corvane.h"
#include "corvane/teffectproject.h"
#include "corvane/teffectprojectworker.h"
#include "core/testimages.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>
#include <tuple>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Mat& photo24MP()
{
    static const cv::Mat img = [] {
        cv::Mat big;
        cv::resize(vltest::loadPhoto("motorcycle_left.png", 3, CV_16U, 257.0), big, cv::Size(6000, 4000), 0, 0,
                   cv::INTER_CUBIC);
        return big;
    }();
    return img;
}

// The worker of a project, driven directly on this thread (no GPU work is
// involved while no tool is open).
class BenchWorker : public TEffectProjectWorker
{
public:
    using TEffectProjectWorker::TEffectProjectWorker;
    using TEBaseWorker::setStateData;
};

struct Setup
{
    std::unique_ptr<TEffectProject> project;
    std::unique_ptr<BenchWorker> worker;
};

Setup makeSetup()
{
    Corvane::registerEffectTypes();
    Setup s;
    s.project.reset(new TEffectProject);
    s.project->setInput(TSMat(photo24MP()));
    s.project->setpvertical(0.3f);
    s.project->setphorizontal(-0.2f);
    s.project->setcropRotation(4.0f);
    s.project->setcropSize(QSizeF(0.8, 0.8));
    s.worker.reset(new BenchWorker(QStringLiteral("TEffectProject"), s.project->uid(), 0));
    QVariantMap state = s.project->getState();
    state.insert(QStringLiteral("procMode"), QStringLiteral("OUTPUT"));
    s.worker->setStateData(state);
    return s;
}

const float kKeystone = 0.045f;
const float kRotation = 4.0f;
const float kCrop = 0.8f;

// The peer: a keystone warp of similar strength and the same crop-rotation.
cv::Mat peerWarp(const cv::Mat& in)
{
    const float W = float(in.cols), H = float(in.rows);
    const cv::Point2f src[4] = {{0, 0}, {W - 1, 0}, {W - 1, H - 1}, {0, H - 1}};
    const cv::Point2f dst[4] = {{-kKeystone * W, 0}, {(1 + kKeystone) * W, 0}, {W - 1, H - 1}, {0, H - 1}};
    cv::Mat keystone;
    cv::warpPerspective(in, keystone, cv::getPerspectiveTransform(src, dst), in.size(), cv::INTER_CUBIC,
                        cv::BORDER_REFLECT_101);
    cv::Mat M = cv::getRotationMatrix2D(cv::Point2f(W * 0.5f, H * 0.5f), kRotation, 1.0);
    M.at<double>(0, 2) -= W * (1 - kCrop) / 2;
    M.at<double>(1, 2) -= H * (1 - kCrop) / 2;
    cv::Mat out;
    cv::warpAffine(keystone, out, M, cv::Size(int(W * kCrop + 0.5f), int(H * kCrop + 0.5f)), cv::INTER_CUBIC,
                   cv::BORDER_REFLECT_101);
    return out;
}

// The peer with the state it keeps: the last warped image, with the input and
// the parameters it was made from, given again while both are the same.
class Peer
{
public:
    cv::Mat warp(const cv::Mat& in, bool keep)
    {
        const Key key{in.data, in.cols, in.rows, kKeystone, kRotation, kCrop};
        if (keep && !m_kept.empty() && key == m_key)
            return m_kept;
        m_kept = peerWarp(in);
        m_key = key;
        return m_kept;
    }

private:
    using Key = std::tuple<const uchar*, int, int, float, float, float>;
    Key m_key;
    cv::Mat m_kept;
};

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(benchmark::State& state, bool cached)
{
    const vlbench::Threads threads(int(state.range(0)));
    Setup s = makeSetup();
    const QString key = s.worker->correctionCacheKey();
    Peer peer;
    s.worker->preProcTSMat();
    peer.warp(photo24MP(), cached);
    double ours = 0, theirs = 0;
    int turn = 0;
    for (auto _ : state) {
        vlbench::inTurns(
            turn,
            [&] {
                if (!cached)
                    CacheRAM::remove(key);
                TSMat out;
                ours += secondsOf([&] { out = s.worker->preProcTSMat(); });
                benchmark::DoNotOptimize(out);
            },
            [&] {
                cv::Mat reference;
                theirs += secondsOf([&] { reference = peer.warp(photo24MP(), cached); });
                benchmark::DoNotOptimize(reference);
            });
    }
    if (cached)
        vlbench::reportPair(state, "project pre-processing 24MP cached",
                            "cv::warpPerspective + cv::warpAffine result kept and found again", ours, theirs);
    else
        vlbench::reportPair(state, "project pre-processing 24MP", "cv::warpPerspective + cv::warpAffine", ours,
                            theirs);
}

void BM_ProjectPreProcess_Uncached(benchmark::State& state)
{
    run(state, false);
}
void BM_ProjectPreProcess_Cached(benchmark::State& state)
{
    run(state, true);
}

} // namespace

BENCHMARK(BM_ProjectPreProcess_Uncached)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProjectPreProcess_Cached)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
