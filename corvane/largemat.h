#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>

// A matrix for image-sized results that its maker fills at once. Its memory is
// mapped in 2 MiB pages where the kernel allows it (transparent huge pages on
// request), so the first touch costs one page fault per 2 MiB instead of one
// per 4 KiB; and the memory of a freed one is kept a while for the next of the
// same size (the working matrices of the next block, the next output), which
// finds its pages faulted in already. Matrices below 4 MiB are ordinary ones.
// The contents are undefined; the matrix frees its memory like any other.
CORVANE_EXPORT cv::Mat largeMat(int rows, int cols, int type);
inline cv::Mat largeMat(cv::Size size, int type) { return largeMat(size.height, size.width, type); }

