/*
 * Brings a 16-bit image in line with a list of brush strokes by comparing the list's length with
 * the number already applied, then healing the new tail or undoing from the end. A stroke is drawn
 * into a mask, cut out with its surroundings as an 8-bit crop, healed by the brush and pasted back
 * under the mask. cropRegion leaves the crop's value range in two members that pasteRegion reads,
 * so the two run as a pair. Pixels stay shared with the input and handed-out images until a write
 * clones them. setInput has to come before applyCmdList.
 */
#include "healing/spotheal/thealingproc.h"
#include "healing/spotheal/spothealingbrush.h"
#include "tuid.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtGui/QPolygonF>
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

THealingProc::THealingProc(TWorkerProgress* progress)
    : m_progress(progress)
{
}

THealingProc::~THealingProc() = default;

QVariantMap THealingProc::newHealCmd(float maskRadius)
{
    QVariantMap cmd;
    cmd["type"] = QStringLiteral("heal");
    cmd["uid"] = TUid().uid();
    cmd["maskRadius"] = maskRadius;
    cmd["patchRadius"] = 4;
    cmd["stroke"] = QVariantList();
    return cmd;
}

// The map hands out the list by value, so the longer list has to be stored back; appending alone
// would leave the command unchanged.
void THealingProc::addStrokePoint(QVariantMap& cmd, QPointF p)
{
    QVariantList stroke = cmd.value("stroke").toList();
    stroke.append(QVariant::fromValue(p));
    cmd["stroke"] = stroke;
}

bool THealingProc::isHealCmd(const QVariantMap& cmd)
{
    return cmd.value("type").toString() == QLatin1String("heal");
}

void THealingProc::setInput(const TSMat& image)
{
    if (image.uid() == m_input.uid())
        return;
    m_input = image;
    m_working = image;
    m_workingShared = true;
    m_applied.clear();
}

TSMat THealingProc::workingImage() const
{
    m_workingShared = true;
    return m_working;
}

// Lengths decide, not uids: with 3 strokes applied, a list of 5 heals entries 3 and 4, and a list
// of 2 undoes the third. An equal length changes nothing.
void THealingProc::applyCmdList(const QVariantList& cmds)
{
    const int n = cmds.size();
    const int a = m_applied.size();
    // No stroke needs undoing here: heals write into a copy, so the input still has its own pixels
    // and uid and can simply be taken back.
    if (n == 0) {
        m_applied.clear();
        m_working = m_input;
        m_workingShared = true;
        return;
    }
    if (n > a) {
        // The new strokes share 0.99 of the progress equally; three of them get 0.33 each.
        const float weight = 0.99f / float(n - a);
        for (int i = a; i < n; ++i) {
            if (m_progress)
                m_progress->beginSession(weight);
            // The record is appended even when the stroke could not be healed, which keeps
            // m_applied as long as the list.
            m_applied.append(applyCmd(cmds.at(i).toMap()));
            if (m_progress)
                m_progress->endSession();
        }
    } else {
        // Last in, first out: a saved box holds the pixels from just before its own stroke, so
        // overlapping strokes undone in another order would bring back wrong pixels.
        for (int i = a; i > n; --i)
            undoCmd(m_applied.takeLast().toMap());
    }
}

void THealingProc::ensureOwnPixels()
{
    if (!m_workingShared)
        return;
    // Earlier results and the input keep their pixels: write into a copy that
    // keeps the working image's uid and metadata.
    TSMat copy = m_working.clone(false);
    m_working = copy;
    m_workingShared = false;
}

static uint combinedUid(uint working, const QVariantMap& cmd)
{
    return TUid::hash(working, cmd.value("uid").toUInt());
}

QVariantMap THealingProc::applyCmd(const QVariantMap& cmd)
{
    // Stays empty unless the stroke is healed; undoCmd then restores no pixels and only moves the
    // uid on.
    TSMat saved;
    if (isHealCmd(cmd)) {
        if (m_working.type() != CV_16UC3) {
            qWarning() << "ERROR!!! THealingProc: only 16-bit three-channel images are healed, not type"
                       << m_working.type();
        } else {
            try {
                const TSMat mask = strokeMask(cmd.value("stroke").toList(), cmd.value("maskRadius").toFloat());
                if (!mask.isEmpty()) {
                    const QPoint o = mask.offset();
                    TSMat before(m_working.getRoi(QRect(o.x(), o.y(), mask.width(), mask.height())));
                    before.setOffset(o);
                    heal(mask);
                    // Assigned after heal() has returned, so a throw leaves no box in the record.
                    saved = before;
                }
            } catch (const char* e) {
                qWarning() << "ERROR!!! THealingProc: stroke not healed:" << e;
            } catch (const cv::Exception& e) {
                qWarning() << "ERROR!!! THealingProc: stroke not healed:" << e.what();
            } catch (const std::exception& e) {
                qWarning() << "ERROR!!! THealingProc: stroke not healed:" << e.what();
            } catch (...) {
                qWarning() << "ERROR!!! THealingProc: stroke not healed: unknown exception";
            }
        }
    }
    // Changing the uid detaches the record only; the pixels stay shared.
    m_working.setUid(combinedUid(m_working.uid(), cmd));
    QVariantMap applied = cmd;
    applied["undoRoi"] = QVariant::fromValue(saved);
    return applied;
}

void THealingProc::heal(const TSMat& mask)
{
    const QPoint o = mask.offset();
    const int w = mask.width(), h = mask.height();
    // The margin on each side is 1.25 times the mask plus 50 pixels: a mask 40 wide gets 100 on
    // either side, a crop of up to 240.
    const int mx = int(std::floor(1.25 * w + 0.5)) + 50;
    const int my = int(std::floor(1.25 * h + 0.5)) + 50;
    cv::Mat cropMask;
    QPoint origin;
    cv::Mat crop = cropRegion(mask, mx, my, cropMask, origin);

    SpotHealingBrush brush(m_progress);
    if (!brush.setInImage(crop))
        throw "ERROR - THealingProc::heal - crop refused by the brush.";
    brush.holeMask() = cropMask;
    // The brush works in crop coordinates, so the crop's origin is subtracted from the image
    // position.
    brush.setHoleBox(o.x() - origin.x(), o.y() - origin.y(), o.x() - origin.x() + w, o.y() - origin.y() + h);
    brush.setup(brush.workingImage(), brush.holeMask());
    // Only now, with the stroke healed, may the working pixels change.
    ensureOwnPixels();
    pasteRegion(mask, brush.workingImage(), origin);
}

void THealingProc::undoCmd(const QVariantMap& cmd)
{
    const TSMat saved = cmd.value("undoRoi").value<TSMat>();
    if (!saved.isEmpty()) {
        // An image handed out after the heal must keep its healed pixels, so an undo also writes
        // into an own copy.
        ensureOwnPixels();
        m_working.setRoi(saved.mat(), saved.offset());
    }
    m_working.setUid(combinedUid(m_working.uid(), cmd));
}

TSMat THealingProc::strokeMask(const QVariantList& stroke, float maskRadius) const
{
    const int W = m_input.width(), H = m_input.height();
    if (stroke.isEmpty() || W <= 0 || H <= 0)
        return TSMat();
    if (!std::isfinite(maskRadius) || maskRadius < 0)
        maskRadius = 0;
    // The radius is rounded to whole pixels: 0.01 of a shorter side of 3000 gives 30. A radius of
    // 0 still leaves a pen one pixel wide.
    const float rf = std::floor(float(std::min(W, H)) * std::min(maskRadius, 1.0f) + 0.5f);
    const int r = int(rf);

    // Points far off the image are pulled in before the integer conversion (the
    // pen cannot reach the image from there anyway); non-finite ones are skipped.
    std::vector<QPoint> points;
    for (const QVariant& v : stroke) {
        const QPointF p = v.toPointF();
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            continue;
        const double x = std::clamp(p.x(), -1.0, 2.0), y = std::clamp(p.y(), -1.0, 2.0);
        points.emplace_back(int(std::trunc(x * W)), int(std::trunc(y * H)));
    }
    if (points.empty())
        return TSMat();
    int minX = 100000, maxX = -100000, minY = 100000, maxY = -100000;
    for (const QPoint& p : points) {
        minX = std::min(minX, p.x() - r - 1);
        maxX = std::max(maxX, p.x() + r + 1);
        minY = std::min(minY, p.y() - r - 1);
        maxY = std::max(maxY, p.y() + r + 1);
    }
    const int x0 = std::max(minX, 0), y0 = std::max(minY, 0);
    // x1 and y1 are inclusive, hence the + 1 in the mask's size. A stroke wholly off the image
    // ends up with x1 < x0 or y1 < y0.
    const int x1 = maxX < W ? maxX : W - 1, y1 = maxY < H ? maxY : H - 1;
    if (x1 < x0 || y1 < y0)
        return TSMat();

    QImage img(x1 - x0 + 1, y1 - y0 + 1, QImage::Format_Grayscale8);
    img.fill(0);
    // Aliased drawing fills the pixels whose centres the shape covers: points at
    // pixel centres make a one-point stroke a disc of diameter 2r + 1.
    QPolygonF poly;
    for (const QPoint& p : points)
        poly << QPointF(p.x() - x0 + 0.5, p.y() - y0 + 0.5);
    {
        // The painter's scope closes before the pixels are read, so the drawing is finished by
        // then.
        QPainter painter(&img);
        painter.setRenderHints(QPainter::RenderHints());
        painter.setPen(QPen(QBrush(QColor(255, 255, 255, 255), Qt::SolidPattern), 2 * r + 1, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        // A polyline needs two points to draw anything; a single click is drawn as a point
        // instead.
        if (poly.size() == 1)
            painter.drawPoint(poly.first());
        else
            painter.drawPolyline(poly);
    }
    cv::Mat m(img.height(), img.width(), CV_8UC1);
    // Copied row by row because QImage pads its scan lines to a multiple of four bytes, while the
    // matrix rows are packed.
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(img.constScanLine(y), img.width(), m.ptr<uchar>(y));
    TSMat mask(m);
    mask.setOffset(QPoint(x0, y0));
    return mask;
}

cv::Mat THealingProc::cropRegion(const TSMat& mask, int mx, int my, cv::Mat& cropMask, QPoint& origin)
{
    const QPoint o = mask.offset();
    const int W = m_working.width(), H = m_working.height();
    const int x0 = std::max(o.x() - mx, 0), y0 = std::max(o.y() - my, 0);
    const int x1 = std::min(o.x() + mask.width() + mx, W), y1 = std::min(o.y() + mask.height() + my, H);
    origin = QPoint(x0, y0);
    const cv::Mat crop16 = m_working.mat()(cv::Rect(x0, y0, x1 - x0, y1 - y0));

    double lo = 0, hi = 0;
    // One range is taken over the three channels together, so they share a scale and the colour
    // balance survives the conversion.
    cv::minMaxLoc(crop16.reshape(1), &lo, &hi);
    m_rangeMin = float(lo);
    // 56635 rather than 65535: the crop is spread over 0..221 of the 8-bit range.
    // A flat crop gives an infinite scale: it converts to 0 and pastes back its value.
    m_rangeScale = 56635.0f / float(hi - lo) / 256.0f;
    cv::Mat crop8;
    // With values from 1000 to 57635 the scale is 1/256: 1000 becomes 0 and 57635 becomes 221.
    if (hi > lo)
        crop16.convertTo(crop8, CV_8U, double(m_rangeScale), -double(m_rangeMin) * double(m_rangeScale));
    else
        crop8 = cv::Mat::zeros(crop16.size(), CV_8UC3);

    cropMask = cv::Mat::zeros(crop16.size(), CV_8UC1);
    mask.mat().copyTo(cropMask(cv::Rect(o.x() - x0, o.y() - y0, mask.width(), mask.height())));
    return crop8;
}

void THealingProc::pasteRegion(const TSMat& mask, const cv::Mat& healed, const QPoint& origin)
{
    const QPoint o = mask.offset();
    const cv::Mat& m = mask.mat();
    // This header refers to the working image's own pixels, so the caller must have run
    // ensureOwnPixels() first.
    cv::Mat target = m_working.mat();
    // Inverts the crop's scaling: with a scale of 1/256 and a minimum of 1000, a healed 100
    // becomes 100 * 256 + 1000 = 26600.
    const double inv = 1.0 / double(m_rangeScale);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) {
            // The mask holds 0 or 255, so the weight is 0 or 1. Skipped pixels keep their 16-bit
            // value instead of passing through 8 bits.
            const double a = m.at<uchar>(i, j) / 255.0;
            if (a <= 0)
                continue;
            const cv::Vec3b& c = healed.at<cv::Vec3b>(o.y() + i - origin.y(), o.x() + j - origin.x());
            cv::Vec3w& p = target.at<cv::Vec3w>(o.y() + i, o.x() + j);
            for (int k = 0; k < 3; ++k)
                p[k] = cv::saturate_cast<ushort>((c[k] * inv + m_rangeMin) * a + p[k] * (1.0 - a));
        }
}
