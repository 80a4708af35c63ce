/*
 * Colours GPU images through lookup tables and builds those tables. A curve given as a cv::Mat is
 * uploaded into a temporary 1D texture, then takes the same path as a ready texture: an output of
 * the input's size and format is made and tablePass draws into it. The 3D path takes a bare
 * texture id with its edge length, the pair that the two cached colour tables hand out. Those ids
 * are shared by the whole process, built on first request and kept until clean() deletes them, so
 * an id fetched earlier must not be used after that call.
 */
#include "glimfilters/gllut.h"
#include "cvutils.h"
#include "glpass.h"
#include "glprog.h"
#include "tsfbo.h"
#include "imageio/workspace.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QOpenGLTexture>
#include <vector>

// Zero stands for "not built"; the getters and clean() both rely on it.
uint GLLut::s_sRGB2WorkingRGB3DLut_h = 0;
uint GLLut::s_WorkingRGB2SRGB3DLut_h = 0;

namespace {
// The getters build with this edge and clean() computes the released memory from it, so both must
// keep using the same constant.
const int kTableEdge = 48;

// Maps 0 and 1 onto the centres of the first and last of n entries.
void setOffsetK(QOpenGLShaderProgram* sp, int n)
{
    // With n = 4 the pair is (0.125, 0.75): 0 lands on 0.125 and 1 on 0.875, the outer texel
    // centres. n must be at least 1.
    const double inv = 1.0 / double(n);
    sp->setUniformValue("uOffsetK", float(0.5 * inv), float(double(n - 1) * inv));
}

QString lutShader(const char* name) { return QStringLiteral(":/corvane/glshaders/lut/") + QLatin1String(name); }

TSFbo outputFor(const TSFbo& in)
{
    if (in.isEmpty())
        return TSFbo();
    return TSFbo(in.size(), in.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
}

// The 1D passes: the table on unit 0, the input on unit 1.
void tablePass(const char* frag, const char* tableName, uint tableTarget, uint tableTexture, int n, const TSFbo& in,
               TSFbo& out)
{
    // n has to be the table's real entry count, because the offset and scale are derived from it.
    GLPass::draw(lutShader(frag), QStringLiteral(":/corvane/glshaders/default.vert"), out,
                 {{tableName, tableTexture, tableTarget}, {"inputTexture0", in}},
                 [&](QOpenGLShaderProgram* sp) { setOffsetK(sp, n); });
}

void uploadCurve(QOpenGLTexture& table, const cv::Mat& curve, bool rgb)
{
    // setData gets a bare pointer without a row stride, so the samples must be 32-bit floats lying
    // one after another: curve.cols entries, with three floats each when rgb is set.
    const cv::Mat packed = CvUtils::compactMat(curve);
    // The 16-bit normalised formats store 0..1, so curve values outside that range are clipped.
    table.setFormat(rgb ? QOpenGLTexture::RGB16_UNorm : QOpenGLTexture::R16_UNorm);
    table.setSize(curve.cols, 1, 1);
    qDebug() << (rgb ? "Hit allocateStorage may cause flickering at GLlut lut1dRgb"
                     : "Hit allocateStorage may cause flickering at GLlut lut1dR");
    // Format and size must be set before this call, since it fixes the storage that setData then
    // fills.
    table.allocateStorage();
    table.setData(rgb ? QOpenGLTexture::RGB : QOpenGLTexture::Red, QOpenGLTexture::Float32,
                  static_cast<const void*>(packed.data));
}
}

TSFbo GLLut::lut1dR(const TSFbo& in, const cv::Mat& curve)
{
    // The texture lives until this function returns, which is after the draw that reads it.
    QOpenGLTexture table(QOpenGLTexture::Target1D);
    uploadCurve(table, curve, false);
    return lut1dR(in, table);
}

TSFbo GLLut::lut1dR(const TSFbo& in, const QOpenGLTexture& table)
{
    TSFbo out = outputFor(in);
    lut1dR(in, table, out);
    return out;
}

void GLLut::lut1dR(const TSFbo& in, const QOpenGLTexture& table, TSFbo& out)
{
    tablePass("lut1d_c1.frag", "lutC1", GL_TEXTURE_1D, table.textureId(), table.width(), in, out);
}

TSFbo GLLut::lut1dRgb(const TSFbo& in, const cv::Mat& curve)
{
    QOpenGLTexture table(QOpenGLTexture::Target1D);
    uploadCurve(table, curve, true);
    return lut1dRgb(in, table);
}

TSFbo GLLut::lut1dRgb(const TSFbo& in, const QOpenGLTexture& table)
{
    TSFbo out = outputFor(in);
    lut1dRgb(in, table, out);
    return out;
}

void GLLut::lut1dRgb(const TSFbo& in, const QOpenGLTexture& table, TSFbo& out)
{
    tablePass("lut1d_rgb.frag", "lutRGB", GL_TEXTURE_1D, table.textureId(), table.width(), in, out);
}

void GLLut::lut1dRgb(const TSFbo& in, const TSFbo& table, TSFbo& out)
{
    // Here the table is itself a GPU image, so it is bound as a 2D texture and its width gives the
    // number of entries.
    tablePass("lut1d_rgb_copy.frag", "lutRGB", GL_TEXTURE_2D, table.texture(), table.width(), in, out);
}

TSFbo GLLut::lut3dRGB(const TSFbo& in, uint tableTexture, int n)
{
    if (in.isEmpty() || in.width() < 1 || in.height() < 1)
        return in;
    TSFbo out(in.size(), in.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    qDebug() << "buffer number: " << tableTexture;
    GLPass::draw(lutShader("lut3d_rgb.frag"), QStringLiteral(":/corvane/glshaders/default.vert"), out,
                 {{"inputTexture0", in}, {"lut3D", tableTexture, GL_TEXTURE_3D}},
                 [&](QOpenGLShaderProgram* sp) { setOffsetK(sp, n); });
    return out;
}

void GLLut::createLut1D(const QList<QPointF>& points, QOpenGLTexture& table, float)
{
    // The caller fixes the width, and so the entry count, before the call. Points must come in
    // ascending x, as they are not sorted here.
    const int n = table.width();
    if (points.isEmpty() || n < 1)
        return;
    // Flat before the first and after the last point, covering 0..1.
    QList<QPointF> p = points;
    if (p.first().x() > 0)
        p.prepend(QPointF(0, p.first().y()));
    if (p.last().x() < 1.001) {
        // The closing point lies beyond both 1 and the last point, so the final segment has a
        // width: a last x of 0.8 gives 1.001, and 1.0005 gives about 1.0015.
        const float next = float(p.last().x()) + 0.001f;
        p.append(QPointF(next > 1.001f ? double(next) : 1.001, p.last().y()));
    }
    qDebug() << p;
    std::vector<float> entries(size_t(n), 0.0f);
    int i = 0;
    for (int j = 0; j < n; ++j) {
        // A single-entry table has its one sample at 0.
        const float t = n > 1 ? float(j) / float(n - 1) : 0.0f;
        // The segment index moves forward only and stops at the last segment, so p[i + 1] stays
        // valid.
        if (i + 2 < p.size() && p[i + 1].x() <= double(t))
            ++i;
        const QPointF a = p[i], b = p[qMin(i + 1, p.size() - 1)];
        const double dx = b.x() - a.x();
        // Two points at the same x give slope 0, and so the left point's value, instead of a
        // division by zero. Between (0.25, 0.2) and (0.75, 0.8) the slope is 1.2, and t = 0.5
        // gives 0.25 * 1.2 + 0.2 = 0.5.
        const float slope = dx != 0.0 ? float((b.y() - a.y()) / dx) : 0.0f;
        entries[size_t(j)] = (t - float(a.x())) * slope + float(a.y());
    }
    qDebug() << "Hit allocateStorage may cause flickering at gllut create 1D";
    table.allocateStorage();
    table.setData(QOpenGLTexture::Red, QOpenGLTexture::Float32, static_cast<const void*>(entries.data()));
}

uint GLLut::sRGB2WorkingRGB3DLut(int& n)
{
    // Set on cached calls too, because the caller needs n together with the id for lut3dRGB.
    n = kTableEdge;
    if (s_sRGB2WorkingRGB3DLut_h == 0)
        s_sRGB2WorkingRGB3DLut_h = Workspace::gen3DLutSRGBWorkingRGB(true, kTableEdge);
    return s_sRGB2WorkingRGB3DLut_h;
}

uint GLLut::WorkingRGB2SRGB3DLut(int& n)
{
    n = kTableEdge;
    if (s_WorkingRGB2SRGB3DLut_h == 0)
        s_WorkingRGB2SRGB3DLut_h = Workspace::gen3DLutSRGBWorkingRGB(false, kTableEdge);
    return s_WorkingRGB2SRGB3DLut_h;
}

void GLLut::clean()
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    for (uint* id : {&s_sRGB2WorkingRGB3DLut_h, &s_WorkingRGB2SRGB3DLut_h}) {
        // Each table counts as 48^3 entries of 6 bytes, 648 KB, taken off the total only when a
        // texture is really deleted. Zeroing the id afterwards makes the next getter call build
        // the table again.
        if (*id != 0 && f) {
            f->glDeleteTextures(1, id);
            // The builder counted the table's memory as held by GPU images.
            TSFbo::incTotalKBytesUsed(-kTableEdge * kTableEdge * kTableEdge * 6 / 1024);
        }
        *id = 0;
    }
}
