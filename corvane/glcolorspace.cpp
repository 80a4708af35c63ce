/*
 * Re-encodes the colours of GPU images by drawing them through fragment shaders, and scrambles CPU
 * images in place. Conversions with an out parameter draw into an image the caller has allocated
 * and draw nothing without one; gamma and deScrambeRGBA allocate and return their own. A first
 * input without pixels leaves the output of the transfer-curve, luma and chroma conversions
 * untouched, whereas the cylinder conversions can replace their output by a null image.
 */
#include "glcolorspace.h"
#include "glpass.h"
#include "glprog.h"
#include "tsfbo.h"
#include <QtGui/QOpenGLShaderProgram>
#include <cmath>

// A channel permutation: integer weights keep scramble and descramble exact
// on 8-bit pixels. The descramble shader holds its inverse.
const float GlColorSpace::kMixingTable[3][3] = {{0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}, {1.f, 0.f, 0.f}};

namespace {
bool hasPixels(const TSFbo& image) { return image.fbo() && image.width() >= 1 && image.height() >= 1; }

// The names are relative to a Qt resource folder, so a shader must be built into the resources to
// be found.
QString shader(const char* name) { return QStringLiteral(":/corvane/glshaders/") + QLatin1String(name); }

// One pass of a shader with one input into an existing output. An output
// without framebuffer is not drawn: the pass would land in whatever
// framebuffer happens to be bound.
void onePass(const char* frag, const TSFbo& in, TSFbo& out)
{
    if (!hasPixels(out))
        return;
    GLPass::draw(shader(frag), shader("default.vert"), out, {{"inputTexture0", in}});
}

void twoPass(const char* frag, const char* name0, const TSFbo& in0, const char* name1, const TSFbo& in1, TSFbo& out)
{
    if (!hasPixels(out))
        return;
    GLPass::draw(shader(frag), shader("default.vert"), out, {{name0, in0}, {name1, in1}});
}

// The cylinder conversions leave a null output when their guard fails.
void cylinderPass(const char* frag, const TSFbo& guarded, const TSFbo& in, TSFbo& out)
{
    // Conversions into a cylinder space pass their output as guarded, those back to RGB their
    // input. HSV2RGB with an empty input therefore turns even an allocated output into a null one.
    if (!hasPixels(guarded)) {
        out = TSFbo();
        return;
    }
    onePass(frag, in, out);
}
}

void GlColorSpace::sRGB2Linear(const TSFbo& in, TSFbo& out)
{
    if (hasPixels(in))
        onePass("colorspace/rgbs2linear.frag", in, out);
}

void GlColorSpace::linear2SRGB(const TSFbo& in, TSFbo& out)
{
    if (hasPixels(in))
        onePass("colorspace/rgblinear2s.frag", in, out);
}

// A format of 0 keeps the input's internal format. An input without pixels is returned as it is,
// and a failed allocation is returned without pixels, so callers must check the result.
TSFbo GlColorSpace::gamma(const TSFbo& in, float gamma, uint format)
{
    if (!hasPixels(in))
        return in;
    TSFbo out(in.size(), format ? format : in.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    if (!hasPixels(out))
        return out;
    // The shader gets the reciprocal, about 0.4545 for a gamma of 2.2, so gamma must not be zero.
    GLPass::draw(shader("colorspace/rgb_gamma.frag"), shader("default.vert"), out, {{"inputTexture0", in}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("uGamma", 1.0f / gamma); });
    return out;
}

void GlColorSpace::RGB2YUV(const TSFbo& in, TSFbo& out)
{
    if (hasPixels(in))
        onePass("colorspace/ccrgb2yuv.frag", in, out);
}

void GlColorSpace::YUV2RGB(const TSFbo& in, TSFbo& out)
{
    if (hasPixels(in))
        onePass("colorspace/ccyuv2rgb.frag", in, out);
}

void GlColorSpace::RGB2Y(const TSFbo& in, TSFbo& out)
{
    if (hasPixels(in))
        onePass("colorspace/ccrgb2y.frag", in, out);
}

void GlColorSpace::RGB2UV(const TSFbo& in, TSFbo& out)
{
    if (hasPixels(in))
        onePass("colorspace/ccrgb2uv.frag", in, out);
}

void GlColorSpace::YUV2RGB(const TSFbo& y, const TSFbo& uv, TSFbo& out)
{
    if (hasPixels(y))
        twoPass("colorspace/ccy1uv2rgb.frag", "inputY", y, "inputUV", uv, out);
}

void GlColorSpace::YModifyRGB(const TSFbo& y, const TSFbo& rgb, TSFbo& out)
{
    if (hasPixels(y))
        twoPass("colorspace/ccy1rgb2rgb.frag", "inputY", y, "inputRGB", rgb, out);
}

void GlColorSpace::RGB2HSV(const TSFbo& in, TSFbo& out) { cylinderPass("colorspace/ccrgb2hsv.frag", out, in, out); }
void GlColorSpace::HSV2RGB(const TSFbo& in, TSFbo& out) { cylinderPass("colorspace/cchsv2rgb.frag", in, in, out); }
void GlColorSpace::RGB2HSL(const TSFbo& in, TSFbo& out) { cylinderPass("colorspace/ccrgb2hsl.frag", out, in, out); }
void GlColorSpace::HSL2RGB(const TSFbo& in, TSFbo& out) { cylinderPass("colorspace/cchsl2rgb.frag", in, in, out); }
void GlColorSpace::RGB2HCY(const TSFbo& in, TSFbo& out) { cylinderPass("colorspace/ccrgb2hsy.frag", out, in, out); }
void GlColorSpace::HCY2RGB(const TSFbo& in, TSFbo& out) { cylinderPass("colorspace/cchsy2rgb.frag", in, in, out); }

void GlColorSpace::clearRGBA(const QVector4D& color, TSFbo& out)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || !hasPixels(out))
        return;
    // The clear colour is context state and stays set afterwards. glClear acts on the bound
    // framebuffer, so out has to be bound first, and an active scissor box or colour mask still
    // limits the clear.
    f->glClearColor(color.x(), color.y(), color.z(), color.w());
    out.bind();
    f->glClear(GL_COLOR_BUFFER_BIT);
    out.release();
}

// Unlike gamma, this answers an input without pixels with a null image; otherwise the result has
// the input's size and internal format.
TSFbo GlColorSpace::deScrambeRGBA(const TSFbo& in, bool invAlpha)
{
    if (!hasPixels(in))
        return TSFbo();
    TSFbo out(in.size(), in.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    if (!hasPixels(out))
        return out;
    GLPass::draw(shader("descramble_rgba.frag"), shader("default.vert"), out, {{"inputTexture0", in}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("invAlpha", GLint(invAlpha ? 1 : 0)); });
    return out;
}

// Needs three 8-bit channels per pixel. Each output channel is picked through kMixingTable and
// then inverted: (10, 20, 30) is reordered to (20, 30, 10) and stored as (235, 225, 245).
void GlColorSpace::scrambleRGB(cv::Mat& image)
{
    for (int y = 0; y < image.rows; ++y) {
        uchar* p = image.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x, p += 3) {
            // Copied because the last output channel still needs the first input value after p[0]
            // has been overwritten.
            const float in[3] = {float(p[0]), float(p[1]), float(p[2])};
            for (int c = 0; c < 3; ++c) {
                const float v = kMixingTable[c][0] * in[0] + kMixingTable[c][1] * in[1] + kMixingTable[c][2] * in[2];
                p[c] = uchar(255 - cv::saturate_cast<uchar>(std::nearbyint(v)));
            }
        }
    }
}

// Needs a single 8-bit channel. The inversion undoes itself: 200 becomes 55, and a second call
// restores 200.
void GlColorSpace::scrambleA(cv::Mat& alpha)
{
    for (int y = 0; y < alpha.rows; ++y) {
        uchar* p = alpha.ptr<uchar>(y);
        for (int x = 0; x < alpha.cols; ++x)
            p[x] = uchar(255 - p[x]);
    }
}
