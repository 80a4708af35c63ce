#pragma once
#include <QObject>
#include <QRectF>
#include <QString>

class QQuickItem;

namespace vltest {
// Checks of screenshots for QML tests (the context property testPictures):
// where an item lies in its window's picture, whether a region of a picture
// shows anything at all, and how much two pictures differ there. A picture is
// a file (the workspace harness's grab, an image a test saved); a region is in
// the picture's pixels, and an empty region stands for the whole picture.
class PictureCheck : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The item's bounding rectangle in a picture of its window (device pixels).
    Q_INVOKABLE QRectF itemRect(QQuickItem* item) const;
    // The share (0..1) of the region's pixels whose colour lies more than
    // levels 8-bit levels (in any channel) from the colour most common there:
    // 0 for a blank or one-colour region, -1 when the picture cannot be read
    // or the region does not lie inside it.
    Q_INVOKABLE double drawnShare(const QString& path, const QRectF& region = QRectF(), int levels = 24) const;
    // The share (0..1) of colour values of two pictures of one size that
    // differ by more than levels 8-bit levels within the region; -1 when they
    // cannot be compared.
    Q_INVOKABLE double differingShare(const QString& a, const QString& b, const QRectF& region = QRectF(),
                                      int levels = 8) const;
    // The highest luma (8-bit, Rec. 601 weights) within the region: how
    // bright its lightest text or icon looks; -1 when the picture cannot be
    // read or the region does not lie inside it.
    Q_INVOKABLE int lightestLevel(const QString& path, const QRectF& region = QRectF()) const;
};
}
