#include "largemat.h"
#include <malloc.h>
#include <sys/mman.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Kept mappings are whole 2 MiB multiples, so that sizes a few rows apart
// share them.
constexpr size_t kGranule = size_t(2) << 20;
constexpr size_t kSmallestKept = size_t(4) << 20;
constexpr size_t kSmallestKeptBlock = size_t(1) << 20;
// Where the C library stops reusing freed heap memory (its largest mmap
// threshold) and maps every request fresh.
constexpr size_t kHeapLargest = size_t(32) << 20;
// What the kept mappings may hold together, and how long one is kept unused.
constexpr size_t kKeptBytes = size_t(512) << 20;
constexpr std::chrono::seconds kKeptFor(10);

// Whether the process asked the C library for its heap on huge pages
// (glibc.malloc.hugetlb set to anything but 0 among GLIBC_TUNABLES' colon-
// separated settings): the kept mappings then ask for them as the heap's own
// mappings do, and take the kind of pages the rest of the program has.
bool heapOnHugePages()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (!tunables)
        return false;
    const std::string all(tunables);
    const std::string name = "glibc.malloc.hugetlb=";
    bool huge = false;
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = std::min(all.find(':', start), all.size());
        const std::string setting = all.substr(start, end - start);
        // The last setting of a name is the one that holds.
        if (setting.compare(0, name.size(), name) == 0)
            huge = setting.size() > name.size() && setting.substr(name.size()) != "0";
        start = end + 1;
    }
    return huge;
}

// Mappings of image-sized matrices that were freed, kept for the next matrix
// of the same size. A thread of its own gives back what stayed unused for
// kKeptFor, so that an idle program does not hold them.
class KeptMappings
{
public:
    // Every mapping kept is at least a granule, so this many hold all that
    // may be kept: keeping one never allocates (it runs where a matrix is
    // freed, which may not throw).
    KeptMappings() { m_kept.reserve(kKeptBytes / kGranule); }

    // A kept mapping of exactly `bytes`, or a fresh one.
    uchar* take(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            dropOld();
            for (size_t i = m_kept.size(); i-- > 0;) {
                if (m_kept[i].bytes == bytes) {
                    void* p = m_kept[i].data;
                    m_total -= bytes;
                    m_kept.erase(m_kept.begin() + long(i));
                    return static_cast<uchar*>(p);
                }
            }
        }
        void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) {
            // Memory kept idle for later matrices goes back before this one
            // is refused.
            dropAll();
            fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
        if (fresh == MAP_FAILED)
            CV_Error(cv::Error::StsNoMem, "out of memory");
        if (heapOnHugePages())
            madvise(fresh, bytes, MADV_HUGEPAGE);
        return static_cast<uchar*>(fresh);
    }

    // Keeps a mapping, or unmaps it when it would exceed what may be kept
    // or no thread can be started to give it back later. Never throws.
    void give(void* data, size_t bytes) noexcept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropOld();
        if (bytes > kKeptBytes) {
            munmap(data, bytes);
            return;
        }
        // The oldest go first to make room.
        while (m_total + bytes > kKeptBytes && !m_kept.empty())
            dropOldest();
        m_kept.push_back(Kept{data, bytes, Clock::now()});
        m_total += bytes;
        if (m_reaper)
            return;
        // Without a reaper nothing is kept: this mapping is the only one
        // (the last reaper ended with none left), and it goes back now.
        try {
            std::thread([this] { reap(); }).detach();
            m_reaper = true;
        } catch (...) {
            while (!m_kept.empty())
                dropOldest();
        }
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
        while (!m_kept.empty() && now - m_kept.front().since >= kKeptFor)
            dropOldest();
    }

    void dropAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_kept.empty())
            dropOldest();
    }

    void dropOldest()
    {
        munmap(m_kept.front().data, m_kept.front().bytes);
        m_total -= m_kept.front().bytes;
        m_kept.erase(m_kept.begin());
    }

    // Sleeps until the oldest kept mapping has been unused for kKeptFor,
    // gives it back, and ends when nothing is kept.
    void reap()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_kept.empty()) {
            const Clock::time_point due = m_kept.front().since + kKeptFor;
            lock.unlock();
            std::this_thread::sleep_until(due);
            lock.lock();
            dropOld();
        }
        m_reaper = false;
    }

    std::mutex m_mutex;
    std::vector<Kept> m_kept;
    size_t m_total = 0;
    bool m_reaper = false;
};

KeptMappings& keptMappings()
{
    // Matrices may be freed after static destruction: never destroyed.
    static KeptMappings* kept = new KeptMappings;
    return *kept;
}

// OpenCV's standard allocation, its block a kept mapping rounded up to whole
// granules, given back to the kept mappings when freed.
class KeptAllocator : public cv::MatAllocator
{
public:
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
        const size_t rounded = std::max(kGranule, (total + kGranule - 1) / kGranule * kGranule);
        if (!data)
            data = keptMappings().take(rounded);
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = data0 ? total : rounded;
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
        if (!(u->flags & cv::UMatData::USER_ALLOCATED))
            keptMappings().give(u->origdata, u->size);
        delete u;
    }
};

cv::Mat keptFrom(int rows, int cols, int type, size_t smallest)
{
    cv::Mat m;
    if (size_t(std::max(rows, 0)) * size_t(std::max(cols, 0)) * CV_ELEM_SIZE(type) >= smallest) {
        // Matrices keep a pointer to their allocator until they are freed, which
        // may be after static destruction: the allocator is never destroyed.
        static const KeptAllocator* kept = new KeptAllocator;
        m.allocator = const_cast<KeptAllocator*>(kept);
    }
    m.create(rows, cols, type);
    return m;
}

} // namespace

cv::Mat largeMat(int rows, int cols, int type)
{
    return keptFrom(rows, cols, type, kHeapLargest);
}

cv::Mat keptLargeMat(int rows, int cols, int type)
{
    return keptFrom(rows, cols, type, kSmallestKept);
}

cv::Mat keptBlockMat(int rows, int cols, int type)
{
    return keptFrom(rows, cols, type, kSmallestKeptBlock);
}

namespace {

std::mutex& heapKeptMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
int g_heapKept = 0;

} // namespace

HeapKept::HeapKept()
{
    std::lock_guard<std::mutex> lock(heapKeptMutex());
    if (g_heapKept++ == 0) {
        mallopt(M_MMAP_THRESHOLD, int(kHeapLargest));
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    }
}

HeapKept::~HeapKept()
{
    std::lock_guard<std::mutex> lock(heapKeptMutex());
    if (--g_heapKept == 0) {
        // What the C library's own adjustment reaches once it has freed a
        // mapping of the largest size it maps fresh.
        mallopt(M_TRIM_THRESHOLD, int(2 * kHeapLargest));
        malloc_trim(0);
    }
}
