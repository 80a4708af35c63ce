// The histogram item's paint (computation and drawing) beside the bare
// cv::calcHist calls on the same image, for a preview thumbnail and a full
// 24 MP photograph, both 16-bit as the effect hands them over.
#include "benchreport.h"
#include "qmlobject.h"
#include "testimages.h"
#include "tsmat.h"
#include <QtCore/QElapsedTimer>
#include <QtGui/QPainter>
#include <QtQuick/QQuickPaintedItem>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace {

enum Type { RGB = 0, HSL = 1 };

const cv::Mat& photo16(bool full)
{
    static cv::Mat thumb, large;
    cv::Mat& m = full ? large : thumb;
    if (m.empty()) {
        const cv::Mat source = vltest::loadPhoto("astronaut.png", 3, CV_16U, 257.0);
        cv::resize(source, m, full ? cv::Size(6000, 4000) : cv::Size(300, 200), 0, 0,
                   full ? cv::INTER_LINEAR : cv::INTER_AREA);
    }
    return m;
}

double seconds(const QElapsedTimer& t)
{
    return t.nsecsElapsed() * 1e-9;
}

// What the item counts, called bare on the image as it is: three 256-bin
// channel histograms (RGB) or hue 180, saturation 64 and value 64 bins (HSL).
void bareCalcHist(const cv::Mat& image, int type)
{
    const float range[] = {0.0f, image.depth() == CV_16U ? 65536.0f : 256.0f};
    const float* ranges[] = {range};
    const int bins[3] = {type == RGB ? 256 : 180, type == RGB ? 256 : 64, type == RGB ? 256 : 64};
    for (int c = 0; c < 3; ++c) {
        cv::Mat hist;
        cv::calcHist(&image, 1, &c, cv::Mat(), hist, 1, &bins[c], ranges);
        benchmark::DoNotOptimize(hist.data);
    }
}

// Arguments: type (0 RGB, 1 HSL), full size (0 thumbnail 300x200, 1 6000x4000).
void BM_HistogramPaint(benchmark::State& state)
{
    const int type = int(state.range(0));
    const bool full = state.range(1) != 0;
    // Kept to the end of the process: it must not outlive the application object.
    static QQuickPaintedItem* item = nullptr;
    if (!item) {
        QString error;
        item = vltest::createQml<QQuickPaintedItem>("import Marnix 1.0\nTHistogram {}", &error).release();
        if (!item) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    const cv::Mat& image = photo16(full);
    item->setProperty("tsmat", QVariant::fromValue(TSMat(image)));
    item->setProperty("type", type);
    QImage canvas(256, 171, QImage::Format_ARGB32_Premultiplied);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        canvas.fill(Qt::transparent);
        QElapsedTimer t;
        t.start();
        {
            QPainter painter(&canvas);
            item->paint(&painter);
        }
        const double a = seconds(t);
        t.restart();
        bareCalcHist(image, type);
        const double b = seconds(t);
        ours += a;
        peer += b;
        state.SetIterationTime(a + b);
    }
    const std::string what = std::string(type == RGB ? "THistogram RGB paint" : "THistogram HSL paint") +
                             (full ? " 6000x4000 16-bit" : " 300x200 16-bit");
    vlbench::reportPair(state, what, "cv::calcHist x3", ours, peer);
}

}

BENCHMARK(BM_HistogramPaint)
    ->Args({RGB, 0})
    ->Args({HSL, 0})
    ->Args({RGB, 1})
    ->Args({HSL, 1})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
