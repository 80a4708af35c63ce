#include <QCoreApplication>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#define VL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VL_THREAD_SANITIZER 1
#endif
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
#ifdef VL_THREAD_SANITIZER
    // OpenCV hands its loop bodies to TBB's workers through TBB's own
    // synchronisation, which ThreadSanitizer cannot see in Debian's
    // uninstrumented TBB: every parallel_for_ would read as a race. Under it,
    // OpenCV runs its loops on the calling thread; the threads a test starts
    // itself still meet through std::mutex and std::atomic, which it checks.
    cv::setNumThreads(0);
#endif
    return RUN_ALL_TESTS();
}
