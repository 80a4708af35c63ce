#include "teffectroiregion.h"
#include "cacheram.h"
#include "glimfilters/glops.h"
#include "glimfilters/glstatistics.h"
#include "tebase.h"
#include "teffect.h"
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <algorithm>
#include <cmath>

namespace {
// Truncated pixel position of a normalised coordinate, held far inside int so
// that a wild rectangle cannot overflow before it is cut to the image.
int toPixel(double normalised, int side)
{
    const double p = std::trunc(normalised * side);
    return int(std::max(-1e9, std::min(1e9, p)));
}
}

QRectF TEffectROIRegion::shownRect(const QVariant& previewRect, bool preview)
{
    const QRectF whole(0.0, 0.0, 1.0, 1.0);
    if (!preview)
        return whole;
    const QRectF r = previewRect.toRectF();
    const bool finite = std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) &&
                        std::isfinite(r.height());
    if (!finite || !(r.width() > 0.0) || !(r.height() > 0.0))
        return whole;
    return r;
}

QRect TEffectROIRegion::pixelRegion(const QRectF& rect, const QSize& imageSize)
{
    const int left = toPixel(rect.x(), imageSize.width());
    const int top = toPixel(rect.y(), imageSize.height());
    const int width = toPixel(rect.width(), imageSize.width());
    const int height = toPixel(rect.height(), imageSize.height());
    // QRect's intersection would turn a reversed rectangle around: test first.
    if (width < 1 || height < 1)
        return QRect();
    const QRect region(left, top, width, height);
    const QRect inside = region & QRect(QPoint(0, 0), imageSize);
    return inside.isValid() ? inside : QRect();
}

QRect TEffectROIRegion::contextRegion(const QRect& visible, const QSize& imageSize)
{
    // Each short side grows by equal margins; the other side keeps its extent.
    // (Re-centring on QRect::center(), which rounds down, let the context drift
    // by a pixel and drop the visible region's last column or row.)
    QRect r = visible;
    bool widened = false;
    if (r.width() < CONTEXT_SIDE) {
        r = QRect(r.left() - (CONTEXT_SIDE - r.width()) / 2, r.top(), CONTEXT_SIDE, r.height());
        widened = true;
    }
    if (r.height() < CONTEXT_SIDE) {
        r = QRect(r.left(), r.top() - (CONTEXT_SIDE - r.height()) / 2, r.width(), CONTEXT_SIDE);
        widened = true;
    }
    if (!widened)
        return r;
    const int W = imageSize.width();
    const int H = imageSize.height();
    if (r.left() < 0)
        r.moveLeft(0);
    if (r.right() >= W)
        r.moveRight(W - 1);
    if (r.top() < 0)
        r.moveTop(0);
    if (r.bottom() >= H)
        r.moveBottom(H - 1);
    // An image smaller than the context side holds less context than that.
    return r & QRect(QPoint(0, 0), imageSize);
}

QRect TEffectROIRegion::placeInContext(const QRect& visible, const QRect& context)
{
    const QRect local(QPoint(0, 0), context.size());
    QRect place(QPoint(0, 0), visible.size());
    place.moveCenter(local.center() + (visible.center() - context.center()));
    if (place.left() < 0)
        place.setLeft(0);
    if (place.top() < 0)
        place.setTop(0);
    if (place.right() > local.right())
        place.setRight(local.right());
    if (place.bottom() > local.bottom())
        place.setBottom(local.bottom());
    return place;
}

TSFbo TEffectROIRegion::autoBrighten(const TSFbo& image, int mode)
{
    if (mode == 0 || image.width() < 1 || image.height() < 1)
        return image;
    const QVector4D means = GLStatistics::mean(image);
    const float average = (means.x() + means.y() + means.z()) / 3.0f;
    const float target = mode == 1 ? 0.2f : (mode == 2 ? 0.3f : 0.1f);
    qDebug() << "applying autoBrighten, mode, target, ave: " << mode << target << average;
    if (average >= target)
        return image;
    float exponent = std::log(target + 0.1f) / std::log(average + 0.1f);
    // An average at or below -0.1 (float images) has no logarithm: brighten the most.
    if (!std::isfinite(exponent))
        exponent = 0.05f;
    exponent = std::max(0.05f, std::min(1.0f, exponent));
    return GLOps::pow(image, exponent, 0);
}

TSMat TEffectROIRegion::thumbnail(const QString& key, const TSMat& source)
{
    const TSMat cached = CacheRAM::getTSMat(key);
    if (!cached.isEmpty() && cached.uid() == source.uid())
        return cached;
    if (source.width() < 1 || source.height() < 1)
        return TSMat();
    const double factor = double(THUMBNAIL_SIDE) / std::min(source.width(), source.height());
    // The size is given, not left to the factor, so the shorter side is exactly THUMBNAIL_SIDE.
    const int w = std::max(1, int(std::lround(source.width() * factor)));
    const int h = std::max(1, int(std::lround(source.height() * factor)));
    TSMat thumb = source.resize(factor, w, h);
    thumb.setUid(source.uid());
    CacheRAM::set(key, thumb);
    return thumb;
}

bool TEffectROIRegion::isEffect(uint uid)
{
    QMutexLocker locker(&TEBase::registryMutex());
    return qobject_cast<TEffect*>(TEBase::ptrLocked(uid)) != nullptr;
}
