#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QtCore/QSize>

// Placeholder of the GPU block-processing family; it keeps none of its
// arguments, hands out empty blocks and merges nothing.
class CORVANE_EXPORT GLBlockProc
{
public:
    GLBlockProc(const QSize& numBlocks, int overlap, const QSize& blockSize);
    GLBlockProc& operator=(const GLBlockProc& other);
    ~GLBlockProc() = default;

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    TSFbo getBlock(const TSFbo& image, int column, int row) const;
    void mergeBlock(const TSFbo& block, int column, int row, TSFbo& output);

private:
    int m_rows = 0;
    int m_cols = 0;
};
