#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <opencv2/core.hpp>

// Cuts rectangles out of images and pastes small GPU images into larger ones.
class CORVANE_EXPORT TRoi
{
public:
    TRoi() = default;
    TRoi(const TRoi&) = default;
    TRoi& operator=(const TRoi&) = default;

    // Parts of rect outside the source repeat its edge pixels; internalFormat 0
    // keeps the source's format.
    static TSFbo getRect(const TSFbo& src, const QRect& rect, int internalFormat);
    // Deep copy; rect must lie inside src.
    static cv::Mat getRect(const cv::Mat& src, const QRect& rect);
    // A copy of base with patch placed at pos (its top-left pixel); the parts of
    // patch outside base are dropped.
    static TSFbo mergeRect(const TSFbo& base, const TSFbo& patch, const QPoint& pos, int internalFormat);
};
