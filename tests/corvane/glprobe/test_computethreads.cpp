#include "tcomputethreads.h"
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <opencv2/core/utility.hpp>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

int niceOf(pid_t thread)
{
    return getpriority(PRIO_PROCESS, id_t(thread));
}

// Each thread that ran a piece of an OpenCV loop, with its nice value then.
std::map<pid_t, int> loopThreads()
{
    std::mutex mutex;
    std::map<pid_t, int> seen;
    cv::parallel_for_(cv::Range(0, 8 * cv::getNumThreads()), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            // Long enough that every worker takes pieces.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::lock_guard<std::mutex> lock(mutex);
            seen[gettid()] = niceOf(gettid());
        }
    });
    return seen;
}

// The CPU stages' loops run their pieces on workers below the window's
// threads, those that ran loops before as well as later; the thread that
// asks for a loop (the processing thread) keeps its priority.
TEST(ComputeThreads, WorkersRunBelowTheThreadThatAsks)
{
    if (cv::getNumThreads() <= 1)
        GTEST_SKIP() << "OpenCV's loops run on the calling thread only";
    const pid_t self = gettid();
    const int callerNice = niceOf(self);
    const int lowered = std::max(callerNice, TComputeThreads::workerNice);

    // Workers that exist before the call.
    loopThreads();
    ASSERT_TRUE(TComputeThreads::lowerWorkers());
    EXPECT_TRUE(TComputeThreads::lowerWorkers()) << "a second call";

    const std::map<pid_t, int> seen = loopThreads();
    int workers = 0;
    for (const auto& [thread, nice] : seen) {
        if (thread == self)
            continue;
        ++workers;
        EXPECT_EQ(nice, lowered) << "worker " << thread;
    }
    EXPECT_GE(workers, 1);
    EXPECT_EQ(niceOf(self), callerNice);
}

} // namespace
