/*
 * Measures the black and white levels of a 16-bit image and stretches it between them through a
 * gamma table; separate lookup tables apply a plain 2.2 gamma or its inverse. TRawPreProc::setup
 * has to run before proc: it takes histograms of a reduced image, joins the channel levels into
 * one pair and builds the NormalizeGamma22 that proc applies at full size. proc compares no uids,
 * so it uses the levels of whichever image was set up last. The gamma tables of TLut16U are shared
 * by the whole process and filled on first use.
 */
#include "imageio/trawpreproc.h"
#include <QtCore/QDebug>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The interpolating lookup shared by the stretch and TLut16U: 0 and below
// give 0, 65534 and above give 65535, anything between interpolates the table.
inline uint16_t interpolate(const uint16_t* t, float scale, float x)
{
    if (x <= 0.0f)
        return 0;
    if (x >= 65534.0f)
        return 65535;
    // With a scale of (n - 1) / 65535, the limit on x above keeps i at n - 2 or less, so t[i + 1]
    // stays inside the table.
    const float xs = x * scale;
    const int i = int(xs);
    return cv::saturate_cast<uint16_t>(float(t[i]) + (float(t[i + 1]) - float(t[i])) * (xs - float(i)));
}

// Each range index is a channel and writes only its own slot of the two arrays, so the bodies need
// no lock.
class ParallelBlackWhiteLevel : public cv::ParallelLoopBody
{
public:
    ParallelBlackWhiteLevel(const cv::Mat& image, float blackClip, float whiteClip, int* black, int* white)
        : m_image(image), m_blackClip(blackClip), m_whiteClip(whiteClip), m_black(black), m_white(white)
    {
    }

    void operator()(const cv::Range& channels) const override
    {
        const double n = double(m_image.rows) * double(m_image.cols);
        for (int c = channels.start; c < channels.end; ++c) {
            cv::Mat hist;
            const int histSize = 256;
            const float range[] = {0.0f, 65535.0f};
            const float* ranges[] = {range};
            cv::calcHist(&m_image, 1, &c, cv::Mat(), hist, 1, &histSize, ranges, true, false);
            const float* h = hist.ptr<float>();

            // The level is the bin before the one that takes the sum over the limit. With a limit
            // of 2010 and bins of 500, 600 and 1000, the sum passes it at i = 2 and black is 256.
            // If no bin does, i ends at 256 and black is 65280.
            const double blackLimit = n * m_blackClip + 10.0;
            double s = h[0];
            int i = 1;
            for (; i <= 255; ++i) {
                s += h[i];
                if (s > blackLimit)
                    break;
            }
            m_black[c] = (i - 1) * 256;

            // The same walk from the bright end: the highest possible white is 65280, and 512
            // results when the limit is never passed.
            const double whiteLimit = n * m_whiteClip + 10.0;
            s = h[255];
            int k = 254;
            for (; k >= 2; --k) {
                s += h[k];
                if (s > whiteLimit)
                    break;
            }
            m_white[c] = (k + 1) * 256;
        }
    }

private:
    const cv::Mat& m_image;
    float m_blackClip;
    float m_whiteClip;
    int* m_black;
    int* m_white;
};

} // namespace

NormalizeGamma22::NormalizeGamma22(int black, int white, float power)
    : m_table(size_t(m_count)), m_black(black), m_white(white)
{
    for (int i = 0; i < m_count; ++i)
        m_table[size_t(i)] = uint16_t(std::pow(double(i) / double(m_count - 1), double(power)) * 65535.0 + 0.25);
}

cv::Mat NormalizeGamma22::proc(const cv::Mat& image) const
{
    cv::Mat out = image.clone();
    if (out.empty() || out.depth() != CV_16U)
        return out;
    // Needs white above black, which setup ensures. Levels 256 and 65280 give a gain of about
    // 1.0079, so a sample of 32768 becomes 32767.5 before the gamma lookup.
    const float gain = 65535.0f / float(m_white - m_black);
    const int samples = out.cols * out.channels();
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uint16_t* p = out.ptr<uint16_t>(y);
            for (int k = 0; k < samples; ++k)
                p[k] = interpolate(m_table.data(), m_tableScale, (float(p[k]) - float(m_black)) * gain);
        }
    });
    return out;
}

TRawPreProc::TRawPreProc(float blackClip, float whiteClip) : m_blackClip(blackClip), m_whiteClip(whiteClip) {}

TRawPreProc::TRawPreProc(const TRawPreProc& other)
    : m_setupUid(other.m_setupUid), m_blackClip(other.m_blackClip), m_whiteClip(other.m_whiteClip),
      m_normalizer(other.m_normalizer ? std::make_unique<NormalizeGamma22>(*other.m_normalizer) : nullptr)
{
    std::copy(other.m_black, other.m_black + 3, m_black);
    std::copy(other.m_white, other.m_white + 3, m_white);
}

TRawPreProc& TRawPreProc::operator=(const TRawPreProc& other)
{
    if (this != &other) {
        // The full copy is built first, so a failed allocation there leaves this object as it was.
        TRawPreProc copy(other);
        m_setupUid = copy.m_setupUid;
        m_blackClip = copy.m_blackClip;
        m_whiteClip = copy.m_whiteClip;
        std::copy(copy.m_black, copy.m_black + 3, m_black);
        std::copy(copy.m_white, copy.m_white + 3, m_white);
        m_normalizer = std::move(copy.m_normalizer);
    }
    return *this;
}

TRawPreProc::~TRawPreProc() = default;

// Gives the level proc applies, which differs from the measured m_black when setup fell back to
// the full range.
int TRawPreProc::normalizerBlack() const
{
    return m_normalizer ? m_normalizer->black() : 0;
}

int TRawPreProc::normalizerWhite() const
{
    return m_normalizer ? m_normalizer->white() : 65535;
}

void TRawPreProc::setup(const TSMat& image)
{
    qDebug() << "------TRawPreProc:setup: " << image.width() << image.height() << image.uid();
    // Pixels changed under an unchanged uid are not measured again.
    if (image.uid() == m_setupUid)
        return;
    const cv::Mat& mat = image.mat();
    if (mat.empty() || mat.depth() != CV_16U || mat.channels() < 3) {
        qWarning() << "ERROR!!! TRawPreProc::setup needs a 16-bit image with 3 or 4 channels";
        // The levels of an earlier image do not belong to the next one.
        m_normalizer.reset();
        m_setupUid = 0;
        std::fill(m_black, m_black + 3, 0);
        std::fill(m_white, m_white + 3, 65535);
        return;
    }

    const int longer = std::max(mat.cols, mat.rows);
    // A longer side of 6000 gives k = 3, while 2999 still rounds to 1 and is measured in full.
    // Nearest-neighbour sampling keeps original values, where averaging would soften the extremes
    // being measured.
    const int k = std::max(1, int(std::lround(double(longer) / 2000.0)));
    cv::Mat reduced = mat;
    if (k > 1)
        cv::resize(mat, reduced, cv::Size(), 1.0 / k, 1.0 / k, cv::INTER_NEAREST);
    computeBlackWhiteLevel(reduced);
    qDebug() << "------TRawPreProc: black/white level:" << m_black[0] << m_black[1] << m_black[2] << m_white[0]
             << m_white[1] << m_white[2];

    // One pair for all channels keeps their ratios above black unchanged by the linear stretch;
    // separate levels would shift the colour balance.
    int black = std::min({m_black[0], m_black[1], m_black[2]});
    int white = std::max({m_white[0], m_white[1], m_white[2]});
    if (white <= black) {
        // Too few pixels to clear the histogram thresholds: stretch nothing
        // rather than divide by zero or invert the image.
        qWarning() << "Warning!!! TRawPreProc: no usable levels in" << reduced.cols << "x" << reduced.rows
                   << "pixels, full range kept";
        black = 0;
        white = 65535;
    }
    m_normalizer = std::make_unique<NormalizeGamma22>(black, white, 0.45454544f);
    m_setupUid = image.uid();
}

void TRawPreProc::computeBlackWhiteLevel(const cv::Mat& image)
{
    // Three channels even for a four-channel image, so alpha has no say in the levels.
    cv::parallel_for_(cv::Range(0, 3), ParallelBlackWhiteLevel(image, m_blackClip, m_whiteClip, m_black, m_white));
}

TSMat TRawPreProc::proc(const TSMat& image) const
{
    if (!m_normalizer) {
        qWarning() << "WARNING!!! TRawPreProc::proc without measured levels (no setup, or a refused one): image left "
                      "unchanged";
        return image;
    }
    TSMat out(m_normalizer->proc(image.mat()));
    out.copyMetaDataFrom(image, false);
    return out;
}

uint16_t TLut16U::s_gamma22_p[65536];
uint16_t TLut16U::s_gamma22Inv_p[65536];

// m_table and m_scale are computed from m_n, so m_n must stay declared before them.
TLut16U::TLut16U(int n)
    // Interpolation reads two neighbouring entries, so a table has at least two.
    : m_n(std::max(2, n)), m_table(size_t(m_n), 0), m_scale(float(m_n - 1) / 65535.0f)
{
}

uint16_t TLut16U::lookup(float x) const
{
    return interpolate(m_table.data(), m_scale, x);
}

void TLut16U::gamma22Init()
{
    // Concurrent first callers wait here until both tables are complete.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 65536; ++i) {
            const double v = double(i) / 65535.0;
            // Entry 1 becomes 424, and the inverse table takes 424 back to 1.
            s_gamma22_p[i] = uint16_t(std::pow(v, double(0.45454544f)) * 65535.0 + 0.45);
            s_gamma22Inv_p[i] = uint16_t(std::pow(v, 2.2) * 65535.0 + 0.45);
        }
    });
}

// Works in place, and the table needs 65536 entries because any sample value can be an index.
void TLut16U::proc16UC3(cv::Mat& image, const uint16_t* table)
{
    if (image.type() != CV_16UC3) {
        qWarning() << "ERROR!!! TLut16U: gamma tables map CV_16UC3 images only";
        return;
    }
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uint16_t* p = image.ptr<uint16_t>(y);
            for (int k = 0; k < image.cols * 3; ++k)
                p[k] = table[p[k]];
        }
    });
}

void TLut16U::gamma22_16UC3(cv::Mat& image)
{
    // Without this the table could still be all zeros and would turn the image black.
    gamma22Init();
    proc16UC3(image, s_gamma22_p);
}

void TLut16U::gamma22Inv_16UC3(cv::Mat& image)
{
    gamma22Init();
    proc16UC3(image, s_gamma22Inv_p);
}
