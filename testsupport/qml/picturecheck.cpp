/*
 * Measures saved pictures for QML tests: one method turns an item into a rectangle of device
 * pixels, the others take such a rectangle and work out a share or a level from the pixels inside
 * it. Each of these loads its file afresh through pictureRegion, so nothing is kept between calls.
 * A result of -1 means nothing was measured; real results are never negative.
 */
#include "qml/picturecheck.h"
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace {
// The picture as 8-bit RGB and the region's pixels in it; a null picture when
// it cannot be read or the region does not lie inside it.
QImage pictureRegion(const QString& path, const QRectF& region, QRect& pixels)
{
    QImage picture = QImage(path).convertToFormat(QImage::Format_RGB888);
    if (picture.isNull())
        return QImage();
    // A region without width or height, as itemRect gives for a null item, selects the whole
    // picture. Fractions grow outward to whole pixels: x 10.5 with width 4 covers columns 10 to
    // 14.
    pixels = region.isEmpty() ? picture.rect() : region.toAlignedRect();
    if (!picture.rect().contains(pixels))
        return QImage();
    return picture;
}
}

QRectF vltest::PictureCheck::itemRect(QQuickItem* item) const
{
    if (!item)
        return QRectF();
    // With a ratio of 1.5 an item at (10, 20) in the scene lies at (15, 30) in the picture.
    const qreal ratio = item->window() ? item->window()->effectiveDevicePixelRatio() : 1.0;
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRectF(scene.topLeft() * ratio, scene.size() * ratio);
}

double vltest::PictureCheck::drawnShare(const QString& path, const QRectF& region, int levels) const
{
    QRect pixels;
    const QImage picture = pictureRegion(path, region, pixels);
    if (picture.isNull() || pixels.isEmpty())
        return -1;
    auto colourAt = [&](int x, int y) {
        const uchar* p = picture.constScanLine(y) + 3 * x;
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    std::unordered_map<uint32_t, qint64> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ++counts[colourAt(x, y)];
    uint32_t common = 0;
    qint64 most = -1;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            common = colour;
        }
    }
    qint64 drawn = 0;
    for (const auto& [colour, count] : counts) {
        // One channel is enough, and the break keeps a colour from counting twice: with levels 24
        // and a common red of 30, red 54 is still background and 55 is drawn.
        for (int shift : {16, 8, 0}) {
            if (std::abs(int((colour >> shift) & 0xff) - int((common >> shift) & 0xff)) > levels) {
                drawn += count;
                break;
            }
        }
    }
    return double(drawn) / (double(pixels.width()) * pixels.height());
}

double vltest::PictureCheck::differingShare(const QString& a, const QString& b, const QRectF& region,
                                            int levels) const
{
    QRect pixels;
    QRect second;
    const QImage first = pictureRegion(a, region, pixels);
    const QImage other = pictureRegion(b, region, second);
    // Equal sizes make both regions resolve to the same pixels, so the loops need only the first.
    if (first.isNull() || other.isNull() || first.size() != other.size() || pixels.isEmpty())
        return -1;
    qint64 count = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const uchar* p = first.constScanLine(y) + 3 * pixels.left();
        const uchar* q = other.constScanLine(y) + 3 * pixels.left();
        // Counts channel values, not pixels: a pixel changed only in red adds 1 of its 3.
        for (int x = 0; x < pixels.width() * 3; ++x)
            count += std::abs(int(p[x]) - int(q[x])) > levels ? 1 : 0;
    }
    return double(count) / (double(pixels.width()) * pixels.height() * 3);
}

int vltest::PictureCheck::lightestLevel(const QString& path, const QRectF& region) const
{
    QRect pixels;
    const QImage picture = pictureRegion(path, region, pixels);
    if (picture.isNull() || pixels.isEmpty())
        return -1;
    int lightest = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const uchar* p = picture.constScanLine(y) + 3 * pixels.left();
        // The weights sum to 1000 and the 500 rounds to nearest: white gives 255, pure green 150.
        for (int x = 0; x < pixels.width(); ++x, p += 3)
            lightest = std::max(lightest, (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
    }
    return lightest;
}
