/*
 * Splits an image into bands of detail plus a small residual, and later merges them back. Building
 * runs from fine to coarse, drawing each band from an image and its reduced copy; merging runs
 * from coarse to fine. Both work on the same stored levels, so create has to come before
 * reconstruct.
 */
#include "glimfilters/glpyrlaplacian.h"
#include "glimfilters/glimfilters_p.h"
#include <QOpenGLFramebufferObject>

GLPyrLaplacian::GLPyrLaplacian(const QSize& size, int internalFormat, int minSize)
    : m_levels(makeLevels(size, internalFormat, minSize))
{
}

GLPyrLaplacian::~GLPyrLaplacian() = default;

void GLPyrLaplacian::create(const TSFbo& in)
{
    const int n = m_levels.size();
    if (n == 1) {
        // A single level has no band: it keeps the image itself, so that collapsing
        // gives it back.
        TSFbo::blitFramebuffer(&m_levels[0], &in, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        return;
    }
    TSFbo cur = GLFilterPasses::newImage(m_levels[0].size(), m_levels[0].internalFormat());
    TSFbo::blitFramebuffer(&cur, &in, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < n - 1; ++i) {
        reduce(cur, m_levels[i + 1]);
        laplacian(cur, m_levels[i + 1], m_levels[i]);
        // Level i+1 becomes a band in the next round; keep its reduced image apart.
        if (i + 1 != n - 1)
            cur = m_levels[i + 1].clone();
    }
}

void GLPyrLaplacian::reconstruct(TSFbo& out)
{
    const int n = m_levels.size();
    if (n == 1) {
        TSFbo::blitFramebuffer(&out, &m_levels[0], GL_COLOR_BUFFER_BIT, GL_NEAREST);
        return;
    }
    // With four levels k runs 2, 1: band 2 and the residual in level 3 give image 2, which
    // replaces the band and is the coarse input for band 1. Band 0 goes straight into out; with
    // two levels the loop is skipped.
    for (int k = n - 2; k >= 1; --k) {
        TSFbo t = GLFilterPasses::newImage(m_levels[k].size(), m_levels[k].internalFormat());
        GLPyramidBase::reconstruct(m_levels[k], m_levels[k + 1], t);
        m_levels[k] = t;
    }
    GLPyramidBase::reconstruct(m_levels[0], m_levels[1], out);
}

TSFbo& GLPyrLaplacian::level(int i)
{
    return m_levels[i];
}

const TSFbo& GLPyrLaplacian::level(int i) const
{
    return m_levels.at(i);
}

int GLPyrLaplacian::numLevels() const
{
    return m_levels.size();
}
