// Reading multi-level texture files through the shared image cache: only the
// level that fits the target size (and the GPU) is decoded and uploaded.
#include "imageio/imageiomanager.h"

#include "estexture.h"
#include "glpass.h"
#include "glprog.h"
#include "tsfbo.h"
#include "tuid.h"

#include <QtCore/QDebug>
#include <QtGui/QGenericMatrix>
#include <QtGui/QOpenGLShaderProgram>

#include <OpenImageIO/imagecache.h>

#include <algorithm>
#include <cmath>

namespace {

// The level's size along the longer side, as the GPU limit compares it.
int longerSideAt(int w, int h, int level)
{
    // The fraction is cut off, so a side of 5001 counts as 2500 at level 1.
    return int(float(std::max(w, h)) / std::pow(2.f, float(level)));
}

// Raises the level until the longer side is below the limit, and does not lower it. A side equal
// to the limit still moves on: with a limit of 4096, a side of 8192 goes past 4096 at level 1 to
// 2048 at level 2. A limit of 0 or less leaves the level alone.
int applyGpuLimit(int w, int h, int level)
{
    const int limit = TSFbo::maxLength();
    if (limit <= 0)
        return level;
    while (longerSideAt(w, h, level) >= limit)
        ++level;
    return level;
}

// The restoring pass of disguised textures, into a new image of the format.
TSFbo restoreColours(const TSFbo& source, uint internalFormat)
{
    TSFbo out(source.size(), internalFormat);
    // The inverse is derived from the matrix used for writing, so the two cannot drift apart. Both
    // Matx and the QMatrix3x3 constructor hold values row by row, so no transpose is needed.
    const cv::Matx33f inverse = cv::Matx33f(ImageIOManager::kDisguiseMatrix).inv();
    GLPass::draw(QStringLiteral(":/corvane/glshaders/colorconv.frag"), QStringLiteral(":/corvane/glshaders/default.vert"),
                 out, {{"inputTexture0", source}}, [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("inverseMix", QMatrix3x3(inverse.val));
                     sp->setUniformValue("inversePower", 1.0f / ImageIOManager::kDisguisePower);
                 });
    return out;
}

} // namespace

void ImageIOManager::setupCache()
{
    if (g_oiioCache_p)
        return;
    g_oiioCache_p = OIIO::ImageCache::create(true);
    g_oiioCache_p->attribute("max_memory_MB", 1500.0f);
    g_oiioCache_p->attribute("autotile", 0);
    g_oiioCache_p->attribute("automip", 1);
}

// Chooses a level from the full size, the target size and the GPU limit, then reads it as 8-bit
// pixels. The fullSize and level outputs may already be set when false is returned.
bool ImageIOManager::readTextureLevel(const QString& path, bool forFbo, const QSize& targetSize, QSize& fullSize,
                                      int& level, bool levelsAsSubimages, cv::Mat& pixels)
{
    setupCache();
    const OIIO::ustring name(path.toStdString());
    OIIO::ImageSpec spec0;
    if (!g_oiioCache_p->get_imagespec(name, spec0, 0, 0)) {
        qDebug() << (forFbo ? "ImageIOManager::loadFbo - File is not found or cannot be openned!"
                            : "ImageIOManager::loadTexture - File is not found or cannot be openned!");
        g_oiioCache_p->geterror(); // a failed look-up must not leave its message behind
        return false;
    }
    const int w = spec0.width, h = spec0.height;
    fullSize = QSize(w, h);
    // An empty target counts as 1 x 1, which keeps the divisions below from dividing by zero.
    const float W = float(std::max(1, targetSize.width())), H = float(std::max(1, targetSize.height()));
    const float rw = float(w) / W, rh = float(h) / H;
    if (forFbo) {
        // The larger ratio decides, and one level finer is taken at the end. For 8000 x 6000 into
        // 1000 x 1000 the ratios are 8 and 6, a is 3, b is 1, and level 2 gives 2000 x 1500. The b
        // term keeps the longer side at 8192 or less.
        const int a = int(std::round(std::log2(std::max(rw, rh))));
        const int b = int(std::ceil(std::log2(float(std::max(w, h)) / 4096.f)));
        level = std::max(0, std::max(a, b) - 1);
    } else {
        // Here the smaller ratio decides and no finer level is taken: the same picture gives
        // log2(6), rounded to 3, and so 1000 x 750.
        const int a = int(std::round(std::log2(std::min(rw, rh))));
        const int b = int(std::round(std::log2(float(std::min(w, h)) / 4096.f)));
        level = std::max(0, std::max(a, b));
    }
    level = applyGpuLimit(w, h, level);

    // A level is addressed either as a subimage or as a mip level, depending on how the file was
    // written; the other index stays 0.
    const int subimage = levelsAsSubimages ? level : 0;
    const int miplevel = levelsAsSubimages ? 0 : level;
    OIIO::ImageSpec spec;
    if (!g_oiioCache_p->get_imagespec(name, spec, subimage, miplevel)) {
        qWarning() << "ERROR!!!get_imagespec() failed";
        g_oiioCache_p->geterror();
        return false;
    }
    const int channels = spec.nchannels == 3 ? 3 : spec.nchannels == 1 ? 1 : 4;
    pixels.create(spec.height, spec.width, CV_MAKETYPE(CV_8U, channels));
    // Channels the file does not have keep this 255. A two-channel file gets a four-channel image
    // of which only the first two are read.
    pixels.setTo(cv::Scalar::all(255));
    const int read = std::min(channels, spec.nchannels);
    if (!g_oiioCache_p->get_pixels(name, subimage, miplevel, spec.x, spec.x + spec.width, spec.y,
                                   spec.y + spec.height, spec.z, spec.z + std::max(1, spec.depth), 0, read,
                                   OIIO::TypeDesc::UINT8, pixels.data, OIIO::stride_t(channels),
                                   OIIO::stride_t(pixels.step[0]))) {
        qWarning() << "ERROR!!!get_pixels() failed";
        g_oiioCache_p->geterror();
        // A partly filled image must not reach the caller.
        pixels.release();
        return false;
    }
    return true;
}

TSFbo ImageIOManager::loadTxFileToFbo(const QString& path, const QSize& targetSize, QSize& fullSize, int& level,
                                      bool levelsAsSubimages, bool restore)
{
    cv::Mat pixels;
    if (!readTextureLevel(path, true, targetSize, fullSize, level, levelsAsSubimages, pixels))
        return TSFbo();
    TSFbo image(pixels, GL_RGBA8);
    if (restore)
        image = restoreColours(image, GL_RGBA8);
    // The size is part of the id, so levels of different sizes from one path get different ids.
    image.setUid(TUid::hash(uint(qHash(path)), TUid::hash(uint(pixels.cols), uint(pixels.rows))));
    return image;
}

ESTexture ImageIOManager::loadTexture(const QString& path, const QSize& targetSize, QSize& fullSize, int& level,
                                      bool levelsAsSubimages, bool)
{
    cv::Mat pixels;
    if (!readTextureLevel(path, false, targetSize, fullSize, level, levelsAsSubimages, pixels))
        return ESTexture();
    // The restoring mix works on three colours, so a one-channel level is turned down here even
    // though it was read.
    if (pixels.channels() == 1)
        return ESTexture();
    // The restoring pass runs in 16 bits per channel, to lose less to rounding before the result
    // is read back as 8 bits.
    const TSFbo upload(pixels, GL_RGB16);
    const TSFbo restored = restoreColours(upload, GL_RGB16);
    cv::Mat back = restored.dataToMat(CV_MAKETYPE(CV_8U, pixels.channels()), true);
    qDebug() << "decryption!!";
    // DXT1 takes 4 bits a pixel and DXT5 takes 8, the extra half being for alpha, so the larger
    // format is used only for four channels.
    ESTexture texture(back, pixels.channels() == 3 ? 0x83F0 /* GL_COMPRESSED_RGB_S3TC_DXT1_EXT */
                                                   : 0x83F3 /* GL_COMPRESSED_RGBA_S3TC_DXT5_EXT */,
                      false, QOpenGLTexture::Repeat);
    texture.setUid(TUid::hash(uint(qHash(path)), TUid::hash(uint(pixels.cols), uint(pixels.rows))));
    return texture;
}
