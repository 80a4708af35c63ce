#pragma once
#include "corvane_global.h"
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QtGlobal>

class QOpenGLFunctions_3_3_Core;

// One probe of the graphics hardware, taken on the processing thread with the
// processing context current: identification strings and limits, an estimate
// of the video memory the system may use, and the framebuffer size limit that
// the GPU work is planned around. Everything is final when the constructor
// returns; the processing thread reads the members directly.
class CORVANE_EXPORT TImpServerThreadOpenGLInfo
{
public:
    // Where the probe's facts come from. The live source asks the current
    // context and the operating system; another source lets the estimators be
    // checked against figures of hardware this machine does not have.
    class Hardware
    {
    public:
        virtual ~Hardware() = default;
        // GL_RENDERER, GL_VERSION or GL_VENDOR; empty when the driver gives none.
        virtual QString glString(uint name) = 0;
        virtual void pointSizeRange(float range[2]) = 0;
        virtual int maxTextureSize() = 0;
        // The vendor queries leave their values untouched when absent.
        virtual bool nvxMemoryKB(int* total, int* dedicated, int* current) = 0;
        virtual bool atiTextureFreeMemoryKB(int values[4]) = 0;
        virtual bool amdGpuRamMB(uint* ramMB, uint* gpuCount) = 0;
        virtual int cpuRamKB() = 0;
        // Memory that the allocation test may take on a software renderer,
        // whose framebuffers live in system RAM; negative when unknown.
        virtual qint64 availableRamBytes() = 0;
        // Makes and processes up to 12 framebuffers around side x side pixels;
        // the number that were made in time.
        virtual int allocTest(float maxSeconds, int side) = 0;
    };

    explicit TImpServerThreadOpenGLInfo(QOpenGLFunctions_3_3_Core* f);
    // A probe of the given source (not owned; used only during construction).
    explicit TImpServerThreadOpenGLInfo(Hardware* hardware);

    // The settings key under which the allocation test keeps its result for a
    // renderer (slashes in the name become sub-groups of "GPU").
    static QString allocTestSettingsKey(const QString& renderer);
    // Renderers that draw on the CPU: their framebuffers take system RAM.
    static bool isSoftwareRenderer(const QString& renderer);

    QString m_renderer;
    QString m_vendor;
    QString m_version;
    int m_vramTotalKB = 0;
    int m_vramAvailableKB = 0;
    int m_glMaxTextureDim = 0;
    int m_fboSizeLimit = 0;
    int m_bufferMaxNum = 32;
    QMap<QString, QVariant> m_gpuInfo;
    int m_maxPointSize = 0;
    QOpenGLFunctions_3_3_Core* m_f = nullptr;

    // The allocation test for one side: how many of its 12 framebuffers were
    // made and processed (the first argument is not used).
    int testFboSizeViaAlloc(int, float maxSeconds, int side);

private:
    void probe();
    void nVideoGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* side);
    void amdGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* side);
    void intelGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* side);
    void allocGPUMem(QMap<QString, QVariant>& gpuInfo, int* availableKB, int* side);

    Hardware* m_hw = nullptr;
};
