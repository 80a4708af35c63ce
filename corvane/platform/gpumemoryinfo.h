#pragma once
#include "corvane_global.h"

class QOpenGLContext;

// The vendors' own video-memory queries. Each answers only when the current
// context's driver offers the extension and reports it absent otherwise, so
// that the graphics probe can take its fallback paths without GL errors.
class CORVANE_EXPORT GpuMemoryInfo
{
public:
    // GL_NVX_gpu_memory_info, in KB: total available, dedicated and currently
    // available video memory. The values are left untouched when absent.
    static bool nvxMemoryKB(QOpenGLContext* context, int* total, int* dedicated, int* current);
    // GL_ATI_meminfo's GL_TEXTURE_FREE_MEMORY_ATI: four values in KB (free
    // pool memory, largest free block, free auxiliary memory, its largest block).
    static bool atiTextureFreeMemoryKB(QOpenGLContext* context, int values[4]);
    // The AMD GPU association extension of the window system (through GLEW):
    // the RAM of the first GPU in MB and the number of GPUs.
    static bool amdGpuRamMB(unsigned int* ramMB, unsigned int* gpuCount);
};
