// The processing scales a worker picks, from an injected graphics probe.
#include "corvane/teffectworker.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include "corvane/timpserverthreadopenglinfo.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Hardware that answers the probe with fixed figures.
class FixedHardware : public TImpServerThreadOpenGLInfo::Hardware
{
public:
    int maxTexture = 8000;
    QString glString(uint name) override
    {
        return name == GL_RENDERER ? QStringLiteral("Scale Test GPU") : QStringLiteral("4.5 Fixed");
    }
    void pointSizeRange(float range[2]) override
    {
        range[0] = 1.0f;
        range[1] = 64.0f;
    }
    int maxTextureSize() override { return maxTexture; }
    bool nvxMemoryKB(int*, int*, int*) override { return false; }
    bool atiTextureFreeMemoryKB(int[4]) override { return false; }
    bool amdGpuRamMB(uint*, uint*) override { return false; }
    int cpuRamKB() override { return 16777216; }
    qint64 availableRamBytes() override { return -1; }
    int allocTest(float, int) override { return 12; }
};

// A worker whose image size is given, so the scale rules are seen alone.
class SizedWorker : public TEffectWorker
{
public:
    SizedWorker() : TEffectWorker("SizedWorker", 0x7fff0001u, 0) {}
    QSize size;
    QSize fullSize() override { return size; }
    void setMode(const QString& mode, float zoom)
    {
        setStateData({{"uid", uid()}, {"procMode", mode}, {"previewZoom", zoom}});
    }
};

class ScaleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QCoreApplication::setOrganizationName("Velmora Labs Scale Test");
        thread.reset(new TImpServerThread);
        TImpServer::m_improcThread = thread.get();
        TImpServer::g_gpuUsageLevel = 2;
    }
    void TearDown() override { TImpServer::m_improcThread = nullptr; }
    // Probes with the given figures; the thread takes a probe only when the
    // video memory moved by more than its threshold, so each one differs.
    void inject(int maxTextureDim, int fboSizeLimit)
    {
        FixedHardware hw;
        auto* probe = new TImpServerThreadOpenGLInfo(&hw);
        probe->m_glMaxTextureDim = maxTextureDim;
        probe->m_fboSizeLimit = fboSizeLimit;
        vram += 2 * TImpServerThread::MAX_RAM_DELTA;
        probe->m_vramAvailableKB = vram;
        ASSERT_TRUE(thread->applyGLInfo(probe));
    }
    QTemporaryDir dir;
    std::unique_ptr<TImpServerThread> thread;
    int vram = 1000000;
};

float round4(float v)
{
    return std::round(v * 10000.0f) / 10000.0f;
}

TEST_F(ScaleTest, ThreeBandsByZoom)
{
    inject(8000, 4096);
    EXPECT_EQ(TImpServer::glMaxTextureSize(), 3481);
    SizedWorker w;
    struct Case
    {
        QSize size;
        float maxGL, base;
        // zoom and the scale chosen for it
        QList<QPair<float, float>> zooms;
    };
    const Case cases[] = {
        {QSize(6000, 4000), 0.7106f, 0.2369f, {{0.25f, 0.2369f}, {0.35f, 0.4102f}, {0.5f, 0.4102f}, {0.6f, 0.7106f},
                                                {0.3116f, 0.2369f}, {0.3118f, 0.4102f}, {0.5398f, 0.4102f},
                                                {0.5400f, 0.7106f}}},
        {QSize(3000, 2000), 1.0f, 0.4f, {{0.5f, 0.4f}, {0.504f, 0.6325f}, {0.795f, 0.6325f}, {0.796f, 1.0f}}},
        {QSize(1600, 1200), 1.0f, 0.75f, {{0.8f, 0.75f}, {0.806f, 1.0f}}},
    };
    for (const Case& c : cases) {
        w.size = c.size;
        EXPECT_EQ(round4(w.scaleMaxGL()), c.maxGL) << c.size.width();
        EXPECT_EQ(round4(w.scaleBase()), c.base) << c.size.width();
        for (const auto& z : c.zooms) {
            EXPECT_EQ(round4(w.previewProcScale(z.first)), z.second) << c.size.width() << " zoom " << z.first;
            w.setMode("PREVIEW", z.first);
            EXPECT_EQ(round4(w.procScale()), z.second);
        }
    }
}

TEST_F(ScaleTest, PresetOutputAndSnapping)
{
    inject(8000, 4096);
    SizedWorker w;
    w.size = QSize(4000, 3000);
    EXPECT_EQ(round4(w.scalePreset()), 0.0933f);
    w.size = QSize(200, 100);
    EXPECT_EQ(w.scalePreset(), 1.0f);
    w.size = QSize(-1, -1);
    EXPECT_EQ(w.scalePreset(), 0.1f);
    EXPECT_EQ(w.scaleMaxGL(), 0.1f);
    EXPECT_EQ(w.scaleBase(), 1.0f);

    // Losing fewer than 128 pixels of the longer side is not worth it...
    w.size = QSize(3600, 3500);
    const float s = std::sqrt(3481.0f * 3481.0f / (3600.0f * 3500.0f));
    ASSERT_GT(3600.0f * s + 128.0f, 3600.0f);
    EXPECT_EQ(w.scaleMaxGL(), 1.0f);
    // ...unless the texture limit itself forbids full size.
    inject(3500, 8000);
    w.size = QSize(3600, 100);
    EXPECT_EQ(round4(w.scaleMaxGL()), round4(3500.0f / 3600.0f));

    // Output and preset requests take their own scale; a "NO_PROC_PREVIEW"
    // request keeps the one before it.
    inject(8000, 4096);
    w.size = QSize(6000, 4000);
    w.setMode("OUTPUT", 0.25f);
    EXPECT_EQ(round4(w.procScale()), 0.7106f);
    w.setMode("NO_PROC_PREVIEW", 0.25f);
    EXPECT_EQ(round4(w.procScale()), 0.7106f);
    w.setMode("PRESET", 0.25f);
    EXPECT_EQ(round4(w.procScale()), 0.07f);
    w.setMode("NO_PROC_PREVIEW", 0.6f);
    EXPECT_EQ(round4(w.procScale()), 0.07f);
}

}
