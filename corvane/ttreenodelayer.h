#pragma once
#include "corvane_global.h"
#include "ttreenode.h"
#include "ttreenodekeys.h"
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QVariantList>
#include <QtGui/QTransform>

// One layer's placement relative to its parent, as QML reads the chain of them.
class CORVANE_EXPORT TLayerTransform
{
    Q_GADGET
    Q_PROPERTY(QPointF translate READ translate WRITE setTranslate)
    Q_PROPERTY(QSizeF scale READ scale WRITE setScale)
    Q_PROPERTY(float rotate READ rotate WRITE setRotate)
    Q_PROPERTY(int flipmode READ flipmode WRITE setFlipmode)
public:
    TLayerTransform(const QPointF& translate = QPointF(0, 0), const QSizeF& scale = QSizeF(1, 1), float rotate = 0,
                    int flipmode = 0)
        : m_translate(translate), m_scale(scale), m_rotate(rotate), m_flipmode(flipmode)
    {
    }
    QPointF translate() const { return m_translate; }
    QSizeF scale() const { return m_scale; }
    float rotate() const { return m_rotate; }
    int flipmode() const { return m_flipmode; }
    Q_INVOKABLE void setTranslate(QPointF v) { m_translate = v; }
    Q_INVOKABLE void setScale(QSizeF v) { m_scale = v; }
    Q_INVOKABLE void setRotate(float v) { m_rotate = v; }
    Q_INVOKABLE void setFlipmode(int v) { m_flipmode = v; }

private:
    QPointF m_translate;
    QSizeF m_scale;
    float m_rotate;
    int m_flipmode;
};

Q_DECLARE_METATYPE(TLayerTransform)

// The size with its signs set by a flip mode (1 horizontal, 2 vertical, 3
// both); an unknown mode is logged and counts as no flip.
CORVANE_EXPORT QSizeF flipSize(int flipmode, const QSizeF& size);

// An adjustment layer of an effect's layer tree, on the GUI thread: a node
// with a placement in its parent (offset in half the parent's width and
// height, relative scale, rotation in half-turns, mirroring), a mask kept as
// a replayable command list ("maskStrokes") that the masking tools' gestures
// extend, and the way it is combined with what lies below (blend mode,
// opacity, background). Rendering is the layer worker's.
class CORVANE_EXPORT TTreeNodeLayer : public TTreeNode
{
    Q_OBJECT
    Q_PROPERTY(int flipmode READ flipmode WRITE setflipmode NOTIFY flipmodeChanged)
    Q_PROPERTY(QSizeF relScale READ relScale WRITE setrelScale NOTIFY relScaleChanged)
    Q_PROPERTY(QPointF offset READ offset WRITE setoffset NOTIFY offsetChanged)
    Q_PROPERTY(float rotate READ rotate WRITE setrotate NOTIFY rotateChanged)
    Q_PROPERTY(int wrapmode READ wrapmode WRITE setwrapmode NOTIFY wrapmodeChanged)
    Q_PROPERTY(QSizeF defaultScale READ defaultScale NOTIFY defaultScaleChanged)
    Q_PROPERTY(bool autoFill READ autoFill WRITE setAutoFill NOTIFY autoFillChanged)
    Q_PROPERTY(bool enableMask READ enableMask WRITE setenableMask NOTIFY enableMaskChanged)
    Q_PROPERTY(bool isBackground READ isBackground WRITE setisBackground NOTIFY isBackgroundChanged)
    Q_PROPERTY(bool selOnLayer READ selOnLayer NOTIFY selOnLayerChanged)
    Q_PROPERTY(int blendMode READ blendMode WRITE setBlendMode NOTIFY blendModeChanged)
    Q_PROPERTY(float selMin READ selMin WRITE setSelMin NOTIFY selMinChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setopacity NOTIFY opacityChanged)
    Q_PROPERTY(uint maskPreviewerUid READ maskPreviewerUid WRITE setMaskPreviewerUid NOTIFY maskPreviewerUidChanged)
    Q_PROPERTY(QSize maskThumbnailSize READ maskThumbnailSize WRITE setMaskThumbnailSize NOTIFY
                   maskThumbnailSizeChanged)
    Q_PROPERTY(QVariantList maskStrokes READ maskStrokes WRITE setmaskStrokes NOTIFY maskStrokesChanged)
    Q_PROPERTY(float selectionHue READ selectionHue WRITE setSelectionHue NOTIFY selectionHueChanged)
    Q_PROPERTY(float selectionLum READ selectionLum WRITE setSelectionLum NOTIFY selectionLumChanged)
    Q_PROPERTY(bool maskAsAlphaChannel READ maskAsAlphaChannel WRITE setmaskAsAlphaChannel NOTIFY
                   maskAsAlphaChannelChanged)
    Q_PROPERTY(float guiMaskValue READ guiMaskValue WRITE setguiMaskValue NOTIFY guiMaskValueChanged)
    Q_PROPERTY(float guiMaskBrushRadius READ guiMaskBrushRadius WRITE setguiMaskBrushRadius NOTIFY
                   guiMaskBrushRadiusChanged)
    Q_PROPERTY(float guiMaskBrushSoftness READ guiMaskBrushSoftness WRITE setguiMaskBrushSoftness NOTIFY
                   guiMaskBrushSoftnessChanged)
    Q_PROPERTY(int guiMaskBrushEdgeAware READ guiMaskBrushEdgeAware WRITE setguiMaskBrushEdgeAware NOTIFY
                   guiMaskBrushEdgeAwareChanged)
    Q_PROPERTY(float guiMaskHueRange READ guiMaskHueRange WRITE setguiMaskHueRange NOTIFY guiMaskHueRangeChanged)
    Q_PROPERTY(float guiMaskLumRange READ guiMaskLumRange WRITE setguiMaskLumRange NOTIFY guiMaskLumRangeChanged)
    Q_PROPERTY(float guiMaskGradientEdgeAware READ guiMaskGradientEdgeAware WRITE setguiMaskGradientEdgeAware
                   NOTIFY guiMaskGradientEdgeAwareChanged)

public:
    explicit TTreeNodeLayer(const QString& className = QString(), int version = 0, TTreeNode* parent = nullptr);

    // The class defaults, with this layer's own default scale as "relScale".
    QVariantMap defaultParams() override;

    int flipmode() const { return paramValue<int>(TreeKey::flipmode); }
    QSizeF relScale() const { return paramValue<QSizeF>(TreeKey::relScale); }
    QPointF offset() const { return paramValue<QPointF>(TreeKey::offset); }
    float rotate() const { return paramValue<float>(TreeKey::rotate); }
    int wrapmode() const { return paramValue<int>(TreeKey::wrapmode); }
    QSizeF defaultScale() const;
    bool autoFill() const { return paramValue<bool>(TreeKey::autoFill); }
    bool enableMask() const { return paramValue<bool>(TreeKey::enableMask); }
    bool isBackground() const { return paramValue<bool>(TreeKey::isBackground); }
    bool selOnLayer() const;
    int blendMode() const { return paramValue<int>(TreeKey::blendMode); }
    float selMin() const { return paramValue<float>(QStringLiteral("selMin")); }
    float opacity() const { return paramValue<float>(TreeKey::opacity); }
    uint maskPreviewerUid() const { return m_stateData.value(TreeKey::maskPreviewerUid).toUInt(); }
    QSize maskThumbnailSize() const { return m_stateData.value(TreeKey::maskThumbnailSize).toSize(); }
    QVariantList maskStrokes() const { return paramValue<QVariantList>(TreeKey::maskStrokes); }
    float selectionHue() const { return m_selectionHue; }
    float selectionLum() const { return m_selectionLum; }
    bool maskAsAlphaChannel() const { return paramValue<bool>(TreeKey::maskAsAlphaChannel); }
    float guiMaskValue() const { return paramValue<float>(QStringLiteral("guiMaskValue")); }
    float guiMaskBrushRadius() const { return paramValue<float>(QStringLiteral("guiMaskBrushRadius")); }
    float guiMaskBrushSoftness() const { return paramValue<float>(QStringLiteral("guiMaskBrushSoftness")); }
    int guiMaskBrushEdgeAware() const { return paramValue<int>(QStringLiteral("guiMaskBrushEdgeAware")); }
    float guiMaskHueRange() const { return paramValue<float>(QStringLiteral("guiMaskHueRange")); }
    float guiMaskLumRange() const { return paramValue<float>(QStringLiteral("guiMaskLumRange")); }
    float guiMaskGradientEdgeAware() const { return paramValue<float>(QStringLiteral("guiMaskGradientEdgeAware")); }

    // Announces a placement change on this layer and every layer below it,
    // parents before children.
    void emitTransChanged();

public slots:
    void setflipmode(int v);
    void setrelScale(QSizeF v);
    void setoffset(QPointF v);
    void setrotate(float v);
    void setwrapmode(int v);
    void setenableMask(bool v);
    void setisBackground(bool v);
    void setopacity(float v);
    void setmaskStrokes(QVariantList v);
    void setmaskAsAlphaChannel(bool v);
    void setguiMaskValue(float v);
    void setguiMaskBrushRadius(float v);
    void setguiMaskBrushSoftness(float v);
    void setguiMaskBrushEdgeAware(int v);
    void setguiMaskHueRange(float v);
    void setguiMaskLumRange(float v);
    void setguiMaskGradientEdgeAware(float v);

    // The placements from the outermost layer ancestor down to this layer.
    QVariantList parentsTransforms();
    // Point mappings in normalised coordinates (0..1, y downwards).
    QPointF xyLayerToParent(QPointF layerXY);
    QPointF xyParentToLayer(QPointF parentXY);
    QPointF xyLayerToCanvas(QPointF layerXY);
    QPointF xyCanvasToLayer(QPointF canvasXY);

    // The masking tools' gestures as mask commands.
    void maskReset();
    void maskSetValue(float value);
    void maskStrokeStart(float value, float radius, float softness, float edgeAware);
    void maskEdgeStrokeStart(float radius);
    void maskStrokeAddPoint(QPointF xy);
    void maskApply();
    void maskCancel();
    void maskHueSelect(float value, float hue, float hueRange);
    void maskLumSelect(float value, float lum, float lumRange);
    void maskSpotSelect(float value, float softness, float colorAware, bool isInvert, QSizeF selSize,
                        QPointF selOffset, float selRotate, float selRoundness = 1.0f);
    void maskLinearGradiant(float value, QPointF fromA1, QPointF toA0, float edgeAware);
    void maskInvert();
    void maskAdjust(float erode, float brightness, float contrast, float radius, bool edgeAware);

    void setMaskThumbnailSize(QSize size);
    void setMaskPreviewerUid(uint uid);
    void setDefaultScale(QSizeF defaultScale);
    void setAutoFill(bool autoFill);
    void reqSelectionHueAt(QPointF xy);
    void reqSelectionLumAt(QPointF xy);
    void setBlendMode(int v);
    void setSelMin(float v);
    void setSelectionHue(float hue);
    void setSelectionLum(float lum);
    void handleIsBackgroundChanged(bool isBG);

signals:
    void flipmodeChanged(int value);
    void relScaleChanged(QSizeF value);
    void offsetChanged(QPointF value);
    void rotateChanged(float value);
    void wrapmodeChanged(int value);
    void enableMaskChanged(bool value);
    void isBackgroundChanged(bool value);
    void opacityChanged(float value);
    void maskStrokesChanged(QVariantList value);
    void maskAsAlphaChannelChanged(bool value);
    void guiMaskValueChanged(float value);
    void guiMaskBrushRadiusChanged(float value);
    void guiMaskBrushSoftnessChanged(float value);
    void guiMaskBrushEdgeAwareChanged(int value);
    void guiMaskHueRangeChanged(float value);
    void guiMaskLumRangeChanged(float value);
    void guiMaskGradientEdgeAwareChanged(float value);
    void blendModeChanged(int value);
    void selMinChanged(float value);
    void maskThumbnailSizeChanged(QSize maskThumbnailSize);
    void maskPreviewerUidChanged(uint maskPreviewerUid);
    void defaultScaleChanged(QSizeF defaultScale);
    void autoFillChanged(bool value);
    void selectionHueChanged(float value);
    void selectionLumChanged(float value);
    void transformChanged();
    void reqRefImageHueAt(QPointF xy);
    void reqRefImageLumAt(QPointF xy);
    void selOnLayerChanged(bool selOnLayer);

private:
    void setCmdToStrokes(const QVariantMap& cmd);
    // Strokes and inversions never replace their own kind: an apply goes in first.
    void setCmdSeparated(const QVariantMap& cmd);
    TTreeNodeLayer* layerParent() const;
    // Width over height of the effect's input, which every layer's frame
    // shares; 1 without an input.
    double frameAspect() const;
    // Layer coordinates to parent coordinates as one affine map.
    QTransform layerToParent() const;

    QSizeF m_defaultScale{1, 1};
    float m_selectionHue = 0.2f;
    float m_selectionLum = 0.5f;
};

// The plain adjustment layer: the class of every tree's root and of the rows
// the tree model inserts.
class CORVANE_EXPORT NBasicAdjust : public TTreeNodeLayer
{
    Q_OBJECT
public:
    explicit NBasicAdjust(TTreeNode* parent = nullptr);

    // Registers the class with the effect factory (once; later calls do nothing).
    static void registerClass();
};
