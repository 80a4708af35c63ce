/*
 * Renders one layer's share of a canvas region: it finds the part of the picture under the region,
 * supplies the picture at a fitting scale, masks the part and blends it in. For each region the
 * caller runs calculateROI, then fitCut with the size of the source it cuts from, then blockProc.
 * These steps share m_normalizedROI and m_geometry, which describe the last region only, so one
 * region must be finished before the next is started. Picture levels come from inputFbo, which
 * asks the GPU cache first and falls back on input and the RAM cache.
 */
#include "ttreenodelayertopworker.h"
#include "cacheram.h"
#include "effectrequestkeys.h"
#include "glcache.h"
#include "glimfilters/glblendmode.h"
#include "glpass.h"
#include "glprog.h"
#include "tdrawtexturebase.h"
#include "ttreenodekeys.h"
#include "ttreenodelayertop.h"
#include "tuid.h"
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QTransform>
#include <algorithm>
#include <cmath>

namespace {
bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

// An image that already has four channels is returned as it is. The copy has the same size, so
// nearest filtering moves pixels one to one; its scale is carried over because blockProc later
// compares the blended result's scale with it.
TSFbo widenToRGBA(const TSFbo& image)
{
    if (image.channels() >= 4)
        return image;
    TSFbo rgba(image.size(), GL_RGBA16, QOpenGLFramebufferObject::NoAttachment);
    TSFbo::blitFramebuffer(&rgba, &image, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    rgba.setScale(image.scale());
    return rgba;
}

// The rotation the layer's edges have on the canvas: a mirror after the turn
// is the mirrored picture turned the other way.
double placedAngle(float rotate, int flipmode)
{
    // The parameter counts half turns, so 0.25 is 45 degrees. One mirror bit makes it -45; with
    // both bits the signs cancel and it is 45 again.
    double a = double(rotate) * 180.0;
    if (flipmode & 1)
        a = -a;
    if (flipmode & 2)
        a = -a;
    return a;
}
}

TTreeNodeLayerTopWorker::TTreeNodeLayerTopWorker(const QString& className, uint uid, uint parentUid)
    : TTreeNodeLayerImageWorker(className, uid, parentUid)
{
}

void TTreeNodeLayerTopWorker::blockProcInit(const QVariantMap& nodeState)
{
    // The children entry is dropped from a copy, so the caller's map stays whole and the worker
    // holds only this node's own values.
    QVariantMap state = nodeState;
    state.remove(EffectRequest::children);
    setStateData(state);
}

TSMat TTreeNodeLayerTopWorker::picture() const
{
    return paramValue<TSMat>(TreeKey::image);
}

// ------------------------------------------------------------------ geometry

void TTreeNodeLayerTopWorker::calculateROI(const QRectF& region, const QSizeF& canvasSize, QRectF& pictureRect,
                                           QPointF& offset, QSizeF& size)
{
    // Works in canvas pixels: it builds the placed layer's four corners, projects the region's
    // corners onto two of its edges to get fractions from 0 to 1, and turns those into picture
    // pixels.
    const TSMat pic = picture();
    const double W = pic.width(), H = pic.height();
    const int flip = paramValue<int>(TreeKey::flipmode);
    const double a = placedAngle(paramValue<float>(TreeKey::rotate), flip);
    QTransform T;
    T.rotate(a);
    const QPointF o = paramValue<QPointF>(TreeKey::offset);
    const QSizeF rel = paramValue<QSizeF>(TreeKey::relScale);
    // An offset of -1..1 spans the canvas: on a width of 2000, 0 puts the centre at 1000 and 0.5
    // at 1500, before the canvas offset is added.
    const QPointF c((o.x() + 1) * 0.5 * canvasSize.width() + m_canvasOffset.x(),
                    (o.y() + 1) * 0.5 * canvasSize.height() + m_canvasOffset.y());
    // The layer's size on the canvas depends on relScale alone, not on the picture's pixel count:
    // 0.5 on a width of 2000 gives 1000.
    const double lw = rel.width() * canvasSize.width(), lh = rel.height() * canvasSize.height();
    const double hw = lw / 2, hh = lh / 2;
    // P0 and P1 are the ends of the layer's top edge and P2 and P3 those of its bottom edge,
    // before the turn.
    const QPointF P0 = c + T.map(QPointF(-hw, -hh)), P1 = c + T.map(QPointF(hw, -hh));
    const QPointF P2 = c + T.map(QPointF(-hw, hh)), P3 = c + T.map(QPointF(hw, hh));
    const float minX = float(std::min({P0.x(), P1.x(), P2.x(), P3.x()}));
    const float maxX = float(std::max({P0.x(), P1.x(), P2.x(), P3.x()}));
    const float minY = float(std::min({P0.y(), P1.y(), P2.y(), P3.y()}));
    const float maxY = float(std::max({P0.y(), P1.y(), P2.y(), P3.y()}));
    const QRectF box(minX, minY, maxX - minX, maxY - minY);
    // A quick test on upright boxes; an overlap under one pixel counts as a miss. The negative
    // sizes mark the miss, and m_geometry keeps its former values, so place has no meaning until a
    // later hit.
    const QRectF I = region & box;
    if (W < 1 || H < 1 || I.width() < 1 || I.height() < 1) {
        pictureRect = QRectF(0, 0, -1, -1);
        m_normalizedROI = QRectF(0, 0, -1, -1);
        offset = QPointF(0, 0);
        size = QSizeF(0, 0);
        return;
    }
    const QPointF e1 = P1 - P0, e2 = P2 - P0;
    auto project = [&P0](const QPointF& q, const QPointF& e) {
        // Gives how far along the edge from P0 the point lies. For an edge (200, 0) and a point 50
        // right and 30 down of P0 it is 10000 / 40000 = 0.25. Points beyond either end are
        // clamped, and an edge without length gives 0.
        const QPointF d = q - P0;
        const float dot = float(d.x() * e.x() + d.y() * e.y());
        const float len2 = float(e.x() * e.x() + e.y() * e.y());
        return std::min(1.0f, std::max(0.0f, len2 > 0 ? dot / len2 : 0.0f));
    };
    // Which region corners are extreme along the layer's edges depends on the
    // quadrant of the angle; any number of turns counts as its remainder.
    double r = std::fmod(a, 360.0);
    // Brings the angle into the range above -180 up to 180: 270 becomes -90, and -180 becomes 180.
    if (r <= -180.0)
        r += 360.0;
    else if (r > 180.0)
        r -= 360.0;
    float t0, t1, s0, s1;
    // At 30 degrees the top edge runs right and down, so the region's top left and bottom right
    // corners are its extremes along it. At -30 it runs right and up, and the other two corners
    // are. At multiples of 90 both choices agree.
    if ((r > 0 && r < 90) || (r > -180 && r < -90)) {
        t0 = project(region.topLeft(), e1);
        t1 = project(region.bottomRight(), e1);
        s0 = project(region.bottomLeft(), e2);
        s1 = project(region.topRight(), e2);
    } else {
        t0 = project(region.bottomLeft(), e1);
        t1 = project(region.topRight(), e1);
        s0 = project(region.topLeft(), e2);
        s1 = project(region.bottomRight(), e2);
    }
    // Past a quarter turn an edge can run against the order in which the corners were taken, so
    // the pair may arrive reversed.
    if (t0 > t1)
        std::swap(t0, t1);
    if (s0 > s1)
        std::swap(s0, s1);
    // The region's box touches the layer's box but not the layer itself.
    if (!(t1 > t0) || !(s1 > s0)) {
        pictureRect = QRectF(0, 0, -1, -1);
        m_normalizedROI = QRectF(0, 0, -1, -1);
        offset = QPointF(0, 0);
        size = QSizeF(0, 0);
        return;
    }
    m_geometry = {c, a, lw, lh, flip};
    // So far the fractions follow the layer as it lies on the canvas. A mirrored layer shows the
    // opposite side of its picture there, so 0.1..0.4 becomes 0.6..0.9. From here on
    // m_normalizedROI is in the picture's frame, and place has to undo this.
    if (flip & 1) {
        const float u0 = 1 - t1, u1 = 1 - t0;
        t0 = u0;
        t1 = u1;
    }
    if (flip & 2) {
        const float v0 = 1 - s1, v1 = 1 - s0;
        s0 = v0;
        s1 = v1;
    }
    pictureRect = QRectF(t0 * W, s0 * H, t1 * W - t0 * W, s1 * H - s0 * H);
    m_normalizedROI = QRectF(t0, s0, t1 - t0, s1 - s0);
    place(region, offset, size);
}

void TTreeNodeLayerTopWorker::place(const QRectF& region, QPointF& offset, QSizeF& size) const
{
    const Geometry& g = m_geometry;
    // Back to the layer's own (unmirrored) frame.
    double t0 = m_normalizedROI.left(), t1 = m_normalizedROI.right();
    double s0 = m_normalizedROI.top(), s1 = m_normalizedROI.bottom();
    if (g.flip & 1) {
        const double u0 = 1 - t1, u1 = 1 - t0;
        t0 = u0;
        t1 = u1;
    }
    if (g.flip & 2) {
        const double v0 = 1 - s1, v1 = 1 - s0;
        s0 = v0;
        s1 = v1;
    }
    // The selected part in canvas pixels, measured from the unturned layer's top left corner.
    const QRectF L(t0 * g.lw, s0 * g.lh, (t1 - t0) * g.lw, (s1 - s0) * g.lh);
    QTransform T;
    T.rotate(g.angle);
    // The part's centre is taken relative to the layer's centre, since that is the point the layer
    // turns about.
    const QPointF m = g.centre + T.map(L.center() - QPointF(g.lw / 2, g.lh / 2));
    // In a region from 0 to 1000, a centre at 750 gives 0.5. The size is that of the unturned
    // patch, as the blend applies the rotation itself. The region must not have a zero side.
    offset = QPointF((m.x() - region.left()) / region.width() * 2 - 1, (m.y() - region.top()) / region.height() * 2 - 1);
    size = QSizeF(L.width() / region.width(), L.height() / region.height());
}

QRect TTreeNodeLayerTopWorker::fitCut(const QSize& source, const QRectF& region, QPointF& offset, QSizeF& size)
{
    // Whole source pixels covering the selected part, with two more on each
    // side so that the filtered edge of a patch never falls inside the
    // region: patches of neighbouring regions then meet without a seam.
    const QRectF n = m_normalizedROI;
    const int x0 = std::max(0, int(std::floor(n.left() * source.width())) - 2);
    const int y0 = std::max(0, int(std::floor(n.top() * source.height())) - 2);
    const int x1 = std::min(source.width(), int(std::ceil(n.right() * source.width())) + 2);
    const int y1 = std::min(source.height(), int(std::ceil(n.bottom() * source.height())) + 2);
    // Also the way out after a miss: a right edge of -1 on a source 100 wide gives x1 = -98.
    if (x1 <= x0 || y1 <= y0)
        return QRect();
    const QRect cut(x0, y0, x1 - x0, y1 - y0);
    // For 0.25..0.5 of a source 1000 wide the cut runs from 248 to 502, so the fractions become
    // 0.248..0.502. A second call without a new calculateROI would add the margin again.
    m_normalizedROI = QRectF(double(x0) / source.width(), double(y0) / source.height(),
                             double(x1 - x0) / source.width(), double(y1 - y0) / source.height());
    place(region, offset, size);
    return cut;
}

float TTreeNodeLayerTopWorker::zoomScale(float zoom, const QSizeF& size)
{
    const float L = float(std::max(size.width(), size.height()));
    float result = 1.0f;
    for (float t : {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f}) {
        // Picks the smallest level that is still above the zoom and longer than 1000 pixels. At
        // 6000 by 4000 a zoom of 0.3 gives 0.5. The test is strict, so a zoom of exactly 0.5 gives
        // 1.
        if (!(t > zoom) || !(L * t > 1000.0f))
            break;
        result = t;
    }
    return result;
}

// ---------------------------------------------------------- picture levels

TSMat TTreeNodeLayerTopWorker::input(float zoom)
{
    const TSMat pic = picture();
    if (pic.width() < 1 || pic.height() < 1)
        return TSMat();
    const float s = zoomScale(zoom, QSizeF(pic.width(), pic.height()));
    const uint levelUid = TUid::hash(s, pic.uid());
    const QString key = TTreeNodeLayerTop::levelKey(pic.name(), uid(), s);
    TSMat level = CacheRAM::getTSMat(key);
    // The key holds only the picture's name, the layer and the level; the uid tells a new picture
    // of the same name from the cached one, and the entry is then overwritten.
    if (level.width() < 1 || level.uid() != levelUid) {
        level = pic.resize(double(s), 0, 0);
        level.setScale(s);
        level.setUid(levelUid);
        CacheRAM::set(key, level);
    }
    return level;
}

TSFbo TTreeNodeLayerTopWorker::inputFbo(float zoom)
{
    const TSMat pic = picture();
    if (pic.width() < 1 || pic.height() < 1)
        return TSFbo();
    const float s = zoomScale(zoom, QSizeF(pic.width(), pic.height()));
    const uint levelUid = TUid::hash(s, pic.uid());
    const QString key = TTreeNodeLayerTop::levelKey(pic.name(), uid(), s);
    TSFbo level = GLCache::get(key, levelUid);
    if (!hasPixels(level)) {
        const TSMat cpu = input(zoom);
        level = TSFbo(cpu, cpu.channels() == 4 ? GL_RGBA16 : GL_RGB16);
        // A relative comparison: the scale is set only when it differs by more than about one part
        // in 100000.
        if (std::abs(level.scale() - s) * 100000.0f > std::min(std::abs(level.scale()), std::abs(s)))
            level.setScale(s);
        level.setUid(levelUid);
        GLCache::set(key, level);
    }
    return level;
}

const TSFbo TTreeNodeLayerTopWorker::referenceFbo()
{
    const TSMat pic = picture();
    if (pic.width() < 1 || pic.height() < 1)
        return TSFbo();
    // Aims at 1200 pixels or more on both sides: 6000 by 4000 gives 0.3, which inputFbo serves
    // from the 0.5 level. The canvas zoom plays no part, so the mask is replayed at the same
    // resolution for every region.
    float d = std::max(1200.0f / float(pic.height()), 1200.0f / float(pic.width()));
    if (d > 0.9f)
        d = 1.0f;
    return inputFbo(std::max(0.1f, d));
}

TSFbo TTreeNodeLayerTopWorker::loadedLayerImage(const QSize& size)
{
    const TSMat pic = picture();
    if (pic.width() < 1 || pic.height() < 1)
        return TSFbo();
    // The larger ratio wins, so that the picture covers the request in both directions; above 0.9
    // the full picture is used.
    float d = std::max(float(size.height()) / float(pic.height()), float(size.width()) / float(pic.width()));
    if (d > 0.9f)
        d = 1.0f;
    return inputFbo(std::max(0.1f, d));
}

TSFbo TTreeNodeLayerTopWorker::loadedFboFromTSMat(const TSMat& m, QString, QSize, const QString&)
{
    // Ignores the requested size and cache key and uploads at full scale. The key and uid are
    // built as in inputFbo at level 1, so both share one GPU entry for the same picture.
    const uint id = TUid::hash(1.0f, m.uid());
    const QString key = TTreeNodeLayerTop::levelKey(m.name(), uid(), 1.0f);
    TSFbo f = GLCache::get(key, id);
    if (!hasPixels(f)) {
        f = TSFbo(m, m.channels() == 4 ? GL_RGBA16 : GL_RGB16);
        f.setScale(1.0f);
        f.setUid(id);
        GLCache::set(key, f);
    }
    return f;
}

// --------------------------------------------------------- mask and blending

void TTreeNodeLayerTopWorker::maskSelection(const TSFbo& ref, TSFbo& mask)
{
    // The strokes are replayed over the whole reference, and only then is the part in
    // m_normalizedROI cut out. The patch was cut by the same fractions, so the two match although
    // their resolutions differ.
    m_brushMask.setup(ref, mask);
    m_brushMask.procCmdList(paramValue<QVariantList>(TreeKey::maskStrokes));
    const TSFbo full = m_brushMask.mask();
    if (!hasPixels(full)) {
        mask = full;
        return;
    }
    const QRectF n = m_normalizedROI;
    const int W = full.width(), H = full.height();
    // The fractions hold whole pixels of the cut; rounding noise must not
    // widen the mask's cut by a pixel, which would stretch it against the patch.
    const double e = 1e-6;
    const int x0 = std::max(0, int(std::floor(n.left() * W + e))), y0 = std::max(0, int(std::floor(n.top() * H + e)));
    const int x1 = std::min(W, std::max(x0 + 1, int(std::ceil(n.right() * W - e))));
    const int y1 = std::min(H, std::max(y0 + 1, int(std::ceil(n.bottom() * H - e))));
    // A QRect built from two points includes both, hence the -1.
    mask = full.roi(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)), 0);
}

TSFbo TTreeNodeLayerTopWorker::procAlpha(const TSFbo& in)
{
    if (!hasPixels(in))
        return in;
    const TSFbo ref = referenceFbo();
    TSFbo alpha;
    // A picture with its own alpha channel starts the mask from it; otherwise the brush mask gets
    // an empty image to start from.
    if (ref.channels() == 4) {
        alpha = ref.copyChannel(3, GL_R8);
        // The reference's own identity: the mask is replayed once per
        // reference, not once per patch.
        alpha.setUid(ref.uid());
    }
    maskSelection(ref, alpha);
    // A disabled mask becomes an all-white one of the same size, so the steps below stay the same.
    if (!paramValue<bool>(TreeKey::enableMask) && hasPixels(alpha))
        alpha = TSFbo(alpha.size(), GL_R8, QColor(255, 255, 255, 255));
    TSFbo result = in;
    if (hasPixels(alpha)) {
        result = TSFbo(in, alpha, GL_RGBA16);
        result.setScale(in.scale());
        const uint view = stateData().value(TreeKey::maskPreviewerUid).toUInt();
        const TSFbo preview = createMaskPreview(alpha);
        if (view != 0) {
            GLProg::yield();
            TDrawTextureBase::drawToTGLImageView(preview, view, 1.0f);
        }
    } else if (in.channels() == 4) {
        // Without a mask a four-channel patch loses its alpha channel. Its content has changed, so
        // it gets a uid of its own, derived from the input's.
        result = TSFbo(in.size(), GL_RGB16, QOpenGLFramebufferObject::NoAttachment);
        TSFbo::blitFramebuffer(&result, &in, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        result.setUid(TUid::hash(1u, in.uid()));
        result.setScale(in.scale());
    }
    return result;
}

QString TTreeNodeLayerTopWorker::postProc(TSFbo& patch, TSFbo& canvas)
{
    const int inputType = paramValue<int>(TreeKey::inputType);
    if (paramValue<bool>(TreeKey::maskAsAlphaChannel)) {
        patch = procAlpha(patch);
        // A patch that came back with fewer than four channels has no mask to hand over, and the
        // canvas stays as it is.
        if (patch.channels() == 4 && hasPixels(canvas)) {
            // The mask becomes the canvas's alpha where the placed patch lies;
            // elsewhere the canvas keeps its own.
            TSFbo alphaAsColour = TSFbo(patch.copyChannel(3, GL_R8), TSFbo(patch.size(), GL_R8, QColor(255, 255, 255)),
                                        GL_RGBA16);
            GLBlendMode blend;
            // The same placement as in blockProc, so the mask lands exactly where the patch will.
            blend.setTransform(patch.size(), canvas.size(), m_placeOffset, float(m_placeSize.width()),
                               float(m_placeSize.height()), float(paramValue<float>(TreeKey::rotate) * 180.0),
                               paramValue<int>(TreeKey::flipmode));
            const TSFbo placed = blend.proc(alphaAsColour, canvas.size(), 0, GL_RGBA16);
            // Read before the canvas is replaced by a new image, which has to be given the scale
            // again. The pass draws into a separate image because it samples the canvas at the
            // same time.
            const float scale = canvas.scale();
            TSFbo out(canvas.size(), GL_RGBA16, QOpenGLFramebufferObject::NoAttachment);
            GLPass::draw(QStringLiteral(":/corvane/glshaders/mask/alpha_where_covered.frag"),
                         QStringLiteral(":/corvane/glshaders/default.vert"), out,
                         {{"tCanvas", canvas, GL_CLAMP_TO_EDGE, GL_NEAREST}, {"tPlaced", placed, GL_CLAMP_TO_EDGE, GL_NEAREST}});
            canvas = out;
            canvas.setScale(scale);
        }
    } else if (inputType == INPUT_SERIAL || inputType == INPUT_PARALLEL || inputType == INPUT_NONE) {
        // A background layer is the stack's bottom layer here: it is blended
        // in list order like any other.
        patch = procAlpha(patch);
    }
    return QString();
}

TSFbo TTreeNodeLayerTopWorker::blockProc(TSFbo& patch, TSFbo& canvas, QPointF& offset, QSizeF& size,
                                         bool thumbnail)
{
    // With no canvas to blend onto, the patch goes back unmasked.
    if (!hasPixels(canvas))
        return patch;
    // Kept for postProc, whose signature has no room for the placement.
    m_placeOffset = offset;
    m_placeSize = size;
    preProc(patch);
    doProc(patch);
    postProc(patch, canvas);
    const int flipmode = paramValue<int>(TreeKey::flipmode);
    const float degrees = paramValue<float>(TreeKey::rotate) * 180.0f;
    const TSFbo layer = widenToRGBA(patch);
    // Drawn after masking and before blending, so it shows the layer alone.
    if (thumbnail)
        drawNodeThumbnail(layer, stateData().value(TreeKey::thumbnailListViewerUid).toUInt() != 0);
    const float opacity = paramValue<float>(TreeKey::opacity);
    const int mode = paramValue<int>(TreeKey::blendMode);
    GLBlendMode blend;
    blend.setTransform(layer.size(), canvas.size(), offset, float(size.width()), float(size.height()), degrees,
                       flipmode);
    TSFbo result = blend.proc(layer, canvas, mode, opacity, 0, true);
    if (std::abs(result.scale() - layer.scale()) * 100000.0f > std::min(std::abs(result.scale()), std::abs(layer.scale())))
        result.setScale(layer.scale());
    return result;
}

void TTreeNodeLayerTopWorker::procROI(const QRect& rect, TSFbo)
{
    const TSMat pic = picture();
    // A rectangle that lies wholly outside the picture ends the call without a window.
    const QRect clipped = rect & QRect(0, 0, pic.width(), pic.height());
    if (clipped.isEmpty())
        return;
    TSMat(pic.getRoi(clipped).clone()).imshow(QStringLiteral("ROIFbo"));
}
