#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>

// Image-sized matrices whose memory is kept for the next one of their size.
//
// The C library takes every allocation over 32 MiB fresh from the kernel and
// gives it back when it is freed, so the next one is fresh again: a page fault
// per 4 KiB at its first touch (or, with transparent huge pages, the zeroing
// of each 2 MiB page, which on a virtual machine costs more than the faults it
// spares), several times what filling the matrix costs. A full-size output is
// processed block by block, each block taking the same working matrices
// again, and the next export or photograph of a batch takes the same sizes
// once more: freed memory is kept (at most 512 MiB together, none longer than
// 10 s unused) for the next request of the same size, which finds its pages
// in place. Pages are the kernel's ordinary ones unless the process asked the
// C library for a heap on huge pages (GLIBC_TUNABLES glibc.malloc.hugetlb):
// then they are huge pages, as the heap's are.
// The contents are undefined; the matrix frees its memory like any other.

// For results made once per image: kept from 32 MiB up, where the C library
// would map fresh memory; smaller ones come from the heap, which reuses them.
CORVANE_EXPORT cv::Mat largeMat(int rows, int cols, int type);
inline cv::Mat largeMat(cv::Size size, int type) { return largeMat(size.height, size.width, type); }

// For the working matrices of a full-size operation that runs again and again
// at the same sizes (block processing's output, sums and blocks, the lens
// correction's planes and result, the guided filter's images): kept from
// 4 MiB up.
CORVANE_EXPORT cv::Mat keptLargeMat(int rows, int cols, int type);
inline cv::Mat keptLargeMat(cv::Size size, int type) { return keptLargeMat(size.height, size.width, type); }

// For the blocks a block loop cuts, one size again and again: kept from 1 MiB
// up (where a heap on huge pages would zero a fresh 2 MiB page for each).
CORVANE_EXPORT cv::Mat keptBlockMat(int rows, int cols, int type);

// While one lives, the heap memory the C library frees stays with it for the
// next matrices of a loop that takes the same sizes again and again (nothing
// given back to the system, nothing under 32 MiB mapped fresh): each fresh
// page would cost a fault. When the last one goes, the free memory is given
// back. Any thread may hold one.
class CORVANE_EXPORT HeapKept
{
public:
    HeapKept();
    ~HeapKept();
    HeapKept(const HeapKept&) = delete;
    HeapKept& operator=(const HeapKept&) = delete;
};
