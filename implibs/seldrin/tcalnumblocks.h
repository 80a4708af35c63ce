#pragma once
#include "seldrin_global.h"
#include <QtCore/QSize>

// How many overlapping blocks of a size cover an image, and by how many pixels the
// last block of each axis runs past the image.
class SELDRIN_EXPORT TCalNumBlocks
{
public:
    // At least one block per axis for a non-empty image (extra is then the
    // shortfall); a block not larger than the overlap gives (0, 0) with a warning.
    QSize calNumBlocks(const QSize& imageSize, bool computeExtra, QSize& extra, const QSize& blockSize,
                       int overlap) const;
};
