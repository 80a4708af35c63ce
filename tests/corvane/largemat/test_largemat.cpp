// Kept image-sized memory when the system runs short: the address space of a
// child process is limited so that a fresh mapping, or the stack of the
// thread that gives kept memory back, cannot be had.
#include "corvane/largemat.h"
#include "core/sanitizer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// A field of /proc/self/status ("VmSize", "Threads") as a number (kB for sizes).
long status(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// Lets the process map at most `bytes` more than it has mapped now.
void limitAddressSpaceTo(size_t bytes)
{
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = rlim_t(status("VmSize")) * 1024 + bytes;
    setrlimit(RLIMIT_AS, &limit);
}

void liftAddressSpaceLimit()
{
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
}

// A matrix of about `mib` MiB (a 4-byte sample per pixel, 1 MiB rows).
cv::Mat keptOf(int mib)
{
    return keptLargeMat(mib, int(kMiB / 4), CV_32FC1);
}

// 256 MiB kept idle in four sizes; then a matrix of a fifth size is asked
// for while the system would map only half of it: the idle memory goes back
// and the matrix is made.
void takeWhileIdleMemoryIsKept()
{
    {
        std::vector<cv::Mat> idle;
        for (int mib : {60, 62, 64, 66})
            idle.push_back(keptOf(mib));
    }
    limitAddressSpaceTo(50 * kMiB);
    try {
        cv::Mat m = keptOf(100);
        m.setTo(1.0f);
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "refused: %s\n", e.what());
        std::exit(1);
    }
    std::exit(0);
}

// A matrix is freed where no thread can be started to give it back later:
// the process goes on, the mapping goes back at once, and the next matrix
// freed with room for a thread starts one.
void freeWithoutRoomForAThread()
{
    cv::Mat m = keptOf(64);
    m.setTo(1.0f);
    const long threads = status("Threads");
    const long mapped = status("VmSize");
    limitAddressSpaceTo(kMiB);
    m.release();
    if (status("VmSize") > mapped - long(60 * 1024)) {
        std::fprintf(stderr, "the mapping was kept without a thread to give it back\n");
        std::exit(2);
    }
    liftAddressSpaceLimit();
    cv::Mat next = keptOf(64);
    next.release();
    if (status("Threads") != threads + 1) {
        std::fprintf(stderr, "no thread gives the next mapping back\n");
        std::exit(3);
    }
    std::exit(0);
}

TEST(KeptMemory, AFailedMappingTakesBackIdleKeptMemoryFirst)
{
    if (vltest::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory needs an unlimited address space";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(takeWhileIdleMemoryIsKept(), ::testing::ExitedWithCode(0), "");
}

TEST(KeptMemory, AThreadThatCannotStartNeitherEndsTheProcessNorKeepsMemory)
{
    if (vltest::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory needs an unlimited address space";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(freeWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

} // namespace
