#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <memory>
#include <vector>

// Guided filter on CPU images: the guide (1 or 3 channels) is analysed once, then
// any number of inputs are filtered against it, channel by channel.
class CORVANE_EXPORT GuidedFilterImpl
{
public:
    GuidedFilterImpl(int guideDepth, bool emptyGuide) : m_depth(guideDepth), m_emptyGuide(emptyGuide) {}
    virtual ~GuidedFilterImpl();
    // p has one channel of the guide's depth.
    cv::Mat filterOneChannel(const cv::Mat& p) const;
    cv::Mat filter(const cv::Mat& p, int depth) const;
    int guideDepth() const { return m_depth; }

protected:
    // Channel c of p (guide depth) filtered into channel c of q (guide depth, same
    // size and channels).
    virtual void filterChannel(const cv::Mat& p, int c, cv::Mat& q) const = 0;

    int m_depth;
    bool m_emptyGuide;
};

// Both filters work in row strips spread over OpenCV's worker threads, with
// running window sums in double precision; the guide's copy and the result are
// the only full-size images.
class CORVANE_EXPORT GuidedFilterMono : public GuidedFilterImpl
{
public:
    GuidedFilterMono(const cv::Mat& guide, int window, float eps);

protected:
    void filterChannel(const cv::Mat& p, int c, cv::Mat& q) const override;

private:
    int m_window;
    float m_eps;
    cv::Mat m_I;
};

class CORVANE_EXPORT GuidedFilterColor : public GuidedFilterImpl
{
public:
    GuidedFilterColor(const cv::Mat& guide, int window, float eps);

protected:
    void filterChannel(const cv::Mat& p, int c, cv::Mat& q) const override;

private:
    int m_window;
    float m_eps;
    cv::Mat m_I; // the guide, 3 channels of the working depth
};

class CORVANE_EXPORT GuidedFilter
{
public:
    // eps is added to the variances as given (not squared). Throws cv::Exception
    // (StsAssert) for a guide with neither 1 nor 3 channels.
    GuidedFilter(const cv::Mat& guide, int r, float eps);
    ~GuidedFilter();
    // Copies share the guide statistics: they never change after construction.
    GuidedFilter(const GuidedFilter&) = default;
    GuidedFilter& operator=(const GuidedFilter&) = default;

    // depth -1 keeps p's depth. An empty input or an empty guide gives an empty result.
    cv::Mat filter(const cv::Mat& p, int depth = -1) const;

private:
    std::shared_ptr<const GuidedFilterImpl> m_impl;
};
