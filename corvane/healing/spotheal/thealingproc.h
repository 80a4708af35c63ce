#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QPointF>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

class TWorkerProgress;

// Keeps a photo project's heal strokes applied to its image. The project keeps
// one heal command per brush stroke; the processor heals the commands that are
// new since the last pass (each on an 8-bit crop around its stroke, by
// SpotHealingBrush), undoes those that left the end of the list, and keeps the
// 16-bit pixels under every stroke's box so that an undo is exact.
// Heal command: {"type": "heal", "uid", "maskRadius" (fraction of the shorter
// image side), "patchRadius" 4, "stroke": list of QPointF in 0..1 image
// coordinates}; the applied copies also carry "undoRoi", the saved TSMat.
// Lives on the project worker's (processing) thread; not thread-safe. Nothing is
// thrown out of it: a stroke that cannot be healed is logged and left as it was.
class CORVANE_EXPORT THealingProc
{
public:
    explicit THealingProc(TWorkerProgress* progress);
    ~THealingProc();

    static QVariantMap newHealCmd(float maskRadius);
    static void addStrokePoint(QVariantMap& cmd, QPointF p);
    static bool isHealCmd(const QVariantMap& cmd);

    // A new image (another uid) drops every applied stroke: the next
    // applyCmdList heals them all again on it.
    void setInput(const TSMat& image);
    // Brings the working image in line with cmds, which may only have grown or
    // shrunk at their end since the last call.
    void applyCmdList(const QVariantList& cmds);
    // The healed image. Later heals never change the pixels of a handle given out.
    TSMat workingImage() const;
    const QVariantList& appliedCmds() const { return m_applied; }

    // The stroke's pixels (0 or 255, CV_8UC1) with its offset at the top-left of
    // its box clipped to the input; empty when nothing of it lies on the image.
    TSMat strokeMask(const QVariantList& stroke, float maskRadius) const;

private:
    QVariantMap applyCmd(const QVariantMap& cmd);
    void undoCmd(const QVariantMap& cmd);
    void heal(const TSMat& mask);
    void ensureOwnPixels();
    cv::Mat cropRegion(const TSMat& mask, int mx, int my, cv::Mat& cropMask, QPoint& origin);
    void pasteRegion(const TSMat& mask, const cv::Mat& healed, const QPoint& origin);

    TWorkerProgress* m_progress; // not owned
    QVariantList m_applied;
    TSMat m_input;
    TSMat m_working;
    // True while m_working's pixels may be held elsewhere (the input, or a
    // handle given out): the next write copies them first.
    mutable bool m_workingShared = true;
    float m_rangeScale = 1.0f;
    float m_rangeMin = 0.0f;
};
