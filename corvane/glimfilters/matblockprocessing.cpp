#include "glimfilters/matblockprocessing.h"
#include "largemat.h"
#include <QtCore/QDebug>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>

ParalleDiv_32FC3_32FC1::ParalleDiv_32FC3_32FC1(const cv::Mat& colourSum, const cv::Mat& weightSum, cv::Mat& output,
                                               int offset)
    : m_colourSum(&colourSum), m_weightSum(&weightSum), m_output(&output), m_offset(offset)
{
}

ParalleDiv_32FC3_32FC1::~ParalleDiv_32FC3_32FC1() = default;

namespace {

// Output samples [j0, j1) of one row: colour sum over weight sum, rounded half
// to even and saturated (cv::saturate_cast), 0 where no weight arrived.
void divideRow(const float* c, const float* w, ushort* o, int j0, int j1)
{
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    const cv::v_float32 zero = cv::vx_setzero_f32();
    for (; j + 2 * n <= j1; j += 2 * n) {
        cv::v_float32 r0, g0, b0, r1, g1, b1;
        cv::v_load_deinterleave(c + 3 * j, r0, g0, b0);
        cv::v_load_deinterleave(c + 3 * (j + n), r1, g1, b1);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        const cv::v_float32 m0 = w0 > zero, m1 = w1 > zero;
        auto q = [&](const cv::v_float32& a, const cv::v_float32& b) {
            return cv::v_pack_u(cv::v_round(cv::v_select(m0, a / w0, zero)),
                                cv::v_round(cv::v_select(m1, b / w1, zero)));
        };
        cv::v_store_interleave(o + 3 * j, q(r0, r1), q(g0, g1), q(b0, b1));
    }
#endif
    for (; j < j1; ++j) {
        const float wj = w[j];
        if (wj > 0.0f) {
            o[3 * j] = cv::saturate_cast<ushort>(c[3 * j] / wj);
            o[3 * j + 1] = cv::saturate_cast<ushort>(c[3 * j + 1] / wj);
            o[3 * j + 2] = cv::saturate_cast<ushort>(c[3 * j + 2] / wj);
        } else {
            o[3 * j] = o[3 * j + 1] = o[3 * j + 2] = 0;
        }
    }
}

// Samples [j0, j1) of one row of a block times their weight into the sums:
// each sum gains sample * weight, in single precision, as one multiply and one
// add (the order every merge so far has used).
void accumulateRow(const ushort* p, const float* w, float* cs, float* ws, int j0, int j1)
{
    int j = j0;
#if CV_SIMD
    const int n = cv::v_float32::nlanes;
    for (; j + 2 * n <= j1; j += 2 * n) {
        cv::v_uint16 r, g, b;
        cv::v_load_deinterleave(p + 3 * j, r, g, b);
        cv::v_uint32 r0, r1, g0, g1, b0, b1;
        cv::v_expand(r, r0, r1);
        cv::v_expand(g, g0, g1);
        cv::v_expand(b, b0, b1);
        const cv::v_float32 w0 = cv::vx_load(w + j), w1 = cv::vx_load(w + j + n);
        auto f = [](const cv::v_uint32& v) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(v)); };
        cv::v_float32 sr, sg, sb;
        cv::v_load_deinterleave(cs + 3 * j, sr, sg, sb);
        cv::v_store_interleave(cs + 3 * j, sr + f(r0) * w0, sg + f(g0) * w0, sb + f(b0) * w0);
        cv::v_load_deinterleave(cs + 3 * (j + n), sr, sg, sb);
        cv::v_store_interleave(cs + 3 * (j + n), sr + f(r1) * w1, sg + f(g1) * w1, sb + f(b1) * w1);
        cv::v_store(ws + j, cv::vx_load(ws + j) + w0);
        cv::v_store(ws + j + n, cv::vx_load(ws + j + n) + w1);
    }
#endif
    for (; j < j1; ++j) {
        const float wj = w[j];
        cs[3 * j] += float(p[3 * j]) * wj;
        cs[3 * j + 1] += float(p[3 * j + 1]) * wj;
        cs[3 * j + 2] += float(p[3 * j + 2]) * wj;
        ws[j] += wj;
    }
}

// The part of [start(i), start(i) + size) that no other block of the row (or
// column) covers: block starts never decrease, so only the neighbours matter.
cv::Range ownSpan(const std::vector<int>& starts, int i, int size)
{
    int lo = starts[size_t(i)];
    int hi = lo + size;
    if (i > 0)
        lo = std::max(lo, starts[size_t(i) - 1] + size);
    if (i + 1 < int(starts.size()))
        hi = std::min(hi, starts[size_t(i) + 1]);
    return hi > lo ? cv::Range(lo, hi) : cv::Range(starts[size_t(i)], starts[size_t(i)]);
}

// Whether each position along an axis lies in more than one block.
std::vector<uchar> sharedPositions(const std::vector<int>& starts, int size, int length)
{
    std::vector<int> count(size_t(length) + 1, 0);
    for (int s : starts) {
        ++count[size_t(std::max(0, std::min(length, s)))];
        --count[size_t(std::max(0, std::min(length, s + size)))];
    }
    std::vector<uchar> shared(static_cast<size_t>(length));
    int c = 0;
    for (int t = 0; t < length; ++t) {
        c += count[size_t(t)];
        shared[size_t(t)] = c > 1;
    }
    return shared;
}

} // namespace

void ParalleDiv_32FC3_32FC1::operator()(const cv::Range& range) const
{
    const int rowOffset = m_offset >= 0 ? m_offset : 0;
    const int colOffset = m_offset >= 0 ? 0 : -m_offset;
    const int cols = m_colourSum->cols;
    for (int i = range.start; i < range.end; ++i)
        divideRow(m_colourSum->ptr<float>(i), m_weightSum->ptr<float>(i),
                  m_output->ptr<ushort>(rowOffset + i) + 3 * colOffset, 0, cols);
}

static float blockRamp(int t, float d, float lo, float hi, float k)
{
    const float tf = float(t);
    if (tf < lo)
        return std::max(0.01f, (tf - d) * k);
    if (tf > hi)
        return std::max(0.01f, 1.0f - (tf - hi) * k);
    return 1.0f;
}

cv::Mat MatBlockProcessing::makeBlockWeight(const QSize& blockSize, int margin, int overlap, int factor)
{
    const int rows = factor * blockSize.height();
    const int cols = factor * blockSize.width();
    cv::Mat weight = cv::Mat::ones(rows, cols, CV_32FC1);
    const float d = float(margin * factor);
    const float lo = float((overlap - margin) * factor);
    const float k = 1.0f / (lo - d);
    const float hiX = float((blockSize.width() + margin - overlap) * factor);
    const float hiY = float((blockSize.height() + margin - overlap) * factor);
    std::vector<float> rampX(cols);
    for (int j = 0; j < cols; ++j)
        rampX[j] = blockRamp(j, d, lo, hiX, k);
    for (int i = 0; i < rows; ++i) {
        const float ry = blockRamp(i, d, lo, hiY, k);
        float* w = weight.ptr<float>(i);
        for (int j = 0; j < cols; ++j)
            w[j] = ry * rampX[j];
    }
    return weight;
}

bool MatBlockProcessing::accumulate(const cv::Mat& processed, const cv::Mat& weight, cv::Mat& colourSum,
                                    cv::Mat& weightSum, int r0, int c0)
{
    if (processed.type() != CV_16UC3 || processed.size() != weight.size())
        return false;
    accumulatePart(processed, weight, colourSum, weightSum, r0, c0, cv::Rect(0, 0, weight.cols, weight.rows));
    return true;
}

void MatBlockProcessing::accumulatePart(const cv::Mat& processed, const cv::Mat& weight, cv::Mat& colourSum,
                                        cv::Mat& weightSum, int r0, int c0, const cv::Rect& part)
{
    if (part.width <= 0 || part.height <= 0)
        return;
    // Each row of the sums is its own: rows in parallel give the same sums.
    cv::parallel_for_(cv::Range(part.y, part.y + part.height), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i)
            accumulateRow(processed.ptr<ushort>(i), weight.ptr<float>(i), colourSum.ptr<float>(r0 + i) + 3 * c0,
                          weightSum.ptr<float>(r0 + i) + c0, part.x, part.x + part.width);
    });
}

MatBlockProcessing::MatBlockProcessing(const cv::Mat& image, const QSize& blockSize, int overlap, int margin,
                                       int factor, MERGETYPE mergeType, BLOCKEXTENSION extension)
    : m_blockSize(blockSize), m_margin(margin), m_overlap(overlap), m_factor(factor),
      m_inputWidth(image.cols), m_inputHeight(image.rows), m_mergeType(mergeType), m_extension(extension)
{
    const int bW = blockSize.width();
    const int bH = blockSize.height();
    try {
        if (image.rows >= bH && image.cols >= bW) {
            m_work = image;
        } else {
            // An out-of-range mode would leave nothing to cut blocks from; mirror as by default.
            const int mode = (extension >= EXTENSION_REFLECT && extension <= EXTENSION_RESIZE) ? int(extension)
                                                                                               : int(EXTENSION_REFLECT);
            if (mode == EXTENSION_RESIZE) {
                const float rx = float(bW) / float(image.cols);
                const float ry = float(bH) / float(image.rows);
                const float r = std::max(rx, ry);
                // The side with the larger ratio lands exactly on the block; float
                // truncation must not leave the other side one pixel short.
                int w = rx >= ry ? bW : std::max(bW, int(float(image.cols) * r));
                int h = rx >= ry ? std::max(bH, int(float(image.rows) * r)) : bH;
                cv::resize(image, m_work, cv::Size(w, h), 0, 0, cv::INTER_AREA);
            } else {
                const int border = mode == EXTENSION_REFLECT     ? cv::BORDER_REFLECT
                                   : mode == EXTENSION_REPLICATE ? cv::BORDER_REPLICATE
                                                                 : cv::BORDER_CONSTANT;
                cv::copyMakeBorder(image, m_work, 0, std::max(0, bH - image.rows), 0, std::max(0, bW - image.cols),
                                   border, cv::Scalar::all(0));
            }
        }
        m_numBlocks = calculateNumOfBlocks(QSize(m_work.cols, m_work.rows), blockSize, overlap);
        m_rowStrips = m_numBlocks.width() < m_numBlocks.height();
        m_initialised = true;

        const int workW = m_work.cols;
        const int workH = m_work.rows;
        m_workWidth = workW;
        m_workHeight = workH;
        if (mergeType == MERGE_NONE)
            return;
        // Pixels of blocks that are skipped stay 0.
        m_output = largeMat(factor * workH, factor * workW, CV_16UC3);
        m_output.setTo(cv::Scalar::all(0));
        if (m_rowStrips) {
            m_stripColour = largeMat(factor * bH, factor * workW, CV_32FC3);
            m_stripWeight = largeMat(factor * bH, factor * workW, CV_32FC1);
        } else {
            m_stripColour = largeMat(factor * workH, factor * bW, CV_32FC3);
            m_stripWeight = largeMat(factor * workH, factor * bW, CV_32FC1);
        }
        m_stripColour.setTo(cv::Scalar::all(0));
        m_stripWeight.setTo(cv::Scalar::all(0));
        m_blockWeight = makeBlockWeight(blockSize, margin, overlap, factor);
        findOwnParts();
    } catch (const cv::Exception& e) {
        qDebug() << "Opencv Eror in Block Processing: " << QString::fromStdString(e.what());
        m_initialised = false;
    }
}

QSize MatBlockProcessing::calculateNumOfBlocks(const QSize& imageSize, const QSize& blockSize, int overlap) const
{
    const float nx = float(imageSize.width() - overlap) / float(blockSize.width() - overlap);
    const float ny = float(imageSize.height() - overlap) / float(blockSize.height() - overlap);
    return QSize(int(std::ceil(nx)), int(std::ceil(ny)));
}

QRect MatBlockProcessing::blockRect(int column, int row) const
{
    const int bW = m_blockSize.width();
    const int bH = m_blockSize.height();
    const int x = std::min(column * (bW - m_overlap), m_workWidth - bW);
    const int y = std::min(row * (bH - m_overlap), m_workHeight - bH);
    return QRect(x, y, bW, bH);
}

cv::Mat MatBlockProcessing::getBlock() const
{
    if (m_work.empty())
        return cv::Mat();
    const QRect r = blockRect(m_column, m_row);
    return m_work(cv::Rect(r.x(), r.y(), r.width(), r.height())).clone();
}

cv::Mat MatBlockProcessing::blockView() const
{
    if (m_work.empty())
        return cv::Mat();
    const QRect r = blockRect(m_column, m_row);
    return m_work(cv::Rect(r.x(), r.y(), r.width(), r.height()));
}

void MatBlockProcessing::findOwnParts()
{
    const int workW = m_workWidth;
    const int workH = m_workHeight;
    m_startsX.clear();
    m_startsY.clear();
    for (int i = 0; i < m_numBlocks.width(); ++i)
        m_startsX.push_back(blockRect(i, 0).x());
    for (int i = 0; i < m_numBlocks.height(); ++i)
        m_startsY.push_back(blockRect(0, i).y());
    const std::vector<uchar> sharedX = sharedPositions(m_startsX, m_blockSize.width(), workW);
    const std::vector<uchar> sharedY = sharedPositions(m_startsY, m_blockSize.height(), workH);
    m_sharedColumns.clear();
    for (int t = 0; t < workW; ++t) {
        if (!sharedX[size_t(t)])
            continue;
        if (!m_sharedColumns.empty() && m_sharedColumns.back().end == m_factor * t)
            m_sharedColumns.back().end += m_factor;
        else
            m_sharedColumns.emplace_back(m_factor * t, m_factor * (t + 1));
    }
    m_sharedRows.assign(size_t(m_output.rows), 0);
    for (int r = 0; r < m_output.rows; ++r)
        m_sharedRows[size_t(r)] = sharedY[size_t(r / m_factor)];
}

template <typename F>
void MatBlockProcessing::forSharedParts(int outputRow, int firstColumn, int columns, const F& f) const
{
    if (m_sharedRows[size_t(outputRow)]) {
        f(0, columns);
        return;
    }
    for (const cv::Range& r : m_sharedColumns) {
        const int j0 = std::max(r.start - firstColumn, 0);
        const int j1 = std::min(r.end - firstColumn, columns);
        if (j0 < j1)
            f(j0, j1);
    }
}

bool MatBlockProcessing::doneBlock(const cv::Mat& processed)
{
    if (!m_initialised || m_stripColour.empty())
        return false;
    const QRect r = blockRect(m_column, m_row);
    const int r0 = m_rowStrips ? 0 : m_factor * r.y();
    const int c0 = m_rowStrips ? m_factor * r.x() : 0;
    const cv::Mat& w = m_blockWeight;
    if (processed.type() != CV_16UC3 || processed.size() != w.size()) {
        qWarning() << "ERROR!!! processed block must be CV_16UC3 of" << w.cols << "x" << w.rows << "- block skipped";
    } else {
        // The part of the block no other block covers is its own result: its
        // sum would be sample * weight over weight alone, which rounds back to
        // the sample exactly (two roundings of at most 2^-24 each stay far
        // below half a level), so it goes straight to the output. Only the
        // shared borders go through the sums.
        const cv::Range ox = ownSpan(m_startsX, m_column, m_blockSize.width());
        const cv::Range oy = ownSpan(m_startsY, m_row, m_blockSize.height());
        const cv::Rect own(m_factor * (ox.start - r.x()), m_factor * (oy.start - r.y()), m_factor * ox.size(),
                           m_factor * oy.size());
        if (own.area() > 0) {
            cv::Mat dst = m_output(own + cv::Point(m_factor * r.x(), m_factor * r.y()));
            cv::parallel_for_(cv::Range(0, own.height), [&](const cv::Range& rows) {
                processed(own).rowRange(rows).copyTo(dst.rowRange(rows));
            });
        }
        const int bottom = own.y + own.height, right = own.x + own.width;
        accumulatePart(processed, w, m_stripColour, m_stripWeight, r0, c0, cv::Rect(0, 0, w.cols, own.y));
        accumulatePart(processed, w, m_stripColour, m_stripWeight, r0, c0,
                       cv::Rect(0, bottom, w.cols, w.rows - bottom));
        accumulatePart(processed, w, m_stripColour, m_stripWeight, r0, c0, cv::Rect(0, own.y, own.x, own.height));
        accumulatePart(processed, w, m_stripColour, m_stripWeight, r0, c0,
                       cv::Rect(right, own.y, w.cols - right, own.height));
    }
    m_outputTrimmed = false;

    const int stripIndex = m_rowStrips ? m_row : m_column;
    bool finished = false;
    if (advance(finished))
        writeStrip(stripIndex);
    if (finished) {
        releaseWork();
        return false;
    }
    return true;
}

bool MatBlockProcessing::nextBlock()
{
    m_outputTrimmed = false;
    // The work image goes when the last block is done.
    if (!m_initialised || m_work.empty())
        return false;
    bool finished = false;
    advance(finished);
    if (finished) {
        releaseWork();
        return false;
    }
    return true;
}

bool MatBlockProcessing::advance(bool& finished)
{
    int& inner = m_rowStrips ? m_column : m_row;
    int& outer = m_rowStrips ? m_row : m_column;
    const int innerCount = m_rowStrips ? m_numBlocks.width() : m_numBlocks.height();
    const int outerCount = m_rowStrips ? m_numBlocks.height() : m_numBlocks.width();
    finished = false;
    if (++inner < innerCount)
        return false;
    inner = 0;
    ++outer;
    finished = outer >= outerCount;
    return true;
}

void MatBlockProcessing::writeStrip(int outer)
{
    const QRect cur = blockRect(m_rowStrips ? 0 : outer, m_rowStrips ? outer : 0);
    const QRect next = blockRect(m_rowStrips ? 0 : outer + 1, m_rowStrips ? outer + 1 : 0);
    int n;
    int rowOffset = 0, colOffset = 0;
    if (m_rowStrips) {
        n = (cur.bottom() - next.top() + 1) * m_factor;
        rowOffset = m_factor * cur.y();
    } else {
        n = (cur.right() - next.left() + 1) * m_factor;
        colOffset = m_factor * cur.x();
    }
    const int rows = m_stripColour.rows, cols = m_stripColour.cols;
    // Only shared pixels have sums; the others went to the output directly.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const float* c = m_stripColour.ptr<float>(i);
            const float* w = m_stripWeight.ptr<float>(i);
            ushort* o = m_output.ptr<ushort>(rowOffset + i) + 3 * colOffset;
            forSharedParts(rowOffset + i, colOffset, cols, [&](int j0, int j1) { divideRow(c, w, o, j0, j1); });
        }
    });

    // The next strip continues the sums of the overlap between the two strips;
    // every other sum this strip wrote goes back to 0.
    const int len = m_rowStrips ? rows : cols;
    n = std::max(0, std::min(n, len));
    for (cv::Mat* m : {&m_stripColour, &m_stripWeight}) {
        if (n > 0 && n < len) {
            if (m_rowStrips)
                m->rowRange(len - n, len).clone().copyTo(m->rowRange(0, n));
            else
                m->colRange(len - n, len).clone().copyTo(m->colRange(0, n));
        }
    }
    if (n >= len)
        return;
    cv::parallel_for_(cv::Range(m_rowStrips ? n : 0, rows), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            float* c = m_stripColour.ptr<float>(i);
            float* w = m_stripWeight.ptr<float>(i);
            forSharedParts(rowOffset + i, colOffset, cols, [&](int j0, int j1) {
                j0 = m_rowStrips ? j0 : std::max(j0, n);
                if (j0 >= j1)
                    return;
                std::fill(c + 3 * j0, c + 3 * j1, 0.0f);
                std::fill(w + j0, w + j1, 0.0f);
            });
        }
    });
}

void MatBlockProcessing::releaseWork()
{
    m_work.release();
    m_stripColour.release();
    m_stripWeight.release();
    m_blockWeight.release();
}

cv::Mat MatBlockProcessing::output()
{
    if (!m_outputTrimmed) {
        const int w = m_factor * m_inputWidth;
        const int h = m_factor * m_inputHeight;
        if ((m_output.cols == w && m_output.rows == h) || m_output.empty())
            m_trimmed = m_output;
        else if (m_extension == EXTENSION_RESIZE)
            cv::resize(m_output, m_trimmed, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        else
            m_trimmed = m_output(cv::Rect(0, 0, std::min(w, m_output.cols), std::min(h, m_output.rows)));
        m_outputTrimmed = true;
    }
    return m_trimmed;
}

cv::Mat MatBlockProcessing::minimum_error_boundary(cv::Mat a, cv::Mat b)
{
    if (a.dims != b.dims || a.size != b.size) {
        qDebug() << "Block processing overlap dimesion mismatch";
        return cv::Mat::zeros(b.size(), b.type());
    }
    const bool transposed = b.cols < b.rows;
    if (transposed) {
        a = a.t();
        b = b.t();
    }
    if (a.channels() > 1)
        cv::cvtColor(a, a, cv::COLOR_BGR2GRAY);
    if (b.channels() > 1)
        cv::cvtColor(b, b, cv::COLOR_BGR2GRAY);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat e;
    diff.convertTo(e, CV_32F, 1.0);
    e = e.mul(e);

    const int rows = e.rows;
    const int cols = e.cols;
    cv::Mat cost(rows, cols, CV_32F);
    cv::Mat step = cv::Mat::zeros(rows, cols, CV_16S);
    for (int i = 0; i < rows; ++i)
        cost.at<float>(i, 0) = e.at<float>(i, 0);
    for (int j = 1; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) {
            // On a tie the same row wins over the row above, and that over the row below.
            float best = cost.at<float>(i, j - 1);
            short s = 0;
            if (i > 0 && cost.at<float>(i - 1, j - 1) < best) {
                best = cost.at<float>(i - 1, j - 1);
                s = -1;
            }
            if (i + 1 < rows && cost.at<float>(i + 1, j - 1) < best) {
                best = cost.at<float>(i + 1, j - 1);
                s = 1;
            }
            cost.at<float>(i, j) = e.at<float>(i, j) + best;
            step.at<short>(i, j) = s;
        }
    }
    cv::Point minLoc;
    cv::minMaxLoc(cost.col(cols - 1), nullptr, nullptr, &minLoc, nullptr);
    int seam = minLoc.y;
    cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8U);
    mask(cv::Rect(cols - 1, seam, 1, rows - seam)).setTo(255);
    for (int j = cols - 2; j >= 0; --j) {
        seam += step.at<short>(seam, j + 1);
        mask(cv::Rect(j, seam, 1, rows - seam)).setTo(255);
    }
    if (transposed)
        mask = mask.t();
    return mask;
}
