#pragma once
// The CPU kernels' baseline forms while one lives: OpenCV's detection, which
// the kernel tables ask on each call, then reports no wider vector unit
// (cv::setUseOptimized(false)), so a test compares a kernel's forms in one
// process. Not for tests that run kernels on other threads meanwhile.
#include <opencv2/core/utility.hpp>

namespace vltest {

class BaselineForms
{
public:
    BaselineForms() : m_was(cv::useOptimized()) { cv::setUseOptimized(false); }
    ~BaselineForms() { cv::setUseOptimized(m_was); }
    BaselineForms(const BaselineForms&) = delete;
    BaselineForms& operator=(const BaselineForms&) = delete;

private:
    bool m_was;
};

}
