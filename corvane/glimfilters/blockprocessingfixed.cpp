/*
 * Merges processed blocks as a weighted average. The constructor settles the grid, and getBlock
 * and doneBlock both take their position from blockRect. The first doneBlock allocates the colour
 * sum, the weight sum and the weight block shared by all positions; each call then adds to the
 * sums, and output divides one by the other into a 16-bit image.
 */
#include "glimfilters/blockprocessingfixed.h"
#include "glimfilters/blockprocessing.h"
#include "glimfilters/matblockprocessing.h"
#include <QtCore/QDebug>
#include <algorithm>

BlockProcessingFixed::BlockProcessingFixed(const TSMat& image, QSize numBlocks, QSize blockSize, int factor,
                                           int overlap, int margin, int unused, BlockProcessingFixed::MERGETYPE mergeType)
    : m_input(image), m_numBlocks(numBlocks), m_blockSize(blockSize), m_margin(margin),
      m_overlap(std::max(8, overlap)), m_factor(factor)
{
    (void)unused;
    (void)mergeType; // weighted is the only merge
    // One short side is enough: a 500 x 2000 image with 512 x 512 blocks becomes a single 500 x
    // 2000 block. Margin and overlap drop to 0 because there is no neighbour to blend with.
    if (image.width() < blockSize.width() || image.height() < blockSize.height()) {
        // One block covering the whole image: a block of the requested size would
        // reach past the image and could not be cut.
        m_numBlocks = QSize(1, 1);
        m_blockSize = image.size();
        m_margin = 0;
        m_overlap = 0;
    }
}

BlockProcessingFixed::~BlockProcessingFixed() = default;

QRect BlockProcessingFixed::blockRect(int column, int row) const
{
    const int x = BlockProcessing::gridPosition(column, m_numBlocks.width(), m_input.width(), m_blockSize.width(),
                                                m_overlap);
    const int y = BlockProcessing::gridPosition(row, m_numBlocks.height(), m_input.height(), m_blockSize.height(),
                                                m_overlap);
    return QRect(x, y, m_blockSize.width(), m_blockSize.height());
}

TSMat BlockProcessingFixed::getBlock(int column, int row) const
{
    return TSMat(m_input.getRoi(blockRect(column, row)));
}

void BlockProcessingFixed::doneBlock(int column, int row, const TSMat& processed)
{
    if (m_colourSum.mat().cols < 1 || m_colourSum.mat().rows < 1) {
        const int h = m_factor * m_input.height();
        const int w = m_factor * m_input.width();
        m_colourSum = TSMat(cv::Mat::zeros(h, w, CV_32FC3));
        m_weightSum = cv::Mat::zeros(h, w, CV_32FC1);
        m_blockWeight = MatBlockProcessing::makeBlockWeight(m_blockSize, m_margin, m_overlap, m_factor);
    }
    const QRect r = blockRect(column, row);
    // Copying a cv::Mat shares its pixels, so colour is a second header on the sum and not a
    // separate buffer.
    cv::Mat colour = m_colourSum.mat();
    const int r0 = m_factor * r.y();
    const int c0 = m_factor * r.x();
    // The position is checked before accumulate runs. With factor 2, a block at input column 300
    // starts at 600, and a weight block 200 wide just fits an output 800 wide. A block that fails
    // either test is reported and dropped, and the others are kept.
    const bool inside = r0 >= 0 && c0 >= 0 && r0 + m_blockWeight.rows <= colour.rows
                        && c0 + m_blockWeight.cols <= colour.cols;
    if (!inside || !MatBlockProcessing::accumulate(processed.mat(), m_blockWeight, colour, m_weightSum, r0, c0))
        qWarning() << "ERROR!!! processed block must be CV_16UC3 of" << m_blockWeight.cols << "x"
                   << m_blockWeight.rows << "inside the image - block skipped";
}

TSMat BlockProcessingFixed::output()
{
    // Before the first doneBlock there are no sums to divide, so the result is a black image of
    // the full output size.
    if (m_colourSum.mat().empty())
        return TSMat(cv::Mat::zeros(m_factor * m_input.height(), m_factor * m_input.width(), CV_16UC3));
    cv::Mat out(m_colourSum.mat().size(), CV_16UC3);
    ParalleDiv_32FC3_32FC1 divide(m_colourSum.mat(), m_weightSum, out, 0);
    divide(cv::Range(0, out.rows));
    return TSMat(out);
}

cv::Mat BlockProcessingFixed::minimum_error_boundary(cv::Mat a, cv::Mat b)
{
    return MatBlockProcessing::minimum_error_boundary(a, b);
}
