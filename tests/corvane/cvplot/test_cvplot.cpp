/*
 * Checks the plotting helpers through what they leave behind, without opening a window.
 * CvUtils::plot stores its values as traces of a named figure in the FigureRegistry, and the tests
 * read them back from there. The registry is shared by the whole process and is not reset, so each
 * test uses figure names of its own and compares figure counts with an earlier reading. The last
 * two tests cover the drawn curve and the conditions for debug windows.
 */
#include "corvane/cvplot.h"
#include "corvane/cvutils.h"

#include <gtest/gtest.h>
#include <numeric>
#include <thread>

namespace {

using CvPlot::FigureRegistry;

// Null when no figure of that name exists, which the tests use to show that a call created none.
const CvPlot::Figure* figure(const char* name)
{
    return FigureRegistry::instance().figure(QString::fromUtf8(name));
}

// Index 0 is the oldest trace still kept. A missing figure or an index past the end gives an empty
// vector, so a comparison fails instead of reading past the traces.
std::vector<float> traceValues(const char* name, int index)
{
    const CvPlot::Figure* f = figure(name);
    if (!f || index >= f->traceCount())
        return {};
    auto it = f->traces().begin();
    std::advance(it, index);
    return it->values;
}

// Both calls pass true and still two traces remain: in the matrix form the last argument does not
// clear the figure, unlike in the array form. A row and a column are read alike.
TEST(CvPlot, MatTracesAccumulate)
{
    cv::Mat a = (cv::Mat_<float>(1, 3) << 1, 2, 3);
    cv::Mat b = (cv::Mat_<float>(3, 1) << 4, 5, 6);
    CvUtils::plot("mat accumulate", a, true);
    CvUtils::plot("mat accumulate", b, true);
    const CvPlot::Figure* f = figure("mat accumulate");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->traceCount(), 2);
    EXPECT_EQ(traceValues("mat accumulate", 0), std::vector<float>({1, 2, 3}));
    EXPECT_EQ(traceValues("mat accumulate", 1), std::vector<float>({4, 5, 6}));
    EXPECT_EQ(FigureRegistry::instance().lastFigure(), f);
    ASSERT_NE(FigureRegistry::instance().lastTrace(), nullptr);
    EXPECT_EQ(FigureRegistry::instance().lastTrace()->values, std::vector<float>({4, 5, 6}));
    EXPECT_EQ(f->size, cv::Size(600, 200));
    EXPECT_EQ(f->border, 30);
}

// The number of values taken is the larger of rows and columns, not the pixel count: the 3 x 4
// matrix gives its first four values, 1 to 4.
TEST(CvPlot, MatFormTakesMaxOfRowsAndColumnsAsFloats)
{
    struct Case
    {
        const char* name;
        cv::Mat values;
        std::vector<float> expected;
    };
    cv::Mat row(1, 256, CV_32F), col(256, 1, CV_32F);
    std::iota(row.begin<float>(), row.end<float>(), 0.0f);
    std::iota(col.begin<float>(), col.end<float>(), 0.0f);
    std::vector<float> ramp(256);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    // The view starts at row 1, column 1 and holds 6, 7 over 10, 11. Its larger side is 2, so the
    // trace is 6, 7.
    cv::Mat big = (cv::Mat_<float>(3, 4) << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    cv::Mat bytes = (cv::Mat_<uchar>(1, 4) << 10, 20, 250, 0);
    const Case cases[] = {
        {"row256", row, ramp},
        {"col256", col, ramp},
        {"rect", big, {1, 2, 3, 4}},
        // A view into a larger image and another depth are read by value.
        {"view", big(cv::Rect(1, 1, 2, 2)), {6, 7}},
        {"bytes", bytes, {10, 20, 250, 0}},
    };
    for (const Case& c : cases) {
        CvUtils::plot(c.name, c.values, true);
        EXPECT_EQ(traceValues(c.name, 0), c.expected) << c.name;
    }
    CvUtils::plot("empty mat", cv::Mat(), true);
    EXPECT_EQ(figure("empty mat"), nullptr);
}

TEST(CvPlot, ArrayFormClearsWhenAsked)
{
    float v1[] = {1, 2}, v2[] = {3, 4, 5};
    CvUtils::plot("array", v1, 2, true);
    CvUtils::plot("array", v2, 3, true);
    EXPECT_EQ(figure("array")->traceCount(), 1);
    EXPECT_EQ(traceValues("array", 0), std::vector<float>({3, 4, 5}));
    CvUtils::plot("array", v1, 2, false);
    EXPECT_EQ(figure("array")->traceCount(), 2);

    // The trace holds its own copy.
    v1[0] = 99;
    EXPECT_EQ(traceValues("array", 1), std::vector<float>({1, 2}));

    // A count of zero or less creates no figure, whether clearing is asked for or not.
    CvUtils::plot("nothing", v1, 0, false);
    CvUtils::plot("nothing", v1, -1, true);
    EXPECT_EQ(figure("nothing"), nullptr);
}

TEST(CvPlot, ClearKeepsTheFigure)
{
    // Other tests may have added figures already, so only the difference counts: clearing an
    // unknown name adds none, plotting a new one adds one.
    const int before = FigureRegistry::instance().figureCount();
    CvUtils::plotClear("never plotted");
    EXPECT_EQ(FigureRegistry::instance().figureCount(), before);
    EXPECT_EQ(figure("never plotted"), nullptr);

    float v[] = {1};
    CvUtils::plot("to clear", v, 1, false);
    CvUtils::plot("to clear", v, 1, false);
    CvUtils::plotClear("to clear");
    ASSERT_NE(figure("to clear"), nullptr);
    EXPECT_EQ(figure("to clear")->traceCount(), 0);
    EXPECT_EQ(FigureRegistry::instance().figureCount(), before + 1);
}

// Plots 0 to 3n - 1, one value per trace, and expects the last n. With n = 4 that would be twelve
// traces, of which 8 to 11 stay.
TEST(CvPlot, FiguresKeepOnlyTheNewestTraces)
{
    const int n = FigureRegistry::kMaxTracesPerFigure;
    for (int i = 0; i < 3 * n; ++i) {
        float v = float(i);
        CvUtils::plot("bounded", &v, 1, false);
    }
    ASSERT_EQ(figure("bounded")->traceCount(), n);
    EXPECT_EQ(traceValues("bounded", 0), std::vector<float>({float(2 * n)}));
    EXPECT_EQ(traceValues("bounded", n - 1), std::vector<float>({float(3 * n - 1)}));
}

// The canvas is four pixels per value on each side, so three values make 12 x 12. A value v at
// index i lands on column 4i and row 12v, with 0 at the top: 0.5 at index 1 goes to column 4, row
// 6. The value 1.0 falls on row 12, just below the canvas, and only the top of its ring shows.
TEST(CvPlot, CurveCanvas)
{
    const cv::Mat v = (cv::Mat_<float>(1, 3) << 0.0f, 0.5f, 1.0f);
    const cv::Mat canvas = CvPlot::curveCanvas(v);
    ASSERT_EQ(canvas.type(), CV_8UC1);
    ASSERT_EQ(canvas.size(), cv::Size(12, 12));
    // Rings of radius 1 centred at (column 0, row 0), (4, 6) and (8, 12), the
    // first and last clipped by the border; the centres stay dark.
    const char* expected[12] = {".#..........", "#...........", "............", "............",
                                "............", "....#.......", "...#.#......", "....#.......",
                                "............", "............", "............", "........#..."};
    for (int r = 0; r < 12; ++r) {
        std::string row;
        // A pixel that is neither 0 nor 255 becomes '?', so smoothed edges would fail the
        // comparison.
        for (int c = 0; c < 12; ++c)
            row += canvas.at<uchar>(r, c) == 255 ? '#' : (canvas.at<uchar>(r, c) ? '?' : '.');
        EXPECT_EQ(row, expected[r]) << "row " << r;
    }

    // Values off the canvas, including ones too large for int, draw nothing.
    const cv::Mat far = (cv::Mat_<float>(1, 2) << 1e30f, std::nanf(""));
    EXPECT_EQ(cv::countNonZero(CvPlot::curveCanvas(far)), 0);
    // A matrix of bytes instead of floats gives an empty canvas.
    EXPECT_TRUE(CvPlot::curveCanvas(cv::Mat(1, 3, CV_8UC1, cv::Scalar(1))).empty());
}

TEST(CvPlot, DebugWindowsOnlyWhenAskedAndOnTheMainThread)
{
    // A null array means the variable was not set, an empty one that it was set to nothing. The
    // restore below needs the difference.
    const QByteArray old = qgetenv("VL_DEBUG_WINDOW");
    qunsetenv("VL_DEBUG_WINDOW");
    EXPECT_FALSE(CvPlot::debugWindowsAllowed());
    qputenv("VL_DEBUG_WINDOW", "0");
    EXPECT_FALSE(CvPlot::debugWindowsAllowed());
    qputenv("VL_DEBUG_WINDOW", "1");
    EXPECT_TRUE(CvPlot::debugWindowsAllowed());
    bool onWorker = true;
    // Joined at once, so the variable does not change while the worker reads it.
    std::thread([&] { onWorker = CvPlot::debugWindowsAllowed(); }).join();
    EXPECT_FALSE(onWorker);
    // From a worker thread drawCurve returns without opening a window.
    std::thread([] { CvUtils::drawCurve("curve", cv::Mat(1, 3, CV_32FC1, cv::Scalar(0.5)), 0); }).join();
    if (old.isNull())
        qunsetenv("VL_DEBUG_WINDOW");
    else
        qputenv("VL_DEBUG_WINDOW", old);
    // Not asked for: nothing, not even a wait for a key.
    CvUtils::drawCurve("curve", cv::Mat(1, 3, CV_32FC1, cv::Scalar(0.5)), 0);
}

}
