/*
 * Paints a brush stroke in red into an image of the item's size and shows that image over the
 * item. Positions are fractions of the width and height. A stroke begins with drawStart, which
 * clears the image, and each drawDot then stamps discs at even spacing along the way from the last
 * stamp. Each stamp signals for a repaint.
 */
#include "widgets/tmaskdraw.h"
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <algorithm>
#include <cmath>

TMaskDraw::TMaskDraw(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    connect(this, &TMaskDraw::paintDone, this, &TMaskDraw::onPaintDone);
}

TMaskDraw::~TMaskDraw() = default;

void TMaskDraw::setRadius(float radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged(radius);
}

void TMaskDraw::setSoftness(float arg)
{
    if (arg == m_softness)
        return;
    m_softness = arg;
    emit softnessChanged(arg);
}

void TMaskDraw::drawStart(QPointF nowPoint)
{
    if (width() <= 0 || height() <= 0)
        return;
    const int w = int(width()), h = int(height());
    // A width of 0.5 passes the test above but truncates to 0; an earlier image then stays,
    // uncleared.
    if (w >= 1 && h >= 1) {
        // Every stroke starts from an empty image.
        if (m_image && m_image->size() == QSize(w, h)) {
            m_image->fill(Qt::transparent);
        } else {
            m_image = std::make_unique<QImage>(w, h, QImage::Format_ARGB32);
            // A new QImage holds uninitialised pixels.
            m_image->fill(Qt::transparent);
        }
    }
    if (!m_image)
        return;
    m_firstDot = true;
    m_last = QPointF(m_image->width() * nowPoint.x(), m_image->height() * nowPoint.y());
}

void TMaskDraw::drawDot(QPointF nowPoint)
{
    if (!m_image)
        return;
    const int wi = m_image->width(), hi = m_image->height();
    QPainter painter(m_image.get());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // The radius is a fraction of the shorter side. For 400 by 300, radius 0.1 and softness 0.5,
    // hard is 31, inner 15.5 and outer 46.5, so alpha falls to 128 at two thirds of outer.
    const float hard = std::min(wi, hi) * m_radius + 1.0f;
    const float inner = std::max((1.0f - m_softness) * hard, 1.0f);
    const float outer = hard * (1.0f + m_softness);
    m_outerRadius = outer;
    if (m_softness > 0.01f) {
        // Centred on the origin because stamp moves the painter, and the brush with it, to each
        // position.
        QRadialGradient gradient(QPointF(0, 0), outer);
        auto red = [](int alpha) { return QColor(255, 0, 0, alpha); };
        gradient.setColorAt(0.0, red(255));
        gradient.setColorAt(inner / (2.0 * outer), red(255));
        gradient.setColorAt(inner / outer, red(255));
        gradient.setColorAt((inner + hard) / (2.0 * outer), red(192));
        gradient.setColorAt(hard / outer, red(128));
        gradient.setColorAt((outer + hard) / (2.0 * outer), red(64));
        gradient.setColorAt(1.0, red(0));
        painter.setBrush(gradient);
    } else {
        painter.setBrush(QColor(255, 0, 0));
    }

    if (m_firstDot) {
        m_firstDot = false;
        // The first dot lands on the point given to drawStart; this call's own point is not used.
        stamp(painter, m_last);
        return;
    }
    const QPointF target(int(wi * nowPoint.x()), int(hi * nowPoint.y()));
    const QPointF delta = target - m_last;
    const double distance = std::hypot(delta.x(), delta.y());
    const double step = 0.33 * outer;
    // m_last stays put, so short moves add up until they reach a step.
    if (distance < step)
        return;
    // Whole steps along the way; what is left over carries into the next call.
    const int n = int(std::round(distance / step));
    // The arguments are x, y, so the angle is measured from the y axis and sine belongs to x.
    const double angle = std::atan2(delta.x(), delta.y());
    const QPointF stepVector(step * std::sin(angle), step * std::cos(angle));
    const QPointF start = m_last;
    for (int k = 1; k <= n; ++k) {
        // Measured from the fixed start, since m_last changes in the loop and the next call
        // continues from it.
        m_last = start + k * stepVector;
        stamp(painter, m_last);
    }
}

void TMaskDraw::drawEnd()
{
}

void TMaskDraw::stamp(QPainter& painter, const QPointF& at)
{
    // Relies on drawDot having set the radius, pen and brush. Save and restore keep one stamp's
    // translation out of the next.
    const float r = m_outerRadius;
    painter.save();
    painter.translate(at);
    painter.drawEllipse(int(-r), int(-r), int(2 * r + 1), int(2 * r + 1));
    painter.restore();
    emit paintDone();
}

void TMaskDraw::onPaintDone()
{
    update();
}

void TMaskDraw::paint(QPainter* painter)
{
    if (m_image)
        painter->drawImage(QRectF(0, 0, width(), height()), *m_image);
}
