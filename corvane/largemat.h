#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>

// A matrix for image-sized results that its maker fills at once. Its memory is
// mapped in 2 MiB pages where the kernel allows it (transparent huge pages on
// request), so the first touch costs one page fault per 2 MiB instead of one
// per 4 KiB: on a 24-megapixel 16-bit image that is the difference between a
// few and several hundred milliseconds here. Matrices below 4 MiB are ordinary
// ones. The contents are undefined; the matrix frees its memory like any other.
CORVANE_EXPORT cv::Mat largeMat(int rows, int cols, int type);
inline cv::Mat largeMat(cv::Size size, int type) { return largeMat(size.height, size.width, type); }

// The same for the working matrices of a full-size operation that runs again
// and again at the same sizes (block processing's output, sums and blocks, the
// lens correction's planes and result): the memory of a freed one is kept a
// while (at most 512 MiB, none longer than 10 s unused) for the next of its
// exact size, which finds its pages faulted in already. Fresh memory costs a
// page fault per 4 KiB, or the zeroing of each 2 MiB page, at its first touch:
// several times what filling it costs.
CORVANE_EXPORT cv::Mat keptLargeMat(int rows, int cols, int type);
inline cv::Mat keptLargeMat(cv::Size size, int type) { return keptLargeMat(size.height, size.width, type); }
