#pragma once
#include "corvane_global.h"
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <opencv2/core.hpp>

class QOpenGLTexture;
class TSFbo;

// Lookup tables on the GPU: 1D curves per channel, a 3D colour table, and the
// two process-wide tables between sRGB and the working colour space.
// Threads: the processing thread only (the process-wide tables are its textures).
class CORVANE_EXPORT GLLut
{
public:
    static TSFbo lut1dR(const TSFbo& in, const cv::Mat& curve);
    static TSFbo lut1dR(const TSFbo& in, const QOpenGLTexture& table);
    static void lut1dR(const TSFbo& in, const QOpenGLTexture& table, TSFbo& out);
    static TSFbo lut1dRgb(const TSFbo& in, const cv::Mat& curve);
    static TSFbo lut1dRgb(const TSFbo& in, const QOpenGLTexture& table);
    static void lut1dRgb(const TSFbo& in, const QOpenGLTexture& table, TSFbo& out);
    static void lut1dRgb(const TSFbo& in, const TSFbo& table, TSFbo& out);
    static TSFbo lut3dRGB(const TSFbo& in, uint tableTexture, int n);
    static void createLut1D(const QList<QPointF>& points, QOpenGLTexture& table, float = 0.0f);

    static uint sRGB2WorkingRGB3DLut(int& n);
    static uint WorkingRGB2SRGB3DLut(int& n);
    static void clean();

    static uint s_sRGB2WorkingRGB3DLut_h;
    static uint s_WorkingRGB2SRGB3DLut_h;
};
