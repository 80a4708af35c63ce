#pragma once
// Internal to the filter library: the choice between the forms of a CPU
// kernel. A kernel with a form for wider vector units keeps its forms in a
// table of entry points (one body, built per form in its own file), and its
// entry picks the table once, at its top, before its loops.
#include <opencv2/core/utility.hpp>
#include <initializer_list>

namespace CpuKernels {

// The wide table where OpenCV's detection finds every feature its form is
// built for (AVX2, and FMA3 for a form that fuses multiply-adds), else the
// baseline one that every processor runs. The detection is asked on each
// call rather than kept: OPENCV_CPU_DISABLE=AVX2 (the tests' narrower-path
// runs) and cv::setUseOptimized(false) (tests comparing the forms in one
// process) both turn the wide form off.
template <typename Table>
inline const Table& chosen(const Table& baseline, const Table& wide, std::initializer_list<int> features = {CV_CPU_AVX2})
{
    for (int feature : features)
        if (!cv::checkHardwareSupport(feature))
            return baseline;
    return wide;
}

}
