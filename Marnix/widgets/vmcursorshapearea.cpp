/*
 * Chooses the cursor shown over the item, either by name or as a drawing of the brush. Named
 * cursors come from Qt's shapes or from icon resources, and a name that is not listed leaves the
 * current cursor as it is. The brush drawing is kept in m_brush and redrawn when the hash of its
 * inputs changes. Both paths end in setCursor, so the last call wins.
 */
#include "widgets/vmcursorshapearea.h"
#include "corvane/tbrushmask.h"
#include "corvane/tuid.h"
#include <QtCore/QHash>
#include <QtGui/QCursor>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <algorithm>
#include <cmath>

namespace {

QCursor centred(const QPixmap& pixmap)
{
    // The hot spot is half the pixmap's size, rounded down: 23 pixels give 11.
    return QCursor(pixmap, pixmap.width() / 2, pixmap.height() / 2);
}

QPixmap iconPixmap(const QString& name)
{
    return QPixmap(QStringLiteral(":/Marnix/icons/%1.png").arg(name));
}

bool isImageCursor(const QString& name)
{
    static const QStringList names = {
        "scale_left_right", "scale_top_right_bottom_left", "scale_top_bottom", "scale_bottom_right_top_left",
        "Straight_0", "Straight_22.5", "Straight_45", "Straight_67.5", "Straight_90", "Straight_112.5",
        "Straight_135", "Straight_157.5", "color-picker"};
    return names.contains(name);
}

}

VmCursorShapeArea::VmCursorShapeArea(QQuickItem* parent) : QQuickItem(parent)
{
}

void VmCursorShapeArea::setCursorShape(QString cursorShape, int degrees)
{
    static const QHash<QString, Qt::CursorShape> standard = {
        {"Qt.ArrowCursor", Qt::ArrowCursor},
        {"Qt.SizeBDiagCursor", Qt::SizeBDiagCursor},
        {"Qt.SizeFDiagCursor", Qt::SizeFDiagCursor},
        {"Qt.PointingHandCursor", Qt::PointingHandCursor},
        {"Qt.OpenHandCursor", Qt::OpenHandCursor},
        {"Qt.ClosedHandCursor", Qt::ClosedHandCursor},
        {"Qt.SizeVerCursor", Qt::SizeVerCursor},
        {"Qt.SizeHorCursor", Qt::SizeHorCursor},
    };
    if (cursorShape.startsWith(QLatin1String("rotate_"))) {
        static const QStringList rotations = {"rotate_left",    "rotate_right",    "rotate_top",
                                              "rotate_bottom",  "rotate_topleft",  "rotate_topright",
                                              "rotate_bottomleft", "rotate_bottomright"};
        if (!rotations.contains(cursorShape))
            return;
        // One image serves the whole family, turned to the handle's angle.
        // (A QImage, unlike a pixmap, may outlive the application object.)
        static const QImage rotate(QStringLiteral(":/Marnix/icons/rotate_right.png"));
        // Qt turns clockwise for positive angles with y pointing down, so the negation makes
        // positive degrees turn counter-clockwise. The turned image can be larger than the source,
        // which is why the hot spot is taken from the result.
        const QImage turned = rotate.transformed(QTransform().rotate(-degrees), Qt::FastTransformation);
        setCursor(centred(QPixmap::fromImage(turned)));
    } else if (standard.contains(cursorShape)) {
        setCursor(QCursor(standard.value(cursorShape)));
    } else if (isImageCursor(cursorShape)) {
        setCursor(centred(iconPixmap(cursorShape)));
    }
}

void VmCursorShapeArea::setBrushCursor(float radius, float softness, QColor brushColor, bool triMapWhenSoft)
{
    // The item's size and the size cap decide the pixels too: after a zoom the
    // same arguments need a new image.
    const int shorter = int(std::min(width(), height()));
    uint hash = TUid::hash(radius, 0u);
    hash = TUid::hash(softness, hash);
    hash = TUid::hash(brushColor, hash);
    hash = TUid::hash(uint(triMapWhenSoft) * 101u, hash);
    hash = TUid::hash(uint(shorter), hash);
    hash = TUid::hash(uint(m_maxBrushSize), hash);
    // The null test forces the first drawing even if the hash happens to equal the initial 0.
    if (int(hash) != m_brushHash || m_brush.isNull()) {
        m_brushHash = int(hash);
        drawBrush(radius, softness, brushColor, triMapWhenSoft);
    }
    // Set even when the drawing is reused, since setCursorShape may have replaced the cursor in
    // between.
    setCursor(centred(m_brush));
}

void VmCursorShapeArea::drawBrush(float radius, float softness, const QColor& colour, bool triMap)
{
    const QVector2D radii = TBrushMask::radiusSoftnessToinRadiusOutRadius(radius, softness);
    const int m = int(std::min(width(), height()));
    // Radii are fractions of the shorter side, capped at half of m_maxBrushSize: with a side of
    // 400, an outer fraction of 0.1 gives 40 pixels. When both radii hit the cap they are equal
    // and the dotted ring disappears.
    const double half = m_maxBrushSize * 0.5;
    const double inner = std::min(half, double(m * radii.x()));
    const double outer = std::min(half, double(m * radii.y()));
    // The cross grows with the inner ring up to a limit: inner 10 gives arm 3, inner 40 gives 18,
    // clamped to 8.
    const int arm = std::clamp(int(std::round(inner / 2.0 - 2.0)), 0, 8);

    // An outer radius of 10 gives side 23 and c 12, so the ring runs from 2 to 22 with room for
    // the pen.
    const int side = int(2.0 * outer + 3.0);
    const int c = side / 2 + 1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    // A new QImage has undefined content, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);

    QPen cross(colour, 2);
    cross.setCapStyle(Qt::RoundCap);
    painter.setPen(cross);
    painter.drawLine(QPointF(c - arm - 1, c), QPointF(c + arm + 1, c));
    painter.drawLine(QPointF(c, c - arm - 1), QPointF(c, c + arm + 1));

    painter.setPen(triMap ? QPen(QColor(255, 0, 0), 2) : QPen(colour, 1));
    painter.drawEllipse(QPointF(c, c), inner, inner);

    // The outer ring is drawn only when it is more than two pixels away from the inner one; closer
    // rings would merge.
    if (outer > inner + 2.0) {
        QPen dotted(triMap ? QColor(0, 255, 0) : colour, 1, Qt::DotLine);
        painter.setPen(dotted);
        painter.drawEllipse(QPointF(c, c), outer, outer);
    }
    painter.end();
    m_brush = QPixmap::fromImage(image);
}
