// The GPU lookup tables between sRGB and the working space: the grid is
// converted once by Little CMS and then every pixel costs one texture fetch.
#include "glcache.h"
#include "glprog.h"
#include "tsfbo.h"
#include "imageio/workspace.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <lcms2.h>
#include <opencv2/core.hpp>
#include <vector>

// Builds an even grid of colours, converts it in place and uploads it as a texture. The caller
// receives the texture's id, which is not recorded here; 0 means that no texture was made.
uint Workspace::gen3DLutSRGBWorkingRGB(bool toWorking, int n)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    // One node per axis end at least; beyond 256 nodes the grid alone would
    // take gigabytes.
    if (!f || n < 2 || n > 256) {
        qWarning() << "ERROR!!! cannot build a 3D lookup table of edge" << n << (f ? "" : "without a GL context");
        return 0;
    }
    const size_t slice = size_t(n) * size_t(n);
    std::vector<ushort> grid(slice * size_t(n) * 3);
    // Dividing by n - 1 puts nodes on both ends of the range: with n = 33, node 0 is 0, node 16 is
    // 32767 and node 32 is 65535.
    const float step = 1.0f / float(n - 1);
    size_t at = 0;
    // Red varies fastest and blue slowest, the order glTexImage3D reads, so red, green and blue
    // become the texture's x, y and z.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                grid[at++] = ushort(float(r) * step * 65535.0f);
                grid[at++] = ushort(float(g) * step * 65535.0f);
                grid[at++] = ushort(float(b) * step * 65535.0f);
            }

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // This handle belongs to the colour manager's profile, so only the sRGB one is closed below.
    cmsHPROFILE working = m_colorManagementSystem.getWorkingProfile().profile();
    cmsHTRANSFORM transform = toWorking
        ? ColorManagementSystem::createTransform(srgb, TYPE_RGB_16, working, TYPE_RGB_16)
        : ColorManagementSystem::createTransform(working, TYPE_RGB_16, srgb, TYPE_RGB_16);
    // Without a transform the grid keeps its own colours and the table changes nothing.
    if (transform) {
        cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& range) {
            for (int b = range.start; b < range.end; ++b) {
                // Each blue slice is a separate stretch of the grid, so the threads never write to
                // the same nodes.
                ushort* p = grid.data() + size_t(b) * slice * 3;
                cmsDoTransform(transform, p, p, cmsUInt32Number(slice));
            }
        });
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(srgb);

    // A node takes 6 bytes, three channels of two: n = 64 counts as 1536 KB.
    const int kb = int(qint64(n) * n * n * 6 / 1024);
    GLCache::makeRoom(kb);
    TSFbo::incTotalKBytesUsed(kb);

    qDebug() << "before hit 3D lut";
    GLuint id = 0;
    f->glActiveTexture(GL_TEXTURE0);
    f->glGenTextures(1, &id);
    f->glBindTexture(GL_TEXTURE_3D, id);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Rows are packed without padding: n = 33 makes 198 bytes, which GL's default alignment of 4
    // would misread.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB16, n, n, n, 0, GL_RGB, GL_UNSIGNED_SHORT, grid.data());
    const GLenum error = f->glGetError();
    if (error != GL_NO_ERROR)
        qDebug() << "GL Error in CONV2D" << error;
    qDebug() << "hit 3D lut" << id;
    return id;
}
