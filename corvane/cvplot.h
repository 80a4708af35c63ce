#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <QtCore/QString>
#include <list>
#include <mutex>
#include <vector>

// Named figures that collect numeric traces in memory for debugging; the
// plotting functions of CvUtils fill them. Nothing draws or saves them.
namespace CvPlot {

struct CORVANE_EXPORT PlotTrace
{
    PlotTrace() = default;
    PlotTrace(const float* values, int count, const QString& label = QString());
    // Frees the values and restores the defaults.
    void reset();

    int count = 0;
    std::vector<float> values; // an owned copy
    QString label;
    bool autoColor = true;
    cv::Scalar color{0, 0, 0, 0};
};

class CORVANE_EXPORT Figure
{
public:
    explicit Figure(const QString& name);
    virtual ~Figure();

    const QString& name() const { return m_name; }
    const std::list<PlotTrace>& traces() const { return m_traces; }
    int traceCount() const { return int(m_traces.size()); }
    PlotTrace& add(const PlotTrace& trace);
    void clear();

    cv::Size size{600, 200};
    int border = 30;
    cv::Scalar backgroundColor{255, 255, 255, 0};
    cv::Scalar axisColor{0, 0, 0, 0};
    cv::Scalar textColor{0, 0, 0, 0};

private:
    QString m_name;
    std::list<PlotTrace> m_traces;
};

// The process-wide list of figures. Each figure keeps only its newest
// kMaxTracesPerFigure traces, so memory stays flat however often the same
// figures are plotted without being cleared.
class CORVANE_EXPORT FigureRegistry
{
public:
    static constexpr int kMaxTracesPerFigure = 32;

    static FigureRegistry& instance();
    ~FigureRegistry();

    // Appends a copy of count values as a new trace of the named figure,
    // creating the figure on first use; count <= 0 does nothing.
    void append(const QString& name, const float* values, int count);
    // Removes every trace of the named figure; the figure stays.
    void clear(const QString& name);

    // Read access for inspection (debuggers, tests); not thread-safe against plotting.
    const Figure* figure(const QString& name) const;
    int figureCount() const { return int(m_figures.size()); }
    const Figure* lastFigure() const { return m_lastFigure; }
    const PlotTrace* lastTrace() const { return m_lastTrace; }

private:
    FigureRegistry() = default;
    Figure* find(const QString& name) const;

    mutable std::mutex m_mutex;
    std::list<Figure*> m_figures;
    Figure* m_lastFigure = nullptr;
    PlotTrace* m_lastTrace = nullptr;
};

// The canvas the curve window shows: an 8-bit 4N x 4N image with one dot per
// value of a CV_32FC1 image of N values (empty for any other type).
CORVANE_EXPORT cv::Mat curveCanvas(const cv::Mat& values);

// True when debug windows were asked for (VL_DEBUG_WINDOW, see debugoutput.h)
// and the caller runs on the application's main thread, the only one that
// may own windows.
CORVANE_EXPORT bool debugWindowsAllowed();

}
