#include "tcomputethreads.h"
#include <QtCore/QDebug>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <opencv2/core/utility.hpp>
#include <sys/resource.h>
#include <unistd.h>
#ifdef VL_HAVE_TBB
// Qt defines "emit" as a macro; TBB uses the word as a name.
#pragma push_macro("emit")
#undef emit
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>
#pragma pop_macro("emit")
#endif

namespace {

#ifdef VL_HAVE_TBB
// Raising a thread's nice value needs no privilege, lowering it back does:
// a worker is lowered once and stays so.
void lowerThisThread()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const pid_t self = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(self));
    if (errno == 0 && current < TComputeThreads::workerNice)
        setpriority(PRIO_PROCESS, id_t(self), TComputeThreads::workerNice);
}

// OpenCV hands its loops to TBB inside an arena of its own; a worker enters
// that arena before it runs any part of a loop.
class WorkerObserver : public tbb::task_scheduler_observer
{
public:
    explicit WorkerObserver(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {}
    void on_scheduler_entry(bool isWorker) override
    {
        if (isWorker)
            lowerThisThread();
    }
};

struct Installed
{
    tbb::task_arena arena;
    WorkerObserver observer{arena};
    explicit Installed(tbb::task_arena::attach a) : arena(a) {}
};
#endif

} // namespace

bool TComputeThreads::lowerWorkers()
{
#ifdef VL_HAVE_TBB
    static std::mutex mutex;
    // Lives to the end of the process: OpenCV's arena and its workers do.
    static Installed* installed = nullptr;
    static bool tried = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (tried)
        return installed != nullptr;
    tried = true;
    // The arena is OpenCV's private object; a loop body runs inside it and can
    // attach to it. Two pieces per thread make the loop a parallel one.
    Installed* found = nullptr;
    std::mutex bodyMutex;
    cv::parallel_for_(cv::Range(0, 2 * std::max(2, cv::getNumThreads())), [&](const cv::Range&) {
        const std::lock_guard<std::mutex> bodyLock(bodyMutex);
        if (found)
            return;
        auto* candidate = new Installed(tbb::task_arena::attach());
        if (!candidate->arena.is_active()) {
            delete candidate;
            return;
        }
        found = candidate;
    });
    if (!found) {
        qInfo() << "The CPU stages' worker threads keep their priority: OpenCV's loops run on no TBB arena here";
        return false;
    }
    found->observer.observe(true);
    installed = found;
    return true;
#else
    return false;
#endif
}
