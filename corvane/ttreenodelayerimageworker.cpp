/*
 * Fetches a layer's own picture from the effect's input, an embedded image or a texture resource,
 * and blends it over the canvas. Each run of preProc first looks for a change in the picture's
 * full size, which yields a new default scale for the GUI node, and then requests the picture at
 * roughly the size it will cover. Input and embedded images go through a matrix path with one
 * cache slot per worker, while resources go through a level loader. The mask reference reuses the
 * same loaders at a fixed request size and keeps its result under a uid built from the picture's
 * sources.
 */
#include "ttreenodelayerimageworker.h"
#include "cacheram.h"
#include "cvutils.h"
#include "estexture.h"
#include "glcache.h"
#include "glcolorspace.h"
#include "glimfilters/glblendmode.h"
#include "glimfilters/gllut.h"
#include "glprog.h"
#include "imageio/imageiomanager.h"
#include "tfolders.h"
#include "timpserver.h"
#include "ttreenodekeys.h"
#include "ttreenodelayer.h"
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutexLocker>
#include <QtGui/QImage>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace {
bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

QString resourceFolder()
{
    // The trailing slash matters because callers append bare file names to this path.
    return QDir(TFolders::tgrc).absolutePath() + QLatin1Char('/');
}

// The usable texture side; before the processing thread exists (tools,
// tests) the current context's own limit.
int textureLimit()
{
    int limit = TImpServer::glMaxTextureSize();
    if (limit <= 0) {
        if (QOpenGLContext* c = QOpenGLContext::currentContext())
            c->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    }
    return limit > 0 ? limit : 4096;
}

// One entry of a resource's "mipmaps" list: its size in pixels and its file names relative to the
// resource folder. The alpha name is used by JPEG levels, which keep transparency in a separate
// file.
struct Level
{
    QSize size;
    QString file;
    QString alpha;
};

Level levelAt(const QVariantList& levels, int i)
{
    // An index outside the list gives an empty map, and so a level of size -1 x -1 with empty
    // names instead of a failed access.
    const QVariantMap m = levels.value(i).toMap();
    const QSizeF s = m.value(QStringLiteral("size")).toSizeF();
    return {QSize(qRound(s.width()), qRound(s.height())), m.value(QStringLiteral("file")).toString(),
            m.value(QStringLiteral("alpha")).toString()};
}

// The first level whose mean side the request still reaches (scaled by
// reach) and that fits a texture; the last level when none does.
Level chooseLevel(const QVariantList& levels, float reachNumerator, float meanFactor)
{
    const int limit = textureLimit();
    Level chosen;
    for (int i = 0; i < levels.size(); ++i) {
        chosen = levelAt(levels, i);
        const int mean = (chosen.size.width() + chosen.size.height()) / 2;
        // Levels are tried in list order, so larger ones are expected first. With a request of 500
        // and a factor of 0.6, a 1024 x 1024 level needs more than 614.4 and is passed over, while
        // 512 x 512 needs more than 307.2 and is taken. The size test is strict: a level whose
        // longer side equals the limit is passed over too.
        if (reachNumerator > float(mean) * meanFactor && std::max(chosen.size.width(), chosen.size.height()) < limit)
            break;
    }
    return chosen;
}
}

TTreeNodeLayerImageWorker::TTreeNodeLayerImageWorker(const QString& className, uint uid, uint parentUid)
    : TTreeNodeLayerWorker(className, uid, parentUid),
      refImageKey(QStringLiteral("LayerRefImageKey_") + QString::number(uid))
{
    // The lock covers both the lookup and the connect, so the node pointer is not used once the
    // lock is released. New default scales then travel as a signal, which Qt queues when it is
    // emitted on a thread other than the node's.
    QMutexLocker locker(&TEBase::registryMutex());
    if (auto* node = qobject_cast<TTreeNodeLayer*>(TEBase::ptrLocked(uid)))
        connect(this, &TTreeNodeLayerImageWorker::defaultScaleChanged, node, &TTreeNodeLayer::setDefaultScale);
}

TTreeNodeLayerWorker::ThumbnailViewerDisplay TTreeNodeLayerImageWorker::thumbnailViewerDisplay() const
{
    return DISPLAY_OUTPUT;
}

QString TTreeNodeLayerImageWorker::preProc(TSFbo& canvas)
{
    const bool autoFill = paramValue<bool>(TreeKey::autoFill);
    const QSizeF relScale = paramValue<QSizeF>(TreeKey::relScale);
    float sx = float(relScale.width()), sy = float(relScale.height());
    const QSizeF d = updateDefaultScaleXY();
    // A positive width means the default scale changed during this run. The relScale read above
    // predates that change, so the new scale is used directly, or 1 on both axes when the layer
    // fills automatically. The -1 x -1 answer leaves relScale in force.
    if (d.width() > 0.001) {
        sx = autoFill ? 1.0f : float(d.width());
        sy = autoFill ? 1.0f : float(d.height());
    }
    const QSize canvasSize = canvas.fbo() ? canvas.size() : QSize(0, 0);
    // A 1000 x 800 canvas with scales 0.5 and 1 requests 500 x 800. Without a canvas the request
    // is 0 x 0, and the loaders apply their own lower bounds.
    const QSize requested(int(float(canvasSize.width()) * sx), int(float(canvasSize.height()) * sy));
    const TSFbo picture = loadedLayerImage(requested);
    canvas = GLBlendMode::blendToCanvas(canvas, picture, 1.0f);
    return QString();
}

QSizeF TTreeNodeLayerImageWorker::updateDefaultScaleXY()
{
    const QSize full = layerFullSize();
    // Work is done once per change of full size. lastFullSize is stored only at the end, so a run
    // that stops for lack of an input tries again next time.
    if (full.width() < 1 || full.height() < 1 || full == lastFullSize)
        return QSizeF(-1, -1);
    const TSMat in = input(1.0f);
    // Without an input there is no frame to fit the picture into yet.
    if (in.width() < 1 || in.height() < 1)
        return QSizeF(-1, -1);
    const float rx = float(full.width()) / float(in.width());
    const float ry = float(full.height()) / float(in.height());
    // Dividing by the larger ratio gives that axis a scale of 1 and keeps the picture's
    // proportions within the frame. A 2000 x 1000 picture over a 1000 x 1000 input has ratios 2
    // and 1, and so a default scale of 1 x 0.5.
    const float m = std::max(rx, ry);
    const QSizeF d(rx / m, ry / m);
    emit defaultScaleChanged(d);
    qDebug() << " updateDefaultScaleXY()-- " << in.size() << full << d.width() << d.height();
    lastFullSize = full;
    return d;
}

QSize TTreeNodeLayerImageWorker::layerFullSize()
{
    const int type = paramValue<int>(TreeKey::textureType);
    switch (type) {
    case 0: {
        const TSMat in = input(1.0f);
        return QSize(in.width(), in.height());
    }
    case 1: {
        const TSMat image = paramValue<TSMat>(TreeKey::image);
        return QSize(image.width(), image.height());
    }
    case 2: {
        const TResource resource = paramValue<TResource>(TreeKey::textureGuid);
        const QVariantMap info = TResource::getResourceInfo(resource.guid());
        const QString resType = info.value(QStringLiteral("type")).toString();
        if (resType == QLatin1String("JPEGMipmaps")) {
            // The search starts at 100 x 100, which is also the answer when no level exceeds it on
            // either side. One longer side is enough to take over: a 200 x 50 level replaces the
            // starting value.
            QSize running(100, 100);
            const QVariantList levels = info.value(QStringLiteral("mipmaps")).toList();
            for (int i = 0; i < levels.size(); ++i) {
                const QSize s = levelAt(levels, i).size;
                if (s.width() > running.width() || s.height() > running.height())
                    running = s;
            }
            return running;
        }
        qWarning() << "ERROR!!!! - resType " << resType;
        // Other types report the size of whatever a small request loads. For the default scale
        // only the proportions count, because updateDefaultScaleXY divides out the common factor.
        const TSFbo loaded = loadedFboFromData(resource, QSize(300, 300));
        return loaded.fbo() ? loaded.size() : QSize(0, 0);
    }
    default:
        qWarning() << "ERROR!!!! - no such textureType: " << type;
        return QSize(-1, -1);
    }
}

QString TTreeNodeLayerImageWorker::decMatKey() const
{
    // The worker's address gives each living worker its own slot. If a later worker reuses an
    // address, the uid check in loadedFboFromTSMat decides whether the entry found there still
    // applies.
    return QStringLiteral("decMat_") + QString::number(quintptr(this));
}

TSFbo TTreeNodeLayerImageWorker::loadedLayerImage(const QSize& size)
{
    const QString cacheKey = decMatKey();
    const QString mode = procMode();
    const int type = paramValue<int>(TreeKey::textureType);
    switch (type) {
    case 0:
        return loadedFboFromTSMat(input(1.0f), mode, size, cacheKey);
    case 1: {
        const TSMat image = paramValue<TSMat>(TreeKey::image);
        if (image.width() < 1 || image.height() < 1)
            return TSFbo();
        return loadedFboFromTSMat(image, mode, size, cacheKey);
    }
    case 2:
        return loadedFboFromData(paramValue<TResource>(TreeKey::textureGuid), size);
    default:
        qWarning() << "ERROR!!!! - no such textureType: " << type;
        return TSFbo();
    }
}

TSFbo TTreeNodeLayerImageWorker::loadedFboFromTSMat(const TSMat& mat, QString, QSize size, const QString& cacheKey)
{
    if (mat.width() < 1 || mat.height() < 1)
        return TSFbo();
    // The larger ratio makes the reduced picture cover the request on both axes: 4000 x 3000 for a
    // request of 1000 x 900 gives max(0.3, 0.25) = 0.3, thus 1200 x 900. The scale stays within
    // 0.1 and 1, so nothing is enlarged, and anything above 0.9 becomes 1 to keep the full
    // picture.
    float s = std::max(float(size.height()) / float(mat.height()), float(size.width()) / float(mat.width()));
    s = std::min(1.0f, std::max(0.1f, s));
    if (s > 0.9f)
        s = 1.0f;
    // The id combines scale and source uid, so a change in either one replaces the cached matrix.
    // The resulting fbo carries the same id.
    const uint id = TUid::hash(s, mat.uid());
    TSMat cached = CacheRAM::getTSMat(cacheKey);
    if (cached.width() < 1 || cached.height() < 1 || cached.uid() != id) {
        cached = mat.resize(s, 0, 0);
        cached.setUid(id);
        CacheRAM::set(cacheKey, cached);
    }
    TSFbo out(cached, cached.channels() == 4 ? GL_RGBA16 : GL_RGB16);
    out.setUid(id);
    out.setScale(s);
    return out;
}

uint TTreeNodeLayerImageWorker::pictureSourceUid() const
{
    const int type = paramValue<int>(TreeKey::textureType);
    const TResource resource = paramValue<TResource>(TreeKey::textureGuid);
    const TSMat image = paramValue<TSMat>(TreeKey::image);
    uint u = TUid::hash(uint(type), TUid::hash(resource, image.uid()));
    // The input's uid counts only when the input is the picture; otherwise each new input would
    // discard a reference that does not depend on it.
    if (type == 0)
        u = TUid::hash(input(1.0f).uid(), u);
    return u;
}

const TSFbo TTreeNodeLayerImageWorker::referenceFbo()
{
    if (paramValue<bool>(TreeKey::isBackground))
        return TTreeNodeWorker::referenceFbo();
    // The picture stays the reference until one of its sources changes, so a
    // mask over it replays incrementally.
    const uint sources = pictureSourceUid();
    const TSFbo cached = GLCache::get(refImageKey, sources);
    if (hasPixels(cached))
        return cached;
    TSFbo picture = loadedLayerImage(QSize(1200, 1200));
    // An empty picture is returned without being cached, so the next call tries to load it again.
    if (!hasPixels(picture))
        return picture;
    // The uid must be set before the picture is stored, since the lookup above asks the cache for
    // exactly this value.
    picture.setUid(sources);
    GLCache::set(refImageKey, picture);
    return picture;
}

TSFbo TTreeNodeLayerImageWorker::textureDownSize(const TSFbo& fbo, float scale, float aspect, bool stretch)
{
    // A scale within 0.2 of 1 combined with an aspect within 0.01 of 1 returns the source itself,
    // which spares a copy for a barely visible reduction.
    if (!hasPixels(fbo) || (std::abs(scale - 1.0f) < 0.2f && std::abs(aspect - 1.0f) < 0.01f))
        return fbo;
    const float W = float(fbo.width()), H = float(fbo.height());
    float s = std::min(1.0f, std::max(0.1f, scale));
    QSize target(int(W * s * aspect), int(H * s));
    const int limit = TImpServer::glMaxTextureSize();
    const int longer = std::max(target.width(), target.height());
    // The limit is applied by shrinking the scale in proportion to the overshoot: a 4000 x 3000
    // source at 0.5 has a longer side of 2000, and under a limit of 1000 the scale drops to 0.25,
    // giving 1000 x 750.
    if (limit > 0 && longer > limit) {
        s = std::min(1.0f, std::max(0.1f, s * float(limit) / float(longer)));
        target = QSize(int(W * s * aspect), int(H * s));
    } else if (std::min(target.width(), target.height()) < 320) {
        // The larger side ratio becomes the new scale, and aspect is applied to the width again. A
        // 1000 x 800 source at scale 0.3 and aspect 2 starts as 600 x 240; the ratios 0.3 and 0.6
        // select 0.6, so the target becomes 1200 x 480.
        const float t =
            std::min(1.0f, std::max(0.1f, std::max(float(target.height()) / H, float(target.width()) / W)));
        target = QSize(int(W * t * aspect), int(H * t));
    }
    if (target.width() < 1 || target.height() < 1)
        return fbo;
    // The centre-stretching shader belongs to a module outside the library:
    // both forms are a linear reduction here.
    Q_UNUSED(stretch);
    TSFbo out(target, fbo.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
    TSFbo::blitFramebuffer(&out, &fbo, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    return out;
}

TSFbo TTreeNodeLayerImageWorker::loadedFboFromData(const TResource& resource, QSize size)
{
    // Small requests share one level; each side is raised on its own.
    size = QSize(std::max(size.width(), 320), std::max(size.height(), 320));
    TSFbo result;
    const QString guid = resource.guid();
    const QVariantMap info = TResource::getResourceInfo(guid);
    const QString type = info.value(QStringLiteral("type")).toString();
    const QString folder = resourceFolder();
    const float w = float(size.width());
    const QVariantList levels = info.value(QStringLiteral("mipmaps")).toList();
    if (type == QLatin1String("OrrelinV1")) {
        const QString path = folder + guid + QStringLiteral(".tx");
        qWarning() << "!!!!!!!!ERROR!!!!!!!!!!! - OrrelinV1 resource type is not supported - trying to load" << path;
        QSize full(-1, -1);
        int level = 0;
        try {
            result = ImageIOManager::loadTxFileToFbo(path, size, full, level, true, true);
        } catch (...) {
            qWarning() << "ERROR!!! cannot ready texture: ImageIOManager::loadTxFileToFbo() " << path << size;
            return TSFbo();
        }
        // When the loader returns nothing without throwing, the resource's thumbnail takes its
        // place; an exception has already ended the method with an empty fbo.
        if (!hasPixels(result)) {
            const QImage thumb = QImage(folder + guid + QStringLiteral("_thumb.jpg"))
                                     .convertToFormat(QImage::Format_RGBA8888);
            if (thumb.width() > 0 && thumb.height() > 0) {
                // This matrix only borrows the thumbnail's memory, which is released at the end of
                // the block, so the clone below gives the fbo pixels of its own.
                const cv::Mat m(thumb.height(), thumb.width(), CV_8UC4, const_cast<uchar*>(thumb.constBits()),
                                size_t(thumb.bytesPerLine()));
                result = TSFbo(m.clone(), GL_RGBA8, true);
            }
        }
    } else if (type == QLatin1String("DDSMipmaps") && !levels.isEmpty()) {
        // Only the requested width takes part in the choice. Multiplying it by 1.666 has nearly
        // the same effect as the factor of 0.6 on the level's mean side in the JPEG branch: a
        // width of 600 passes over a 1024 level and accepts a 512 one in both.
        Level level = chooseLevel(levels, 1.666f * w, 1.0f);
        QString path = folder + level.file;
        if (!QFile::exists(path)) {
            level = levelAt(levels, levels.size() - 1);
            path = folder + level.file;
            qDebug() << "-------using lowest resolution " << path << level.size;
        }
        const ESTexture texture(path, true, true, false, QOpenGLTexture::Repeat);
        if (texture.width() * texture.height() == 0)
            qWarning() << "----- estexture load failed: " << path;
        result = TSFbo(texture, GL_RGBA8);
    } else if (type == QLatin1String("JPEGMipmaps") && !levels.isEmpty()) {
        const bool alpha = info.value(QStringLiteral("alpha")).toBool();
        Level level = chooseLevel(levels, w, 0.6f);
        QString colourPath = folder + level.file;
        QString alphaPath = folder + level.alpha;
        // The key comes from the level's file name and not from the layer, so layers showing the
        // same level share one cached fbo.
        QString key = level.file + QStringLiteral("_tRC");
        const TSFbo cached = CacheRAM::getFbo(key);
        if (hasPixels(cached)) {
            result = cached;
        } else {
            if (!QFile::exists(colourPath)) {
                level = levelAt(levels, levels.size() - 1);
                colourPath = folder + level.file;
                alphaPath = folder + level.alpha;
                // Without a key the substitute level is not cached under the missing level's name,
                // so the proper file is picked up once it exists.
                key.clear();
            }
            const cv::Mat colour = ImageIOManager::loadFile(colourPath.toStdString());
            if (colour.empty())
                return TSFbo();
            cv::Mat rgba;
            if (alpha) {
                cv::Mat a = ImageIOManager::loadFile(alphaPath.toStdString());
                if (a.empty())
                    return TSFbo();
                // An alpha file may decode to several channels; the first one serves as the alpha
                // plane.
                if (a.channels() > 1)
                    cv::extractChannel(a, a, 0);
                CvUtils::convertC3_C1ToC4(colour, a, rgba);
                if (rgba.empty()) {
                    // A damaged level is not cached: the layer shows nothing
                    // rather than memory that was never written.
                    qWarning() << "ERROR!!! texture level" << colourPath << "(" << colour.cols << "x" << colour.rows
                               << colour.channels() << "channels ) and its alpha" << alphaPath << "(" << a.cols << "x"
                               << a.rows << ") do not pair";
                    return TSFbo();
                }
            } else {
                rgba = colour.channels() == 4 ? colour : CvUtils::convertC3ToC4(colour);
            }
            result = TSFbo(rgba, GL_RGBA8, true);
            // Unscrambling comes before caching, so a cache hit returns pixels that need no
            // further decoding.
            if (info.value(QStringLiteral("scrambled")).toBool())
                result = GlColorSpace::deScrambeRGBA(result, alpha);
            if (!hasPixels(result))
                qWarning() << "----- estexture load failed: " << colourPath;
            // A result without pixels may be stored here as well, but the hasPixels test on the
            // cached fbo keeps it from being used and the level is loaded again.
            if (!key.isEmpty())
                CacheRAM::set(key, result);
        }
    } else {
        qWarning() << "ERROR: textureType is not supported" << type;
    }
    if (!hasPixels(result))
        qWarning() << "load texture failure";
    // The process-wide table: it is made again for a new working profile and
    // goes with the GL thread, which a table of the layer's own never did.
    int edge = 0;
    const uint table = GLLut::sRGB2WorkingRGB3DLut(edge);
    // Conversion to the working profile comes after the level cache. Cached JPEG levels therefore
    // stay in their original colours and remain valid when the profile changes, and every result
    // that reaches this point, cached or fresh, passes through the current table.
    return GLLut::lut3dRGB(result, table, edge);
}
