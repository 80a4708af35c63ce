#pragma once
// The CPU kernels' baseline forms while one lives: OpenCV's detection, which
// the kernel tables ask on each call, then reports no wider vector unit
// (cv::setUseOptimized(false)), so a test compares a kernel's forms in one
// process. Not for tests that run kernels on other threads meanwhile.
#include <opencv2/core/utility.hpp>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vltest {

// Whether a kernel's AVX2 form should run here, known without OpenCV: the
// processor has AVX2 and OPENCV_CPU_DISABLE does not name it.
inline bool avx2FormExpected()
{
    if (!__builtin_cpu_supports("avx2"))
        return false;
    const char* disabled = std::getenv("OPENCV_CPU_DISABLE");
    std::string list = disabled ? disabled : "";
    for (char& c : list)
        if (c == ';' || c == ' ' || c == '\t')
            c = ',';
    return (',' + list + ',').find(",AVX2,") == std::string::npos;
}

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
