#include "guidedfilter.h"
#include <opencv2/imgproc.hpp>

namespace {

// Normalised box mean over a w x w window, OpenCV's default reflected border.
cv::Mat box(const cv::Mat& x, int w)
{
    cv::Mat out;
    cv::blur(x, out, cv::Size(w, w), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    return out;
}

// Float and double guides keep their precision; everything else works in float.
cv::Mat convertGuide(const cv::Mat& guide)
{
    if (guide.depth() == CV_32F || guide.depth() == CV_64F)
        return guide.clone();
    cv::Mat out;
    guide.convertTo(out, CV_32F);
    return out;
}

int depthOf(const cv::Mat& guide)
{
    return (guide.depth() == CV_64F) ? CV_64F : CV_32F;
}

}

GuidedFilterImpl::~GuidedFilterImpl() = default;

cv::Mat GuidedFilterImpl::filter(const cv::Mat& p, int depth) const
{
    if (p.empty() || m_emptyGuide)
        return cv::Mat();
    cv::Mat pw;
    if (p.depth() == m_depth)
        pw = p;
    else
        p.convertTo(pw, m_depth);

    cv::Mat q;
    if (pw.channels() > 1) {
        std::vector<cv::Mat> chans;
        cv::split(pw, chans);
        for (cv::Mat& c : chans)
            c = filterOneChannel(c);
        cv::merge(chans, q);
    } else {
        q = filterOneChannel(pw);
    }
    if (depth < 0)
        depth = p.depth();
    if (q.depth() != depth)
        q.convertTo(q, depth);
    return q;
}

GuidedFilterMono::GuidedFilterMono(const cv::Mat& guide, int window, float eps)
    : GuidedFilterImpl(depthOf(guide), guide.empty()), m_window(window), m_eps(eps)
{
    if (guide.empty())
        return;
    m_I = convertGuide(guide);
    m_mean = box(m_I, m_window);
    m_var = box(m_I.mul(m_I), m_window) - m_mean.mul(m_mean);
}

cv::Mat GuidedFilterMono::filterOneChannel(const cv::Mat& p) const
{
    const cv::Mat meanP = box(p, m_window);
    const cv::Mat cov = box(m_I.mul(p), m_window) - m_mean.mul(meanP);
    const cv::Mat a = cov / (m_var + double(m_eps));
    const cv::Mat b = meanP - a.mul(m_mean);
    return box(a, m_window).mul(m_I) + box(b, m_window);
}

GuidedFilterColor::GuidedFilterColor(const cv::Mat& guide, int window, float eps)
    : GuidedFilterImpl(depthOf(guide), guide.empty()), m_window(window), m_eps(eps)
{
    cv::split(convertGuide(guide), m_I);
    const cv::Mat& r = m_I[0];
    const cv::Mat& g = m_I[1];
    const cv::Mat& b = m_I[2];
    const int w = m_window;
    const double e = m_eps;

    m_meanR = box(r, w);
    m_meanG = box(g, w);
    m_meanB = box(b, w);

    const cv::Mat srr = box(r.mul(r), w) - m_meanR.mul(m_meanR) + e;
    const cv::Mat srg = box(r.mul(g), w) - m_meanR.mul(m_meanG);
    const cv::Mat srb = box(r.mul(b), w) - m_meanR.mul(m_meanB);
    const cv::Mat sgg = box(g.mul(g), w) - m_meanG.mul(m_meanG) + e;
    const cv::Mat sgb = box(g.mul(b), w) - m_meanG.mul(m_meanB);
    const cv::Mat sbb = box(b.mul(b), w) - m_meanB.mul(m_meanB) + e;

    // Inverse of the regularised covariance by cofactors.
    const cv::Mat crr = sgg.mul(sbb) - sgb.mul(sgb);
    const cv::Mat crg = sgb.mul(srb) - srg.mul(sbb);
    const cv::Mat crb = srg.mul(sgb) - sgg.mul(srb);
    const cv::Mat cgg = srr.mul(sbb) - srb.mul(srb);
    const cv::Mat cgb = srb.mul(srg) - srr.mul(sgb);
    const cv::Mat cbb = srr.mul(sgg) - srg.mul(srg);
    const cv::Mat det = crr.mul(srr) + crg.mul(srg) + crb.mul(srb);

    cv::divide(crr, det, m_invRR);
    cv::divide(crg, det, m_invRG);
    cv::divide(crb, det, m_invRB);
    cv::divide(cgg, det, m_invGG);
    cv::divide(cgb, det, m_invGB);
    cv::divide(cbb, det, m_invBB);
}

cv::Mat GuidedFilterColor::filterOneChannel(const cv::Mat& p) const
{
    const int w = m_window;
    const cv::Mat meanP = box(p, w);
    const cv::Mat cr = box(m_I[0].mul(p), w) - m_meanR.mul(meanP);
    const cv::Mat cg = box(m_I[1].mul(p), w) - m_meanG.mul(meanP);
    const cv::Mat cb = box(m_I[2].mul(p), w) - m_meanB.mul(meanP);

    const cv::Mat ar = m_invRR.mul(cr) + m_invRG.mul(cg) + m_invRB.mul(cb);
    const cv::Mat ag = m_invRG.mul(cr) + m_invGG.mul(cg) + m_invGB.mul(cb);
    const cv::Mat ab = m_invRB.mul(cr) + m_invGB.mul(cg) + m_invBB.mul(cb);
    const cv::Mat b = meanP - ar.mul(m_meanR) - ag.mul(m_meanG) - ab.mul(m_meanB);

    return box(ar, w).mul(m_I[0]) + box(ag, w).mul(m_I[1]) + box(ab, w).mul(m_I[2]) + box(b, w);
}

GuidedFilter::GuidedFilter(const cv::Mat& guide, int r, float eps)
{
    const int cn = guide.channels();
    if (cn != 1 && cn != 3)
        cv::error(cv::Error::StsAssert, "I.channels() == 1 || I.channels() == 3", "GuidedFilter::GuidedFilter",
                  __FILE__, __LINE__);
    if (cn == 3)
        m_impl = std::make_shared<GuidedFilterColor>(guide, 2 * r + 1, eps);
    else
        m_impl = std::make_shared<GuidedFilterMono>(guide, 2 * r + 1, eps);
}

GuidedFilter::~GuidedFilter() = default;

cv::Mat GuidedFilter::filter(const cv::Mat& p, int depth) const
{
    return m_impl->filter(p, depth);
}
