// The cost of painting a mask stroke while the pointer moves: each new point
// redraws the growing stroke on a 24-megapixel reference (plain and
// edge-aware), timed over the first and the last 50 points of a 500-point
// stroke, beside the same stroke drawn point by point with cv::polylines and
// a cv::GaussianBlur of its bounding box on an 8-bit plane.
// Counters (benchreport.h): ours_ms and peer_ms per point, ratio ours/peer.
#include "bench/benchreport.h"
#include "gl/glcontext.h"
#include "corvane/glprog.h"
#include "corvane/tbrushmask.h"
#include "core/testpaths.h"
#include <QtCore/QtMath>
#include <benchmark/benchmark.h>
#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const cv::Size kSize(6000, 4000);
const float kRadius = 0.01f;  // 40 pixels on the short side
const float kSoftness = 0.5f;

// A wandering 500-point stroke across the middle of the picture.
QList<QPointF> strokePoints()
{
    QList<QPointF> points;
    for (int i = 0; i < 500; ++i) {
        const double t = i / 499.0;
        points.append(QPointF(0.15 + 0.7 * t, 0.5 + 0.2 * std::sin(t * 6.0 * M_PI)));
    }
    return points;
}

TSFbo reference()
{
    static TSFbo ref;
    if (ref.isEmpty()) {
        cv::Mat bgr = cv::imread(vltest::photo("coffee.png").toStdString(), cv::IMREAD_COLOR);
        cv::Mat rgb, big;
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        cv::resize(rgb, big, kSize, 0, 0, cv::INTER_LINEAR);
        big.convertTo(big, CV_16UC3, 257.0);
        ref = TSFbo(big, GL_RGB16, true);
    }
    return ref;
}

// Seconds per point to redraw the stroke after each of points [from, to).
double ourStroke(float edgeAware, int from, int to)
{
    TBrushMask mask;
    mask.setup(reference(), TSFbo());
    const QList<QPointF> points = strokePoints();
    QVariantMap cmd = TBrushMask::maskStrokeStart(1.0f, kRadius, kSoftness, edgeAware);
    for (int i = 0; i < from; ++i)
        TBrushMask::maskStrokeAddPoint(cmd, points[i]);
    if (from > 0)
        mask.procCmdList({cmd});
    GLProg::yield();
    return secondsOf([&] {
               for (int i = from; i < to; ++i) {
                   TBrushMask::maskStrokeAddPoint(cmd, points[i]);
                   mask.procCmdList({cmd});
                   benchmark::DoNotOptimize(mask.mask().texture());
               }
               GLProg::yield();
           }) /
        double(to - from);
}

// The same redraw on the CPU: the polyline so far on its bounding box, softened.
double peerStroke(int from, int to)
{
    cv::Mat plane(kSize, CV_8UC1, cv::Scalar(0));
    const float a = float(std::min(kSize.width, kSize.height)) * kRadius;
    const float sigma = kSoftness * a + 1.0f;
    const int margin = int(3 * sigma + a);
    const QList<QPointF> points = strokePoints();
    std::vector<cv::Point> pixels;
    for (const QPointF& p : points)
        pixels.emplace_back(int(p.x() * kSize.width), int(p.y() * kSize.height));
    return secondsOf([&] {
               for (int i = from; i < to; ++i) {
                   const std::vector<cv::Point> sofar(pixels.begin(), pixels.begin() + i + 1);
                   const cv::Rect box =
                       (cv::boundingRect(sofar) + cv::Size(2 * margin, 2 * margin) - cv::Point(margin, margin)) &
                       cv::Rect(0, 0, kSize.width, kSize.height);
                   cv::Mat part = plane(box);
                   part.setTo(0);
                   std::vector<cv::Point> local;
                   for (const cv::Point& p : sofar)
                       local.push_back(p - box.tl());
                   cv::polylines(part, local, false, cv::Scalar(255), int(2 * a + 1), cv::LINE_8);
                   cv::Mat soft;
                   cv::GaussianBlur(part, soft, cv::Size(0, 0), sigma);
                   benchmark::DoNotOptimize(soft.data);
               }
           }) /
        double(to - from);
}

void BM_Stroke(benchmark::State& state)
{
    if (!vltest::GlContext::current()) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    const bool edge = state.range(0) != 0;
    const bool last = state.range(1) != 0;
    const int from = last ? 450 : 0, to = last ? 500 : 50;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const double t = ourStroke(edge ? 0.5f : 0.0f, from, to);
        peer += peerStroke(from, to);
        ours += t;
        state.SetIterationTime(t);
    }
    vlbench::reportPair(state,
                        std::string("brush stroke per point, ") + (edge ? "edge-aware" : "plain") +
                            (last ? ", points 451-500" : ", points 1-50"),
                        "cv::polylines + cv::GaussianBlur on the box", ours, peer);
}
BENCHMARK(BM_Stroke)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}
