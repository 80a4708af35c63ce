#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QtCore/QRect>
#include <QtCore/QSize>

// Splits a GPU image into a small grid of overlapping blocks and merges the
// processed blocks back, fading each in over its left and upper neighbours.
class CORVANE_EXPORT GLBlockProcessing
{
public:
    GLBlockProcessing(const TSFbo& image, const QSize& numBlocks, int overlap, int alignment, int ignore);
    GLBlockProcessing(const GLBlockProcessing&) = default;
    GLBlockProcessing& operator=(const GLBlockProcessing&) = default;
    virtual ~GLBlockProcessing();

    const QSize& numBlocks() const { return m_numBlocks; }
    QSize blockSize() const { return m_blockSize; }
    QRect blockRect(int column, int row) const;
    TSFbo getBlock(int column, int row) const;
    void doneBlock(int column, int row, const TSFbo& processed);
    TSFbo output() const { return m_output; }

private:
    TSFbo m_input;
    TSFbo m_output;
    QSize m_numBlocks;
    QSize m_blockSize = QSize(-1, -1);
    float m_ignoreX = 0.0f;
    float m_ignoreY = 0.0f;
    int m_overlap = 0;
};
