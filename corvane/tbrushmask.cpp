/*
 * Replays brush-mask commands, small variant maps, as OpenGL passes at the size of a reference
 * image. The static makers fill a map, setCmdToStrokes puts it in a list, and procCmdList replays
 * that list once setup has supplied the reference and the initial mask. Commands before the last
 * are folded into m_committed through mask(), while the last stays in m_current, so that it can be
 * redrawn or cancelled alone. drawCurrent picks the drawing method by type, and m_blendCurrent
 * tells mask() whether the result is a weight to blend or a finished mask. An empty image stands
 * for "no mask".
 */
#include "tbrushmask.h"
#include "glimfilters/glgausianblur.h"
#include "glimfilters/glguidedfilterfast.h"
#include "glimfilters/glmorphfilter.h"
#include "glimfilters/glops.h"
#include "glimfilters/troi.h"
#include "glpass.h"
#include "glprog.h"
#include <QtCore/QDebug>
#include <QtCore/QRect>
#include <QtGui/QImage>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <opencv2/core.hpp>
#include <utility>

namespace {

const QString kType = QStringLiteral("type");

// Drawing methods test their images with this because an empty one is a regular result, such as
// that of a stroke without points or of a missing reference.
bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

// Ranges are Gaussian widths: a zero range would divide by zero in the weight.
float safeRange(float r)
{
    // A range of 0 becomes 0.001, which gives rangeWeight a factor of 1 / (2 * 0.001 * 0.001) =
    // 500000 instead of infinity.
    return std::max(r, 1e-3f);
}

// One full-screen pass into a new image; inputs on units 0, 1, 2 in order,
// clamped to the edge and linearly filtered.
TSFbo runPass(const char* frag, const char* vert, const QSize& size, uint format,
              const std::vector<GLPass::Input>& inputs, const GLPass::Uniforms& uniforms)
{
    // No framebuffer is made for a size without pixels; the empty result is what hasPixels
    // detects.
    if (size.width() < 1 || size.height() < 1)
        return TSFbo();
    TSFbo out(size, format, QOpenGLFramebufferObject::NoAttachment);
    GLPass::draw(QStringLiteral(":/corvane/glshaders/") + QLatin1String(frag),
                 QStringLiteral(":/corvane/glshaders/") + QLatin1String(vert), out, inputs, uniforms);
    return out;
}

// The pixel of a normalised point, truncated as the stroke rasteriser places it.
QPoint strokePixel(const QPointF& p, const QSize& size)
{
    // The conversion cuts towards zero: 0.5 of a width of 101 gives 50. A coordinate of 1.0 gives
    // the width itself, one past the last pixel, so results may lie outside the image and
    // strokeRect has to clip.
    return QPoint(int(double(size.width()) * p.x()), int(double(size.height()) * p.y()));
}

// The bounding box of the points grown by margin and clipped to the image;
// empty when it lies wholly outside.
QRect strokeRect(const QVector<QPoint>& pixels, int margin, const QSize& size)
{
    // Needs at least one point, since first() is read unconditionally; both stroke methods return
    // early on an empty list.
    int minX = pixels.first().x(), maxX = minX, minY = pixels.first().y(), maxY = minY;
    for (const QPoint& p : pixels) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // The corners are inclusive, hence the size minus 1 below. For a stroke left of the picture
    // with maxX -50 and margin 10, left is 0 and right is -40, which QRect reports as empty.
    const int left = std::max(0, minX - margin);
    const int top = std::max(0, minY - margin);
    const int right = std::min(maxX + margin, size.width() - 1);
    const int bottom = std::min(maxY + margin, size.height() - 1);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Rasterises the points into an 8-bit image covering only rect: each pen is
// drawn in order, without antialiasing, as a point or a polyline. Drawing in
// the rectangle's own coordinates gives the same pixels as drawing into the
// full-size image and cutting the rectangle out.
cv::Mat rasterStroke(const QVector<QPoint>& pixels, const QRect& rect,
                     std::initializer_list<std::pair<int, int>> pens)
{
    QImage image(rect.size(), QImage::Format_Grayscale8);
    // A new QImage holds undefined pixels, so the background must be set to 0 before the pens
    // draw.
    image.fill(0);
    {
        // The inner scope ends the painter before the pixels are read through bits().
        QPainter painter(&image);
        painter.setRenderHints(QPainter::RenderHints());
        painter.translate(-rect.left(), -rect.top());
        for (const auto& pen : pens) {
            painter.setPen(QPen(QColor(pen.first, pen.first, pen.first), pen.second, Qt::SolidLine, Qt::RoundCap,
                                Qt::RoundJoin));
            // A polyline needs two points to show anything, so a single click is drawn as a point;
            // the round cap makes it a disc of the pen's width.
            if (pixels.size() == 1)
                painter.drawPoint(pixels.first());
            else
                painter.drawPolyline(pixels.constData(), pixels.size());
        }
    }
    // The Mat only wraps the memory of the local image, so it is cloned before that image goes.
    // The row stride is passed because QImage pads its rows to four bytes.
    return cv::Mat(image.height(), image.width(), CV_8UC1, image.bits(), size_t(image.bytesPerLine())).clone();
}

QVector<QPoint> strokePixels(const QVariantList& points, const QSize& size)
{
    QVector<QPoint> pixels;
    pixels.reserve(points.size());
    for (const QVariant& p : points)
        pixels.append(strokePixel(p.toPointF(), size));
    return pixels;
}

// True when an adjustment would change next to nothing: d is rounded to whole pixels later, so
// below 0.1 it is 0 anyway, and c is neutral at 1. The edge setting e is not asked for, as it only
// selects the kind of smoothing.
bool isNeutralAdjust(float d, float b, float c, float r)
{
    return r < 0.01f && std::abs(b) < 0.01f && std::abs(c - 1.0f) < 0.01f && std::abs(d) < 0.1f;
}

}

TBrushMask::TBrushMask() = default;
TBrushMask::~TBrushMask() = default;

// ------------------------------------------------------------ command makers

QVariantMap TBrushMask::maskReset()
{
    return {{kType, QStringLiteral("resetInit")}};
}

QVariantMap TBrushMask::maskSetValue(float v)
{
    return {{kType, QStringLiteral("reset")}, {QStringLiteral("v"), v}};
}

// Here v is the value painted, r the radius as a fraction of the image's shorter side, s the
// softness, and e switches to the edge-aware stroke from 0.01 on. The point list "pl" starts empty
// and is filled by maskStrokeAddPoint.
QVariantMap TBrushMask::maskStrokeStart(float v, float r, float s, float e)
{
    return {{kType, QStringLiteral("stroke")}, {QStringLiteral("v"), v}, {QStringLiteral("r"), r},
            {QStringLiteral("s"), s},          {QStringLiteral("e"), e}, {QStringLiteral("pl"), QVariantList()}};
}

QVariantMap TBrushMask::maskEdgeStrokeStart(float r)
{
    return {{kType, QStringLiteral("strokeEdge")}, {QStringLiteral("r"), r}, {QStringLiteral("pl"), QVariantList()}};
}

// The point is normalised to the image, 0 to 1 on both axes, so a stored stroke can be replayed on
// a reference of another size.
void TBrushMask::maskStrokeAddPoint(QVariantMap& cmd, const QPointF& p)
{
    // toList() gives a copy, so the longer list has to be inserted again for the command to
    // change.
    QVariantList points = cmd.value(QStringLiteral("pl")).toList();
    points.append(p);
    cmd.insert(QStringLiteral("pl"), points);
}

QVariantMap TBrushMask::maskApply()
{
    return {{kType, QStringLiteral("apply")}};
}

QVariantMap TBrushMask::maskCancel()
{
    return {{kType, QStringLiteral("cancel")}};
}

QVariantMap TBrushMask::maskInvert()
{
    return {{kType, QStringLiteral("invert")}};
}

QVariantMap TBrushMask::maskHueSelect(float v, float h, float r)
{
    return {{kType, QStringLiteral("hue")}, {QStringLiteral("v"), v}, {QStringLiteral("h"), h},
            {QStringLiteral("r"), r}};
}

QVariantMap TBrushMask::maskLumSelect(float v, float l, float r)
{
    return {{kType, QStringLiteral("lum")}, {QStringLiteral("v"), v}, {QStringLiteral("l"), l},
            {QStringLiteral("r"), r}};
}

// In the map, t is the softness of the border, ca the strength of the colour-aware refinement, s
// and o the size and centre as fractions of the image, r the rotation in half turns (0.5 is 90
// degrees) and sr the roundness. With i set, the outside is selected.
QVariantMap TBrushMask::maskSpotSelect(float v, float t, float ca, bool i, QSizeF s, QPointF o, float r, float sr)
{
    return {{kType, QStringLiteral("spot")}, {QStringLiteral("v"), v}, {QStringLiteral("t"), t},
            {QStringLiteral("ca"), ca},      {QStringLiteral("i"), i}, {QStringLiteral("s"), s},
            {QStringLiteral("o"), o},        {QStringLiteral("r"), r}, {QStringLiteral("sr"), sr}};
}

// The points f and t are normalised to the image, and e is the strength of the colour-aware
// refinement, which linearMask applies above 0.01.
QVariantMap TBrushMask::maskLinearGradiant(float v, const QPointF& f, const QPointF& t, float e)
{
    return {{kType, QStringLiteral("linear")}, {QStringLiteral("v"), v}, {QStringLiteral("f"), f},
            {QStringLiteral("t"), t},          {QStringLiteral("e"), e}};
}

// A positive d grows the mask by that many pixels and a negative one shrinks it; b shifts the
// values, c scales them about 0.5, r sets the smoothing and e above 0.01 makes the smoothing
// follow the reference's edges.
QVariantMap TBrushMask::maskAdjust(float d, float b, float c, float r, float e)
{
    return {{kType, QStringLiteral("adjust")}, {QStringLiteral("d"), d}, {QStringLiteral("b"), b},
            {QStringLiteral("c"), c},          {QStringLiteral("r"), r}, {QStringLiteral("e"), e}};
}

QString TBrushMask::cmdType(const QVariantMap& cmd)
{
    return cmd.isEmpty() ? QString() : cmd.value(kType).toString();
}

void TBrushMask::setCmdToStrokes(const QVariantMap& cmd, QVariantList& list)
{
    const QString type = cmdType(cmd);
    if (type == QLatin1String("cancel")) {
        // The cancel entry takes the place of the cancelled command: [hue, lum] becomes [hue,
        // cancel]. A later lum is then appended, because the last type is now "cancel".
        if (!list.isEmpty())
            list.last() = cmd;
        return;
    }
    // A slider that sends one hue command after another keeps a single entry this way. Two strokes
    // in a row need another entry between them, such as "apply", or the second replaces the first.
    if (!list.isEmpty() && cmdType(list.last().toMap()) == type)
        list.last() = cmd;
    else
        list.append(cmd);
}

QVector2D TBrushMask::radiusSoftnessToinRadiusOutRadius(float radius, float softness)
{
    // With radius 0.1 and softness 0.5 the inner radius is 0.6 * 0.1 = 0.06 and the outer one 1.4
    // * 0.1 = 0.14.
    const float inner = ((1.0f - softness) * 0.8f + 0.2f) * radius;
    const float outer = (softness * 0.8f + 1.0f) * radius;
    return QVector2D(inner, outer);
}

// ------------------------------------------------------------------- replay

QSize TBrushMask::size() const
{
    return hasPixels(m_refFbo) ? m_refFbo.size() : QSize(0, 0);
}

bool TBrushMask::hasReference() const
{
    return hasPixels(m_refFbo);
}

void TBrushMask::setup(const TSFbo& ref, const TSFbo& initMask)
{
    if (ref.uid() != m_refFbo.uid() || ref.size() != m_refFbo.size()) {
        m_refFbo = ref;
        m_needFullRedraw = true;
    }
    if (initMask.uid() != m_initMask.uid()) {
        // An initial mask that went away takes its stored copy with it: the
        // layer has lost its alpha and the mask must no longer start from it.
        m_initMask = TSFbo();
        if (hasPixels(initMask) && hasReference()) {
            m_initMask = TSFbo(m_refFbo.size(), GL_R8, QOpenGLFramebufferObject::NoAttachment);
            TSFbo::blitFramebuffer(&m_initMask, &initMask, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // The copy takes the uid of its source, so the next setup with the same initial mask
            // finds no change and keeps the replay incremental.
            m_initMask.setUid(initMask.uid());
        }
        m_needFullRedraw = true;
    }
    // The flag stays set until procCmdList clears it, so until then another setup starts from the
    // initial mask again and drops the current drawing.
    if (m_needFullRedraw) {
        m_blendCurrent = true;
        m_committed = resetMaskToTSFbo(m_initMask, false);
        m_current = TSFbo();
        m_currentCmd.clear();
    }
}

void TBrushMask::procCmdList(const QVariantList& list)
{
    const int n = list.size();
    const int m = m_cmdList.size();
    if (n == 0) {
        // Passing false keeps the committed mask empty when there is no initial mask, so that "no
        // mask" stays distinct from a stored full selection.
        m_committed = resetMaskToTSFbo(m_initMask, false);
        m_current = TSFbo();
        m_currentCmd.clear();
    } else {
        // Incremental only when everything that was committed last time is
        // still at the head of the list; otherwise an undo, a preset or a
        // reordered list would keep pixels of commands that are gone.
        bool incremental = !m_needFullRedraw && n >= m && m >= 1;
        for (int i = 0; incremental && i < m - 1; ++i)
            incremental = list.at(i) == m_cmdList.at(i);
        int start = 0;
        if (incremental) {
            qDebug() << "NOT REDRAWING THE ENTIRE MASK";
            // The last entry of the previous list was left uncommitted, so the replay starts
            // there. Going from [hue, lum] to [hue, lum, invert], drawCurrent finds lum already
            // drawn, the loop commits it, and only invert is drawn.
            start = m - 1;
        } else {
            qDebug() << "REDRAWING THE ENTIRE MASK";
            // The current drawing was made against a committed mask that is
            // being rebuilt: it cannot be reused.
            m_current = TSFbo();
            m_currentCmd.clear();
        }
        // An incremental replay also starts at 0 when the previous list had one entry. Its drawing
        // in m_current stays usable, because it was made on this same starting mask.
        if (start == 0)
            m_committed = resetMaskToTSFbo(m_initMask, false);
        for (int i = start; i < n; ++i) {
            drawCurrent(list.at(i).toMap());
            if (i < n - 1) {
                // mask() has to run before m_current is dropped, as it composes the two. Clearing
                // m_currentCmd matters as well: in [invert, invert] the second command equals the
                // first and would otherwise be skipped.
                m_committed = mask();
                m_current = TSFbo();
                m_currentCmd.clear();
            }
        }
    }
    m_needFullRedraw = false;
    m_cmdList = list;
}

void TBrushMask::drawCurrent(const QVariantMap& cmd)
{
    // An equal command leaves the drawing as it is. This holds only while m_committed is
    // unchanged, so code that replaces the committed mask must clear m_currentCmd too.
    if (cmd == m_currentCmd)
        return;
    const QString type = cmdType(cmd);
    // A key missing from the map reads as 0.
    auto f = [&cmd](const char* key) { return cmd.value(QLatin1String(key)).toFloat(); };
    // Used by the selecting commands: their image says how strongly each pixel is affected, and
    // "v" is the value mask() blends in there. The other drawing commands clear m_blendCurrent,
    // because their image replaces the committed mask.
    auto blended = [this, &f](const TSFbo& weight) {
        m_blendCurrent = true;
        m_currentValue = f("v");
        m_current = weight;
    };
    if (!type.isEmpty())
        ++m_drawCount;
    if (type == QLatin1String("apply")) {
        m_committed = mask();
        m_current = TSFbo();
    } else if (type == QLatin1String("cancel")) {
        m_current = TSFbo();
    } else if (type == QLatin1String("reset")) {
        m_blendCurrent = false;
        m_current = resetMaskToValue(f("v"));
    } else if (type == QLatin1String("resetInit")) {
        m_blendCurrent = false;
        // Unlike the reset of the committed mask, this asks for a full selection when there is no
        // initial mask, so the command yields pixels that hide what was committed before.
        m_current = resetMaskToTSFbo(m_initMask, true);
    } else if (type == QLatin1String("invert")) {
        m_blendCurrent = false;
        // With nothing committed, the inverse of the full selection is an empty selection, all
        // zeros.
        m_current = invertMask(committedOrOnes());
    } else if (type == QLatin1String("hue")) {
        blended(hueMask(f("h"), f("r")));
    } else if (type == QLatin1String("lum")) {
        blended(lumMask(f("l"), f("r")));
    } else if (type == QLatin1String("linear")) {
        blended(linearMask(cmd.value(QStringLiteral("f")).toPointF(), cmd.value(QStringLiteral("t")).toPointF(),
                           f("e")));
    } else if (type == QLatin1String("spot")) {
        blended(spotMask(cmd.value(QStringLiteral("s")).toSizeF(), cmd.value(QStringLiteral("o")).toPointF(),
                         f("r"), f("t"), f("ca"), f("sr"), cmd.value(QStringLiteral("i")).toBool()));
    } else if (type == QLatin1String("stroke")) {
        const QVariantList points = cmd.value(QStringLiteral("pl")).toList();
        const float r = f("r"), s = f("s");
        if (points.isEmpty()) {
            // A stroke that has not reached its first point draws nothing yet.
            blended(TSFbo());
        } else if (f("e") < 0.01f) {
            blended(drawNormalStroke(r, s, points));
        } else {
            // The plain stroke is only the starting guess and gets half the softness; the full
            // softness sets the width of the band between the two radii, in which the edge-aware
            // step decides.
            const TSFbo plain = drawNormalStroke(r, s * 0.5f, points);
            const QVector2D radii = radiusSoftnessToinRadiusOutRadius(r, s);
            blended(drawEdgeAwareStroke(plain, radii.x(), radii.y(), points));
        }
    } else if (type == QLatin1String("strokeEdge")) {
        m_current = TSFbo();
    } else if (type == QLatin1String("adjust")) {
        m_blendCurrent = false;
        const float d = f("d"), b = f("b"), c = f("c"), r = f("r");
        // A neutral adjustment gets the committed mask as it is, even when empty, because
        // adjustMask hands it straight back; a full selection made here would turn "no mask" into
        // a stored one.
        const TSFbo base = isNeutralAdjust(d, b, c, r) ? m_committed : committedOrOnes();
        m_current = adjustMask(base, m_refFbo, d, b, c, r, f("e"));
    } else if (!type.isEmpty()) {
        qWarning() << "!!!!!!ERROR!!!!! not supported mask cmd " << cmd;
    }
    m_currentCmd = cmd;
}

TSFbo TBrushMask::committedOrOnes() const
{
    return hasPixels(m_committed) ? m_committed : resetMaskToValue(1.0f);
}

const TSFbo TBrushMask::mask()
{
    if (hasPixels(m_current)) {
        // Composing happens on each call and stores nothing, so the committed mask stays intact
        // until a caller assigns the result to it.
        if (m_blendCurrent)
            return blendWithValue(committedOrOnes(), m_currentValue, m_current);
        return m_current;
    }
    return hasPixels(m_committed) ? m_committed : m_initMask;
}

// ------------------------------------------------------------------ drawing

TSFbo TBrushMask::resetMaskToValue(float v) const
{
    if (!hasReference())
        return TSFbo();
    // Values are cut, not rounded, to 8 bits and then clamped: 0.5 gives 127, and 1.2 gives 306,
    // limited to 255.
    const int n = std::min(255, std::max(0, int(v * 255.0f)));
    TSFbo out(m_refFbo.size(), GL_R8, QOpenGLFramebufferObject::NoAttachment);
    TSFbo::setColor(out, QColor(n, n, n, 255));
    return out;
}

// The result is a separate image at the reference's size, whatever the size of the source.
TSFbo TBrushMask::resetMaskToTSFbo(const TSFbo& source, bool fillWhenEmpty) const
{
    if (!hasPixels(source))
        return fillWhenEmpty ? resetMaskToValue(1.0f) : TSFbo();
    if (!hasReference())
        return TSFbo();
    TSFbo out(m_refFbo.size(), GL_R8, QOpenGLFramebufferObject::NoAttachment);
    TSFbo::blitFramebuffer(&out, &source, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return out;
}

// A reference with fewer than four channels has no alpha, so it counts as fully selected.
TSFbo TBrushMask::setMaskToRefAlpha() const
{
    if (hasReference() && m_refFbo.channels() > 3)
        return m_refFbo.copyChannel(3, GL_R8);
    return resetMaskToValue(1.0f);
}

TSFbo TBrushMask::invertMask(const TSFbo& mask) const
{
    if (!hasPixels(mask))
        return mask;
    // Scale -1 and offset 1 turn 0.25 into 0.75.
    return GLOps::convertTo(mask, -1.0f, 1.0f);
}

TSFbo TBrushMask::rangeWeight(const char* shader, const char* centreName, float centre, float r) const
{
    if (!hasReference())
        return TSFbo();
    const float range = safeRange(r);
    const TSFbo& ref = m_refFbo;
    return runPass(shader, "default.vert", ref.size(), GL_R8, {{"inputTexture0", ref}},
                   [&](QOpenGLShaderProgram* p) {
                       p->setUniformValue(centreName, centre);
                       // The factor of a Gaussian exponent, worked out once here instead of per
                       // pixel: a range of 0.1 gives 1 / (2 * 0.01) = 50.
                       p->setUniformValue("uSigma2Inv", 1.0f / (2.0f * range * range));
                       p->setUniformValue("uSatBlackWhiteT", QVector3D(0.075f, 0.05f, 0.05f));
                   });
}

TSFbo TBrushMask::refineRange(const TSFbo& weight, float r) const
{
    if (!hasPixels(weight))
        return weight;
    // The window grows with the picture: a shorter side of 2000 pixels gives 2000 * 0.25 / 20 + 1
    // = 26.
    const int radius = int(float(std::min(m_refFbo.width(), m_refFbo.height())) * 0.25f / 20.0f + 1.0f);
    // A range beyond 2 would make eps negative; keep the regulariser positive.
    const float eps = std::max((1.0f - safeRange(r)) * 0.025f + 0.025f, 0.001f);
    GLGuidedFilterFast filter;
    // The guide is prepared once and serves all three passes, each of which filters the result of
    // the one before.
    filter.rgbGuidedImageSetup(m_refFbo, radius);
    TSFbo out = weight;
    for (int i = 0; i < 3; ++i)
        out = filter.rgbGuidedImageProc(out, eps);
    return out;
}

TSFbo TBrushMask::hueWeight(float h, float r) const
{
    return rangeWeight("mask/huerange.frag", "uHue", h, r);
}

TSFbo TBrushMask::lumWeight(float l, float r) const
{
    return rangeWeight("mask/lumrange.frag", "uLum", l, r);
}

TSFbo TBrushMask::hueMask(float h, float r) const
{
    return refineRange(hueWeight(h, r), r);
}

TSFbo TBrushMask::lumMask(float l, float r) const
{
    return refineRange(lumWeight(l, r), r);
}

TSFbo TBrushMask::spotMask(QSizeF s, QPointF o, float rotation, float transition, float colourAware,
                           float roundness, bool invert) const
{
    if (!hasReference())
        return TSFbo();
    const float W = float(m_refFbo.width()), H = float(m_refFbo.height());
    // The radius 0.5 is half the spot's unit size: a transition of 0 puts both radii at 0.5, a
    // transition of 1 at 0.1 and 0.9.
    const QVector2D edge = radiusSoftnessToinRadiusOutRadius(0.5f, transition);
    const double a = double(W) / double(H);
    const double theta = double(rotation) * 180.0;
    QTransform t;
    // QTransform applies the last call to a point first: size, rotation, centre, aspect. Dividing
    // the vertical values by the aspect ratio gives both axes the same unit, so that the rotation
    // does not skew the spot; the outer scale undoes it. At 200 by 100 pixels, a height of 0.5 is
    // 0.25 of the width while rotating. The other branch measures in heights instead.
    if (a >= 1.0) {
        t.scale(1.0, a);
        t.translate(o.x(), o.y() / a);
        t.rotate(theta);
        t.scale(s.width(), s.height() / a);
    } else {
        t.scale(1.0 / a, 1.0);
        t.translate(a * o.x(), o.y());
        t.rotate(theta);
        t.scale(a * s.width(), s.height());
    }
    bool invertible = false;
    const QTransform inverse = t.inverted(&invertible);
    // A spot of no extent selects nothing (its outside, when inverted).
    if (!invertible)
        return resetMaskToValue(invert ? 1.0f : 0.0f);
    TSFbo weight = runPass("spotselection.frag", "transform.vert", m_refFbo.size(), GL_R8, {},
                           [&](QOpenGLShaderProgram* p) {
                               p->setUniformValue("vTransform", inverse);
                               p->setUniformValue("innerOuterRadius", edge);
                               p->setUniformValue("roundness", roundness);
                               p->setUniformValue("isInvert", invert);
                           });
    if (colourAware > 0.01f) {
        // D is the width in pixels of the soft border. A spot of half of 1000 by 800 pixels has w
        // = 400; with transition 0.5 the radii are 0.3 and 0.7, so D = 160. At strength 0.2 the
        // filter radius is 8 + 11 = 19, with 8 iterations.
        const float w = std::min(H * float(s.height()), W * float(s.width()));
        const float D = (edge.y() - edge.x()) * w;
        const float radius = D * colourAware * 0.25f + (D * 0.0625f + 1.0f);
        const int n = int(std::min(colourAware * 4.0f, 1.0f) * 8.0f + 2.0f);
        // edgeAwareProc overwrites weight, so the drawn selection is cloned to serve as an
        // unchanging trimap.
        const TSFbo trimap = weight.clone();
        edgeAwareProc(m_refFbo, trimap, weight, radius, 0.04f, n, 0.001f);
    }
    return weight;
}

TSFbo TBrushMask::linearMask(const QPointF& from, const QPointF& to, float colourAware) const
{
    if (!hasReference())
        return TSFbo();
    const int W = m_refFbo.width(), H = m_refFbo.height();
    const int xf = int(float(W) * float(from.x())), yf = int(float(H) * float(from.y()));
    const int xt = int(float(W) * float(to.x())), yt = int(float(H) * float(to.y()));
    const float dy = float(yt - yf);
    float slope = 0.0f;
    // The line through "from" at right angles to the drag has the slope -dx / dy. A horizontal
    // drag would divide by zero; a tiny divisor gives a very steep line in place of a vertical
    // one.
    if (std::abs(dy) > 0.000001f)
        slope = float(xf - xt) / dy;
    else
        slope = dy >= 0.0f ? float(xf - xt) / 0.000001f : float(xt - xf) / 0.000001f;
    const float b = float(yf) - float(xf) * slope;
    // The signed vertical offset of "to" from that line. A drag straight down from (50, 50) to
    // (50, 150) has slope 0, b = 50 and maxD of about -100. The small addend keeps maxD from being
    // 0 when both points fall on one pixel.
    const float maxD = float(xt) * slope + b - float(yt) + 0.0001f;
    TSFbo weight = runPass("lineargradientalpha.frag", "default.vert", m_refFbo.size(), GL_R8, {},
                           [&](QOpenGLShaderProgram* p) {
                               p->setUniformValue("slope", slope);
                               p->setUniformValue("b", b);
                               p->setUniformValue("maxD", maxD);
                               p->setUniformValue("width", float(W));
                               p->setUniformValue("height", float(H));
                               p->setUniformValue("selInvert", false);
                           });
    weight.setScale(1.0f);
    if (colourAware > 0.01f) {
        const double ddy = double(H) * (from.y() - to.y()), ddx = (from.x() - to.x()) * double(W);
        // The length of the drag in pixels takes the part that the border width has in spotMask.
        const float S = float(std::sqrt(ddy * ddy + ddx * ddx));
        const float radius = S * colourAware * 0.25f + (S * 0.0625f + 1.0f);
        const int n = int(std::min(colourAware * 4.0f, 1.0f) * 8.0f + 2.0f);
        const TSFbo trimap = weight.clone();
        edgeAwareProc(m_refFbo, trimap, weight, radius, 0.04f, n, 0.001f);
    }
    return weight;
}

TSFbo TBrushMask::drawNormalStroke(float r, float s, const QVariantList& points) const
{
    if (points.isEmpty() || !hasReference())
        return TSFbo();
    const QSize size = m_refFbo.size();
    const float a = float(std::min(size.width(), size.height())) * r;
    // With a shorter side of 1000, r = 0.05 and s = 0.5, a is 50 pixels, sigma 26, the margin 3 *
    // 26 + 50 = 128 and the pen 101 pixels wide. The margin leaves room for the blur to fade out
    // inside the rectangle.
    const float sigma = s * a + 1.0f;
    const int margin = int(3.0f * sigma + a);
    const QVector<QPoint> pixels = strokePixels(points, size);
    const QRect rect = strokeRect(pixels, margin, size);
    TSFbo full(size, GL_R8, QColor(0, 0, 0, 0));
    // A stroke far outside the picture leaves it untouched.
    if (rect.isEmpty())
        return full;
    const cv::Mat part = rasterStroke(pixels, rect, {{255, int(2.0f * a + 1.0f)}});
    const TSFbo uploaded(part, GL_R8, true);
    // Samples outside the part read as 0, so the blur does not repeat the pixels at its edge.
    float border[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const TSFbo soft = GLGausianBlur::lowpass(uploaded, sigma, true, false, 0, 2.5f, 0.55f, GL_CLAMP_TO_BORDER, border);
    return TRoi::mergeRect(full, soft, rect.topLeft(), GL_R8);
}

TSFbo TBrushMask::drawEdgeAwareStroke(const TSFbo& plain, float innerRadius, float outerRadius,
                                      const QVariantList& points) const
{
    if (points.isEmpty() || !hasReference())
        return TSFbo();
    const QSize size = m_refFbo.size();
    TSFbo weight = plain;
    if (!hasPixels(plain))
        weight = TSFbo(size, GL_R8, QColor(0, 0, 0, 0));
    else if (plain.size() != size) {
        weight = TSFbo(size, plain.internalFormat(), QOpenGLFramebufferObject::NoAttachment);
        TSFbo::blitFramebuffer(&weight, &plain, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    const float t = float(std::min(size.width(), size.height()));
    const int wi = qRound(t * innerRadius);
    const int wo = qRound(t * outerRadius);
    const QVector<QPoint> pixels = strokePixels(points, size);
    // Working on the stroke's surroundings keeps the cost tied to the stroke instead of the
    // picture; the margin gives the filter windows room beyond the outer radius.
    const QRect rect = strokeRect(pixels, 3 * wo + 4, size);
    if (rect.isEmpty())
        return weight;
    // The trimap is 255 where the brush surely selects, 127 in the undecided band and 0 outside.
    // The wide pen must come first, or it would paint over the sure core.
    const cv::Mat trimapPart = rasterStroke(pixels, rect, {{127, 2 * wo + 1}, {255, 2 * wi + 1}});
    const TSFbo trimap(trimapPart, GL_R8, true);
    TSFbo weightPart = TRoi::getRect(weight, rect, 0);
    const TSFbo refPart = TRoi::getRect(m_refFbo, rect, 0);
    // Filter radius and iterations follow the narrower of core and band. With wi = 30 and wo = 70,
    // R is 30, g is 9 and n is 5. A hard brush has no band, so R is 0 and the lower limits give 3
    // and 3.
    const int R = std::min(wi, wo - wi);
    const int g = std::max(std::min(wi, qRound(0.3f * float(R))), 3);
    const int n = std::min(std::max(qRound(1.5f * float(R) / float(g)), 3), 8);
    edgeAwareProc(refPart, trimap, weightPart, float(g), 0.04f, n, 0.2f);
    return TRoi::mergeRect(weight, weightPart, rect.topLeft(), 0);
}

// Refines alpha in place: each iteration combines the trimap with the last two results and filters
// the outcome along the guide's edges. The radius is cut to whole pixels.
void TBrushMask::edgeAwareProc(const TSFbo& guide, const TSFbo& trimap, TSFbo& alpha, float radius, float eps,
                               int iterations, float threshold) const
{
    GLGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(guide, int(radius));
    TSFbo filtered = filter.rgbGuidedImageProc(alpha, eps);
    float k = 1.8f;
    // Makes k fall evenly by ratio from 1.8 towards 0.5, as 1.8 * 0.2777778 = 0.5; the last
    // iteration uses 0 instead. Three iterations use 1.8, about 0.95 and 0. The callers here pass
    // at least 2, which keeps the exponent finite.
    const float factor = std::pow(0.2777778f, 1.0f / float(iterations - 1));
    for (int i = 0; i < iterations; ++i) {
        if (i == iterations - 1)
            k = 0.0f;
        const TSFbo a = alpha, fl = filtered;
        const TSFbo pushed = runPass("mask/mod_trimap.frag", "default.vert", alpha.size(), alpha.internalFormat(),
                                     {{"tTrimap", trimap}, {"tAlpha", a}, {"tAlphaFlt", fl}},
                                     [&](QOpenGLShaderProgram* p) { p->setUniformValue("tKT", QVector2D(k, threshold)); });
        // The order matters: alpha takes the previous filtered result before filtered is replaced,
        // so the next iteration sees two successive results.
        alpha = filtered;
        filtered = filter.rgbGuidedImageProc(pushed, eps);
        k *= factor;
    }
    alpha = filtered;
}

TSFbo TBrushMask::adjustMask(const TSFbo& mask, const TSFbo& ref, float d, float b, float c, float r, float e) const
{
    if (isNeutralAdjust(d, b, c, r) || !hasPixels(mask))
        return mask;
    // Growing or shrinking comes before the resize, so d counts pixels of the incoming mask.
    const int n = qRound(d);
    TSFbo morphed = mask;
    if (n < 0)
        morphed = GLMorphFilter::erode(mask, -n);
    else if (n > 0)
        morphed = GLMorphFilter::expand(mask, n);
    const QSize size = hasPixels(ref) ? ref.size() : mask.size();
    TSFbo working = morphed;
    if (morphed.size() != size) {
        working = TSFbo(size, GL_R8, QOpenGLFramebufferObject::NoAttachment);
        TSFbo::blitFramebuffer(&working, &morphed, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // A shorter side of 900 with r = 0.5 gives 15 + 2 = 17. At r = 0 it is still 2, so an
    // adjustment of only d, b or c gets a light smoothing as well.
    const float rho = float(std::min(size.width(), size.height())) * r / 30.0f + 2.0f;
    if (e > 0.01f && rho > 1.0f && hasPixels(ref)) {
        GLGuidedFilterFast filter;
        filter.rgbGuidedImageSetup(ref, int(rho));
        // A stronger e means a smaller regulariser, so the guided filter keeps closer to the
        // reference's edges: 0.01 at e = 1.
        const float eps = (1.0f - e) * 0.075f + 0.01f;
        for (int i = 0; i < 6; ++i)
            working = filter.rgbGuidedImageProc(working, eps);
    } else if (rho > 0.5f) {
        working = GLGausianBlur::lowpass(working, rho, true, true, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
    }
    if (std::abs(b) >= 0.01f || std::abs(c - 1.0f) >= 0.01f) {
        // The offset keeps 0.5 fixed when only the contrast changes: with b = 0 and c = 2, beta is
        // -0.5 and 0.5 * 2 - 0.5 is 0.5 again. This runs last, so it also steepens the smoothed
        // border.
        const double beta = (double(b) + 0.5) - 0.5 * double(c);
        working = GLOps::convertTo(working, c, float(beta));
    }
    return working;
}

// The result is a new image at the canvas's size, so the canvas, often m_committed itself, is not
// drawn into.
TSFbo TBrushMask::blendWithValue(const TSFbo& canvas, float value, const TSFbo& weight) const
{
    return runPass("mask/brushmask_blendstroke.frag", "default.vert", canvas.size(), GL_R8,
                   {{"tCanvas", canvas}, {"tStroke", weight}},
                   [&](QOpenGLShaderProgram* p) { p->setUniformValue("uValue", value); });
}

TSFbo TBrushMask::blendWithMask(const TSFbo& canvas, const TSFbo& in, const TSFbo& weight) const
{
    return runPass("mask/maskedblend.frag", "default.vert", canvas.size(), GL_R8,
                   {{"tCanvas", canvas}, {"tIn", in}, {"tMask", weight}}, nullptr);
}
