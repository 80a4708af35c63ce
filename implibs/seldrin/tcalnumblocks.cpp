/*
 * Counts the blocks of each axis on its own, then derives the overrun from those counts.
 */
#include "tcalnumblocks.h"
#include <QtCore/QDebug>
#include <algorithm>
#include <cmath>

namespace {

int blocksAlong(int length, int block, int overlap)
{
    // Each block after the first adds block - overlap pixels. Length 1000, block 256, overlap 16:
    // ceil(744 / 240) + 1 = 5 blocks, and the extra is 240 * 5 + 16 - 1000 = 216.
    const int n = int(std::ceil(double(length - block) / double(block - overlap))) + 1;
    // Lengths up to the overlap would otherwise give zero or fewer.
    return std::max(n, 1);
}

}

QSize TCalNumBlocks::calNumBlocks(const QSize& imageSize, bool computeExtra, QSize& extra, const QSize& blockSize,
                                  int overlap) const
{
    extra = QSize(0, 0);
    // The step between blocks must be positive, as blocksAlong divides by it.
    if (blockSize.width() <= overlap || blockSize.height() <= overlap) {
        qWarning() << "calNumBlocks: block" << blockSize << "is not larger than the overlap" << overlap;
        return QSize(0, 0);
    }
    const QSize n(blocksAlong(imageSize.width(), blockSize.width(), overlap),
                  blocksAlong(imageSize.height(), blockSize.height(), overlap));
    qDebug() << "   [input size]" << imageSize;
    qDebug() << "   [numBlocks]" << n;
    if (computeExtra) {
        extra = QSize((blockSize.width() - overlap) * n.width() + overlap - imageSize.width(),
                      (blockSize.height() - overlap) * n.height() + overlap - imageSize.height());
        qDebug() << "   [last block] boundary needs more pixels (" << extra.width() << "," << extra.height() << ")";
    }
    return n;
}
