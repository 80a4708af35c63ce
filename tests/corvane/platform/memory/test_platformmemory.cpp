// What the platform layer tells of memory: physical and available memory
// against the kernel's own table, and the vendors' video-memory queries on a
// driver that offers none of them (they must say so and leave no GL error,
// so that the graphics probe takes its fallbacks cleanly).
#include "gl/glfixture.h"
#include "corvane/platform/gpumemoryinfo.h"
#include "corvane/platform/systemmemory.h"
#include <QtCore/QFile>
#include <QtGui/QOpenGLContext>

namespace {

// A line of /proc/meminfo ("MemTotal:  16303520 kB") in bytes; 0 when absent.
quint64 meminfoBytes(const QByteArray& field)
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts.at(0) == field + ':')
            return parts.at(1).toULongLong() * 1024;
    }
    return 0;
}

}

TEST(SystemMemoryTest, PhysicalAndAvailableMemoryAreTheKernels)
{
    quint64 total = 0, available = 0;
    ASSERT_TRUE(SystemMemory::totalPhysicalBytes(&total));
    EXPECT_EQ(total, meminfoBytes("MemTotal"));

    const quint64 before = meminfoBytes("MemAvailable");
    ASSERT_TRUE(SystemMemory::availablePhysicalBytes(&available));
    const quint64 after = meminfoBytes("MemAvailable");
    ASSERT_GT(before, 0u);
    // Other programs change it between the reads; within 64 MB of either.
    const quint64 slack = 64ull << 20;
    EXPECT_GE(available + slack, std::min(before, after));
    EXPECT_LE(available, std::max(before, after) + slack);
    EXPECT_LE(available, total);
}

using VendorMemoryQueries = vltest::GlTest;

TEST_F(VendorMemoryQueries, AbsentQueriesSaySoAndLeaveNoError)
{
    const QByteArray renderer(reinterpret_cast<const char*>(gl()->glGetString(GL_RENDERER)));
    if (!renderer.contains("llvmpipe"))
        GTEST_SKIP() << "the vendors' queries may be present on " << renderer.constData();
    while (gl()->glGetError() != GL_NO_ERROR) {
    }

    int nvx[3] = {-1, -1, -1}, ati[4] = {-1, -1, -1, -1};
    unsigned int ram = 7, gpus = 7;
    EXPECT_FALSE(GpuMemoryInfo::nvxMemoryKB(context(), &nvx[0], &nvx[1], &nvx[2]));
    EXPECT_FALSE(GpuMemoryInfo::atiTextureFreeMemoryKB(context(), ati));
    EXPECT_FALSE(GpuMemoryInfo::amdGpuRamMB(&ram, &gpus));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << "a query's start-up left an error behind";
    for (int v : nvx)
        EXPECT_EQ(v, -1);
    for (int v : ati)
        EXPECT_EQ(v, -1);
    EXPECT_EQ(ram, 7u);
    EXPECT_EQ(gpus, 7u);

    // Without a context, or without a current one, nothing is asked.
    EXPECT_FALSE(GpuMemoryInfo::nvxMemoryKB(nullptr, &nvx[0], &nvx[1], &nvx[2]));
    EXPECT_FALSE(GpuMemoryInfo::atiTextureFreeMemoryKB(nullptr, ati));
    context()->doneCurrent();
    EXPECT_FALSE(GpuMemoryInfo::amdGpuRamMB(&ram, &gpus));
    EXPECT_EQ(ram, 7u);
}
