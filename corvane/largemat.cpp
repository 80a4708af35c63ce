#include "largemat.h"
#include <sys/mman.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallest = size_t(4) << 20;
// What the kept mappings may hold together, and how long one is kept unused.
constexpr size_t kKeptBytes = size_t(512) << 20;
constexpr std::chrono::seconds kKeptFor(10);

// Mappings of image-sized matrices that were freed, kept for the next matrix
// of the same size. A full-size output is processed block by block, each
// block taking the same working matrices again, and the next output (an
// export, the next photograph of a batch) takes the same sizes once more:
// memory taken fresh from the kernel every time costs a page fault per 4 KiB
// (or the zeroing of a 2 MiB page) at its first touch, several times what
// filling it costs. At most kKeptBytes are kept, none longer than kKeptFor
// unused.
class KeptMappings
{
public:
    // A kept mapping of exactly `bytes`, or nullptr.
    void* take(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropOld();
        for (size_t i = m_kept.size(); i-- > 0;) {
            if (m_kept[i].bytes == bytes) {
                void* p = m_kept[i].data;
                m_total -= bytes;
                m_kept.erase(m_kept.begin() + long(i));
                return p;
            }
        }
        return nullptr;
    }

    // Keeps a mapping, or unmaps it when it would exceed what may be kept.
    void give(void* data, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropOld();
        if (bytes > kKeptBytes) {
            munmap(data, bytes);
            return;
        }
        // The oldest go first to make room.
        while (m_total + bytes > kKeptBytes && !m_kept.empty()) {
            munmap(m_kept.front().data, m_kept.front().bytes);
            m_total -= m_kept.front().bytes;
            m_kept.erase(m_kept.begin());
        }
        m_kept.push_back(Kept{data, bytes, Clock::now()});
        m_total += bytes;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Kept
    {
        void* data;
        size_t bytes;
        Clock::time_point since;
    };

    void dropOld()
    {
        const Clock::time_point now = Clock::now();
        while (!m_kept.empty() && now - m_kept.front().since > kKeptFor) {
            munmap(m_kept.front().data, m_kept.front().bytes);
            m_total -= m_kept.front().bytes;
            m_kept.erase(m_kept.begin());
        }
    }

    std::mutex m_mutex;
    std::vector<Kept> m_kept;
    size_t m_total = 0;
};

KeptMappings& keptMappings()
{
    // Matrices may be freed after static destruction: never destroyed.
    static KeptMappings* kept = new KeptMappings;
    return *kept;
}

// A mapping of `bytes` (a multiple of 2 MiB) aligned to 2 MiB and marked for
// huge pages before anything touches it: a kept one, or a fresh one.
uchar* hugeMapping(size_t bytes)
{
    if (void* kept = keptMappings().take(bytes))
        return static_cast<uchar*>(kept);
    const size_t mapped = bytes + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        CV_Error(cv::Error::StsNoMem, "out of memory");
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(raw, aligned - start);
    const uintptr_t end = start + mapped;
    if (end > aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<uchar*>(aligned);
}


// OpenCV's standard allocation, with the block aligned to and rounded up to
// whole huge pages and marked for them before anything touches it: from the
// heap, or (`kept`) from the kept mappings and given back to them when freed.
class HugePageAllocator : public cv::MatAllocator
{
public:
    explicit HugePageAllocator(bool kept) : m_kept(kept) {}

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP)
                    total = step[i];
                else
                    step[i] = total;
            }
            total *= size_t(sizes[i]);
        }
        uchar* data = static_cast<uchar*>(data0);
        const size_t rounded = std::max(kHugePage, (total + kHugePage - 1) / kHugePage * kHugePage);
        if (!data && m_kept) {
            data = hugeMapping(rounded);
        } else if (!data) {
            void* block = nullptr;
            if (posix_memalign(&block, kHugePage, rounded) != 0)
                CV_Error(cv::Error::StsNoMem, "out of memory");
            madvise(block, rounded, MADV_HUGEPAGE);
            data = static_cast<uchar*>(block);
        }
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = data0 || !m_kept ? total : rounded;
        if (data0)
            u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            if (m_kept)
                keptMappings().give(u->origdata, u->size);
            else
                std::free(u->origdata);
        }
        delete u;
    }

private:
    bool m_kept;
};

cv::Mat withHugePages(int rows, int cols, int type, bool kept)
{
    cv::Mat m;
    if (size_t(std::max(rows, 0)) * size_t(std::max(cols, 0)) * CV_ELEM_SIZE(type) >= kSmallest) {
        // Matrices keep a pointer to their allocator until they are freed, which
        // may be after static destruction: the allocators are never destroyed.
        static const HugePageAllocator* heap = new HugePageAllocator(false);
        static const HugePageAllocator* keptOnes = new HugePageAllocator(true);
        m.allocator = const_cast<HugePageAllocator*>(kept ? keptOnes : heap);
    }
    m.create(rows, cols, type);
    return m;
}

} // namespace

cv::Mat largeMat(int rows, int cols, int type)
{
    return withHugePages(rows, cols, type, false);
}

cv::Mat keptLargeMat(int rows, int cols, int type)
{
    return withHugePages(rows, cols, type, true);
}
