/*
 * Cuts an image into blocks and gathers the processed ones: callers loop over numBlocks(), take
 * each block with getBlock, return it through doneBlock under the same column and row, and finally
 * call output(). The sums and the weight block stay empty until the first doneBlock.
 */
#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <opencv2/core.hpp>

// Block processing on a caller-chosen grid with full-size float accumulators,
// so that processed blocks may come back in any order.
class CORVANE_EXPORT BlockProcessingFixed
{
public:
    enum MERGETYPE : int { MERGE_WEIGHTED = 0 };

    BlockProcessingFixed(const TSMat& image, QSize numBlocks, QSize blockSize, int factor, int overlap, int margin,
                         int unused, BlockProcessingFixed::MERGETYPE mergeType);
    BlockProcessingFixed(const BlockProcessingFixed&) = default;
    BlockProcessingFixed& operator=(const BlockProcessingFixed&) = default;
    virtual ~BlockProcessingFixed();

    // Loop over this grid and not over the requested one, since the constructor reduces it to 1 x
    // 1 for an image smaller than a block.
    const QSize& numBlocks() const { return m_numBlocks; }
    QSize blockSize() const { return m_blockSize; }
    const QSize& paddingSize() const { return m_paddingSize; }
    QRect blockRect(int column, int row) const;
    TSMat getBlock(int column, int row) const;
    void doneBlock(int column, int row, const TSMat& processed);
    TSMat output();

private:
    static cv::Mat minimum_error_boundary(cv::Mat a, cv::Mat b);

    TSMat m_input;
    TSMat m_colourSum;
    cv::Mat m_weightSum;
    cv::Mat m_blockWeight;
    QSize m_numBlocks;
    QSize m_blockSize;
    QSize m_paddingSize = QSize(-1, -1);
    int m_margin = 0;
    int m_overlap = 0;
    int m_factor = 1;
};
