#pragma once
#include "corvane_global.h"

// The worker threads of OpenCV's parallel loops, which carry the CPU stages,
// run below the threads that draw the window. While a stage keeps every core
// busy, the scheduler otherwise shares each core evenly between a worker and
// the scene graph's render thread (or the rasteriser threads that draw the
// window on a software renderer), and a frame waits for hundreds of
// milliseconds behind the workers. Lowered, a worker gives way whenever a
// window thread wants its core and keeps every idle core as before; the
// thread that calls a loop (the processing thread) keeps its priority.
// Threads: any thread that may run OpenCV loops; the first call installs it,
// later calls return its outcome at once.
class CORVANE_EXPORT TComputeThreads
{
public:
    // The nice value the workers run at: well below the window's threads,
    // still above work that asks for idle time only.
    static constexpr int workerNice = 10;

    // Lowers the workers that exist and those OpenCV starts later. False
    // where OpenCV's loops do not run on a pool that can be watched (a
    // build without TBB, or loops that run on one thread): nothing changes.
    static bool lowerWorkers();
};
