#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <opencv2/core.hpp>

// Splits a CPU image into a small grid of overlapping blocks and composes the
// processed blocks in place: each block overwrites the output except for a
// linear cross-fade band inside its left and upper overlap.
class CORVANE_EXPORT BlockProcessing
{
public:
    BlockProcessing();
    BlockProcessing(const TSMat& image, const QSize& numBlocks, int factor, int overlap, int margin, int alignment);
    BlockProcessing(const BlockProcessing&) = default;
    BlockProcessing& operator=(const BlockProcessing&) = default;
    virtual ~BlockProcessing();

    void setup(const TSMat& image, const QSize& numBlocks, int factor, int overlap, int margin, int alignment);

    const QSize& numBlocks() const { return m_numBlocks; }
    QSize blockSize() const { return m_blockSize; }
    QRect blockRect(int column, int row) const;
    TSMat getBlock(int column, int row) const;
    void doneBlock(int column, int row, const TSMat& processed);
    TSMat output() const { return m_output; }

    // Position along one axis of block `index` of `count` on a grid: the first
    // at 0, the last ending at the image edge, the others spread between.
    static int gridPosition(int index, int count, int imageSide, int blockSide, int overlap);

private:
    void writeRegion(const cv::Mat& block, const cv::Rect& inBlock, const QPoint& at);
    void crossFade(const cv::Mat& block, const cv::Rect& inBlock, const QPoint& at, bool rows);

    TSMat m_input;
    TSMat m_output;
    QSize m_numBlocks = QSize(-1, -1);
    QSize m_blockSize = QSize(-1, -1);
    int m_margin = 0;
    int m_overlap = 0;
    int m_factor = 1;
    int m_accType = CV_32FC3;
    cv::Mat m_rowFadeIn;
    cv::Mat m_rowFadeOut;
    cv::Mat m_colFadeIn;
    cv::Mat m_colFadeOut;
};
