/*
 * Builds a chain of ever smaller images by copying the input into level 0 and then reducing each
 * level into the next, so the levels have to be drawn in rising order.
 */
#include "glimfilters/glpyrgaussian.h"

GLPyrGaussian::GLPyrGaussian(const QSize& size, int internalFormat, int minSize)
    : m_levels(makeLevels(size, internalFormat, minSize))
{
}

GLPyrGaussian::~GLPyrGaussian() = default;

void GLPyrGaussian::create(const TSFbo& in)
{
    TSFbo::blitFramebuffer(&m_levels[0], &in, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 1; i < m_levels.size(); ++i)
        reduce(m_levels[i - 1], m_levels[i]);
}

TSFbo& GLPyrGaussian::level(int i)
{
    return m_levels[i];
}

const TSFbo& GLPyrGaussian::level(int i) const
{
    return m_levels.at(i);
}

int GLPyrGaussian::numLevels() const
{
    return m_levels.size();
}
