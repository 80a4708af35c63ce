/*
 * Asks the graphics driver for video-memory figures through vendor extensions, testing for the
 * extension before each query made here.
 */
#include "platform/gpumemoryinfo.h"
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>

namespace {
// These may be passed to glGetIntegerv only after the matching extension test; a driver that does
// not know them raises GL_INVALID_ENUM.
constexpr unsigned int kGpuMemoryInfoDedicatedVidmemNVX = 0x9047;
constexpr unsigned int kGpuMemoryInfoTotalAvailableMemoryNVX = 0x9048;
constexpr unsigned int kGpuMemoryInfoCurrentAvailableVidmemNVX = 0x9049;
constexpr unsigned int kTextureFreeMemoryATI = 0x87FC;
}

// Defined beside GLEW, whose headers must not meet Qt's OpenGL headers.
bool corvaneAmdGpuAssociationRamMB(unsigned int* ramMB, unsigned int* gpuCount);

bool GpuMemoryInfo::nvxMemoryKB(QOpenGLContext* context, int* total, int* dedicated, int* current)
{
    if (!context || !context->hasExtension(QByteArrayLiteral("GL_NVX_gpu_memory_info")))
        return false;
    QOpenGLFunctions* f = context->functions();
    // The query goes to whichever context is current on this thread, so the context passed in must
    // be that one.
    f->glGetIntegerv(kGpuMemoryInfoTotalAvailableMemoryNVX, total);
    f->glGetIntegerv(kGpuMemoryInfoDedicatedVidmemNVX, dedicated);
    f->glGetIntegerv(kGpuMemoryInfoCurrentAvailableVidmemNVX, current);
    return true;
}

bool GpuMemoryInfo::atiTextureFreeMemoryKB(QOpenGLContext* context, int values[4])
{
    if (!context || !context->hasExtension(QByteArrayLiteral("GL_ATI_meminfo")))
        return false;
    // Writes four integers; the array parameter is only a pointer, so the caller must provide room
    // for all four.
    context->functions()->glGetIntegerv(kTextureFreeMemoryATI, values);
    return true;
}

bool GpuMemoryInfo::amdGpuRamMB(unsigned int* ramMB, unsigned int* gpuCount)
{
    // Takes no Qt context: it works on the current GLX context, and both outputs are written only
    // when it returns true.
    return corvaneAmdGpuAssociationRamMB(ramMB, gpuCount);
}
