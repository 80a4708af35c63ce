// The histogram item's paint (computation and drawing) beside cv::calcHist
// on the same image (for HSL after OpenCV's own colour conversions) followed
// by the same drawing, for a preview thumbnail and a full 24 MP photograph,
// both 16-bit as the effect hands them over.
#include "bench/benchreport.h"
#include "qml/qmlobject.h"
#include "core/testimages.h"
#include "corvane/tsmat.h"
#include <QtCore/QElapsedTimer>
#include <QtGui/QPainter>
#include <QtGui/QPicture>
#include <QtQuick/QQuickPaintedItem>
#include <algorithm>
#include <cstdlib>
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

// What the item counts, by OpenCV on the image as it is handed over: three
// 256-bin channel histograms (RGB); or, as the item does, the conversion to
// 8 bits, to HSV and to grey, then hue 180 bins where the saturation is above
// 7, saturation 64 and grey 64 bins (HSL).
void peerCounts(const cv::Mat& image, int type)
{
    if (type == RGB) {
        const float range[] = {0.0f, image.depth() == CV_16U ? 65536.0f : 256.0f};
        const float* ranges[] = {range};
        const int bins = 256;
        for (int c = 0; c < 3; ++c) {
            cv::Mat hist;
            cv::calcHist(&image, 1, &c, cv::Mat(), hist, 1, &bins, ranges);
            benchmark::DoNotOptimize(hist.data);
        }
        return;
    }
    cv::Mat rgb8, hsv, grey, chromatic;
    image.convertTo(rgb8, CV_8U, image.depth() == CV_16U ? 1.0 / 255.0 : 1.0);
    cv::cvtColor(rgb8, hsv, cv::COLOR_RGB2HSV);
    cv::cvtColor(rgb8, grey, cv::COLOR_RGB2GRAY);
    cv::extractChannel(hsv, chromatic, 1);
    chromatic = chromatic > 7;
    const float hueRange[] = {0.0f, 180.0f}, range[] = {0.0f, 256.0f};
    const float* hueRanges[] = {hueRange};
    const float* ranges[] = {range};
    const int hueBins = 180, bins = 64, hueChannel = 0, saturationChannel = 1, greyChannel = 0;
    cv::Mat hue, saturation, lightness;
    cv::calcHist(&hsv, 1, &hueChannel, chromatic, hue, 1, &hueBins, hueRanges);
    cv::calcHist(&hsv, 1, &saturationChannel, cv::Mat(), saturation, 1, &bins, ranges);
    cv::calcHist(&grey, 1, &greyChannel, cv::Mat(), lightness, 1, &bins, ranges);
    benchmark::DoNotOptimize(hue.data);
    benchmark::DoNotOptimize(saturation.data);
    benchmark::DoNotOptimize(lightness.data);
}

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)})
                largest = std::max(largest, std::abs(d));
        }
    return largest;
}

// Arguments: type (0 RGB, 1 HSL), full size (0 thumbnail 300x200, 1 6000x4000).
// cv::calcHist only counts, but the item must also draw what it counted: 768
// bars (RGB) or 360 hue spokes and 128 bars (HSL), which for a thumbnail cost
// more than the counting. The peer therefore draws the very same picture after
// its counts: the item's drawing, recorded once (untimed) and played back on
// the same canvas, so both sides pay the same painter work.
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
    // As the scene graph paints the item: antialiased when the item asks for it.
    const auto begin = [&](QPainter& painter) { painter.setRenderHint(QPainter::Antialiasing, item->antialiasing()); };
    QPicture drawing;
    {
        QPainter recorder(&drawing);
        begin(recorder);
        item->paint(&recorder);
    }
    {
        QImage painted = canvas, played = canvas;
        painted.fill(Qt::transparent);
        played.fill(Qt::transparent);
        QPainter a(&painted), b(&played);
        begin(a);
        begin(b);
        item->paint(&a);
        drawing.play(&b);
        a.end();
        b.end();
        // A picture keeps coordinates and colours at a precision of its own,
        // which moves antialiased edges by a few steps (up to 8 seen); a
        // bar or spoke drawn otherwise would differ by far more.
        if (largestDifference(painted, played) > 12) {
            state.SkipWithError("the recorded drawing does not repeat the item's");
            return;
        }
    }
    double ours = 0, peer = 0;
    for (auto _ : state) {
        canvas.fill(Qt::transparent);
        QElapsedTimer t;
        t.start();
        {
            QPainter painter(&canvas);
            begin(painter);
            item->paint(&painter);
        }
        const double a = seconds(t);
        canvas.fill(Qt::transparent);
        t.restart();
        peerCounts(image, type);
        {
            QPainter painter(&canvas);
            begin(painter);
            drawing.play(&painter);
        }
        const double b = seconds(t);
        ours += a;
        peer += b;
        state.SetIterationTime(a + b);
    }
    const std::string what = std::string(type == RGB ? "THistogram RGB paint" : "THistogram HSL paint") +
                             (full ? " 6000x4000 16-bit" : " 300x200 16-bit");
    vlbench::reportPair(state, what,
                        type == RGB ? "cv::calcHist x3 + the same drawing"
                                    : "cv::cvtColor to HSV and grey + cv::calcHist x3 + the same drawing",
                        ours, peer);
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
