/*
 * Applies lookup tables held in OpenCV matrices to GPU images, and builds one kind of tone curve.
 * The 1D and 3D entry points both go through apply, which uploads the table as a temporary
 * texture, draws the image through a matching shader and deletes the texture again. The tone curve
 * comes back as a plain one-row matrix, which has the two-dimensional shape the 1D path expects.
 */
#include "glimfilters/lookuptablefilter.h"
#include "glpass.h"
#include "glprog.h"
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QOpenGLFramebufferObject>
#include <algorithm>

// Leaves textureId untouched when the table's dimensions, depth or channel count are unsupported,
// so a caller that sets it to 0 first can detect this. On success the caller owns the new texture.
void LookUpTableFilter::setLookUpTableTexture(cv::Mat table, uint& textureId)
{
    GLenum target;
    if (table.dims == 2)
        target = GL_TEXTURE_2D;
    else if (table.dims == 3)
        target = GL_TEXTURE_3D;
    else
        return;
    GLenum type;
    switch (table.depth()) {
    case CV_8U: type = GL_UNSIGNED_BYTE; break;
    case CV_16U: type = GL_UNSIGNED_SHORT; break;
    case CV_32F: type = GL_FLOAT; break;
    default: return;
    }
    static const GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    // Storage is float for each input type: OpenGL normalises the integer types on upload, so 255
    // in an 8-bit table or 65535 in a 16-bit one becomes 1.0, while float entries go in as they
    // are.
    static const GLint internalFormats[] = {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
    const int channels = table.channels();
    if (channels < 1 || channels > 4)
        return;
    // The upload reads one unbroken block from table.data, so a table with gaps between its rows
    // is packed first.
    if (!table.isContinuous())
        table = table.clone();

    QOpenGLFunctions_3_3_Core* gl = GLProg::funcs();
    // Rows of small integer tables need not be 4-byte aligned.
    GLint unpackAlignment = 4;
    gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLuint id = 0;
    gl->glGenTextures(1, &id);
    textureId = id;
    const GLenum format = formats[channels - 1];
    const GLint internalFormat = internalFormats[channels - 1];
    if (target == GL_TEXTURE_2D) {
        gl->glBindTexture(GL_TEXTURE_2D, id);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, table.cols, table.rows, 0, format, type, table.data);
    } else {
        gl->glBindTexture(GL_TEXTURE_3D, id);
        // The last matrix index varies fastest in memory and so becomes the texture's width; the
        // first index becomes its depth.
        gl->glTexImage3D(GL_TEXTURE_3D, 0, internalFormat, table.size[2], table.size[1], table.size[0], 0, format,
                         type, table.data);
        // Only mip level 0 exists, so the minifying filter must not ask for mipmaps. Linear
        // filtering blends neighbouring entries, and clamping keeps lookups at the border from
        // wrapping to the opposite side.
        gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    // Pixel store settings belong to the context, so the previous alignment is put back for later
    // uploads.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
}

TSFbo LookUpTableFilter::lookUpTableFilte_1D(TSFbo& in, cv::Mat table)
{
    return apply(in, table, false);
}

TSFbo LookUpTableFilter::lookUpTableFilte_3D(const TSFbo& in, cv::Mat table)
{
    return apply(in, table, true);
}

TSFbo LookUpTableFilter::apply(const TSFbo& in, const cv::Mat& table, bool threeD)
{
    if (!in.fbo())
        return TSFbo();
    // A table of the wrong dimensionality gets no texture; leave the image as it is.
    if (table.dims != (threeD ? 3 : 2))
        return in;
    uint id = 0;
    setLookUpTableTexture(table, id);
    if (id == 0)
        return in;
    TSFbo out(in.size(), in.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    // One count serves all three axes, so a 3D table has to be a cube; a 1D table has to lie along
    // the columns.
    const int n = threeD ? table.size[0] : table.cols;

    const char* frag = threeD              ? ":/corvane/glshaders/gl3dlutshader.frag"
                       : in.channels() == 1 ? ":/corvane/glshaders/gl1dlutshader_c1.frag"
                                            : ":/corvane/glshaders/gl1dlutshader.frag";
    GLPass::draw(frag, ":/corvane/glshaders/default.vert", out,
                 {{"inputTexture0", in}, {"lookUpTableTexture", id, uint(threeD ? GL_TEXTURE_3D : GL_TEXTURE_2D)}},
                 [&](QOpenGLShaderProgram* sp) {
                     // Scale and offset map 0..1 onto the centres of the first and last texels.
                     // With n = 64, 0 lands on 1/128 and 1 on 63/64 + 1/128 = 127/128.
                     sp->setUniformValue("scaleValue", float(double(n - 1) / double(n)));
                     sp->setUniformValue("offsetValue", float(1.0 / (2.0 * double(n))));
                 },
                 GLPass::Blending::off());
    GLProg::funcs()->glDeleteTextures(1, &id);
    return out;
}

void LookUpTableFilter::test(TSFbo& in, TSFbo& out)
{
    // An inverting cube: along each axis entry 0 holds 1 and entry 63 holds 0, with the first
    // index driving the first channel.
    const int sizes[] = {64, 64, 64};
    cv::Mat table(3, sizes, CV_32FC3);
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            for (int k = 0; k < 64; ++k)
                table.at<cv::Vec3f>(i, j, k) = cv::Vec3f((63 - i) / 63.0f, (63 - j) / 63.0f, (63 - k) / 63.0f);
    out = lookUpTableFilte_3D(in, table);
}

cv::Mat LookUpTableFilter::calLUTMat3Level(float shadows, float midtones, float highlights)
{
    // This is the output at input 0.5: midtones of -1, 0 and 1 give 0.15, 0.5 and 0.85. For
    // arguments within -1..1 the black and white points below stay on their own sides of it, so
    // the curve never falls.
    const float mid = 0.5f + 0.35f * midtones;
    float x1, yb;
    if (shadows >= 0) {
        x1 = 0.0f;
        yb = std::min(mid, 0.2f) * 0.9f * shadows;  // the black output is lifted
    } else {
        x1 = -0.3f * shadows;  // the black input point moves right
        yb = 0.0f;
    }
    float x3, yw;
    if (highlights >= 0) {
        x3 = float(1.0 - 0.35 * double(highlights));  // the white input point moves left
        yw = 1.0f;
    } else {
        x3 = 1.0f;
        yw = float(1.0 + 0.9 * double(highlights) * std::min(double(1.0f - mid), 0.2));  // the white output is lowered
    }
    // The outer knots lie just outside 0..1 so that inputs 0 and 1 both fall inside a segment.
    // Repeating yb and yw keeps the curve flat outside x1 and x3.
    const float x[5] = {-0.00001f, x1, 0.5f, x3, 1.00001f};
    const float y[5] = {yb, yb, mid, yw, yw};

    double raw[64];
    for (int h = 0; h < 64; ++h) {
        const double m = h / 63.0;
        double v = y[4];
        if (m < x[0]) {
            v = y[0];
        } else {
            // Segments are half open, so an input on a knot belongs to the one on its right and a
            // zero-width segment is never picked. With shadows at -1, x1 is 0.3: entries up to 18
            // (0.286) stay 0 and entry 19 (0.302) starts to rise.
            for (int s = 0; s < 4; ++s) {
                if (x[s] <= m && m < x[s + 1]) {
                    v = y[s] + (double(y[s + 1]) - y[s] + 1e-8) * (m - x[s]) / (double(x[s + 1]) - x[s] + 1e-8);
                    break;
                }
            }
        }
        raw[h] = std::clamp(v, 0.0, 1.0);
    }
    cv::Mat curve(1, 64, CV_32F);
    for (int h = 0; h < 64; ++h)
        curve.at<float>(0, h) = float(raw[h]);
    // The half-width is 64 / 15 + 1 = 5, giving an 11-entry average that rounds off the corners at
    // the knots. It reads raw rather than curve, so smoothed entries don't feed into later ones;
    // the five entries at each end lack a full window and keep their exact values.
    const int o = 64 / 15 + 1;
    for (int j = o; j < 64 - o; ++j) {
        double sum = 0.0;
        for (int t = j - o; t <= j + o; ++t)
            sum += raw[t];
        curve.at<float>(0, j) = float(std::clamp(sum / (2 * o + 1), 0.0, 1.0));
    }
    return curve;
}
