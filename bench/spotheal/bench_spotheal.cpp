// Spot healing and matting beside OpenCV's methods for the same job, on the same
// input in the same run:
//   BM_PatchMatch1MP: the patch-offset search on a 1-megapixel photograph with a
//     200-pixel hole, a plain figure: OpenCV has no offset search of its own,
//     and xphoto's shift-map inpainting of that hole (its time is kept beside,
//     shiftmap_s) runs a search and a labelling over the whole image, more work;
//   BM_Heal200px: one 200-pixel stroke healed by THealingProc on a 16-bit
//     photograph, beside cv::inpaint (Telea) and xphoto's shift-map on the same
//     spot, with each one's RMSE against the original (8-bit units);
//   BM_Matting: SharedMatting beside alphamat's information-flow matting on a
//     composite of two photographs, with each one's mean alpha error.
// Counters: ours_ms, peer_ms and ratio against the first peer named, as in every
// benchmark; *_s mean seconds; x_* our time divided by another peer's.
#include "bench/benchreport.h"
#include "corvane/healing/spotheal/patchmatch.h"
#include "corvane/healing/spotheal/thealingproc.h"
#include "corvane/matting/sharedmatting.h"
#include "core/testpaths.h"
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/alphamat.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/xphoto/inpainting.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A photograph in red-first order, resized to the given size.
cv::Mat photo(const char* name, cv::Size size)
{
    cv::Mat bgr = cv::imread(vltest::photo(name).toStdString(), cv::IMREAD_COLOR);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, rgb, size, 0, 0, cv::INTER_CUBIC);
    return rgb;
}

double rmse(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat da, db;
    a.convertTo(da, CV_64F);
    b.convertTo(db, CV_64F);
    return cv::norm(da, db, cv::NORM_L2, mask) / std::sqrt(3.0 * cv::countNonZero(mask));
}

void BM_PatchMatch1MP(benchmark::State& state)
{
    const cv::Mat img = photo("motorcycle_left.png", cv::Size(1224, 826));
    cv::Mat hole = cv::Mat::zeros(img.size(), CV_8UC1);
    cv::circle(hole, cv::Point(612, 413), 100, cv::Scalar(255), cv::FILLED);
    const cv::Mat valid = hole == 0;
    cv::Mat lab;
    cv::cvtColor(img, lab, cv::COLOR_RGB2Lab);  // shift-map expects an intensity-first colour space
    const int tau = std::max(img.cols, img.rows) / 15;
    double ours = 0, shift = 0;
    for (auto _ : state) {
        std::srand(1);
        PatchMatch pm;
        const double t = secondsOf([&] { pm.setup(img, cv::Mat(), hole, tau); });
        cv::Mat out;
        shift += secondsOf([&] { cv::xphoto::inpaint(lab, valid, out, cv::xphoto::INPAINT_SHIFTMAP); });
        ours += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["shiftmap_s"] = shift / double(state.iterations());
    vlbench::reportPlain(state, "PatchMatch offset search 1 MP, 200 px hole", ours);
}
BENCHMARK(BM_PatchMatch1MP)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_Heal200px(benchmark::State& state)
{
    const cv::Mat img8 = photo("motorcycle_left.png", cv::Size(1482, 1000));
    cv::Mat img16;
    img8.convertTo(img16, CV_16UC3, 257.0);
    const QVariantMap cmd = [] {
        QVariantMap c = THealingProc::newHealCmd(0.1f);  // r = 100: a spot 201 pixels across
        THealingProc::addStrokePoint(c, QPointF(0.45, 0.55));
        return c;
    }();
    double ours = 0, telea = 0, shift = 0, eOurs = 0, eTelea = 0, eShift = 0;
    for (auto _ : state) {
        std::srand(1);
        THealingProc proc(nullptr);
        proc.setInput(TSMat(img16));
        const double t = secondsOf([&] { proc.applyCmdList({cmd}); });
        const TSMat m = proc.strokeMask(cmd.value("stroke").toList(), 0.1f);
        cv::Mat hole = cv::Mat::zeros(img8.size(), CV_8UC1);
        m.mat().copyTo(hole(cv::Rect(m.offset().x(), m.offset().y(), m.width(), m.height())));
        cv::Mat a, b, lab;
        telea += secondsOf([&] { cv::inpaint(img8, hole, a, 3, cv::INPAINT_TELEA); });
        // Shift-map expects an intensity-first colour space.
        cv::cvtColor(img8, lab, cv::COLOR_RGB2Lab);
        shift += secondsOf([&] { cv::xphoto::inpaint(lab, hole == 0, b, cv::xphoto::INPAINT_SHIFTMAP); });
        cv::cvtColor(b, b, cv::COLOR_Lab2RGB);
        ours += t;
        state.SetIterationTime(t);
        eOurs = rmse(proc.workingImage().mat(), img16, hole) / 257.0;
        eTelea = rmse(a, img8, hole);
        eShift = rmse(b, img8, hole);
    }
    state.counters["telea_s"] = telea / double(state.iterations());
    state.counters["x_telea"] = ours / telea;
    state.counters["rmse_heal"] = eOurs;
    state.counters["rmse_telea"] = eTelea;
    state.counters["rmse_shiftmap"] = eShift;
    vlbench::reportPair(state, "THealingProc 200 px stroke, 16-bit 1.5 MP", "xphoto shift-map inpainting", ours, shift);
}
BENCHMARK(BM_Heal200px)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_Matting(benchmark::State& state)
{
    const cv::Size size(200, 200);
    const cv::Mat fg = photo("astronaut.png", size), bg = photo("coffee.png", size);
    cv::Mat alpha(size, CV_64FC1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            alpha.at<double>(y, x) = std::clamp((63.0 - std::hypot(x - 100.0, y - 100.0)) / 6.0, 0.0, 1.0);
    cv::Mat f, b, a3, img;
    fg.convertTo(f, CV_64FC3);
    bg.convertTo(b, CV_64FC3);
    cv::merge(std::vector<cv::Mat>(3, alpha), a3);
    cv::Mat(f.mul(a3) + b.mul(cv::Scalar::all(1.0) - a3)).convertTo(img, CV_8UC3);
    cv::Mat sureFg = alpha >= 1.0, sureBg = alpha <= 0.0;
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9));
    cv::erode(sureFg, sureFg, k);
    cv::erode(sureBg, sureBg, k);
    cv::Mat tri(size, CV_8UC1, cv::Scalar(128));
    tri.setTo(255, sureFg);
    tri.setTo(0, sureBg);
    QTemporaryDir dir;
    const std::string imgPath = dir.filePath("image.png").toStdString(), triPath = dir.filePath("trimap.png").toStdString();
    cv::imwrite(imgPath, img);
    cv::imwrite(triPath, tri);
    auto error = [&](const cv::Mat& m8) {
        cv::Mat m, e;
        m8.convertTo(m, CV_64F, 1.0 / 255.0);
        cv::absdiff(m, alpha, e);
        return cv::mean(e, tri == 128)[0];
    };
    double ours = 0, flow = 0, eOurs = 0, eFlow = 0;
    for (auto _ : state) {
        SharedMatting sm;
        sm.loadImage(imgPath.c_str());
        sm.loadTrimap(triPath.c_str());
        const double t = secondsOf([&] { sm.solveAlpha(); });
        cv::Mat out;
        flow += secondsOf([&] { cv::alphamat::infoFlow(img, tri, out); });
        ours += t;
        state.SetIterationTime(t);
        eOurs = error(sm.matte());
        eFlow = error(out);
    }
    state.counters["err_sharedmatting"] = eOurs;
    state.counters["err_infoflow"] = eFlow;
    vlbench::reportPair(state, "SharedMatting 200x200", "alphamat information-flow matting", ours, flow);
}
BENCHMARK(BM_Matting)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
