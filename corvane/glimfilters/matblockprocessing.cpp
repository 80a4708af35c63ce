#include "glimfilters/matblockprocessing.h"
#include "glimfilters/cpukernels_p.h"
#include "glimfilters/matblockrows_p.h"
#include "largemat.h"
#include <opencv2/core/utility.hpp>
#include <QtCore/QDebug>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

ParalleDiv_32FC3_32FC1::ParalleDiv_32FC3_32FC1(const cv::Mat& colourSum, const cv::Mat& weightSum, cv::Mat& output,
                                               int offset)
    : m_colourSum(&colourSum), m_weightSum(&weightSum), m_output(&output), m_offset(offset)
{
}

ParalleDiv_32FC3_32FC1::~ParalleDiv_32FC3_32FC1() = default;

namespace {

// The stripes a loop over rows hands out: eight rows each. With one row a
// stripe, the loop's own bookkeeping per stripe took longer than a block's
// copy or merge of the row.
double rowStripes(int rows)
{
    return double(std::max(1, (rows + 7) / 8));
}

// How many blocks cover the points of the axis from `x` on (until the next
// block starts or ends): blocks [i0, i1) of the grid's starts.
int matBlockCover(const std::vector<int>& starts, int size, int x, int& i0, int& i1)
{
    i0 = int(starts.size());
    i1 = 0;
    for (int i = 0; i < int(starts.size()); ++i)
        if (starts[size_t(i)] <= x && x < starts[size_t(i)] + size) {
            i0 = std::min(i0, i);
            i1 = i + 1;
        }
    return std::max(0, i1 - i0);
}

// A stretch of one block along one axis, in output units, over which the
// same blocks cover every sample: how many, and whether an earlier or a
// later block is among them.
struct MatBlockStretch
{
    int begin;
    int end;
    int cover;
    bool first; // no earlier block covers it
    bool last;  // no later block does
};

// Block i's stretches along an axis, in order. Block starts never decrease
// and all blocks are the same size, so the blocks over a point are
// consecutive.
std::vector<MatBlockStretch> matBlockStretches(const std::vector<int>& starts, int i, int size, int factor)
{
    const int start = starts[size_t(i)];
    std::vector<int> cuts = {0, size};
    for (int k = 0; k < int(starts.size()); ++k) {
        for (int edge : {starts[size_t(k)] - start, starts[size_t(k)] + size - start})
            if (edge > 0 && edge < size)
                cuts.push_back(edge);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<MatBlockStretch> stretches;
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        int i0 = 0, i1 = 0;
        const int cover = matBlockCover(starts, size, start + cuts[c], i0, i1);
        stretches.push_back(MatBlockStretch{factor * cuts[c], factor * cuts[c + 1], cover, i0 >= i, i1 <= i + 1});
    }
    return stretches;
}

// The stretches of the axis, in output units, that more than one block covers.
std::vector<std::pair<int, int>> sharedStretches(const std::vector<int>& starts, int size, int factor)
{
    std::vector<std::pair<int, int>> shared;
    for (size_t i = 0; i < starts.size(); ++i)
        for (const MatBlockStretch& s : matBlockStretches(starts, int(i), size, factor))
            // Each stretch once: from the block where it is last.
            if (s.cover > 1 && s.last)
                shared.emplace_back(factor * starts[i] + s.begin, factor * starts[i] + s.end);
    return shared;
}

} // namespace

const MatBlockRows::Kernels& MatBlockRows::chosen()
{
    static const Kernels baseline{matBlockDivideRow, matBlockAccumulateRow, matBlockStoreRow, matBlockFinishRow,
                                  matBlockPairRow};
    return CpuKernels::chosen(baseline, avx2);
}

void ParalleDiv_32FC3_32FC1::operator()(const cv::Range& range) const
{
    const int rowOffset = m_offset >= 0 ? m_offset : 0;
    const int colOffset = m_offset >= 0 ? 0 : -m_offset;
    const int cols = m_colourSum->cols;
    const MatBlockRows::Kernels& kernels = MatBlockRows::chosen();
    for (int i = range.start; i < range.end; ++i)
        kernels.divide(m_colourSum->ptr<float>(i), m_weightSum->ptr<float>(i),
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
    const MatBlockRows::Kernels& kernels = MatBlockRows::chosen();
    // Each row of the sums is its own: rows in parallel give the same sums.
    cv::parallel_for_(cv::Range(0, weight.rows), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i)
            kernels.accumulate(processed.ptr<ushort>(i), weight.ptr<float>(i), colourSum.ptr<float>(r0 + i) + 3 * c0,
                               weightSum.ptr<float>(r0 + i) + c0, 0, weight.cols);
    }, rowStripes(weight.rows));
    return true;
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
        // Every pixel of the output is written once, by the last block over
        // it (0 where that block was skipped), and the sums are written
        // before they are read, only where blocks share pixels: neither needs
        // clearing first. output() clears what a look before the end finds
        // unwritten.
        m_output = keptLargeMat(factor * workH, factor * workW, CV_16UC3);
        const cv::Size strip = m_rowStrips ? cv::Size(factor * workW, factor * bH) : cv::Size(factor * bW, factor * workH);
        m_stripColour = keptLargeMat(strip, CV_32FC3);
        m_stripWeight = keptLargeMat(strip, CV_32FC1);
        m_blockWeight = makeBlockWeight(blockSize, margin, overlap, factor);
        // Where the overlap between strips is wider than the grid's (a last
        // strip pushed back to the edge), its pixels wait in the output.
        m_bandSpan = factor * overlap;
        for (cv::Mat& band : m_bands)
            band = m_rowStrips ? keptBlockMat(m_bandSpan, factor * workW, CV_16UC3)
                               : keptBlockMat(factor * workH, m_bandSpan, CV_16UC3);
        for (int i = 0; i < m_numBlocks.width(); ++i)
            m_startsX.push_back(blockRect(i, 0).x());
        for (int i = 0; i < m_numBlocks.height(); ++i)
            m_startsY.push_back(blockRect(0, i).y());
        m_skipped.assign(size_t(blockCount()), 0);
        m_zeroWeights.assign(size_t(m_blockWeight.cols), 0.0f);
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

int MatBlockProcessing::currentIndex() const
{
    return m_rowStrips ? m_row * m_numBlocks.width() + m_column : m_column * m_numBlocks.height() + m_row;
}

cv::Mat MatBlockProcessing::getBlock() const
{
    return getBlock(currentIndex());
}

cv::Mat MatBlockProcessing::getBlock(int index) const
{
    if (m_work.empty() || index < 0 || index >= blockCount())
        return cv::Mat();
    const int inner = m_rowStrips ? m_numBlocks.width() : m_numBlocks.height();
    const int column = m_rowStrips ? index % inner : index / inner;
    const int row = m_rowStrips ? index / inner : index % inner;
    const QRect r = blockRect(column, row);
    // Every block is the same size: it reuses the memory of the last.
    cv::Mat block = keptBlockMat(r.height(), r.width(), m_work.type());
    const cv::Mat from = m_work(cv::Rect(r.x(), r.y(), r.width(), r.height()));
    // Rows in parallel: a copy this size is bound by one core's pace.
    const size_t rowBytes = size_t(r.width()) * from.elemSize();
    cv::parallel_for_(cv::Range(0, r.height()), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i)
            std::memcpy(block.ptr(i), from.ptr(i), rowBytes);
    }, rowStripes(r.height()));
    return block;
}

int MatBlockProcessing::processBlocks(int sideBySide,
                                      const std::function<cv::Mat(const cv::Mat& block, int index)>& process,
                                      const std::function<void(int index)>& merged)
{
    if (!m_initialised || m_work.empty())
        return -1;
    const int count = blockCount();
    const int first = currentIndex();
    const int left = count - first;
    if (left <= 0)
        return -1;
    // Each block takes the same working matrices again.
    const HeapKept kept;
    const int threads = std::max(1, std::min(sideBySide, left));
    // A last block that would run beside nothing runs alone afterwards, with
    // every core for its own loops.
    const int shared = threads > 1 ? left - (left % threads == 1 ? 1 : 0) : 0;
    if (shared > 0) {
        const int failed = processShared(threads, first, first + shared, process, merged);
        if (failed >= 0)
            return failed;
    }
    for (int index = first + shared; index < count; ++index) {
        cv::Mat result = process(getBlock(index), index);
        if (result.empty())
            return index;
        const bool more = doneBlock(result);
        result.release();
        if (merged)
            merged(index);
        if (!more)
            break;
    }
    return -1;
}

int MatBlockProcessing::processShared(int threads, int first, int end,
                                      const std::function<cv::Mat(const cv::Mat& block, int index)>& process,
                                      const std::function<void(int index)>& merged)
{
    // Each thread takes the next block as soon as it is free, so a slow
    // block holds up no other. Results wait until every block before them is
    // merged; whichever thread finds the next one ready merges it, one
    // thread at a time, while the others go on processing. A block whose
    // result is empty lets no later block start, and the merging stops
    // there: what was merged is what the blocks one by one would have.
    std::mutex lock;
    int next = first;
    int limit = end;
    int toMerge = first;
    bool merging = false;
    std::vector<cv::Mat> results(size_t(end - first));
    std::vector<int> heard; // merged, not yet told
    const std::thread::id caller = std::this_thread::get_id();
    auto tell = [&](std::unique_lock<std::mutex>& held) {
        std::vector<int> now;
        now.swap(heard);
        held.unlock();
        if (merged)
            for (int index : now)
                merged(index);
        held.lock();
    };
    cv::parallel_for_(
        cv::Range(0, threads),
        [&](const cv::Range&) {
            std::unique_lock<std::mutex> held(lock);
            while (next < limit) {
                const int index = next++;
                held.unlock();
                cv::Mat result = process(getBlock(index), index);
                held.lock();
                if (result.empty())
                    limit = std::min(limit, index);
                else
                    results[size_t(index - first)] = std::move(result);
                if (!merging) {
                    merging = true;
                    while (toMerge < limit && !results[size_t(toMerge - first)].empty()) {
                        cv::Mat ready = std::move(results[size_t(toMerge - first)]);
                        held.unlock();
                        doneBlock(ready);
                        ready.release();
                        held.lock();
                        heard.push_back(toMerge++);
                    }
                    merging = false;
                }
                // What was merged is told on the calling thread, in order.
                if (std::this_thread::get_id() == caller)
                    tell(held);
            }
        },
        threads);
    std::unique_lock<std::mutex> held(lock);
    tell(held);
    return limit < end ? limit : -1;
}

cv::Mat MatBlockProcessing::blockView() const
{
    if (m_work.empty())
        return cv::Mat();
    const QRect r = blockRect(m_column, m_row);
    return m_work(cv::Rect(r.x(), r.y(), r.width(), r.height()));
}

bool MatBlockProcessing::doneBlock(const cv::Mat& processed)
{
    if (!m_initialised || m_stripColour.empty())
        return false;
    const cv::Mat& w = m_blockWeight;
    if (processed.type() != CV_16UC3 || processed.size() != w.size()) {
        qWarning() << "ERROR!!! processed block must be CV_16UC3 of" << w.cols << "x" << w.rows << "- block skipped";
        mergeBlock(cv::Mat());
    } else {
        mergeBlock(processed);
    }
    return finishBlock();
}

void MatBlockProcessing::mergeBlock(const cv::Mat& processed)
{
    const QRect r = blockRect(m_column, m_row);
    const int r0 = m_rowStrips ? 0 : m_factor * r.y();
    const int c0 = m_rowStrips ? m_factor * r.x() : 0;
    const cv::Mat& w = m_blockWeight;
    const int across = m_numBlocks.width();
    if (processed.empty())
        m_skipped[size_t(m_row * across + m_column)] = 1;
    const std::vector<MatBlockStretch> sx = matBlockStretches(m_startsX, m_column, m_blockSize.width(), m_factor);
    const std::vector<MatBlockStretch> sy = matBlockStretches(m_startsY, m_row, m_blockSize.height(), m_factor);
    // The weights of the block before along x and along y, at this block's
    // pixels (0 where it was skipped).
    const float* zeros = m_zeroWeights.data();
    const float* earlierX = zeros;
    const float* earlierY = zeros;
    int dx = 0, dy = 0;
    if (m_column > 0) {
        dx = m_factor * (m_startsX[size_t(m_column)] - m_startsX[size_t(m_column) - 1]);
        if (!m_skipped[size_t(m_row * across + m_column - 1)])
            earlierX = w.ptr<float>(0) + dx;
    }
    if (m_row > 0) {
        dy = m_factor * (m_startsY[size_t(m_row)] - m_startsY[size_t(m_row) - 1]);
        if (!m_skipped[size_t((m_row - 1) * across + m_column)])
            earlierY = w.ptr<float>(0);
    }
    // Each pixel takes its road by the blocks that cover it. Its own result
    // where no other block does. Where two do, the first one's samples wait
    // for the second, which turns them and its own into the mean: in a band
    // of their own where the second block is in the next strip, whose
    // samples then read back as one stream rather than as short pieces of
    // rows far apart in the output, and otherwise in the output, in the
    // pixel's own place. Where more do, sums: their first value (no
    // earlier block), one more term, or their end divided into the output
    // (no later block). A pixel's sums see the blocks in block order, each
    // sample times its weight added in single precision, and are divided
    // once, rounded half to even: on every road the weighted mean exactly
    // as adding every block into zeroed sums and dividing at the end gives it.
    // Row i of the weights of the block before along x or along y, at this
    // block's pixels.
    auto earlierRow = [&](int i, bool alongX) {
        if (alongX)
            return earlierX == zeros ? zeros : earlierX + size_t(i) * w.cols;
        return earlierY == zeros ? zeros : earlierY + size_t(i + dy) * w.cols;
    };
    const MatBlockRows::Kernels& k = MatBlockRows::chosen();
    cv::Mat out = m_output(cv::Rect(m_factor * r.x(), m_factor * r.y(), w.cols, w.rows));
    // Rows are independent of each other.
    cv::parallel_for_(cv::Range(0, w.rows), [&](const cv::Range& rows) {
        size_t t = 0;
        for (int i = rows.start; i < rows.end; ++i) {
            while (i >= sy[t].end)
                ++t;
            const MatBlockStretch& y = sy[t];
            const ushort* p = processed.empty() ? nullptr : processed.ptr<ushort>(i);
            const float* wr = w.ptr<float>(i);
            float* cs = m_stripColour.ptr<float>(r0 + i) + 3 * c0;
            float* ws = m_stripWeight.ptr<float>(r0 + i) + c0;
            ushort* o = out.ptr<ushort>(i);
            for (const MatBlockStretch& x : sx) {
                const int j0 = x.begin, j1 = x.end;
                const bool first = y.first && x.first;
                const bool last = y.last && x.last;
                const bool acrossStrips = m_rowStrips ? y.cover == 2 && x.cover == 1 : x.cover == 2 && y.cover == 1;
                if (acrossStrips && (m_rowStrips ? y.end - y.begin : j1 - j0) <= m_bandSpan) {
                    const bool earlier = m_rowStrips ? y.first : x.first;
                    const int strip = m_rowStrips ? m_row : m_column;
                    cv::Mat& band = m_bands[(earlier ? strip : strip - 1) & 1];
                    // The band's samples of this row's [j0, j1).
                    ushort* e = m_rowStrips ? band.ptr<ushort>(i - y.begin) + 3 * (m_factor * r.x() + j0)
                                            : band.ptr<ushort>(m_factor * r.y() + i);
                    const int n = j1 - j0;
                    if (earlier) {
                        if (p)
                            std::copy(p + 3 * j0, p + 3 * j1, e);
                    } else {
                        // A skipped block adds nothing, as below.
                        k.pair(p ? p + 3 * j0 : e, p ? wr + j0 : zeros, earlierRow(i, !m_rowStrips) + j0, e, o + 3 * j0,
                               0, n);
                    }
                } else if (x.cover * y.cover == 2) {
                    if (first) {
                        if (p)
                            std::copy(p + 3 * j0, p + 3 * j1, o + 3 * j0);
                    } else {
                        // A skipped block adds nothing: the earlier samples
                        // alone, their own weight over itself.
                        k.pair(p ? p : o, p ? wr : zeros, earlierRow(i, x.cover == 2), o, o, j0, j1);
                    }
                } else if (!p) {
                    // A skipped block adds nothing; its own pixels are 0.
                    if (first && last) {
                        std::fill(o + 3 * j0, o + 3 * j1, ushort(0));
                    } else if (first) {
                        std::fill(cs + 3 * j0, cs + 3 * j1, 0.0f);
                        std::fill(ws + j0, ws + j1, 0.0f);
                    } else if (last) {
                        k.divide(cs, ws, o, j0, j1);
                    }
                } else if (first && last) {
                    std::copy(p + 3 * j0, p + 3 * j1, o + 3 * j0);
                } else if (first) {
                    k.store(p, wr, cs, ws, j0, j1);
                } else if (last) {
                    k.finish(p, wr, cs, ws, o, j0, j1);
                } else {
                    k.accumulate(p, wr, cs, ws, j0, j1);
                }
            }
        }
    }, rowStripes(w.rows));
}

bool MatBlockProcessing::finishBlock()
{
    m_outputTrimmed = false;
    const int stripIndex = m_rowStrips ? m_row : m_column;
    bool finished = false;
    if (advance(finished))
        carryStrip(stripIndex);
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
    // A grid that only steps along beside another merges nothing; its
    // output (if anyone looks) is 0 where the blocks stepped over were last.
    if (!m_output.empty()) {
        m_steppedOver.emplace_back(m_column, m_row);
        m_skipped[size_t(m_row * m_numBlocks.width() + m_column)] = 1;
    }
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

void MatBlockProcessing::carryStrip(int outer)
{
    const QRect cur = blockRect(m_rowStrips ? 0 : outer, m_rowStrips ? outer : 0);
    const QRect next = blockRect(m_rowStrips ? 0 : outer + 1, m_rowStrips ? outer + 1 : 0);
    const int n = m_factor * (m_rowStrips ? cur.bottom() - next.top() + 1 : cur.right() - next.left() + 1);
    const int len = m_rowStrips ? m_stripColour.rows : m_stripColour.cols;
    // A next strip at the same place (n == len) finds its sums where they are.
    if (n <= 0 || n >= len)
        return;
    // The next strip continues the sums of the pixels the two share, moved
    // in place (the two ranges overlap where the strips share more than half).
    // Only pixels that more than two blocks cover have sums: where a third
    // strip shares them, all along the strip; elsewhere those that two
    // blocks of the strip cover too.
    const std::vector<int>& strips = m_rowStrips ? m_startsY : m_startsX;
    const int size = m_rowStrips ? m_blockSize.height() : m_blockSize.width();
    std::vector<std::pair<int, int>> deep; // in the next strip's units
    for (const MatBlockStretch& s : matBlockStretches(strips, outer + 1, size, m_factor))
        if (s.begin < n && s.cover > 2)
            deep.emplace_back(s.begin, std::min(s.end, n));
    const std::vector<std::pair<int, int>> shared =
        sharedStretches(m_rowStrips ? m_startsX : m_startsY, m_rowStrips ? m_blockSize.width() : m_blockSize.height(),
                        m_factor);
    const int along = m_rowStrips ? m_stripColour.cols : m_stripColour.rows;
    auto inside = [](const std::vector<std::pair<int, int>>& stretches, int i) {
        for (const auto& s : stretches)
            if (i >= s.first && i < s.second)
                return true;
        return false;
    };
    for (cv::Mat* m : {&m_stripColour, &m_stripWeight}) {
        const size_t pixel = m->elemSize();
        if (m_rowStrips) {
            // Upwards row by row: a row is read before anything lands on it.
            for (int i = 0; i < n; ++i) {
                const bool all = inside(deep, i);
                for (const auto& s : all ? std::vector<std::pair<int, int>>{{0, along}} : shared)
                    std::memmove(m->ptr(i) + pixel * size_t(s.first), m->ptr(len - n + i) + pixel * size_t(s.first),
                                 pixel * size_t(s.second - s.first));
            }
        } else {
            cv::parallel_for_(cv::Range(0, along), [&](const cv::Range& rows) {
                for (int i = rows.start; i < rows.end; ++i) {
                    if (inside(shared, i)) {
                        std::memmove(m->ptr(i), m->ptr(i) + pixel * size_t(len - n), pixel * size_t(n));
                    } else {
                        // Moved in order from the front: each stretch lands
                        // at or before where it was read.
                        for (const auto& s : deep)
                            std::memmove(m->ptr(i) + pixel * size_t(s.first),
                                         m->ptr(i) + pixel * size_t(len - n + s.first),
                                         pixel * size_t(s.second - s.first));
                    }
                }
            }, rowStripes(along));
        }
    }
}

void MatBlockProcessing::releaseWork()
{
    m_work.release();
    m_stripColour.release();
    m_stripWeight.release();
    m_blockWeight.release();
    for (cv::Mat& band : m_bands)
        band.release();
}

cv::Rect MatBlockProcessing::lastOf(int column, int row) const
{
    // Block i is the last over [start(i), start(i + 1)) along an axis.
    auto span = [](const std::vector<int>& starts, int i, int length) {
        const int end = i + 1 < int(starts.size()) ? starts[size_t(i) + 1] : length;
        return std::make_pair(starts[size_t(i)], std::max(end, starts[size_t(i)]));
    };
    const auto x = span(m_startsX, column, m_workWidth);
    const auto y = span(m_startsY, row, m_workHeight);
    return cv::Rect(m_factor * x.first, m_factor * y.first, m_factor * (x.second - x.first),
                    m_factor * (y.second - y.first));
}

void MatBlockProcessing::clearUnwritten(cv::Mat output)
{
    const cv::Rect all(0, 0, output.cols, output.rows);
    std::vector<cv::Rect> rects;
    for (const auto& b : m_steppedOver)
        rects.push_back(lastOf(b.first, b.second));
    if (!m_work.empty()) {
        // Before the end: the pixels whose last block is still to come.
        const cv::Rect current = lastOf(m_column, m_row);
        if (m_rowStrips) {
            rects.push_back(cv::Rect(current.x, current.y, all.width - current.x, current.height));
            rects.push_back(cv::Rect(0, current.y + current.height, all.width, all.height - current.y - current.height));
        } else {
            rects.push_back(cv::Rect(current.x, current.y, current.width, all.height - current.y));
            rects.push_back(cv::Rect(current.x + current.width, 0, all.width - current.x - current.width, all.height));
        }
    }
    for (const cv::Rect& r : rects) {
        const cv::Rect inside = r & all;
        if (inside.area() > 0)
            output(inside).setTo(cv::Scalar::all(0));
    }
}

cv::Mat MatBlockProcessing::output()
{
    if (!m_outputTrimmed) {
        // Before the end the output also holds samples that wait for the
        // second block over their pixels: a look takes a copy.
        const cv::Mat full = m_work.empty() ? m_output : m_output.clone();
        if (!full.empty())
            clearUnwritten(full);
        const int w = m_factor * m_inputWidth;
        const int h = m_factor * m_inputHeight;
        if ((full.cols == w && full.rows == h) || full.empty())
            m_trimmed = full;
        else if (m_extension == EXTENSION_RESIZE)
            cv::resize(full, m_trimmed, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        else
            m_trimmed = full(cv::Rect(0, 0, std::min(w, full.cols), std::min(h, full.rows)));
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
