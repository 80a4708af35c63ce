#include "largemat.h"
#include <sys/mman.h>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallest = size_t(4) << 20;

// OpenCV's standard allocation, with the block aligned to and rounded up to
// whole huge pages and marked for them before anything touches it.
class HugePageAllocator : public cv::MatAllocator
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
        if (!data) {
            const size_t rounded = (total + kHugePage - 1) / kHugePage * kHugePage;
            void* block = nullptr;
            if (posix_memalign(&block, kHugePage, rounded) != 0)
                CV_Error(cv::Error::StsNoMem, "out of memory");
            madvise(block, rounded, MADV_HUGEPAGE);
            data = static_cast<uchar*>(block);
        }
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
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
            std::free(u->origdata);
        delete u;
    }
};

} // namespace

cv::Mat largeMat(int rows, int cols, int type)
{
    cv::Mat m;
    if (size_t(std::max(rows, 0)) * size_t(std::max(cols, 0)) * CV_ELEM_SIZE(type) >= kSmallest) {
        // Matrices keep a pointer to their allocator until they are freed, which
        // may be after static destruction: the allocator is never destroyed.
        static const HugePageAllocator* allocator = new HugePageAllocator;
        m.allocator = const_cast<HugePageAllocator*>(allocator);
    }
    m.create(rows, cols, type);
    return m;
}
