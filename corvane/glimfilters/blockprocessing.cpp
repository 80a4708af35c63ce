/*
 * Places blocks on a grid, cuts them from the input and joins the processed results into one
 * output image. setup fixes the block size and prepares the fade ramps; blockRect then gives
 * getBlock and doneBlock the same rectangle, which doneBlock scales by m_factor. Since doneBlock
 * mixes a block with what the output already holds, its left and upper neighbours have to be done
 * first, as in a row by row loop.
 */
#include "glimfilters/blockprocessing.h"
#include <QtCore/QDebug>
#include <algorithm>
#include <cmath>

BlockProcessing::BlockProcessing() = default;

BlockProcessing::BlockProcessing(const TSMat& image, const QSize& numBlocks, int factor, int overlap, int margin,
                                 int alignment)
{
    setup(image, numBlocks, factor, overlap, margin, alignment);
}

BlockProcessing::~BlockProcessing() = default;

int BlockProcessing::gridPosition(int index, int count, int imageSide, int blockSide, int overlap)
{
    // Tested before the last-block case, so a single block starts at 0. For a side of 1000, 3
    // blocks of 345 and an overlap of 16, the positions are 0, 345 - 16 + 0 = 329 and 1000 - 345 =
    // 655.
    if (index == 0)
        return 0;
    if (index == count - 1)
        return imageSide - blockSide;
    return blockSide - overlap + (imageSide * (index - 1)) / count;
}

// Builds a linear ramp over bandWidth steps: a width of 5 gives 0, 0.25, 0.5, 0.75 and 1. The
// fade-out is one minus the fade-in, so mixing two equal pixels changes nothing. The weight is
// repeated per channel because Mat::mul works element by element. bandWidth - 1 is the divisor, so
// a ramp needs at least 2 steps.
static cv::Mat fadeMatrix(int rows, int cols, int type, int bandWidth, bool alongRows, bool fadeOut)
{
    cv::Mat m(rows, cols, type);
    const int channels = CV_MAT_CN(type);
    for (int i = 0; i < rows; ++i) {
        float* p = m.ptr<float>(i);
        for (int j = 0; j < cols; ++j) {
            const int t = alongRows ? i : j;
            const float in = float(double(float(t)) / double(float(bandWidth - 1)));
            const float v = fadeOut ? 1.0f - in : in;
            for (int c = 0; c < channels; ++c)
                p[j * channels + c] = v;
        }
    }
    return m;
}

void BlockProcessing::setup(const TSMat& image, const QSize& numBlocks, int factor, int overlap, int margin,
                            int alignment)
{
    m_input = image;
    m_numBlocks = numBlocks;
    m_factor = factor;
    m_margin = margin;
    m_accType = image.channels() == 4 ? CV_32FC4 : CV_32FC3;
    const int W = image.width();
    const int H = image.height();
    const int nx = numBlocks.width();
    const int ny = numBlocks.height();
    // A single block is copied whole by doneBlock, so no fade ramps are needed.
    if (nx == 1 && ny == 1) {
        m_overlap = 0;
        m_blockSize = QSize(W, H);
        return;
    }
    m_overlap = std::max(8, overlap);
    // The blocks together cover the side plus the shared overlaps, and the 1 makes up for integer
    // division: (2 * 16 + 1000) / 3 + 1 = 345. An alignment of 8 then raises this to 352.
    const int bw = std::min(W, ((nx - 1) * m_overlap + W) / nx + 1);
    const int bh = std::min(H, ((ny - 1) * m_overlap + H) / ny + 1);
    const float A = float(alignment);
    int alignedW = int(A * std::ceil(float(bw) / A));
    int alignedH = int(A * std::ceil(float(bh) / A));
    // Alignment must never make a block larger than the image: the last block
    // would start left of (or above) the image.
    if (alignedW > W)
        alignedW = W;
    if (alignedH > H)
        alignedH = H;
    m_blockSize = QSize(alignedW, alignedH);
    qDebug() << "blockSize (bW x bH)" << bw << bh;

    // The band runs from margin to overlap - margin, so an overlap of 16 and a margin of 4 leave 8
    // pixels. Its length grows with factor, its width does not.
    const int B = int(float(m_overlap - 2 * margin));
    const int bandW = factor * m_blockSize.width();
    const int bandH = factor * m_blockSize.height();
    m_rowFadeIn = fadeMatrix(B, bandW, m_accType, B, true, false);
    m_rowFadeOut = fadeMatrix(B, bandW, m_accType, B, true, true);
    m_colFadeIn = fadeMatrix(bandH, B, m_accType, B, false, false);
    m_colFadeOut = fadeMatrix(bandH, B, m_accType, B, false, true);
}

QRect BlockProcessing::blockRect(int column, int row) const
{
    const int x = gridPosition(column, m_numBlocks.width(), m_input.width(), m_blockSize.width(), m_overlap);
    const int y = gridPosition(row, m_numBlocks.height(), m_input.height(), m_blockSize.height(), m_overlap);
    return QRect(x, y, m_blockSize.width(), m_blockSize.height());
}

TSMat BlockProcessing::getBlock(int column, int row) const
{
    return TSMat(m_input.getRoi(blockRect(column, row)));
}

// Clips a block region, whose top-left lands at `at` in the output, to the
// block and to the output (tiny images can make bands reach past both).
static bool clipRegion(const cv::Rect& region, const QPoint& at, const cv::Size& block, const cv::Size& out,
                       cv::Rect& inBlock, cv::Rect& inOut)
{
    const cv::Point shift(at.x() - region.x, at.y() - region.y);
    inBlock = region & cv::Rect(cv::Point(0, 0), block);
    inOut = (inBlock + shift) & cv::Rect(cv::Point(0, 0), out);
    // Mapping the clipped output rectangle back keeps both the same size. With a shift of 336, a
    // region at 12 of width 40 lands at 348; an output 380 wide cuts both to width 32.
    inBlock = inOut - shift;
    return inOut.width > 0 && inOut.height > 0;
}

void BlockProcessing::writeRegion(const cv::Mat& block, const cv::Rect& region, const QPoint& at)
{
    cv::Rect inBlock, inOut;
    if (clipRegion(region, at, block.size(), m_output.mat().size(), inBlock, inOut))
        m_output.setRoi(block(inBlock), QPoint(inOut.x, inOut.y));
}

void BlockProcessing::crossFade(const cv::Mat& block, const cv::Rect& region, const QPoint& at, bool rows)
{
    cv::Rect inBlock, inOut;
    if (!clipRegion(region, at, block.size(), m_output.mat().size(), inBlock, inOut))
        return;
    // The ramps start at the corner of the region, not of the block, so a clipped region still
    // picks up its proper weights. They are only as long as factor times the block side, which the
    // processed block must match. With 8 steps, step 2 turns an old 100 and a new 170 into 120.
    const cv::Rect inFade = inBlock - region.tl();
    const cv::Mat& fadeIn = rows ? m_rowFadeIn : m_colFadeIn;
    const cv::Mat& fadeOut = rows ? m_rowFadeOut : m_colFadeOut;
    cv::Mat neu, old;
    block(inBlock).convertTo(neu, m_accType, 1.0);
    m_output.mat()(inOut).convertTo(old, m_accType, 1.0);
    cv::Mat mixed = neu.mul(fadeIn(inFade)) + old.mul(fadeOut(inFade));
    cv::Mat result;
    mixed.convertTo(result, m_output.type());
    m_output.setRoi(result, QPoint(inOut.x, inOut.y));
}

void BlockProcessing::doneBlock(int column, int row, const TSMat& processed)
{
    if (m_output.mat().cols < 1 || m_output.mat().rows < 1)
        m_output = TSMat(cv::Mat::zeros(m_factor * m_input.height(), m_factor * m_input.width(), m_input.type()));
    qDebug() << "BlockProcessing::doneBlock output" << m_output.size() << "input" << m_input.size();

    const QRect R = blockRect(column, row);
    const int X = m_factor * R.x();
    const int Y = m_factor * R.y();
    // m and s count output pixels and are not scaled by m_factor. For an overlap of 16 and a
    // margin of 4, a block in the first row leaves its columns 0 to 3 as the left neighbour wrote
    // them, fades 4 to 11 and copies from 12 on.
    const int m = m_margin;
    const int s = m_overlap - m_margin;
    const cv::Mat& block = processed.mat();
    const int bw = block.cols;
    const int bh = block.rows;

    if (column == 0 && row == 0) {
        writeRegion(block, cv::Rect(0, 0, bw, bh), QPoint(X, Y));
    } else if (column == 0) {
        writeRegion(block, cv::Rect(0, s, bw, bh - s), QPoint(X, Y + s));
        crossFade(block, cv::Rect(0, m, bw, s - m), QPoint(X, Y + m), true);
    } else if (row == 0) {
        writeRegion(block, cv::Rect(s, 0, bw - s, bh), QPoint(X + s, Y));
        crossFade(block, cv::Rect(m, 0, s - m, bh), QPoint(X + m, Y), false);
    } else {
        writeRegion(block, cv::Rect(s, s, bw - s, bh - s), QPoint(X + s, Y + s));
        // The corner where both bands meet is faded twice: across, then down.
        crossFade(block, cv::Rect(m, 0, s - m, bh), QPoint(X + m, Y), false);
        // This pass reads what the pass across has just stored: where both ramps are at 0.5, the
        // new block ends up with 0.5 + 0.5 * 0.5 = 0.75 of the pixel.
        crossFade(block, cv::Rect(0, m, bw, s - m), QPoint(X, Y + m), true);
    }
}
