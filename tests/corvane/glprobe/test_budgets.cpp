/*
 * Checks how memory figures become cache budgets and how the server thread handles probes and
 * workers. The budget formulas are tested alone first; then probes built from fake hardware go
 * through applyGLInfo, and the results are read back from GLCache, CacheRAM and the probe's own
 * info map. Those caches and TImpServer's RAM figure are static state shared by the whole process,
 * so the order of steps inside a test matters. The last test drives the worker slots directly on a
 * thread object that is never started.
 */
#include "corvane/cacheram.h"
#include "fakehardware.h"
#include "corvane/glcache.h"
#include "corvane/platform/systemmemory.h"
#include "corvane/tebaseworker.h"
#include "corvane/tefactory.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include "corvane/tsfbo.h"
#include <QtCore/QMutexLocker>
#include <QtTest/QSignalSpy>
#include <unistd.h>

namespace {

// The caller passes the new probe on to applyGLInfo and does not delete it. The fake hardware dies
// on return, so the probe must finish its queries in the constructor. Half of the 3,000,000 total
// is below the availableKB values used here, so those values come through unchanged.
TImpServerThreadOpenGLInfo* nvidiaProbe(int availableKB)
{
    FakeHardware hw;
    hw.renderer = "NVIDIA test";
    hw.hasNvx = true;
    hw.nvx[0] = 3000000;
    hw.nvx[2] = availableKB;
    return new TImpServerThreadOpenGLInfo(&hw);
}

struct Limits
{
    int cacheMaxNum, bufferMaxNum, totalGPUKB;
};

Limits glCacheLimits()
{
    // One lock around all three reads keeps them from mixing two different writes.
    QMutexLocker lock(&GLCache::s_mutex);
    return Limits{GLCache::s_cacheMaxNum, GLCache::s_bufferMaxNum, GLCache::s_totalGPUKB};
}

TEST(ServerBudgets, Formulas)
{
    struct Ram
    {
        int cpuKB, budgetKB;
    };
    // A quarter of RAM, capped at 6,144,000 KB: 33,554,432 / 4 would be 8,388,608, so the cap
    // applies.
    for (const Ram& r : {Ram{16777216, 4194304}, Ram{33554432, 6144000}, Ram{2048, 512}})
        EXPECT_EQ(TImpServerThread::ramBudgetKB(r.cpuKB), r.budgetKB) << r.cpuKB;
    struct Gpu
    {
        int availableKB, budgetKB;
    };
    // Half the available memory less 204,800 KB, never below zero: 1,048,576 / 2 - 204,800 =
    // 319,488, while 300,000 would give a negative budget and yields 0.
    for (const Gpu& g : {Gpu{1048576, 319488}, Gpu{6291456, 2940928}, Gpu{409600, 0}, Gpu{300000, 0}})
        EXPECT_EQ(TImpServerThread::gpuBudgetKB(g.availableKB), g.budgetKB) << g.availableKB;
    struct Side
    {
        int limit, level, side;
    };
    // Levels 0 and 1 take 64% and 70% of the limit; the other levels tried, including the
    // out-of-range -1 and 7, take 85%.
    for (const Side& s : {Side{8000, 0, 5120}, Side{8000, 1, 5600}, Side{8000, 2, 6800}, Side{8000, -1, 6800},
                          Side{8000, 7, 6800}, Side{3000, 0, 1920}, Side{3000, 1, 2100}, Side{3000, 2, 2550}})
        EXPECT_EQ(TImpServerThread::glMaxTextureSize(s.limit, s.level), s.side) << s.limit << " " << s.level;
}

TEST(ServerBudgets, ProbeReplacedOnlyBeyondTheHysteresis)
{
    ASSERT_EQ(TImpServer::m_improcThread, nullptr);
    EXPECT_EQ(TImpServer::glMaxTextureSize(), 0);
    TImpServerThread thread;
    EXPECT_EQ(thread.glMaxTextureSize(), 0);
    EXPECT_TRUE(thread.gpuRenderer().isEmpty());
    EXPECT_EQ(TImpServerThread::maxBrushRadius(), 0);

    ASSERT_TRUE(thread.applyGLInfo(nvidiaProbe(2000000)));
    const TImpServerThreadOpenGLInfo* first = thread.glInfo();
    // The RAM figure is that of the machine running the test, so the expected budget is computed
    // rather than written as a constant.
    const int ram = TImpServerThread::ramBudgetKB(TImpServer::cpuRamKB());
    {
        const Limits l = glCacheLimits();
        EXPECT_EQ(l.cacheMaxNum, 10);
        EXPECT_EQ(l.bufferMaxNum, 32);
        EXPECT_EQ(l.totalGPUKB, 795200);
        QMutexLocker lock(&CacheRAM::g_mutex);
        EXPECT_EQ(CacheRAM::g_ramCache.maxCost(), ram);
    }
    const QMap<QString, QVariant>& info = first->m_gpuInfo;
    EXPECT_EQ(info.value("T_cpuCacheKB").toInt(), ram);
    EXPECT_EQ(info.value("T_glCacheKB").toInt(), 795200);
    EXPECT_EQ(info.value("T_glCacheNumBuffer").toInt(), 32);
    EXPECT_EQ(info.value("T_glCacheNumCache").toInt(), 10);
    EXPECT_EQ(info.value("T_glvramTotalKB").toInt(), 3000000);
    EXPECT_EQ(info.value("T_glvramAvailableKB").toInt(), 2000000);
    // The map holds the probe's full side limit, whereas thread.glMaxTextureSize() returns that
    // limit scaled down by the usage level.
    EXPECT_EQ(info.value("T_glMaxTextureSize").toInt(), first->m_fboSizeLimit);
    EXPECT_FALSE(info.value("T_systemOS").toString().isEmpty());
    EXPECT_EQ(thread.glRAMSizeKB(), 2000000);
    EXPECT_EQ(thread.gpuRenderer(), QString("NVIDIA test"));
    EXPECT_EQ(thread.glMaxTextureSize(), TImpServerThread::glMaxTextureSize(first->m_fboSizeLimit, TImpServer::g_gpuUsageLevel));
    EXPECT_EQ(TSFbo::maxLength(), thread.glMaxTextureSize());

    // Exactly 50,000 KB away: discarded, nothing rewritten.
    GLCache::setMax(1, 1, 1);
    // The 1s set just before act as a marker: had the rejected probe written its budgets, the
    // total would no longer be 1.
    EXPECT_FALSE(thread.applyGLInfo(nvidiaProbe(2050000)));
    EXPECT_EQ(thread.glInfo(), first);
    EXPECT_EQ(glCacheLimits().totalGPUKB, 1);
    EXPECT_FALSE(thread.applyGLInfo(nvidiaProbe(1950000)));

    // 50,001 KB away: replaces the probe and writes every budget again.
    ASSERT_TRUE(thread.applyGLInfo(nvidiaProbe(2050001)));
    // The new probe was allocated while the old one still existed, so the addresses must differ.
    // From here on first and info are not dereferenced, as their probe has been replaced.
    EXPECT_NE(thread.glInfo(), first);
    EXPECT_EQ(glCacheLimits().totalGPUKB, 820200);
    EXPECT_EQ(glCacheLimits().cacheMaxNum, 10);
    EXPECT_EQ(thread.glInfo()->m_gpuInfo.value("T_glvramAvailableKB").toInt(), 2050001);
    EXPECT_EQ(thread.glRAMSizeKB(), 2050001);
}

TEST(ServerBudgets, PhysicalMemoryIsAskedOnce)
{
    const int saved = TImpServer::m_cpuRamKB.load();
    TImpServer::m_cpuRamKB = 16777216;
    EXPECT_EQ(TImpServer::cpuRamKB(), 16777216);
    // -1 marks the figure as not yet asked for, which forces a real query.
    TImpServer::m_cpuRamKB = -1;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // The product is formed in 64 bits because a byte count would overflow an int; the shift turns
    // bytes into KB.
    EXPECT_EQ(TImpServer::cpuRamKB(), int((quint64(pages) * quint64(pageSize)) >> 10));
    EXPECT_EQ(TImpServer::m_cpuRamKB.load(), TImpServer::cpuRamKB());
    quint64 available = 0;
    EXPECT_TRUE(SystemMemory::availablePhysicalBytes(&available));
    EXPECT_GT(available, 0u);
    // The checks above are EXPECTs, so a failure still reaches this restore and later tests see
    // the original figure.
    TImpServer::m_cpuRamKB = saved;
}

class CountingWorker : public TEBaseWorker
{
public:
    using TEBaseWorker::TEBaseWorker;
};

TEBaseWorker* makeCounting(const QString& className, uint uid, uint parentUid)
{
    return new CountingWorker(className, uid, parentUid);
}

// Without a processing context the slots still manage workers and answer.
TEST(ServerThreadSlots, WorkersWithoutContext)
{
    TEFactory::registerClass("SlotWorker", nullptr, &makeCounting, QVariantMap(), false);
    TImpServerThread thread;
    QSignalSpy created(&thread, &TImpServerThread::workerCreated);
    QSignalSpy failed(&thread, &TImpServerThread::workerCreateFailed);
    QSignalSpy info(&thread, &TImpServerThread::gpuInfoChanged);
    const uint a = TUid().uid();
    const uint b = TUid().uid();

    thread.createTEWorker("SlotWorker", a, 0);
    TEBaseWorker* first = TEBaseWorker::ptr(a);
    ASSERT_NE(first, nullptr);
    {
        QPointer<TEBaseWorker> watch(first);
        // Creating a worker under a uid already in use deletes the old worker first; the QPointer
        // turns null to show it.
        thread.createTEWorker("SlotWorker", a, 0);
        EXPECT_TRUE(watch.isNull());
    }
    EXPECT_NE(TEBaseWorker::ptr(a), nullptr);
    EXPECT_EQ(created.count(), 2);
    EXPECT_EQ(info.count(), 0);

    thread.createTEWorker("NoSuchClass", b, a);
    EXPECT_EQ(TEBaseWorker::ptr(b), nullptr);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toUInt(), b);
    // A failed creation emits workerCreated as well as workerCreateFailed, so workerCreated alone
    // does not prove that a worker exists.
    EXPECT_EQ(created.count(), 3);
    EXPECT_EQ(created[2][0].toUInt(), b);

    thread.createTEWorker("SlotWorker", b, a);
    EXPECT_EQ(TEBaseWorker::ptr(b)->parent(), TEBaseWorker::ptr(a));
    thread.reParentTEWorker(b, 0);
    EXPECT_EQ(TEBaseWorker::ptr(b)->parent(), nullptr);
    thread.reParentTEWorker(b, a);
    EXPECT_EQ(TEBaseWorker::ptr(b)->parent(), TEBaseWorker::ptr(a));
    // An unknown uid is accepted and changes nothing.
    thread.reParentTEWorker(TUid().uid(), a);

    // Deleting the parent takes its child b with it; deleting the same uid again does nothing.
    thread.deleteTEWorker(a);
    EXPECT_EQ(TEBaseWorker::ptr(a), nullptr);
    EXPECT_EQ(TEBaseWorker::ptr(b), nullptr);
    thread.deleteTEWorker(a);
    EXPECT_EQ(TEBaseWorker::count(), 0);
}

}
