#pragma once
#include "corvane_global.h"
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <opencv2/core.hpp>
#include <functional>
#include <vector>

struct BlockSeamTestAccess;
class BlockProcessingFixed;

// Writes finished rows of a strip into the 16-bit output: colour sum divided by
// weight sum, rounded half to even and saturated. An offset >= 0 sends strip
// row i to output row offset + i from column 0; a negative offset sends strip
// row i to output row i from column -offset.
class CORVANE_EXPORT ParalleDiv_32FC3_32FC1 : public cv::ParallelLoopBody
{
public:
    ParalleDiv_32FC3_32FC1(const cv::Mat& colourSum, const cv::Mat& weightSum, cv::Mat& output, int offset);
    ~ParalleDiv_32FC3_32FC1() override;
    void operator()(const cv::Range& range) const override;

private:
    const cv::Mat* m_colourSum;
    const cv::Mat* m_weightSum;
    cv::Mat* m_output;
    int m_offset;
};

// Runs an expensive per-image operation over a large matrix block by block, in a
// fixed order, keeping only one strip of float accumulators besides the output.
class CORVANE_EXPORT MatBlockProcessing
{
public:
    // MERGE_NONE walks the same grid over an input that is only read (the
    // guide beside an image being processed): no output and no sums exist,
    // doneBlock() merges nothing and output() is empty.
    enum MERGETYPE : int { MERGE_WEIGHTED = 0, MERGE_NONE = 1 };
    enum BLOCKEXTENSION : int {
        EXTENSION_REFLECT = 0,
        EXTENSION_REPLICATE = 1,
        EXTENSION_ZERO = 2,
        EXTENSION_RESIZE = 3
    };

    MatBlockProcessing(const cv::Mat& image, const QSize& blockSize, int overlap, int margin, int factor,
                       MERGETYPE mergeType, BLOCKEXTENSION extension);
    MatBlockProcessing(const MatBlockProcessing&) = default;
    MatBlockProcessing(MatBlockProcessing&&) = default;
    MatBlockProcessing& operator=(const MatBlockProcessing&) = default;
    MatBlockProcessing& operator=(MatBlockProcessing&&) = default;
    ~MatBlockProcessing() = default;

    bool initilized() const { return m_initialised; }
    const QSize& numBlocks() const { return m_numBlocks; }
    const QSize& blockSize() const { return m_blockSize; }
    QRect blockRect(int column, int row) const;

    // The current block. Always a private copy: the caller may process it in
    // place without touching the input or the pixels later blocks read.
    cv::Mat getBlock() const;
    // The current block without a copy: a view of the input (or of its
    // extension when the input is smaller than a block). For callers that
    // only read it; its pixels are shared with the blocks beside it.
    cv::Mat blockView() const;
    // The blocks in processing order: how many there are, the index of the
    // current one, and a private copy of the one at `index` (any thread may
    // ask for blocks at the same time).
    int blockCount() const { return m_numBlocks.width() * m_numBlocks.height(); }
    int currentIndex() const;
    cv::Mat getBlock(int index) const;
    // Processes every block left through `process` (its block and index) and
    // merges the results in block order, as doneBlock() does one by one. Up
    // to `sideBySide` blocks are processed at once, each on a thread of its
    // own whose parallel loops then run on that thread: for a chain whose
    // stages share one block's work out less well than whole blocks. A
    // thread takes the next block as soon as it is free. A block whose
    // result is empty stops the loop unmerged; returns its index, or -1
    // when every block was merged. `merged` hears of each block merged, in
    // order, on the calling thread.
    int processBlocks(int sideBySide, const std::function<cv::Mat(const cv::Mat& block, int index)>& process,
                      const std::function<void(int index)>& merged = {});
    bool doneBlock(const cv::Mat& processed);
    bool nextBlock();
    cv::Mat output();

private:
    friend struct BlockSeamTestAccess;
    friend class BlockProcessingFixed;

    // processBlocks' blocks first to end - 1 on `threads` threads.
    int processShared(int threads, int first, int end,
                      const std::function<cv::Mat(const cv::Mat& block, int index)>& process,
                      const std::function<void(int index)>& merged);
    QSize calculateNumOfBlocks(const QSize& imageSize, const QSize& blockSize, int overlap) const;
    static cv::Mat minimum_error_boundary(cv::Mat a, cv::Mat b);
    // Weight of one processed block: a separable ramp held at 0.01 at the margins.
    static cv::Mat makeBlockWeight(const QSize& blockSize, int margin, int overlap, int factor);
    // Adds a CV_16UC3 block times its weight to the sums at (r0, c0); false when
    // the block does not have the weight's size and that type.
    static bool accumulate(const cv::Mat& processed, const cv::Mat& weight, cv::Mat& colourSum, cv::Mat& weightSum,
                           int r0, int c0);
    // Merges the current block (empty: a skipped one, which adds nothing)
    // into the sums and the output.
    void mergeBlock(const cv::Mat& processed);
    // Steps to the next block after a merge; false when none is left.
    bool finishBlock();
    // Advances the block index; true when a strip has just been completed.
    bool advance(bool& finished);
    // Carries the sums of strip number `outer` that the next strip shares
    // over to the front of the sums.
    void carryStrip(int outer);
    // The output pixels whose last block is the one at (column, row).
    cv::Rect lastOf(int column, int row) const;
    // Sets to 0 in `output` (the output or a copy of it) what no block has
    // written yet: the pixels of blocks stepped over, and before the end
    // those whose last block is still to come.
    void clearUnwritten(cv::Mat output);
    void releaseWork();

    bool m_outputTrimmed = false;
    bool m_initialised = false;
    cv::Mat m_work;
    cv::Mat m_output;
    cv::Mat m_stripColour;
    cv::Mat m_stripWeight;
    cv::Mat m_blockWeight;
    // The samples of the first of two blocks of neighbouring strips over a
    // pixel, waiting for the second: a band as long as the output across the
    // strips and m_bandSpan wide for each boundary between strips. Two take
    // turns (by the earlier strip's parity): a strip's blocks read the band
    // of the boundary before them while their rows, in parallel, fill the
    // one after.
    cv::Mat m_bands[2];
    int m_bandSpan = 0;
    std::vector<int> m_startsX;
    std::vector<int> m_startsY;
    std::vector<std::pair<int, int>> m_steppedOver;
    // Per block (row by row of the grid): skipped or stepped over, merging nothing.
    std::vector<char> m_skipped;
    std::vector<float> m_zeroWeights;
    bool m_rowStrips = false;
    QSize m_numBlocks;
    QSize m_blockSize;
    int m_margin = 0;
    int m_overlap = 0;
    int m_factor = 1;
    int m_inputWidth = 0;
    int m_inputHeight = 0;
    int m_workWidth = 0;
    int m_workHeight = 0;
    int m_column = 0;
    int m_row = 0;
    MERGETYPE m_mergeType = MERGE_WEIGHTED;
    BLOCKEXTENSION m_extension = EXTENSION_REFLECT;
    // The trimmed (or resized) result handed out by output(); the full buffer
    // stays intact so that merging can go on after an early look.
    cv::Mat m_trimmed;
};
