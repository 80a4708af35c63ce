#pragma once
// Internal to the filter library: the choice between the forms of a CPU
// kernel. A kernel with a form for wider vector units keeps its forms in a
// table of entry points (one body, built per form in its own file), and its
// entry picks the table once, at its top, before its loops.
#include <opencv2/core/utility.hpp>

namespace CpuKernels {

// The AVX2 table where OpenCV's detection finds AVX2, else the baseline one
// that every processor runs. The detection is asked on each call rather than
// kept: OPENCV_CPU_DISABLE=AVX2 (the tests' narrower-path runs) and
// cv::setUseOptimized(false) (tests comparing the forms in one process) both
// turn the wider form off.
template <typename Table>
inline const Table& chosen(const Table& baseline, const Table& avx2)
{
    return cv::checkHardwareSupport(CV_CPU_AVX2) ? avx2 : baseline;
}

}
