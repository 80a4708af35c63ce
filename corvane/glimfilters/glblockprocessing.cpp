/*
 * Cuts an image into a grid of equally sized, overlapping blocks and pastes processed blocks back
 * with a soft seam. The constructor fixes the block size, getBlock copies one cell out and
 * doneBlock merges its result into the accumulated output; both take their position from
 * blockRect, so the two agree. A block fades in over what is already in the output, so its left
 * and upper neighbours have to be merged first, as row-by-row order does.
 */
#include "glimfilters/glblockprocessing.h"
#include "glimfilters/blockprocessing.h"
#include "glpass.h"
#include "glprog.h"
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QColor>
#include <QtGui/QVector2D>
#include <QtGui/QVector4D>
#include <QtGui/QOpenGLFramebufferObject>
#include <algorithm>
#include <cmath>

GLBlockProcessing::GLBlockProcessing(const TSFbo& image, const QSize& numBlocks, int overlap, int alignment,
                                     int ignore)
    : m_input(image), m_numBlocks(numBlocks)
{
    const int W = image.fbo() ? image.width() : 0;
    const int H = image.fbo() ? image.height() : 0;
    const int nx = numBlocks.width();
    const int ny = numBlocks.height();
    if (nx == 1 && ny == 1) {
        m_overlap = 0;
        m_blockSize = QSize(W, H);
    } else {
        m_overlap = std::max(8, overlap);
        // Sharing the overlaps out over the blocks gives the least size that covers the image.
        // With W = 1000, nx = 3, overlap 16 and alignment 8 this is 1032 / 3 + 1 = 345, aligned up
        // to 352; three such blocks leave 56 pixels to share between two seams.
        const int bw = ((nx - 1) * m_overlap + W) / nx + 1;
        const int bh = ((ny - 1) * m_overlap + H) / ny + 1;
        const float A = float(alignment);
        int blockW = int(std::lround(double(A) * double(std::ceil(float(bw) / A))));
        int blockH = int(std::lround(double(A) * double(std::ceil(float(bh) / A))));
        // A block larger than the image would be cut from outside it.
        m_blockSize = QSize(std::min(blockW, W), std::min(blockH, H));
    }
    m_ignoreX = float(ignore);
    m_ignoreY = float(ignore);
}

GLBlockProcessing::~GLBlockProcessing() = default;

QRect GLBlockProcessing::blockRect(int column, int row) const
{
    const int W = m_input.fbo() ? m_input.width() : 0;
    const int H = m_input.fbo() ? m_input.height() : 0;
    const int x = BlockProcessing::gridPosition(column, m_numBlocks.width(), W, m_blockSize.width(), m_overlap);
    const int y = BlockProcessing::gridPosition(row, m_numBlocks.height(), H, m_blockSize.height(), m_overlap);
    return QRect(x, y, m_blockSize.width(), m_blockSize.height());
}

TSFbo GLBlockProcessing::getBlock(int column, int row) const
{
    TSFbo block(m_blockSize, m_input.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    TSFbo::blitFramebuffer(&block, QRect(QPoint(0, 0), m_blockSize), &m_input, blockRect(column, row),
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return block;
}

void GLBlockProcessing::doneBlock(int column, int row, const TSFbo& processed)
{
    if (!m_output.fbo() || m_output.width() < 1 || m_output.height() < 1)
        m_output = TSFbo(m_input.size(), m_input.internalFormat(), QColor(0, 0, 0, 255));

    const QRect R = blockRect(column, row);
    const double W = m_output.width();
    const double H = m_output.height();
    const double kx = W / R.width();
    const double ky = H / R.height();
    // The pass samples m_output, and OpenGL leaves reading the texture being drawn to undefined,
    // so the merge needs a second image.
    TSFbo merged(m_output.size(), m_output.internalFormat(), QOpenGLFramebufferObject::NoAttachment);

    // Only the left and top edges fade in; the first column and row have no neighbour there.
    const float overlapX = column == 0 ? 1e9f : float(W / (m_overlap - 4));
    // The constructor keeps the overlap at 8 or more for any grid with a second row, so the
    // divisor is at least 4.
    const float overlapY = row == 0 ? 1e9f : float(H / (m_overlap - 4));
    const float ignoreX = column == 0 ? 0.0f : m_ignoreX / float(processed.width());
    const float ignoreY = row == 0 ? 0.0f : m_ignoreY / float(processed.height());
    GLPass::draw(":/corvane/glshaders/blockoverlapmerge.frag", ":/corvane/glshaders/uvscale.vert", merged,
                 {{"fullTxr", m_output, GL_CLAMP_TO_EDGE, GL_NEAREST}, {"blockTxr", processed, GL_CLAMP_TO_EDGE, GL_NEAREST}},
                 [&](QOpenGLShaderProgram* sp) {
                     // Offset and scale from output to block coordinates. A block 352 wide at x =
                     // 324 of 1000 has kx = 2.84 and offset -0.92, so 0.324 maps to 0 and 0.676 to
                     // 1.
                     sp->setUniformValue("texXY0K", QVector4D(float(-R.x() / W * kx), float(-R.y() / H * ky),
                                                              float(kx), float(ky)));
                     sp->setUniformValue("overlapXY", QVector2D(overlapX, overlapY));
                     sp->setUniformValue("ignoreXY", QVector2D(ignoreX, ignoreY));
                 });
    m_output = merged;
}
