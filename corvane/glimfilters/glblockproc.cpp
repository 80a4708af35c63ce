/*
 * Stubs for block processing: the constructor leaves both counts at their zero defaults, and
 * assignment copies just those.
 */
#include "glimfilters/glblockproc.h"

GLBlockProc::GLBlockProc(const QSize&, int, const QSize&) {}

GLBlockProc& GLBlockProc::operator=(const GLBlockProc& other)
{
    m_rows = other.m_rows;
    m_cols = other.m_cols;
    return *this;
}

TSFbo GLBlockProc::getBlock(const TSFbo&, int, int) const
{
    return TSFbo();
}

void GLBlockProc::mergeBlock(const TSFbo&, int, int, TSFbo&) {}
