/*
 * Collects float traces in named figures for debugging and can show a curve in an OpenCV window.
 * CvUtils::plot hands its values to the registry's append, which copies them into a trace and adds
 * it to the figure, where the oldest traces drop out. drawCurve bypasses the registry: it renders
 * its values with curveCanvas and shows them when debugWindowsAllowed agrees. The registry's mutex
 * covers lookup and change together, and figures live until the registry is destroyed.
 */
#include "cvplot.h"
#include "cvutils.h"
#include "debugoutput.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QThread>
#include <cmath>

namespace CvPlot {

// A negative count becomes 0, and v is then not read.
PlotTrace::PlotTrace(const float* v, int n, const QString& l) : count(n > 0 ? n : 0), label(l)
{
    if (count > 0)
        values.assign(v, v + count);
}

void PlotTrace::reset()
{
    // Swapping with a temporary releases the memory, whereas clear() would keep the capacity.
    std::vector<float>().swap(values);
    count = 0;
    label.clear();
    autoColor = true;
    color = cv::Scalar(0, 0, 0, 0);
}

Figure::Figure(const QString& name) : m_name(name) {}

Figure::~Figure() = default;

PlotTrace& Figure::add(const PlotTrace& trace)
{
    m_traces.push_back(trace);
    // The oldest traces leave from the front, so a 33rd trace drops the first. The new one sits at
    // the back, and list nodes do not move, so the returned reference stays valid.
    while (int(m_traces.size()) > FigureRegistry::kMaxTracesPerFigure)
        m_traces.pop_front();
    return m_traces.back();
}

void Figure::clear()
{
    for (PlotTrace& t : m_traces)
        t.reset();
    m_traces.clear();
}

FigureRegistry& FigureRegistry::instance()
{
    // A function-local static is constructed on first use, and the language makes that safe when
    // several threads arrive together.
    static FigureRegistry registry;
    return registry;
}

FigureRegistry::~FigureRegistry()
{
    for (Figure* f : m_figures)
        delete f;
}

// Takes no lock itself, because its callers already hold m_mutex, which is not recursive.
Figure* FigureRegistry::find(const QString& name) const
{
    for (Figure* f : m_figures)
        if (f->name() == name)
            return f;
    return nullptr;
}

void FigureRegistry::append(const QString& name, const float* values, int count)
{
    if (count <= 0 || !values)
        return;
    // The values are copied before the lock is taken, so other threads do not wait for the copy.
    const PlotTrace trace(values, count);
    std::lock_guard<std::mutex> lock(m_mutex);
    Figure* f = find(name);
    if (!f) {
        f = new Figure(name);
        m_figures.push_back(f);
    }
    m_lastTrace = &f->add(trace);
    m_lastFigure = f;
}

void FigureRegistry::clear(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Figure* f = find(name);
    if (!f)
        return;
    // m_lastTrace points into this figure's list and would dangle once the list is emptied.
    // m_lastFigure can stay, since the figure itself is kept.
    if (m_lastFigure == f)
        m_lastTrace = nullptr;
    f->clear();
}

const Figure* FigureRegistry::figure(const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return find(name);
}

cv::Mat curveCanvas(const cv::Mat& values)
{
    if (values.type() != CV_32FC1 || values.empty())
        return cv::Mat();
    const int n = values.rows * values.cols;
    cv::Mat canvas(4 * n, 4 * n, CV_8UC1, cv::Scalar(0));
    // i counts on across rows, so a matrix is drawn as one sequence, row after row.
    int i = 0;
    for (int r = 0; r < values.rows; ++r) {
        const float* row = values.ptr<float>(r);
        for (int c = 0; c < values.cols; ++c, ++i) {
            // Values from 0 to 1 span the canvas height, with larger ones lower down because row 0
            // is at the top. With 100 values the canvas is 400 x 400, and a 0.5 at index 10 lands
            // at x = 40, y = 200.
            const float y = row[c] * 4.0f * float(n);
            // Far-off values are not visible anyway; skipping them keeps the
            // conversion to int defined.
            if (!std::isfinite(y) || y < -2.0f || y > float(4 * n + 2))
                continue;
            cv::circle(canvas, cv::Point(4 * i, int(y)), 1, cv::Scalar(255), 1, cv::LINE_8);
        }
    }
    return canvas;
}

bool debugWindowsAllowed()
{
    if (!DebugOutput::windowsAllowed())
        return false;
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, and the call is
    // allowed.
    if (app && QThread::currentThread() != app->thread()) {
        qDebug() << "Warning!!! debug window skipped: not on the main thread";
        return false;
    }
    return true;
}

}

// The debug plotting members of CvUtils live here, next to the registry.

void CvUtils::plot(const char* name, const cv::Mat& values, bool clearFirst)
{
    Q_UNUSED(clearFirst);
    if (values.empty())
        return;
    // Read as floats of one channel: other depths, several channels or a
    // view into a larger image must not be reinterpreted as raw memory.
    cv::Mat f;
    // convertTo fills a newly allocated matrix, so f is continuous, as reshaping it to a single
    // row requires.
    values.convertTo(f, CV_32F);
    f = f.reshape(1, 1);
    // The longer side sets the count: a 1 x 100 matrix gives 100 values, a single-channel 20 x 30
    // one gives its first row of 30.
    const int count = std::min(std::max(values.rows, values.cols), int(f.total()));
    CvPlot::FigureRegistry::instance().append(QString::fromUtf8(name), f.ptr<float>(0), count);
}

void CvUtils::plot(const char* name, float* values, int count, bool clearFirst)
{
    // Clearing happens even if append then ignores the values because they are null or the count
    // is not positive.
    if (clearFirst)
        plotClear(name);
    CvPlot::FigureRegistry::instance().append(QString::fromUtf8(name), values, count);
}

void CvUtils::plotClear(const char* name)
{
    CvPlot::FigureRegistry::instance().clear(QString::fromUtf8(name));
}

void CvUtils::drawCurve(const char* windowName, const cv::Mat& values, int waitMs)
{
    if (values.type() != CV_32FC1 || !CvPlot::debugWindowsAllowed())
        return;
    const cv::Mat canvas = CvPlot::curveCanvas(values);
    if (canvas.empty())
        return;
    cv::imshow(windowName, canvas);
    // The window is painted only while waitKey processes events; a wait of 0 or less blocks until
    // a key is pressed.
    cv::waitKey(waitMs);
}
