/*
 * Turns slider amounts into the constants that whole-image shader draws need, and works back from
 * a picked colour to slider amounts. A drawing method returns early on an empty input, then
 * computes its slopes, powers or matrix once on the CPU and passes them as uniforms. Some draw
 * into an image the caller supplies, others return a new one. The temperature and tint draws share
 * adaptationMatrixSRGB with the white balance search, which reaches it through whiteJ, so a
 * setting found by the search means the same when drawn.
 */
#include "glbasicimageadjustment.h"
#include "colorscience.h"
#include "corvane/imageio/workspace.h"
#include "seldrinpass_p.h"
#include <QtCore/QtDebug>
#include <QtGui/QVector4D>
#include <cmath>

using namespace SeldrinPass;

namespace {

QString basic(const char* name)
{
    return shader("shaders/basicadjustment/") + QLatin1String(name);
}

// sign(v) * |v|^n
float signedPow(float v, int n)
{
    // The power is taken of the absolute value and the sign put back, so an even n keeps the
    // slider's direction: -0.5 squared gives -0.25.
    return std::copysign(std::pow(std::abs(v), float(n)), v);
}

// Slope below the pivot from a shadow (or black) amount.
float lowSlope(float s3)
{
    // An amount of 1 gives 0.05, 0 gives 1 and -1 gives about 2.94 (0.5 / 0.17). Both branches
    // meet at 1, so the slope does not jump where the amount changes sign.
    return s3 >= 0.0f ? 1.0f - 0.95f * s3 : 0.5f / (0.5f + 0.33f * s3);
}

// Slope above the pivot from a highlight (or white) amount.
float highSlope(float h3)
{
    // Mirror of lowSlope: highSlope(x) equals lowSlope(-x), so here it is the positive amounts
    // that steepen.
    return h3 < 0.0f ? 1.0f + 0.95f * h3 : 0.5f / (0.5f - 0.33f * h3);
}

// For methods that draw into the caller's image: out must already be allocated, as they do not
// create it.
bool drawable(const TSFbo& in, const TSFbo& out)
{
    return !isEmpty(in) && !isEmpty(out);
}

}

QMatrix3x3 GLBasicImageAdjustment::adaptationMatrixSRGB(float temperature, float tint)
{
    QMatrix3x3 q;
    // A default QMatrix3x3 is the identity, so a NaN setting returns before it can reach the
    // matrix arithmetic.
    if (std::isnan(temperature) || std::isnan(tint))
        return q;
    // Mired is 1e6 / kelvin. Temperature 0 gives 200, the 5000 K reference used below; -1 gives
    // 250 (4000 K) and 1 gives 71.44 (about 14000 K), so the clamp acts only on settings outside
    // -1..1.
    double mired = temperature <= 0.0f ? 200.0 - 50.0 * double(temperature) : 200.0 * (1.0 - 0.6428 * temperature);
    // 71.4 mired holds the warm end near 14000 K; 250 mired holds the cold end at
    // 4000 K, the coldest daylight white whose isotherm probes stay on the locus.
    mired = std::min(std::max(mired, 71.4), 250.0);
    const float targetK = float(1e6 / mired);
    const cv::Matx33f m = ColorScience::getAdaptationMatrix(5000.0f, targetK, -0.02f * tint).inv();
    // Copied by row and column because Qt stores the matrix by columns and OpenCV by rows; a raw
    // memory copy would transpose it.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            q(r, c) = m(r, c);
    return q;
}

GLBasicImageAdjustment::LightRoomCurve GLBasicImageAdjustment::lightRoomCurve(float exposure, float contrast,
                                                                              float shadow, float highlight,
                                                                              float black, float white)
{
    LightRoomCurve c;
    // Exposure 1 gives 0.2 and -1 gives 3, with both branches meeting at 1 for exposure 0.
    c.ex = exposure >= 0.0f ? 1.0f / (4.0f * exposure + 1.0f) : 1.0f - 2.0f * exposure;
    c.ct = contrast < 0.0f ? 0.6f * contrast : contrast;
    c.sh = shadow >= 0.0f ? 1.0f + 0.15f * shadow : 1.0f / (1.0f - 0.15f * shadow);
    c.hl = highlight >= 0.0f ? 1.0f + 0.27f * highlight : 1.0f / (1.0f - 0.33f * highlight);
    // The line a * x + b sends bl to 0 and 1 - 0.2 * white to 1. With black -1 and white 1 these
    // points are 0.2 and 0.8, so a is about 1.667 and b about -0.333.
    const float bl = black * (black >= 0.0f ? -0.1f : -0.2f);
    c.a = 1.0f / (1.0f - 0.2f * white - bl);
    c.b = -c.a * bl;
    return c;
}

void GLBasicImageAdjustment::simulateLightRoom(const TSFbo& in, float temperature, float tint, float saturation,
                                               float exposure, float contrast, float shadow, float highlight,
                                               float black, float white, TSFbo& out)
{
    if (!drawable(in, out))
        return;
    // ToneSettings holds the same six constants for the CPU kernels, so a change of their meaning
    // concerns both roads.
    const auto k = lightRoomCurve(exposure, contrast, shadow, highlight, black, white);
    const float ex = k.ex, ct = k.ct, sh = k.sh, hl = k.hl, a = k.a, b = k.b;
    qDebug() << "simulateLightRoom ex" << ex << "ct" << ct << "sh" << sh << "hl" << hl << "a" << a << "b" << b;
    const QMatrix3x3 adaptation = adaptationMatrixSRGB(temperature, tint);
    draw(basic("simulatelradjust.frag"), out, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("adaptationMatrix", adaptation);
        p->setUniformValue("gamma", Workspace::m_workingGamma);
        p->setUniformValue("pSatVib", QVector2D(saturation, 0.0f));
        p->setUniformValue("pECSH", QVector4D(ex, ct, sh, hl));
        p->setUniformValue("pBWab", QVector2D(a, b));
    });
}

void GLBasicImageAdjustment::temperatureTintSat(const TSFbo& in, float temperature, float tint, float sat0,
                                                float sat1, float sat2, float sat3, float desaturation, TSFbo& out)
{
    if (!drawable(in, out))
        return;
    const QMatrix3x3 adaptation = adaptationMatrixSRGB(temperature, tint);
    draw(basic("temptintsat.frag"), out, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("adaptationMatrix", adaptation);
        p->setUniformValue("gamma", Workspace::m_workingGamma);
        p->setUniformValue("uSat", QVector4D(sat0, sat1, sat2, sat3));
        p->setUniformValue("deSat", desaturation);
    });
}

void GLBasicImageAdjustment::temperatureTintSatBlackWhite(const TSFbo&, float, float, float, float, float, float,
                                                          float, float, float, float, TSFbo&)
{
}

void GLBasicImageAdjustment::hueSaturationVibrance(const TSFbo& in, TSFbo& out, float hue, float sat0, float sat1,
                                                   float sat2, float sat3, float desaturation)
{
    if (!drawable(in, out))
        return;
    draw(basic("huesatvib.frag"), out, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("hue", hue);
        p->setUniformValue("uSat", QVector4D(sat0, sat1, sat2, sat3));
        p->setUniformValue("deSat", desaturation);
    });
}

void GLBasicImageAdjustment::yMidtoneShadowHighlight(const TSFbo& in, float midtone, float shadow, float highlight,
                                                     TSFbo& out)
{
    if (!drawable(in, out))
        return;
    // Squaring makes small movements finer: midtone 0.5 gives m2 0.25 and a power of about 0.667,
    // while -0.5 gives 1.5.
    const float m2 = signedPow(midtone, 2);
    const float pwr = m2 >= 0.0f ? 1.0f / (2.0f * m2 + 1.0f) : 1.0f - 2.0f * m2;
    // Shadow and highlight are cubed, finer still near zero: 0.5 becomes 0.125, a low slope of
    // about 0.88.
    const float k0 = lowSlope(signedPow(shadow, 3));
    const float k1 = highSlope(signedPow(highlight, 3));
    draw(basic("midtoneshadowhighlightc1.frag"), out, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("uPwr", pwr);
        p->setUniformValue("uPxyK0K1", QVector4D(0.5f, 0.5f, k0, k1));
    });
}

void GLBasicImageAdjustment::yBlackMidToneWhite(const TSFbo& in, float black, float midtone, float white, TSFbo& out)
{
    if (isEmpty(in))
        return;
    const double m2 = signedPow(midtone, 2);
    // (p, q) is the bend of two lines from (0, 0) and to (1, 1), with slopes q / p and (1 - q) /
    // (1 - p). Midtone 1 gives (0.2, 0.8) and slopes 4 and 0.25. Within -1..1 p stays in 0.2..0.8,
    // so neither division meets zero.
    const double p = 0.5 - 0.3 * m2;
    const double q = 0.5 + 0.3 * m2;
    const float k0 = lowSlope(signedPow(black, 3));
    const float k1 = highSlope(signedPow(white, 3));
    draw(basic("blackmidtonwhitec1.frag"), out, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* prog) {
        prog->setUniformValue("uMxyK0K1", QVector4D(float(p), float(q), float(q / p), float((1.0 - q) / (1.0 - p))));
        prog->setUniformValue("uPxyK0K1", QVector4D(0.5f, 0.5f, k0, k1));
    });
}

TSFbo GLBasicImageAdjustment::yBlackWhite(const TSFbo& in, float black, float white)
{
    if (isEmpty(in))
        return TSFbo();
    // The clamp keeps the denominators below at 0.03 or more; they would reach zero near an amount
    // of 1.18.
    const float b = std::min(std::max(black, -1.0f), 1.0f);
    const float w = std::min(std::max(white, -1.0f), 1.0f);
    // For negative b, a line of slope kB through (0.2, 0.2) meets zero at -0.17 * b; for positive
    // w, one of slope kW through (0.8, 0.8) meets 1 at 1 - 0.17 * w. yBlackWhite_setBWLevel
    // inverts these two relations.
    const float kB = b > 0.0f ? 1.0f - 0.85f * b : 0.2f / (0.2f + 0.17f * b);
    const float kW = w < 0.0f ? 1.0f + 0.85f * w : 0.2f / (0.2f - 0.17f * w);
    return drawNew(basic("blackwhite_y.frag"), in, GL_R16, {{"inputImage", in}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("uBWpoint", QVector4D(0.2f, kB, 0.8f, kW));
        p->setUniformValue("uWBTrans", QVector2D(0.05f, 0.05f));
    });
}

QVector2D GLBasicImageAdjustment::yBlackWhite_setBWLevel(float level)
{
    // A level of 0.085 gives black -0.5, and one of 0.17 or more gives the full -1. White mirrors
    // this from 0.83 up, so a middle level gives (-1, 1).
    const float black = level >= 0.17f ? -1.0f : level / -0.17f;
    const float white = level <= 0.83f ? 1.0f : (1.0f - level) / 0.17f;
    return QVector2D(std::min(std::max(black, -1.0f), 1.0f), std::min(std::max(white, -1.0f), 1.0f));
}

TSFbo GLBasicImageAdjustment::rgbBlackWhite(const TSFbo& in, float black, float white)
{
    if (isEmpty(in))
        return TSFbo();
    // The same mapping as a and b in lightRoomCurve, but black uses the factor 0.2 for both signs.
    // One gain and offset serve all three channels.
    const float bl = -0.2f * black;
    const float k = float(1.0 / ((1.0 - 0.2 * double(white)) - double(bl)));
    return drawNew(basic("blackwhite_rgblc.frag"), in, 0, {{"inputImage", in}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("uBWA", QVector3D(k, k, k));
        p->setUniformValue("uBWB", QVector3D(-bl * k, -bl * k, -bl * k));
    });
}

QVector2D GLBasicImageAdjustment::rgbBlackWhite_setBWLevel(const QColor& colour)
{
    const float r = float(colour.redF()), g = float(colour.greenF()), b = float(colour.blueF());
    // Black is minus the smallest channel and white the largest, so a grey of 0.5 gives (-0.5,
    // 0.5).
    return QVector2D(std::min(std::max(-std::min({r, g, b}), -1.0f), 1.0f),
                     std::min(std::max(std::max({r, g, b}), -1.0f), 1.0f));
}

TSFbo GLBasicImageAdjustment::rgbLinear(const TSFbo& in, const QVector3D& gain, const QVector3D& offset)
{
    if (isEmpty(in))
        return TSFbo();
    return drawNew(basic("rgblinear_cc.frag"), in, 0, {{"inputTexture0", in}}, [&](QOpenGLShaderProgram* p) {
        p->setUniformValue("uK", gain);
        p->setUniformValue("uB", offset);
    });
}

// Cost for temperatureTint_fromRGB: the summed squared distance of the adapted channels from their
// mean, which is 0 for a neutral grey and grows with the remaining cast.
double GLBasicImageAdjustment::whiteJ(float r, float g, float b, float temperature, float tint)
{
    const QVector3D c = QVector3D(r, g, b);
    const QMatrix3x3 m = adaptationMatrixSRGB(temperature, tint);
    float v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = m(i, 0) * c.x() + m(i, 1) * c.y() + m(i, 2) * c.z();
    const float mu = (v[0] + v[1] + v[2]) * 0.3333333f;
    return double((v[0] - mu) * (v[0] - mu) + (v[1] - mu) * (v[1] - mu) + (v[2] - mu) * (v[2] - mu));
}

QVector2D GLBasicImageAdjustment::temperatureTint_fromRGB(const QColor& colour)
{
    const float r = float(colour.redF()), g = float(colour.greenF()), b = float(colour.blueF());
    float t = 0.0f, n = 0.0f;
    double J = whiteJ(r, g, b, t, n);
    // Gradient descent from (0, 0) with step size lambda. The pass limit bounds the work, as every
    // pass builds three adaptation matrices.
    double lambda = 5.0;
    for (int i = 0; i < 500; ++i) {
        // Forward difference: the change over 0.001, times 1000, is the slope, and its sign is
        // turned so the step goes downhill. Both slopes are taken at the old (t, n) before either
        // moves.
        float t1 = float(t + (J - whiteJ(r, g, b, t + 0.001f, n)) * 1000.0 * lambda);
        float n1 = float(n + (J - whiteJ(r, g, b, t, n + 0.001f)) * 1000.0 * lambda);
        t1 = std::min(std::max(t1, -1.0f), 1.0f);
        n1 = std::min(std::max(n1, -1.0f), 1.0f);
        const double J1 = whiteJ(r, g, b, t1, n1);
        // Also ends the search when the clamp holds both values in place, since the cost is then
        // unchanged. The last tiny step is not taken.
        if (std::abs(J1 - J) < 1e-10)
            break;
        if (J1 < J) {
            t = t1;
            n = n1;
            J = J1;
        } else {
            // The step overshot: t, n and J stay as they were, and the next pass retries from the
            // same point with half the step. Lambda does not grow again.
            lambda *= 0.5;
        }
    }
    return QVector2D(t, n);
}
