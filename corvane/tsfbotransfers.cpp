// Uploads and read-backs of GPU images, and the constructors that upload.
#include "tsfbo.h"
#include "cvutils.h"
#include "glprog.h"
#include "tsmat.h"
#include <QtGui/QOpenGLFunctions_3_3_Core>

// Depth picks type and channel count picks format: CV_16UC3 gives GL_RGB with GL_UNSIGNED_SHORT.
// CV_64F can map to GL_FLOAT because both transfers below move doubles through a CV_32F image. On
// false the outputs may be half set and must not be used.
bool TSFbo::toGLFormatType(int cvType, uint& format, uint& type)
{
    switch (CV_MAT_DEPTH(cvType)) {
    case CV_8U:
        type = GL_UNSIGNED_BYTE;
        break;
    case CV_8S:
        type = GL_BYTE;
        break;
    case CV_16U:
        type = GL_UNSIGNED_SHORT;
        break;
    case CV_16S:
        type = GL_SHORT;
        break;
    case CV_32S:
        type = GL_INT;
        break;
    case CV_32F:
    case CV_64F:
        type = GL_FLOAT;
        break;
    default:
        return false;
    }
    switch (CV_MAT_CN(cvType)) {
    case 1:
        format = GL_RED;
        break;
    case 2:
        format = GL_RG;
        break;
    case 3:
        format = GL_RGB;
        break;
    case 4:
        format = GL_RGBA;
        break;
    default:
        return false;
    }
    return true;
}

void TSFbo::matToFbo(const cv::Mat& m, QOpenGLFramebufferObject* fbo, bool finish)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || !fbo || m.empty())
        return;
    // Doubles are narrowed here: the driver is never handed 64-bit data as floats.
    cv::Mat src = m;
    if (m.depth() == CV_64F)
        m.convertTo(src, CV_MAKETYPE(CV_32F, m.channels()));
    uint format = 0, type = 0;
    if (!toGLFormatType(src.type(), format, type))
        return;
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Rows are handed over without padding. A CV_8UC3 row of 5 pixels has 15 bytes, and GL's
    // default alignment of 4 would step 16.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glBindTexture(GL_TEXTURE_2D, fbo->texture());
    const int tile = 4096;
    for (int y = 0; y < src.rows; y += tile) {
        const int h = qMin(tile, src.rows - y);
        for (int x = 0; x < src.cols; x += tile) {
            const int w = qMin(tile, src.cols - x);
            // The rows of a sub-rectangle lie src's full stride apart, while GL is told no row
            // length and reads them back to back, hence compactMat(). A 10000x5000 image goes up
            // in 3 by 2 tiles, the last one 1808x904.
            const cv::Mat part = CvUtils::compactMat(src(cv::Rect(x, y, w, h)));
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, type, part.data);
        }
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // glFinish waits until the GPU is done, glFlush only sends the commands off. GL has taken the
    // pixels when glTexSubImage2D returns, so part may go out of scope either way.
    if (finish)
        f->glFinish();
    else
        f->glFlush();
}

void TSFbo::fboToMat(const QOpenGLFramebufferObject* fbo, cv::Mat& m, bool finish, bool)
{
    QOpenGLFunctions_3_3_Core* f = GLProg::funcs();
    if (!f || !fbo || fbo->width() < 1 || fbo->height() < 1)
        return;
    // The whole texture is written, so the destination must hold exactly that.
    const int type = m.empty() ? toCvType(fbo->format().internalTextureFormat()) : m.type();
    uint format = 0, glType = 0;
    if (!toGLFormatType(type, format, glType))
        return;
    m.create(fbo->height(), fbo->width(), type);
    cv::Mat target = m;
    // The read-back delivers floats, not doubles, and rows without gaps, so a double or gapped m
    // is filled through a temporary.
    if (m.depth() == CV_64F || !m.isContinuous())
        target = cv::Mat(m.rows, m.cols, CV_MAKETYPE(m.depth() == CV_64F ? CV_32F : m.depth(), m.channels()));
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glBindTexture(GL_TEXTURE_2D, fbo->texture());
    f->glGetTexImage(GL_TEXTURE_2D, 0, format, glType, target.data);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (finish)
        f->glFinish();
    // Differing data pointers mean the temporary was used; convertTo() then widens floats to
    // doubles or copies row by row into m.
    if (target.data != m.data)
        target.convertTo(m, m.type());
}

cv::Mat TSFbo::dataToMat(int cvType, bool finish, bool) const
{
    if (isEmpty())
        return cv::Mat(0, 0, cvType);
    cv::Mat m(height(), width(), cvType);
    fboToMat(d->fbo, m, finish, false);
    return m;
}

// The read-back takes over the uid, so it counts as the same image as its GPU source.
TSMat TSFbo::dataToTSMat(int cvType, bool finish, bool) const
{
    TSMat out(dataToMat(cvType, finish, false));
    out.setUid(uid());
    out.setScale(scale());
    out.setName(name());
    out.setProperties(properties());
    return out;
}

void TSFbo::dataFromMat(const cv::Mat& m, bool finish)
{
    if (isEmpty())
        return;
    detach();
    matToFbo(m, d->fbo, finish);
    // The pixels have changed, so the old uid must no longer stand for them.
    d->uid.update();
}

TSFbo::TSFbo(const cv::Mat& m, uint internalFormat, bool finish)
{
    if (m.empty()) {
        d = new TSFboData;
        return;
    }
    uint format = internalFormat;
    // Doubles are looked up as CV_32F, the type matToFbo() will send; a CV_64FC1 image thus lands
    // in GL_R16F unless the caller names a format.
    if (format == 0)
        format = toGlType(m.depth() == CV_64F ? CV_MAKETYPE(CV_32F, m.channels()) : m.type());
    d = new TSFboData(QSize(m.cols, m.rows), format, QOpenGLFramebufferObject::NoAttachment);
    if (d->fbo)
        matToFbo(m, d->fbo, finish);
}

TSFbo::TSFbo(const TSMat& m, uint internalFormat, bool finish)
    : TSFbo(m.mat(), internalFormat, finish)
{
    // A CPU image and its upload share the uid.
    d->uid.set(m.uid());
    d->scale = m.scale();
    d->name = m.name();
    d->properties = m.properties();
}
