#include "glimfilters/guidedfilter.h"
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

// The arithmetic below works into a few reused buffers instead of expression
// temporaries: on full-size photographs every fresh image is a large allocation.

GuidedFilterMono::GuidedFilterMono(const cv::Mat& guide, int window, float eps)
    : GuidedFilterImpl(depthOf(guide), guide.empty()), m_window(window), m_eps(eps)
{
    if (guide.empty())
        return;
    m_I = convertGuide(guide);
    m_mean = box(m_I, m_window);
    cv::Mat tmp;
    cv::multiply(m_I, m_I, tmp);
    m_var = box(tmp, m_window);
    cv::multiply(m_mean, m_mean, tmp);
    cv::subtract(m_var, tmp, m_var);
}

cv::Mat GuidedFilterMono::filterOneChannel(const cv::Mat& p) const
{
    const int w = m_window;
    cv::Mat meanP = box(p, w);
    cv::Mat tmp;
    cv::multiply(m_I, p, tmp);
    cv::Mat a = box(tmp, w);
    cv::multiply(m_mean, meanP, tmp);
    cv::subtract(a, tmp, a); // cov(I, p)
    cv::add(m_var, cv::Scalar::all(double(m_eps)), tmp);
    cv::divide(a, tmp, a);
    cv::multiply(a, m_mean, tmp);
    cv::subtract(meanP, tmp, meanP); // b

    cv::Mat q;
    cv::multiply(box(a, w), m_I, q);
    cv::add(q, box(meanP, w), q);
    return q;
}

namespace {
// box(x * y) - mx * my (+ e), with tmp as scratch.
cv::Mat covariance(const cv::Mat& x, const cv::Mat& y, const cv::Mat& mx, const cv::Mat& my, int w, double e,
                   cv::Mat& tmp)
{
    cv::multiply(x, y, tmp);
    cv::Mat out = box(tmp, w);
    cv::multiply(mx, my, tmp);
    cv::subtract(out, tmp, out);
    if (e != 0.0)
        cv::add(out, cv::Scalar::all(e), out);
    return out;
}

// a * b - c * d into out, with tmp as scratch.
void cofactor(const cv::Mat& a, const cv::Mat& b, const cv::Mat& c, const cv::Mat& d, cv::Mat& out, cv::Mat& tmp)
{
    cv::multiply(a, b, out);
    cv::multiply(c, d, tmp);
    cv::subtract(out, tmp, out);
}
}

GuidedFilterColor::GuidedFilterColor(const cv::Mat& guide, int window, float eps)
    : GuidedFilterImpl(depthOf(guide), guide.empty()), m_window(window), m_eps(eps)
{
    if (guide.empty())
        return;
    cv::split(convertGuide(guide), m_I);
    const cv::Mat& r = m_I[0];
    const cv::Mat& g = m_I[1];
    const cv::Mat& b = m_I[2];
    const int w = m_window;
    const double e = m_eps;

    m_meanR = box(r, w);
    m_meanG = box(g, w);
    m_meanB = box(b, w);

    cv::Mat tmp;
    const cv::Mat srr = covariance(r, r, m_meanR, m_meanR, w, e, tmp);
    const cv::Mat srg = covariance(r, g, m_meanR, m_meanG, w, 0.0, tmp);
    const cv::Mat srb = covariance(r, b, m_meanR, m_meanB, w, 0.0, tmp);
    const cv::Mat sgg = covariance(g, g, m_meanG, m_meanG, w, e, tmp);
    const cv::Mat sgb = covariance(g, b, m_meanG, m_meanB, w, 0.0, tmp);
    const cv::Mat sbb = covariance(b, b, m_meanB, m_meanB, w, e, tmp);

    // Inverse of the regularised covariance by cofactors.
    cofactor(sgg, sbb, sgb, sgb, m_invRR, tmp);
    cofactor(sgb, srb, srg, sbb, m_invRG, tmp);
    cofactor(srg, sgb, sgg, srb, m_invRB, tmp);
    cofactor(srr, sbb, srb, srb, m_invGG, tmp);
    cofactor(srb, srg, srr, sgb, m_invGB, tmp);
    cofactor(srr, sgg, srg, srg, m_invBB, tmp);
    cv::Mat det;
    cv::multiply(m_invRR, srr, det);
    cv::accumulateProduct(m_invRG, srg, det);
    cv::accumulateProduct(m_invRB, srb, det);

    for (cv::Mat* m : {&m_invRR, &m_invRG, &m_invRB, &m_invGG, &m_invGB, &m_invBB})
        cv::divide(*m, det, *m);
}

cv::Mat GuidedFilterColor::filterOneChannel(const cv::Mat& p) const
{
    const int w = m_window;
    cv::Mat tmp;
    cv::Mat meanP = box(p, w);
    const cv::Mat cr = covariance(m_I[0], p, m_meanR, meanP, w, 0.0, tmp);
    const cv::Mat cg = covariance(m_I[1], p, m_meanG, meanP, w, 0.0, tmp);
    const cv::Mat cb = covariance(m_I[2], p, m_meanB, meanP, w, 0.0, tmp);

    auto row = [&](const cv::Mat& kr, const cv::Mat& kg, const cv::Mat& kb) {
        cv::Mat a;
        cv::multiply(kr, cr, a);
        cv::accumulateProduct(kg, cg, a);
        cv::accumulateProduct(kb, cb, a);
        return a;
    };
    const cv::Mat ar = row(m_invRR, m_invRG, m_invRB);
    const cv::Mat ag = row(m_invRG, m_invGG, m_invGB);
    const cv::Mat ab = row(m_invRB, m_invGB, m_invBB);

    cv::multiply(ar, m_meanR, tmp);
    cv::accumulateProduct(ag, m_meanG, tmp);
    cv::accumulateProduct(ab, m_meanB, tmp);
    cv::subtract(meanP, tmp, meanP); // b

    cv::Mat q;
    cv::multiply(box(ar, w), m_I[0], q);
    cv::accumulateProduct(box(ag, w), m_I[1], q);
    cv::accumulateProduct(box(ab, w), m_I[2], q);
    cv::add(q, box(meanP, w), q);
    return q;
}

GuidedFilter::GuidedFilter(const cv::Mat& guide, int r, float eps)
{
    // An empty guide, of whatever channel count, filters everything to the empty image.
    if (guide.empty()) {
        m_impl = std::make_shared<GuidedFilterMono>(cv::Mat(), 2 * r + 1, eps);
        return;
    }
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
