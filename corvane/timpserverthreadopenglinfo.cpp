/*
 * Measures what the OpenGL context and the machine offer, and estimates how much video memory and
 * which framebuffer side the processing can plan with. Both constructors run probe once against a
 * Hardware source, live or supplied. probe reads strings and limits, picks a vendor estimator by
 * name, and falls back to a timed allocation test when the estimate is tiny; the closing clamps
 * apply to either result. The side found by the test is kept in QSettings per renderer, so later
 * probes can skip the test.
 */
#include "timpserverthreadopenglinfo.h"
#include "glpass.h"
#include "glprog.h"
#include "platform/gpumemoryinfo.h"
#include "platform/systemmemory.h"
#include "timpserver.h"
#include "tsfbo.h"
#include "tuid.h"
#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFramebufferObject>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QVector2D>
#include <algorithm>
#include <cmath>

namespace {

// Also the pass mark: allocGPUMem accepts a side only when all twelve buffers were made.
// allocTestSettingsKey hashes the same 12 and 0.3333, so change them together, or results of the
// old test stay in use.
constexpr int kAllocTestBuffers = 12;
constexpr float kAllocTestSeconds = 0.3333f;

// The square root of a vendor formula; a negative argument (too little memory
// for any side) gives 0, which the final clamp raises to the lower limit.
int sideFromMemory(int availableKB, int reservedKB, float bytesPerPixel)
{
    // Pixels that fit after the reserve, taken as a square. For 2097152 KB with 409600 reserved at
    // 88 bytes, 1687552 * 1024 / 88 is about 19636969, which gives a side of 4431.
    const float arg = float(availableKB - reservedKB) * 1024.0f / bytesPerPixel;
    if (!(arg > 0.0f))
        return 0;
    return std::min(int(std::sqrt(arg)), 8000);
}

void drainGlErrors(QOpenGLFunctions_3_3_Core* f)
{
    // glGetError hands out one recorded error at a time, so it is repeated until none is left.
    while (f->glGetError() != GL_NO_ERROR)
        f->glFinish();
}

// The live source: the current context, its driver and the operating system.
class GlHardware : public TImpServerThreadOpenGLInfo::Hardware
{
public:
    explicit GlHardware(QOpenGLFunctions_3_3_Core* f) : m_f(f) {}

    QString glString(uint name) override
    {
        // The methods here accept missing functions and give an empty or zero answer, so a probe
        // without OpenGL 3.3 still completes.
        if (!m_f)
            return QString();
        const GLubyte* s = m_f->glGetString(name);
        return s ? QString::fromLatin1(reinterpret_cast<const char*>(s)) : QString();
    }
    void pointSizeRange(float range[2]) override
    {
        if (m_f)
            m_f->glGetFloatv(GL_POINT_SIZE_RANGE, range);
    }
    int maxTextureSize() override
    {
        GLint t = 0;
        if (m_f)
            m_f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &t);
        return t;
    }
    bool nvxMemoryKB(int* total, int* dedicated, int* current) override
    {
        return GpuMemoryInfo::nvxMemoryKB(QOpenGLContext::currentContext(), total, dedicated, current);
    }
    bool atiTextureFreeMemoryKB(int values[4]) override
    {
        return GpuMemoryInfo::atiTextureFreeMemoryKB(QOpenGLContext::currentContext(), values);
    }
    bool amdGpuRamMB(uint* ramMB, uint* gpuCount) override { return GpuMemoryInfo::amdGpuRamMB(ramMB, gpuCount); }
    int cpuRamKB() override { return TImpServer::cpuRamKB(); }
    qint64 availableRamBytes() override
    {
        quint64 bytes = 0;
        // The -1 makes testFboSizeViaAlloc skip its RAM check instead of treating the memory as
        // used up.
        return SystemMemory::availablePhysicalBytes(&bytes) ? qint64(bytes) : -1;
    }
    int allocTest(float maxSeconds, int side) override;

private:
    QOpenGLFunctions_3_3_Core* m_f;
};

int GlHardware::allocTest(float maxSeconds, int side)
{
    if (!m_f)
        return 0;
    QOpenGLFunctions_3_3_Core* f = m_f;
    TSFbo buffers[kAllocTestBuffers];
    GLProg prog(QStringLiteral(":/corvane/glshaders/lpfhpf/gaussian1d.frag"),
                QStringLiteral(":/corvane/glshaders/default.vert"));
    qDebug() << "getFboSizeLimit: Try fbo size: " << side << kAllocTestBuffers;

    // An error left over from earlier work would otherwise be blamed on the first framebuffer by
    // the check in the loop.
    drainGlErrors(f);
    f->glFinish();

    int made = 0;
    int slow = 0;
    for (int i = 0; i < kAllocTestBuffers; ++i) {
        // Waits for the previous round, so the timer covers this buffer alone.
        f->glFinish();
        QThread::yieldCurrentThread();
        QElapsedTimer timer;
        timer.start();

        // Rounds 0 and 1 are landscape, 2 and 3 portrait, and so on. Either shape has about side *
        // side pixels: 3400 gives 4533 x 2550.
        const bool portrait = (i & 2) != 0;
        const int w = portrait ? int(side * 0.75) : int(side * 4.0 / 3.0);
        const int h = portrait ? int(side * 4.0 / 3.0) : int(side * 0.75);
        // Four 16-bit channels make 8 bytes a pixel, the figure that allocGPUMem and
        // testFboSizeViaAlloc calculate with.
        auto* fbo = new QOpenGLFramebufferObject(QSize(w, h), QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D,
                                                 GL_RGBA16);
        if (!fbo->isValid() || f->glGetError() != GL_NO_ERROR) {
            // Not yet stored in buffers, so it has to be deleted by hand. The buffers made so far
            // remain the result.
            delete fbo;
            break;
        }
        buffers[i] = TSFbo(fbo, 0);

        // Rendering the previous buffer into this one makes the time cover real drawing and not
        // just allocation. The first buffer has no predecessor to read.
        if (i > 0) {
            const TSFbo& in = buffers[i - 1];
            // Integer division comes first: side 3400 gives 11 + 10 = 21, and radiusLen2 becomes
            // (21, 43).
            const float r = float(side / 300 + 10);
            GLPass::draw(prog, buffers[i], {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* sp) {
                sp->setUniformValue("radiusLen2", QVector2D(r, 2.0f * r + 1.0f));
                sp->setUniformValue("offset", QVector2D(1.0f / in.width(), 1.0f / in.height()));
            });
        }

        // GL calls may merely be queued; without this wait the timer would stop before the work is
        // done.
        f->glFinish();
        const double t = timer.nsecsElapsed() / 1e9;
        // Two slow rounds are forgiven and still count as made. The third ends the test uncounted,
        // so the side fails.
        if (t > maxSeconds && ++slow > 2)
            break;
        qDebug() << "---getFboSizeLimit: buffer ok" << i << t;
        drainGlErrors(f);
        ++made;
    }

    // Emptied here and not left to the array's destructor, so that the glFinish below follows the
    // release.
    for (TSFbo& b : buffers)
        b = TSFbo();
    f->glFinish();
    QThread::yieldCurrentThread();
    qDebug() << "getFboSizeLimit done:" << side << made << kAllocTestBuffers;
    return made;
}

}

TImpServerThreadOpenGLInfo::TImpServerThreadOpenGLInfo(QOpenGLFunctions_3_3_Core* f) : m_f(f)
{
    GlHardware hw(f);
    // Points to a local object, so it must be cleared again before the constructor returns.
    m_hw = &hw;
    probe();
    m_hw = nullptr;
}

// m_f stays null here, so a call to testFboSizeViaAlloc after construction makes no buffers and
// returns 0.
TImpServerThreadOpenGLInfo::TImpServerThreadOpenGLInfo(Hardware* hardware) : m_hw(hardware)
{
    probe();
    m_hw = nullptr;
}

QString TImpServerThreadOpenGLInfo::allocTestSettingsKey(const QString& renderer)
{
    return QStringLiteral("GPU/") + renderer + QStringLiteral("_") + QString::number(TUid::hash(0.3333f, 12u));
}

bool TImpServerThreadOpenGLInfo::isSoftwareRenderer(const QString& renderer)
{
    static const QRegularExpression re(QStringLiteral("llvmpipe|softpipe|swrast|software"),
                                       QRegularExpression::CaseInsensitiveOption);
    return renderer.contains(re);
}

void TImpServerThreadOpenGLInfo::probe()
{
    m_renderer = m_hw->glString(GL_RENDERER);
    m_gpuInfo.insert(QStringLiteral("GL_RENDERER"), m_renderer);
    m_version = m_hw->glString(GL_VERSION);
    m_gpuInfo.insert(QStringLiteral("GL_VERSION"), m_version);
    m_vendor = m_hw->glString(GL_VENDOR);
    m_gpuInfo.insert(QStringLiteral("GL_VENDOR"), m_vendor);

    const bool amdRenderer = m_renderer.contains(QLatin1String("AMD"), Qt::CaseInsensitive)
        || m_renderer.contains(QLatin1String("ATI"), Qt::CaseInsensitive);

    // Zeros matter when the source writes nothing: the maximum point size then becomes 1.
    float range[2] = {0.0f, 0.0f};
    m_hw->pointSizeRange(range);
    m_gpuInfo.insert(QStringLiteral("GL_POINT_SIZE_RANGE_0"), QVariant(range[0]));
    m_gpuInfo.insert(QStringLiteral("GL_POINT_SIZE_RANGE_1"), QVariant(range[1]));
    m_maxPointSize = std::max(int(range[1]), 1);
    // Guarantees at least 255 on these renderers, which gives maxBrushRadius 127.
    if (amdRenderer)
        m_maxPointSize = std::max(m_maxPointSize, 255);

    const int t = m_hw->maxTextureSize();
    // The member is capped at 8000, while the map keeps the driver's own figure.
    m_glMaxTextureDim = std::min(t, 8000);
    m_gpuInfo.insert(QStringLiteral("T_m_glmaxTextureDim"), t);

    int available = 0;
    int side = 3600;
    int threshold = 2000;
    if (amdRenderer || m_vendor.contains(QLatin1String("AMD")) || m_vendor.contains(QLatin1String("ATI"))) {
        amdGPUMem(m_gpuInfo, &available, &side);
        threshold = 2500;
    } else if (m_renderer.contains(QLatin1String("NVIDIA"), Qt::CaseInsensitive)
               || m_vendor.contains(QLatin1String("NVIDIA"), Qt::CaseInsensitive)) {
        nVideoGPUMem(m_gpuInfo, &available, &side);
        threshold = 2500;
    } else {
        intelGPUMem(m_gpuInfo, &available, &side);
    }
    // An NVIDIA driver without the memory query reports 0 and comes here. The AMD estimate is at
    // least 819200 KB, so it does not.
    if (available < threshold)
        allocGPUMem(m_gpuInfo, &available, &side);

    // Keeps the estimate between 1 and 6 GiB, even where the estimator found less.
    m_vramAvailableKB = std::clamp(available, 1048576, 6291456);
    m_gpuInfo.insert(QStringLiteral("T_CPU_RAM"), m_hw->cpuRamKB());
    m_gpuInfo.insert(QStringLiteral("T_vramAvailableKB"), m_vramAvailableKB);
    m_gpuInfo.insert(QStringLiteral("T_fboSizeLimit"), side);
    // The map entry above holds the side before this clamp. An estimate of 819200 KB in
    // intelGPUMem gives 2765, which is raised to 3000 here.
    m_fboSizeLimit = std::clamp(side, 3000, 8000);
}

void TImpServerThreadOpenGLInfo::nVideoGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* side)
{
    // The query leaves these untouched when absent, so the zeros are what sends probe to the
    // allocation test.
    int total = 0;
    int dedicated = 0;
    int current = 0;
    m_hw->nvxMemoryKB(&total, &dedicated, &current);
    gpuInfo.insert(QStringLiteral("GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX"), total);
    gpuInfo.insert(QStringLiteral("GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX"), dedicated);
    gpuInfo.insert(QStringLiteral("GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX"), current);
    m_vramTotalKB = total;
    gpuInfo.insert(QStringLiteral("T_vramTotalKB"), total);

    // Memory that other programs occupy now may be freed, so at least half of the larger total
    // counts: 1000000 KB current out of 4194304 gives 2097152.
    const int available = std::max(current, std::max(total, dedicated) / 2);
    qDebug() << "-------- NVidia: currAvailable, available, decicated: " << available << current << total
             << dedicated;
    *availableKB = available;
    *side = sideFromMemory(available, 409600, 88.0f);
}

void TImpServerThreadOpenGLInfo::amdGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* side)
{
    // Stands in when the total is unknown; its half is far below the 819200 floor used below and
    // so has no influence.
    m_vramTotalKB = 1024;
    uint ramMB = 0;
    uint gpuCount = 0;
    if (m_hw->amdGpuRamMB(&ramMB, &gpuCount)) {
        m_vramTotalKB = int(ramMB) * 1024;
        qDebug() << "had WGL_AMD_gpu_association" << ramMB << gpuCount << m_vramTotalKB;
    }
    gpuInfo.insert(QStringLiteral("T_vramTotalKB"), m_vramTotalKB);

    int free[4] = {0, 0, 0, 0};
    m_hw->atiTextureFreeMemoryKB(free);
    gpuInfo.insert(QStringLiteral("TEXTURE_FREE_MEMORY_ATI[0]"), free[0]);
    gpuInfo.insert(QStringLiteral("TEXTURE_FREE_MEMORY_ATI[2]"), free[2]);

    // The free figure may not exceed a quarter of system RAM, but half of the card's total can
    // still win. With 3000000 KB free, 8388608 KB of RAM and an 8192 MB card, a is 2097152,
    // available 4194304 and the side 7146.
    const int a = std::min(std::max(free[0], free[2]), m_hw->cpuRamKB() / 4);
    const int available = std::max({a, m_vramTotalKB / 2, 819200});
    qDebug() << "--------amd gpu --- final, available, aux: " << available << free[0] << free[2] << m_vramTotalKB;
    *availableKB = available;
    *side = sideFromMemory(available, 204800, 80.0f);
}

void TImpServerThreadOpenGLInfo::intelGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* side)
{
    struct ModelCap
    {
        const char* pattern;
        int capKB;
    };
    // First match wins: four-digit model numbers before three-digit ones.
    static const ModelCap kCaps[] = {
        {"[6-9][0-9][0-9][0-9]", 1536000}, {"5[0-9][0-9][0-9]", 1228800}, {"4[0-9][0-9][0-9]", 1024000},
        {"[23][0-9][0-9][0-9]", 819200},   {"[4-9][4-9][0-9]", 1536000},  {"[4-9][2-3][0-9]", 1228800},
        {"[3-9][0-1][0-9]", 1024000},
    };

    const int q = m_hw->cpuRamKB() / 4;
    m_vramTotalKB = 1536000;
    gpuInfo.insert(QStringLiteral("T_vramTotalKB"), 1536000);
    // Read from the map, so probe must have stored GL_RENDERER before calling this.
    const QString renderer = gpuInfo.value(QStringLiteral("GL_RENDERER")).toString();

    int cap = 1228800;
    if (renderer.contains(QLatin1String("iris"), Qt::CaseInsensitive)) {
        cap = 1536000;
    } else {
        for (const ModelCap& m : kCaps) {
            // Matches anywhere in the name. A name with 4600 stops at the four-digit entry with
            // 1024000; a three-digit pattern tried earlier would find 460 in it and give 1536000.
            // A name with 620 gets 1228800, as does one that matches nothing.
            if (renderer.contains(QRegularExpression(QLatin1String(m.pattern),
                                                     QRegularExpression::CaseInsensitiveOption))) {
                cap = m.capKB;
                break;
            }
        }
    }
    // With 4194304 KB of RAM the quarter, 1048576, is below the default cap and wins.
    const int available = std::min(q, cap);
    *availableKB = available;
    *side = sideFromMemory(available, 102400, 96.0f);
    qDebug() << "gpuAvailableMemKB " << available << " GPUKBOut_p " << *availableKB << " maxTextureSizeOut_p "
             << *side;
}

void TImpServerThreadOpenGLInfo::allocGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* sideOut)
{
    const QString key = allocTestSettingsKey(m_renderer);
    int side = 0;
    {
        QSettings settings;
        side = settings.value(key).toInt();
    }
    // A missing key reads as 0, so it leads to the test just as an out-of-range value does.
    if (side < 3400 || side > 8000) {
        // Grow by a fifth while the sides pass, halve the step at each
        // failure, and stop after the third one.
        float step = 0.2f;
        int good = 3400;
        side = 3400;
        // Passing sides go 3400, 4080, 4896 and on. If none passes, the tries are 3400, about 3740
        // and about 3570, and the loop ends with about 3485.
        do {
            const int n = testFboSizeViaAlloc(0, kAllocTestSeconds, side);
            if (n == kAllocTestBuffers) {
                // At the cap the side can no longer grow and a pass leaves step unchanged, so
                // without this exit the loop would not end.
                if (side >= 8000)
                    break;
                good = side;
            } else {
                step *= 0.5f;
            }
            // Computed from the last good side, so after a failure the next try lies between that
            // and the side that failed.
            side = std::min(int((1.0f + step) * float(good)), 8000);
        } while (step > 0.04f);

        gpuInfo.insert(QStringLiteral("AMD_ALLOCATION_TEST:"), side);
        if (side > 3000) {
            QSettings settings;
            settings.setValue(key, side);
        }
    }
    // Twelve buffers of side * side pixels at 8 bytes each, in KB: 3400 gives 1083750 and 8000
    // gives 6000000.
    const int available = int(float(side) * float(side) * 8.0f * 12.0f / 1024.0f);
    *availableKB = available;
    *sideOut = side;
    qDebug() << "-------- GPU mem via alloc: available,: " << available << side;
}

int TImpServerThreadOpenGLInfo::testFboSizeViaAlloc(int, float maxSeconds, int side)
{
    GlHardware live(m_f);
    // m_hw is set only during construction; later calls use the live source.
    Hardware* hw = m_hw ? m_hw : &live;
    // On a software renderer the twelve framebuffers come out of system RAM:
    // a side they cannot fit in a quarter of the free memory counts as failed
    // without touching it.
    if (isSoftwareRenderer(m_renderer)) {
        const qint64 spare = hw->availableRamBytes();
        // Calculated in 64 bits, since the byte count can exceed an int. Side 3400 needs about 1.1
        // GB, so some 4.4 GB must be free.
        const qint64 need = qint64(kAllocTestBuffers) * qint64(side * 4.0 / 3.0) * qint64(side * 0.75) * 8;
        if (spare >= 0 && need > spare / 4) {
            qDebug() << "getFboSizeLimit: side" << side << "needs" << need / 1024 << "KB, over a quarter of free RAM"
                     << spare / 1024 << "KB";
            // Zero buffers counts as a failed side in allocGPUMem, which then tries a smaller
            // step.
            return 0;
        }
    }
    return hw->allocTest(maxSeconds, side);
}
