#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtGui/QVector2D>

// The brush mask of a layer. A layer keeps its mask as a list of small command
// maps ("maskStrokes"), never as pixels; this class makes and edits those maps
// (the static functions) and, on the processing thread, replays a list on the
// layer's reference image into a one-channel GL_R8 mask (0 unselected, 1 fully
// selected) at the reference's size.
//
// The replay is incremental: the mask is a committed image plus the drawing of
// at most one current command. While the list only grows, or only its last
// entry is replaced (a slider being dragged, a stroke growing point by point),
// only the last entry is drawn again.
// Threads: the static functions anywhere; an object on the processing thread only.
class CORVANE_EXPORT TBrushMask
{
public:
    TBrushMask();
    TBrushMask(const TBrushMask&) = default;
    TBrushMask& operator=(const TBrushMask&) = default;
    virtual ~TBrushMask();

    // ---- command makers and list rules
    static QVariantMap maskReset();
    static QVariantMap maskSetValue(float v);
    static QVariantMap maskStrokeStart(float v, float r, float s, float e);
    static QVariantMap maskEdgeStrokeStart(float r);
    static void maskStrokeAddPoint(QVariantMap& cmd, const QPointF& p);
    static QVariantMap maskApply();
    static QVariantMap maskCancel();
    static QVariantMap maskInvert();
    static QVariantMap maskHueSelect(float v, float h, float r);
    static QVariantMap maskLumSelect(float v, float l, float r);
    static QVariantMap maskSpotSelect(float v, float t, float ca, bool i, QSizeF s, QPointF o, float r, float sr);
    static QVariantMap maskLinearGradiant(float v, const QPointF& f, const QPointF& t, float e);
    static QVariantMap maskAdjust(float d, float b, float c, float r, float e);
    static QString cmdType(const QVariantMap& cmd);
    // A "cancel" replaces the last entry (an empty list stays empty); any other
    // command replaces a last entry of its own type and is appended otherwise.
    static void setCmdToStrokes(const QVariantMap& cmd, QVariantList& list);

    // The sure-inside and sure-outside radii of a brush (x inner, y outer), in
    // the unit of radius. A hard brush (softness 0) has both equal to radius; a
    // fully soft one (softness 1) has 0.2 and 1.8 times it.
    static QVector2D radiusSoftnessToinRadiusOutRadius(float radius, float softness);

    // ---- replay
    // The reference image (its size is the mask's) and the initial mask (an
    // empty image: none). A change of either, by uid, makes the next replay a
    // full one.
    void setup(const TSFbo& ref, const TSFbo& initMask);
    void procCmdList(const QVariantList& list);
    void drawCurrent(const QVariantMap& cmd);
    // The committed mask with the current drawing composed onto it; empty when
    // nothing was drawn and there is no initial mask.
    const TSFbo mask();
    QSize size() const;
    // How many commands were drawn since construction (replay bookkeeping).
    int drawCount() const { return m_drawCount; }

    // ---- drawing (GL_R8 at the reference size; empty without a reference)
    TSFbo resetMaskToValue(float v) const;
    TSFbo resetMaskToTSFbo(const TSFbo& source, bool fillWhenEmpty) const;
    TSFbo setMaskToRefAlpha() const;
    // The hue and luminance weights before and after their edge refinement.
    TSFbo hueWeight(float h, float r) const;
    TSFbo lumWeight(float l, float r) const;
    TSFbo hueMask(float h, float r) const;
    TSFbo lumMask(float l, float r) const;
    TSFbo spotMask(QSizeF s, QPointF o, float rotation, float transition, float colourAware, float roundness,
                   bool invert) const;
    TSFbo linearMask(const QPointF& from, const QPointF& to, float colourAware) const;
    TSFbo drawNormalStroke(float r, float s, const QVariantList& points) const;
    TSFbo drawEdgeAwareStroke(const TSFbo& plain, float innerRadius, float outerRadius,
                              const QVariantList& points) const;
    TSFbo invertMask(const TSFbo& mask) const;
    TSFbo adjustMask(const TSFbo& mask, const TSFbo& ref, float d, float b, float c, float r, float e) const;
    TSFbo blendWithValue(const TSFbo& canvas, float value, const TSFbo& weight) const;
    TSFbo blendWithMask(const TSFbo& canvas, const TSFbo& in, const TSFbo& weight) const;
    void edgeAwareProc(const TSFbo& guide, const TSFbo& trimap, TSFbo& alpha, float radius, float eps,
                       int iterations, float threshold) const;

private:
    bool hasReference() const;
    TSFbo rangeWeight(const char* shader, const char* centreName, float centre, float r) const;
    TSFbo refineRange(const TSFbo& weight, float r) const;
    // The committed mask, or all ones in its place while nothing is committed:
    // commands that blend into, invert or adjust the mask start from a full
    // selection. The ones are not stored, so that cancelling the command
    // brings back "no mask".
    TSFbo committedOrOnes() const;

    QVariantList m_cmdList;
    TSFbo m_refFbo;
    TSFbo m_initMask;
    TSFbo m_committed;
    TSFbo m_current;
    bool m_blendCurrent = true;
    float m_currentValue = 0.0f;
    QVariantMap m_currentCmd;
    bool m_needFullRedraw = true;
    int m_drawCount = 0;
};
