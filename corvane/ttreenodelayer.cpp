/*
 * Keeps a layer's placement and mask as parameters and maps points between the layer, its parent
 * and the canvas. Setters store a value and emit its signal; the placement setters also send
 * transformChanged down through the child layers, because layerToParent() builds its matrix from
 * those values and the canvas mappings chain it through the layer parents. Mask gestures become
 * command maps that reach the maskStrokes list through setmaskStrokes(). The last part registers
 * the plain adjustment layer and its worker with the factory, which has to happen before one can
 * be made there by name.
 */
#include "ttreenodelayer.h"
#include "tbrushmask.h"
#include "tefactory.h"
#include "teffect.h"
#include "ttreenodelayerworker.h"
#include <QtCore/QDebug>
#include <QtCore/QtMath>
#include <QtGui/QTransform>
#include <cmath>

// Bit 1 of the mode negates the width and bit 2 the height, so 3 negates both: mode 1 turns 4 x 3
// into -4 x 3. An unknown mode is logged and leaves the size as it came.
QSizeF flipSize(int flipmode, const QSizeF& size)
{
    switch (flipmode) {
    case 0:
        return size;
    case 1:
        return QSizeF(-size.width(), size.height());
    case 2:
        return QSizeF(size.width(), -size.height());
    case 3:
        return QSizeF(-size.width(), -size.height());
    default:
        qWarning() << "ERROR!!! flipmode is not supported: " << flipmode;
        return size;
    }
}

TTreeNodeLayer::TTreeNodeLayer(const QString& className, int version, TTreeNode* parent)
    : TTreeNode(className, version, parent)
{
    // View uids and thumbnail sizes go straight into m_stateData, apart from the parameters
    // defined below; a uid stays 0 until one is set.
    for (const QString& key : {QStringLiteral("maskThumbnailViewerUid"), QStringLiteral("maskThumbnailListViewerUid"),
                               TreeKey::maskPreviewerUid, QStringLiteral("maskListPreviewerUid")})
        m_stateData.insert(key, 0u);
    m_stateData.insert(TreeKey::maskThumbnailSize, QSize(300, 300));
    m_stateData.insert(QStringLiteral("maskThumbnailListSize"), QSize(300, 300));

    defineParam(TreeKey::autoFill, false);
    // Has to be set before the next line, which uses it as the declared default of relScale.
    m_defaultScale = QSizeF(1, 1);
    defineParam(TreeKey::relScale, m_defaultScale);
    defineParam(TreeKey::offset, QPointF(0, 0));
    defineParam(TreeKey::rotate, 0.0);
    defineParam(TreeKey::flipmode, 0);
    defineParam(TreeKey::wrapmode, 0);
    defineParam(TreeKey::enableMask, true, false);
    defineParam(TreeKey::isBackground, false);
    defineParam(TreeKey::opacity, 1.0f);
    defineParam(TreeKey::blendMode, 0);
    defineParam(QStringLiteral("selMin"), 0.0f);
    defineParam(TreeKey::maskStrokes, QVariantList(), false);
    defineParam(TreeKey::maskAsAlphaChannel, false, false);
    // selOnLayer() is derived from isBackground, so its own signal has to be raised whenever that
    // parameter changes.
    connect(this, &TTreeNodeLayer::isBackgroundChanged, this, &TTreeNodeLayer::handleIsBackgroundChanged);
    defineParam(QStringLiteral("guiMaskValue"), 0.0f, false);
    defineParam(QStringLiteral("guiMaskBrushRadius"), 0.3f, false);
    defineParam(QStringLiteral("guiMaskBrushSoftness"), 0.5f, false);
    defineParam(QStringLiteral("guiMaskBrushEdgeAware"), 1, false);
    defineParam(QStringLiteral("guiMaskHueRange"), 0.4f, false);
    defineParam(QStringLiteral("selectionHue"), 0.2f, false);
    defineParam(QStringLiteral("guiMaskLumRange"), 0.4f, false);
    defineParam(QStringLiteral("selectionLum"), 0.5f, false);
}

QVariantMap TTreeNodeLayer::defaultParams()
{
    // Each layer fits its own picture: its reset scale is its own default
    // scale, while the class-wide default stays what the class declared.
    QVariantMap defaults = TTreeNode::defaultParams();
    // The scale is replaced only where the base class returned one, so the map gains no key it
    // lacked.
    if (defaults.contains(TreeKey::relScale))
        defaults.insert(TreeKey::relScale, defaultScale());
    return defaults;
}

// ------------------------------------------------------------------ setters

void TTreeNodeLayer::setflipmode(int v)
{
    // Flip, scale, offset and rotation are the values layerToParent() reads, so each of their
    // setters also announces a new transform. Nothing is emitted when setParamValue() returns
    // false.
    if (setParamValue(TreeKey::flipmode, v)) {
        emit flipmodeChanged(v);
        emitTransChanged();
    }
}

void TTreeNodeLayer::setrelScale(QSizeF v)
{
    if (setParamValue(TreeKey::relScale, v)) {
        emit relScaleChanged(v);
        emitTransChanged();
    }
}

void TTreeNodeLayer::setoffset(QPointF v)
{
    if (setParamValue(TreeKey::offset, v)) {
        emit offsetChanged(v);
        emitTransChanged();
    }
}

void TTreeNodeLayer::setrotate(float v)
{
    if (setParamValue(TreeKey::rotate, v)) {
        emit rotateChanged(v);
        emitTransChanged();
    }
}

void TTreeNodeLayer::setwrapmode(int v)
{
    // The wrap mode takes no part in layerToParent(), so this setter and those after it send just
    // their own signal and no transformChanged.
    setParamAndNotify(TreeKey::wrapmode, v, &TTreeNodeLayer::wrapmodeChanged);
}
void TTreeNodeLayer::setenableMask(bool v)
{
    setParamAndNotify(TreeKey::enableMask, v, &TTreeNodeLayer::enableMaskChanged);
}
void TTreeNodeLayer::setisBackground(bool v)
{
    setParamAndNotify(TreeKey::isBackground, v, &TTreeNodeLayer::isBackgroundChanged);
}
void TTreeNodeLayer::setopacity(float v)
{
    setParamAndNotify(TreeKey::opacity, v, &TTreeNodeLayer::opacityChanged);
}
void TTreeNodeLayer::setmaskStrokes(QVariantList v)
{
    setParamAndNotify(TreeKey::maskStrokes, v, &TTreeNodeLayer::maskStrokesChanged);
}
void TTreeNodeLayer::setmaskAsAlphaChannel(bool v)
{
    setParamAndNotify(TreeKey::maskAsAlphaChannel, v, &TTreeNodeLayer::maskAsAlphaChannelChanged);
}
void TTreeNodeLayer::setguiMaskValue(float v)
{
    setParamAndNotify(QStringLiteral("guiMaskValue"), v, &TTreeNodeLayer::guiMaskValueChanged);
}
void TTreeNodeLayer::setguiMaskBrushRadius(float v)
{
    setParamAndNotify(QStringLiteral("guiMaskBrushRadius"), v, &TTreeNodeLayer::guiMaskBrushRadiusChanged);
}
void TTreeNodeLayer::setguiMaskBrushSoftness(float v)
{
    setParamAndNotify(QStringLiteral("guiMaskBrushSoftness"), v, &TTreeNodeLayer::guiMaskBrushSoftnessChanged);
}
void TTreeNodeLayer::setguiMaskBrushEdgeAware(int v)
{
    setParamAndNotify(QStringLiteral("guiMaskBrushEdgeAware"), v, &TTreeNodeLayer::guiMaskBrushEdgeAwareChanged);
}
void TTreeNodeLayer::setguiMaskHueRange(float v)
{
    setParamAndNotify(QStringLiteral("guiMaskHueRange"), v, &TTreeNodeLayer::guiMaskHueRangeChanged);
}
void TTreeNodeLayer::setguiMaskLumRange(float v)
{
    setParamAndNotify(QStringLiteral("guiMaskLumRange"), v, &TTreeNodeLayer::guiMaskLumRangeChanged);
}
void TTreeNodeLayer::setguiMaskGradientEdgeAware(float v)
{
    setParamAndNotify(QStringLiteral("guiMaskGradientEdgeAware"), v,
                      &TTreeNodeLayer::guiMaskGradientEdgeAwareChanged);
}
void TTreeNodeLayer::setBlendMode(int v)
{
    setParamAndNotify(TreeKey::blendMode, v, &TTreeNodeLayer::blendModeChanged);
}
void TTreeNodeLayer::setSelMin(float v)
{
    setParamAndNotify(QStringLiteral("selMin"), v, &TTreeNodeLayer::selMinChanged);
}

void TTreeNodeLayer::setMaskThumbnailSize(QSize size)
{
    const QVariant stored = m_stateData.value(TreeKey::maskThumbnailSize);
    // A missing or unconvertible entry counts as QSize(), which is -1 x -1, so any real size
    // differs from it and gets stored.
    const QSize old = stored.canConvert<QSize>() ? stored.toSize() : QSize();
    if (old == size)
        return;
    // Stored before the signal, so a slot that reads the state back finds the new size.
    m_stateData.insert(TreeKey::maskThumbnailSize, size);
    emit maskThumbnailSizeChanged(size);
}

void TTreeNodeLayer::setMaskPreviewerUid(uint uid)
{
    if (maskPreviewerUid() == uid)
        return;
    m_stateData.insert(TreeKey::maskPreviewerUid, uid);
    emit maskPreviewerUidChanged(uid);
}

// Recurses because a child's place on the canvas depends on every layer above it. A child that is
// not a layer is skipped with its whole subtree, which matches layerParent(): mappings from below
// such a node stop there too.
void TTreeNodeLayer::emitTransChanged()
{
    emit transformChanged();
    for (int i = 0; i < childCount(); ++i)
        if (auto* layer = qobject_cast<TTreeNodeLayer*>(child(i)))
            layer->emitTransChanged();
}

// ------------------------------------------------------- default scale, picks

QSizeF TTreeNodeLayer::defaultScale() const
{
    return autoFill() ? QSizeF(1, 1) : m_defaultScale;
}

void TTreeNodeLayer::setDefaultScale(QSizeF s)
{
    // qFuzzyCompare() is relative and unusable near zero, hence the 1.0 added to both sides. Both
    // width and height must match for the call to be ignored.
    if (qFuzzyCompare(s.width() + 1.0, m_defaultScale.width() + 1.0) &&
        qFuzzyCompare(s.height() + 1.0, m_defaultScale.height() + 1.0))
        return;
    if (autoFill()) {
        emit defaultScaleChanged(QSizeF(1, 1));
        return;
    }
    m_defaultScale = s;
    emit defaultScaleChanged(s);
}

void TTreeNodeLayer::setAutoFill(bool autoFill)
{
    // The flag is stored first because defaultScale() depends on it: switching on announces (1,
    // 1), switching off announces m_defaultScale again.
    if (!setParamValue(TreeKey::autoFill, autoFill))
        return;
    emit defaultScaleChanged(defaultScale());
    emit autoFillChanged(autoFill);
}

void TTreeNodeLayer::reqSelectionHueAt(QPointF xy)
{
    // Just passes the request on as a signal. No hue is returned here and m_selectionHue stays as
    // it was; setSelectionHue() is the call that stores one.
    emit reqRefImageHueAt(xy);
}

void TTreeNodeLayer::reqSelectionLumAt(QPointF xy)
{
    emit reqRefImageLumAt(xy);
}

void TTreeNodeLayer::setSelectionHue(float hue)
{
    // Changes under 0.005 are dropped, measured against the last stored hue rather than the last
    // one passed in. With 0.200 stored, 0.204 is ignored, but a following 0.207 is stored, so a
    // slow drift still gets through.
    if (std::abs(hue - m_selectionHue) < 0.005f)
        return;
    m_selectionHue = hue;
    emit selectionHueChanged(hue);
}

void TTreeNodeLayer::setSelectionLum(float lum)
{
    if (std::abs(lum - m_selectionLum) < 0.005f)
        return;
    m_selectionLum = lum;
    emit selectionLumChanged(lum);
}

bool TTreeNodeLayer::selOnLayer() const
{
    return inputType() == INPUT_NONE && !isBackground();
}

// The passed flag is ignored and the state worked out afresh, since selOnLayer() depends on the
// input type as well.
void TTreeNodeLayer::handleIsBackgroundChanged(bool)
{
    emit selOnLayerChanged(selOnLayer());
}

// ------------------------------------------------------------ placement maps

TTreeNodeLayer* TTreeNodeLayer::layerParent() const
{
    // Null both at the root and under a parent that is not a layer; that null ends the recursion
    // in the canvas mappings and in parentsTransforms().
    return qobject_cast<TTreeNodeLayer*>(parent());
}

// Width over height of the effect's input, so 1920 x 1080 gives about 1.78. Without a model, an
// effect or a non-empty input it is 1.0, which keeps the result above zero for layerToParent() to
// divide by.
double TTreeNodeLayer::frameAspect() const
{
    const TTreeModel* m = model();
    const TEffect* effect = m ? m->teffect() : nullptr;
    if (!effect)
        return 1.0;
    const TSMat in = effect->input();
    if (in.width() < 1 || in.height() < 1)
        return 1.0;
    return double(in.width()) / double(in.height());
}

QTransform TTreeNodeLayer::layerToParent() const
{
    // As the layer is drawn: scaled to its share of the parent's pixels,
    // turned in pixel space (so it keeps its shape on any aspect), mirrored
    // about its centre, and moved; normalised coordinates on both sides.
    const double a = frameAspect();
    const QSizeF s = relScale();
    const QPointF o = offset();
    int mode = flipmode();
    // Without this reset the bit tests below would still act on a bad mode: 5 would mirror
    // horizontally and -1 both ways.
    if (mode < 0 || mode > 3) {
        qWarning() << "ERROR!!! flipmode is not supported: " << mode;
        mode = 0;
    }
    const double fx = (mode & 1) ? -1.0 : 1.0, fy = (mode & 2) ? -1.0 : 1.0;
    QTransform t;
    // QTransform applies the last call first, so a point passes these lines from the bottom up.
    // With aspect 2, scale (0.5, 0.5), offset (0.5, 0), no turn and no flip, corner (0, 0) becomes
    // (-0.5, -0.5), then (-1 * 0.5, -0.25), then (-0.25, -0.25) after the division by the aspect,
    // and lands at (0.5, 0.25).
    t.translate(0.5 + o.x() / 2.0, 0.5 + o.y() / 2.0);
    t.scale(1.0 / a, 1.0);
    t.scale(fx, fy);
    // The rotation is stored in half turns: 0.5 is 90 degrees. It sits between the two aspect
    // scalings so that x and y share one unit while turning; otherwise the layer would shear on a
    // frame that is not square.
    t.rotate(double(rotate()) * 180.0);
    t.scale(s.width() * a, s.height());
    t.translate(-0.5, -0.5);
    return t;
}

QPointF TTreeNodeLayer::xyLayerToParent(QPointF layerXY)
{
    qDebug() << "-----------ttt " << relScale() << offset() << rotate() << flipmode();
    return layerToParent().map(layerXY);
}

QPointF TTreeNodeLayer::xyParentToLayer(QPointF parentXY)
{
    bool invertible = false;
    const QTransform inverse = layerToParent().inverted(&invertible);
    // A relScale with zero width or height flattens the layer and has no inverse; the point is
    // then returned unmapped, with no sign of it to the caller.
    return invertible ? inverse.map(parentXY) : parentXY;
}

QPointF TTreeNodeLayer::xyLayerToCanvas(QPointF layerXY)
{
    // Works from the inside out: this layer's own matrix first, then the parent's, up to the
    // topmost layer.
    QPointF r = xyLayerToParent(layerXY);
    if (TTreeNodeLayer* p = layerParent())
        r = p->xyLayerToCanvas(r);
    return r;
}

QPointF TTreeNodeLayer::xyCanvasToLayer(QPointF canvasXY)
{
    // The parent's frame first: a canvas point reaches this layer through it.
    QPointF r = canvasXY;
    if (TTreeNodeLayer* p = layerParent())
        r = p->xyCanvasToLayer(r);
    return xyParentToLayer(r);
}

QVariantList TTreeNodeLayer::parentsTransforms()
{
    QVariantList list;
    // Ancestors come first and this layer last: for A holding B holding this layer, the list is A,
    // B, this.
    if (TTreeNodeLayer* p = layerParent())
        list = p->parentsTransforms();
    list.append(QVariant::fromValue(TLayerTransform(offset(), relScale(), rotate(), flipmode())));
    return list;
}

// -------------------------------------------------------------- mask gestures

void TTreeNodeLayer::setCmdToStrokes(const QVariantMap& cmd)
{
    // Edits a copy of the list, so that the change goes through the parameter's setter and is
    // announced like any other.
    QVariantList list = maskStrokes();
    TBrushMask::setCmdToStrokes(cmd, list);
    setmaskStrokes(list);
}

void TTreeNodeLayer::setCmdSeparated(const QVariantMap& cmd)
{
    const QVariantList list = maskStrokes();
    // A command of the same type as the last entry gets an apply command ahead of it.
    // maskStrokeAddPoint() sends a grown stroke back under the type it already had, so this
    // separator marks a new stroke as distinct from a longer one. The empty check comes first
    // because last() needs an entry.
    if (!list.isEmpty() && TBrushMask::cmdType(list.last().toMap()) == TBrushMask::cmdType(cmd))
        setCmdToStrokes(TBrushMask::maskApply());
    setCmdToStrokes(cmd);
}

void TTreeNodeLayer::maskReset()
{
    // Replaces the whole list with a single command, so earlier strokes are gone; maskSetValue()
    // does the same.
    setmaskStrokes(QVariantList{TBrushMask::maskReset()});
}

void TTreeNodeLayer::maskSetValue(float value)
{
    setmaskStrokes(QVariantList{TBrushMask::maskSetValue(value)});
}

void TTreeNodeLayer::maskStrokeStart(float value, float radius, float softness, float edgeAware)
{
    setCmdSeparated(TBrushMask::maskStrokeStart(value, radius, softness, edgeAware));
}

void TTreeNodeLayer::maskEdgeStrokeStart(float radius)
{
    setCmdSeparated(TBrushMask::maskEdgeStrokeStart(radius));
}

void TTreeNodeLayer::maskStrokeAddPoint(QPointF xy)
{
    // Points can only extend an open stroke, so the last command must be a stroke or strokeEdge.
    // An empty list is ignored silently, while another type is logged and the list left alone.
    const QVariantList list = maskStrokes();
    if (list.isEmpty())
        return;
    QVariantMap last = list.last().toMap();
    const QString type = TBrushMask::cmdType(last);
    if (type != QLatin1String("stroke") && type != QLatin1String("strokeEdge")) {
        qWarning() << "!!!!!!ERROR!!!!! - previous cmd need to be stroke or strokeEdge" << last << xy;
        return;
    }
    TBrushMask::maskStrokeAddPoint(last, xy);
    // The extended map is a copy and has to be handed back. It bypasses setCmdSeparated(), which
    // would see the same type and cut the stroke at each point.
    setCmdToStrokes(last);
}

void TTreeNodeLayer::maskApply()
{
    setCmdToStrokes(TBrushMask::maskApply());
}

void TTreeNodeLayer::maskCancel()
{
    setCmdToStrokes(TBrushMask::maskCancel());
}

void TTreeNodeLayer::maskHueSelect(float value, float hue, float hueRange)
{
    // Sent without a separator, unlike stroke starts and maskInvert(), even when the last command
    // is of the same type.
    setCmdToStrokes(TBrushMask::maskHueSelect(value, hue, hueRange));
}

void TTreeNodeLayer::maskLumSelect(float value, float lum, float lumRange)
{
    setCmdToStrokes(TBrushMask::maskLumSelect(value, lum, lumRange));
}

void TTreeNodeLayer::maskSpotSelect(float value, float softness, float colorAware, bool isInvert, QSizeF selSize,
                                    QPointF selOffset, float selRotate, float selRoundness)
{
    setCmdToStrokes(TBrushMask::maskSpotSelect(value, softness, colorAware, isInvert, selSize, selOffset, selRotate,
                                               selRoundness));
}

void TTreeNodeLayer::maskLinearGradiant(float value, QPointF fromA1, QPointF toA0, float edgeAware)
{
    setCmdToStrokes(TBrushMask::maskLinearGradiant(value, fromA1, toA0, edgeAware));
}

void TTreeNodeLayer::maskInvert()
{
    // Goes through the separated form because two inversions in a row are two steps, not one step
    // restated.
    setCmdSeparated(TBrushMask::maskInvert());
}

void TTreeNodeLayer::maskAdjust(float erode, float brightness, float contrast, float radius, bool edgeAware)
{
    // The switch becomes a strength here: 0.04 when on, 0 when off.
    setCmdToStrokes(TBrushMask::maskAdjust(erode, brightness, contrast, radius, edgeAware ? 0.04f : 0.0f));
}

// ------------------------------------------------------------------ NBasicAdjust

NBasicAdjust::NBasicAdjust(TTreeNode* parent) : TTreeNodeLayer(TreeKey::NBasicAdjust, TEBase::ver(1, 0), parent)
{
}

namespace {
TEBase* createNBasicAdjust(TEBase* parent)
{
    // A parent that is not a tree node casts to null, and the node is then created without a
    // parent.
    return new NBasicAdjust(qobject_cast<TTreeNode*>(parent));
}

// The worker gets uids and no node pointer, since it lives on the processing thread.
TEBaseWorker* createNBasicAdjustWorker(const QString& className, uint uid, uint parentUid)
{
    return new NBasicAdjustWorker(className, uid, parentUid);
}
}

void NBasicAdjust::registerClass()
{
    // Registering the type by name lets it travel through queued signals, which look argument
    // types up by name.
    qRegisterMetaType<TLayerTransform>("TLayerTransform");
    TEFactory::registerClass(TreeKey::NBasicAdjust, &createNBasicAdjust, &createNBasicAdjustWorker,
                             QVariantMap(), false);
}
