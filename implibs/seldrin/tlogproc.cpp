/*
 * Works on 16-bit three-channel images in two separate tools. TLogProc takes an image into a log
 * domain, splits off a blurred base and scales it by k; deProcImage later adds the missing share
 * of the base and undoes the log. The base of the last preProcImage is the state that links the
 * two, so they must run in that order on images of one size, with the same a and k.
 * TPostDetailProcessing instead gives a target the low frequencies of its source. The loops run in
 * parallel over rows, and each step stores its result in 16 bits.
 */
#include "tlogproc.h"
#include <QtCore/QDebug>
#include <opencv2/imgproc.hpp>
#include <cmath>

namespace {

constexpr float kScale = 65535.0f;

// Results outside 0..1 are clipped here, at every stored step, and cannot be regained later.
inline ushort to16(float v)
{
    return cv::saturate_cast<ushort>(v * kScale);
}

inline float from16(ushort v)
{
    return float(v) / kScale;
}

// The bodies below visit three interleaved channels per pixel of their rows.
class ParallelImLog : public cv::ParallelLoopBody
{
public:
    // The constants scale log(a)..log(1 - a) to 0..1, so black and white stay where they are. With
    // a = 0.1, an input of 0.5 gives (log 0.5 - log 0.1) / (log 0.9 - log 0.1), about 0.73. a must
    // lie between 0 and 1 and not be 0.5, where the scale would divide by zero.
    ParallelImLog(float a, const cv::Mat& src, cv::Mat& dst)
        : m_src(src), m_dst(dst), m_la(std::log(a)), m_a(a),
          m_norm(1.0f / (std::log(1.0f - a) - std::log(a)))
    {
    }
    void operator()(const cv::Range& rows) const override
    {
        const int n = m_src.cols * 3;
        for (int y = rows.start; y < rows.end; ++y) {
            const ushort* s = m_src.ptr<ushort>(y);
            ushort* d = m_dst.ptr<ushort>(y);
            for (int i = 0; i < n; ++i)
                d[i] = to16((std::log(from16(s[i]) * (1.0f - 2.0f * m_a) + m_a) - m_la) * m_norm);
        }
    }

private:
    // Held by reference, so the images must outlive the loop; parallel_for_ returns only after all
    // rows are done.
    const cv::Mat& m_src;
    cv::Mat& m_dst;
    float m_la, m_a, m_norm;
};

// The exact reverse of ParallelImLog for the same a, apart from 16-bit rounding: 0.73 comes back
// as about 0.5.
class ParallelImLogInv : public cv::ParallelLoopBody
{
public:
    ParallelImLogInv(float a, const cv::Mat& src, cv::Mat& dst)
        : m_src(src), m_dst(dst), m_la(std::log(a)), m_range(std::log(1.0f - a) - std::log(a)), m_a(a)
    {
    }
    void operator()(const cv::Range& rows) const override
    {
        const int n = m_src.cols * 3;
        const float inv = 1.0f / (1.0f - 2.0f * m_a);
        for (int y = rows.start; y < rows.end; ++y) {
            const ushort* s = m_src.ptr<ushort>(y);
            ushort* d = m_dst.ptr<ushort>(y);
            for (int i = 0; i < n; ++i)
                d[i] = to16((std::exp(m_range * from16(s[i]) + m_la) - m_a) * inv);
        }
    }

private:
    const cv::Mat& m_src;
    cv::Mat& m_dst;
    float m_la, m_range, m_a;
};

// Detail plus k times the base, in the -1..1 domain.
class ParallelPreProc : public cv::ParallelLoopBody
{
public:
    ParallelPreProc(float k, const cv::Mat& logImage, const cv::Mat& base, cv::Mat& dst)
        : m_k(k), m_log(logImage), m_base(base), m_dst(dst)
    {
    }
    void operator()(const cv::Range& rows) const override
    {
        const int n = m_log.cols * 3;
        for (int y = rows.start; y < rows.end; ++y) {
            const ushort* l = m_log.ptr<ushort>(y);
            const ushort* b = m_base.ptr<ushort>(y);
            ushort* d = m_dst.ptr<ushort>(y);
            for (int i = 0; i < n; ++i) {
                // Stored 0..1 becomes -1..1, so scaling the base pulls it towards mid-grey and not
                // towards black. With k = 0.5, L = 0.4 and B = 0.2 the result is 0.2 + 0.1 = 0.3,
                // stored as 0.65.
                const float L = 2.0f * from16(l[i]) - 1.0f, B = 2.0f * from16(b[i]) - 1.0f;
                d[i] = to16((L - B + m_k * B + 1.0f) * 0.5f);
            }
        }
    }

private:
    float m_k;
    const cv::Mat& m_log;
    const cv::Mat& m_base;
    cv::Mat& m_dst;
};

// Adds back the 1 - k share of the base that ParallelPreProc took out: 0.3 + 0.5 * 0.2 = 0.4, the
// L of the example there.
class ParallelPostProc : public cv::ParallelLoopBody
{
public:
    ParallelPostProc(float k, const cv::Mat& processed, const cv::Mat& base, cv::Mat& dst)
        : m_k(k), m_in(processed), m_base(base), m_dst(dst)
    {
    }
    void operator()(const cv::Range& rows) const override
    {
        const int n = m_in.cols * 3;
        for (int y = rows.start; y < rows.end; ++y) {
            const ushort* p = m_in.ptr<ushort>(y);
            const ushort* b = m_base.ptr<ushort>(y);
            ushort* d = m_dst.ptr<ushort>(y);
            for (int i = 0; i < n; ++i) {
                const float I = 2.0f * from16(p[i]) - 1.0f, B = 2.0f * from16(b[i]) - 1.0f;
                d[i] = to16((I + (1.0f - m_k) * B + 1.0f) * 0.5f);
            }
        }
    }

private:
    float m_k;
    const cv::Mat& m_in;
    const cv::Mat& m_base;
    cv::Mat& m_dst;
};

// target += lowpass(source) - lowpass(target), on the target's own pixels.
class ParallelPostDetail : public cv::ParallelLoopBody
{
public:
    ParallelPostDetail(const cv::Mat& sourceLow, const cv::Mat& targetLow, cv::Mat& target)
        : m_sl(sourceLow), m_tl(targetLow), m_t(target)
    {
    }
    void operator()(const cv::Range& rows) const override
    {
        const int n = m_t.cols * 3;
        for (int y = rows.start; y < rows.end; ++y) {
            const ushort* s = m_sl.ptr<ushort>(y);
            const ushort* l = m_tl.ptr<ushort>(y);
            ushort* t = m_t.ptr<ushort>(y);
            // Summed as int because the intermediate may leave the 16-bit range: 65000 + 1000 -
            // 500 passes through 66000 and ends at 65500.
            for (int i = 0; i < n; ++i)
                t[i] = cv::saturate_cast<ushort>(int(t[i]) + int(s[i]) - int(l[i]));
        }
    }

private:
    const cv::Mat& m_sl;
    const cv::Mat& m_tl;
    cv::Mat& m_t;
};

// The two low-pass images as two tasks of one loop.
class ParallelPostDetailLPF : public cv::ParallelLoopBody
{
public:
    ParallelPostDetailLPF(double sigma, const cv::Mat* src0, const cv::Mat* src1, cv::Mat* dst0, cv::Mat* dst1)
        : m_sigma(sigma), m_src{src0, src1}, m_dst{dst0, dst1}
    {
    }
    void operator()(const cv::Range& r) const override
    {
        // This form is always odd, as GaussianBlur requires: sigma 3 gives a kernel of 13.
        const int k = 1 + 2 * int(2.0 * m_sigma);
        for (int i = r.start; i < r.end; ++i)
            cv::GaussianBlur(*m_src[i], *m_dst[i], cv::Size(k, k), m_sigma, m_sigma, cv::BORDER_REFLECT_101);
    }

private:
    double m_sigma;
    const cv::Mat* m_src[2];
    cv::Mat* m_dst[2];
};

// The loop bodies read rows as three ushorts per pixel without checking, so images pass through
// here first.
bool isRgb16(const cv::Mat& m, const char* what)
{
    if (!m.empty() && m.type() == CV_16UC3)
        return true;
    qWarning() << what << "needs a 16-bit three-channel image";
    return false;
}

}

// Changing a or k between preProcImage and deProcImage would break the round trip, since both read
// them from here.
void TLogProc::setup(float a, float k, double sigma)
{
    m_a = a;
    m_k = k;
    m_sigma = sigma;
}

cv::Mat TLogProc::imLog(const cv::Mat& image, float a) const
{
    cv::Mat out(image.size(), image.type());
    cv::parallel_for_(cv::Range(0, image.rows), ParallelImLog(a, image, out));
    return out;
}

cv::Mat TLogProc::imLogInv(const cv::Mat& image, float a) const
{
    cv::Mat out(image.size(), image.type());
    cv::parallel_for_(cv::Range(0, image.rows), ParallelImLogInv(a, image, out));
    return out;
}

TSMat TLogProc::preProcImage(const cv::Mat& image)
{
    if (!isRgb16(image, "TLogProc::preProcImage"))
        return TSMat();
    // The base blur sees at least 2048 pixels each way, the image mirrored around it.
    const int padX = std::max(0, 2048 - image.cols), padY = std::max(0, 2048 - image.rows);
    // An odd padding puts its extra pixel on the right or bottom: width 1001 needs 1047, split
    // into 523 and 524.
    const int left = padX / 2, top = padY / 2;
    cv::Mat padded;
    cv::copyMakeBorder(image, padded, top, padY - top, left, padX - left, cv::BORDER_REFLECT);
    const cv::Rect region(left, top, image.cols, image.rows);

    const cv::Mat logImage = imLog(padded, m_a);
    cv::Mat base;
    // The kernel reaches 1.2 sigma to each side, so sigma 100 gives 241 pixels.
    const int k = 1 + 2 * int(1.2 * m_sigma);
    cv::GaussianBlur(logImage, base, cv::Size(k, k), m_sigma, m_sigma, cv::BORDER_REFLECT_101);
    // Cloned so that the stored base owns just the image's region and does not keep the whole
    // padded buffer alive.
    m_base = base(region).clone();

    const cv::Mat logRegion = logImage(region);
    cv::Mat out(image.size(), image.type());
    cv::parallel_for_(cv::Range(0, out.rows), ParallelPreProc(m_k, logRegion, m_base, out));
    return TSMat(out);
}

TSMat TLogProc::deProcImage(const cv::Mat& image) const
{
    if (!isRgb16(image, "TLogProc::deProcImage"))
        return TSMat();
    // An empty base, as before the first preProcImage, fails this test too.
    if (image.size() != m_base.size()) {
        qWarning() << "TLogProc::deProcImage: the image is not the size of the last preProcImage";
        return TSMat();
    }
    // The base was removed in the log domain, so it must be added back before the log is undone.
    cv::Mat restored(image.size(), image.type());
    cv::parallel_for_(cv::Range(0, image.rows), ParallelPostProc(m_k, image, m_base, restored));
    return TSMat(imLogInv(restored, m_a));
}

void TPostDetailProcessing::setup(double sigma)
{
    m_sigma = sigma;
}

void TPostDetailProcessing::postDetailProcessing(const TSMat& source, TSMat& target) const
{
    const cv::Mat& s = source.mat();
    // The copied header shares its pixels, so the sum below is written in place.
    cv::Mat t = target.mat();
    if (!isRgb16(s, "TPostDetailProcessing: source") || !isRgb16(t, "TPostDetailProcessing: target"))
        return;
    if (s.size() != t.size()) {
        qWarning() << "TPostDetailProcessing: source and target differ in size";
        return;
    }
    cv::Mat sourceLow, targetLow;
    // Both blurs must finish first, because the next loop overwrites the target they read.
    cv::parallel_for_(cv::Range(0, 2), ParallelPostDetailLPF(m_sigma, &s, &t, &sourceLow, &targetLow));
    cv::parallel_for_(cv::Range(0, t.rows), ParallelPostDetail(sourceLow, targetLow, t));
}
