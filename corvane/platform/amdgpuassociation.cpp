// GLEW declares the window system's extension entry points; its headers must
// come before any other OpenGL header, so this file stays apart from Qt's.
#include <GL/glew.h>
#include <GL/glxew.h>
#include <vector>

bool corvaneAmdGpuAssociationRamMB(unsigned int* ramMB, unsigned int* gpuCount)
{
    if (!glXGetCurrentContext())
        return false;
    glewExperimental = GL_TRUE;
    const GLenum rc = glewInit();
    // GLEW's own start-up may leave a harmless error in the queue on core
    // contexts; the caller's next error check must not see it.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (rc != GLEW_OK || !GLXEW_AMD_gpu_association || !glXGetGPUIDsAMD || !glXGetGPUInfoAMD)
        return false;
    const unsigned int n = glXGetGPUIDsAMD(0, nullptr);
    if (n == 0)
        return false;
    std::vector<unsigned int> ids(n, 0);
    glXGetGPUIDsAMD(n, ids.data());
    unsigned int ram = 0;
    if (glXGetGPUInfoAMD(ids[0], GLX_GPU_RAM_AMD, GL_UNSIGNED_INT, 1, &ram) < 1)
        return false;
    *ramMB = ram;
    *gpuCount = n;
    return true;
}
