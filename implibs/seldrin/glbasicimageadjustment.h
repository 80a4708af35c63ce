#pragma once
#include "seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtGui/QColor>
#include <QtGui/QGenericMatrix>
#include <QtGui/QVector2D>
#include <QtGui/QVector3D>

// One-pass tone and colour adjustments. Colours are gamma-encoded working RGB;
// white balance is a chromatic adaptation in linear light. Passes with an output
// argument draw into the caller's image (of the input's size) and do nothing when
// either image is empty; the others return a new image, empty for an empty input.
// Temperature and tint are slider values of about -1..1 (0 is 5000 K, no tint).
class SELDRIN_EXPORT GLBasicImageAdjustment
{
public:
    // Every parameter 0 is the identity.
    static void simulateLightRoom(const TSFbo& in, float temperature, float tint, float saturation, float exposure,
                                  float contrast, float shadow, float highlight, float black, float white,
                                  TSFbo& out);
    // sat = (gamma above the knee, gamma below it, knee, protection width).
    static void temperatureTintSat(const TSFbo& in, float temperature, float tint, float sat0, float sat1,
                                   float sat2, float sat3, float desaturation, TSFbo& out);
    // Kept for callers of the combined form; it draws nothing.
    static void temperatureTintSatBlackWhite(const TSFbo& in, float, float, float, float, float, float, float,
                                             float, float, float, TSFbo& out);
    static void hueSaturationVibrance(const TSFbo& in, TSFbo& out, float hue, float sat0, float sat1, float sat2,
                                      float sat3, float desaturation);
    // Single-channel luma curves; all amounts 0 give the identity.
    static void yMidtoneShadowHighlight(const TSFbo& in, float midtone, float shadow, float highlight, TSFbo& out);
    static void yBlackMidToneWhite(const TSFbo& in, float black, float midtone, float white, TSFbo& out);
    static TSFbo yBlackWhite(const TSFbo& in, float black, float white);
    static QVector2D yBlackWhite_setBWLevel(float level);
    static TSFbo rgbBlackWhite(const TSFbo& in, float black, float white);
    static QVector2D rgbBlackWhite_setBWLevel(const QColor& colour);
    static TSFbo rgbLinear(const TSFbo& in, const QVector3D& gain, const QVector3D& offset);
    // The (temperature, tint) that turns the colour grey.
    static QVector2D temperatureTint_fromRGB(const QColor& colour);

private:
    friend class GLBasicImageAdjustmentTestAccess;
    friend class CpuFinishing; // its twin of simulateLightRoom adapts white and reads the sliders alike
    // simulateLightRoom's sliders as the tone curve takes them: exposure's power,
    // contrast's blend, the shadow and highlight powers, and the black/white
    // line y = a * y + b.
    struct LightRoomCurve
    {
        float ex, ct, sh, hl, a, b;
    };
    static LightRoomCurve lightRoomCurve(float exposure, float contrast, float shadow, float highlight, float black,
                                         float white);
    static double whiteJ(float r, float g, float b, float temperature, float tint);
    static QMatrix3x3 adaptationMatrixSRGB(float temperature, float tint);
};
