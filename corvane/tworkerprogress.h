#pragma once
#include "corvane_global.h"
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QVector>

// Turns the progress of nested, weighted stages into one number from 0 to 1.
// A stage opens a sub-range covering its share of the enclosing range, reports
// its own progress from 0 to 1 inside it and closes it; closing credits the
// whole share, so work a stage did not report counts as done afterwards.
class CORVANE_EXPORT TWorkerProgress : public QObject
{
    Q_OBJECT
public:
    explicit TWorkerProgress(QObject* parent = nullptr);
    ~TWorkerProgress() override;

    void init();
    void set(float x);
    void incr(float x);
    // Emits the clamped value itself rather than the weighted total.
    void setTo(float x);
    void beginSession(float w);
    void endSession();
    void done(bool reset);
    // Back to the root range alone, without a signal (the effect framework
    // resets a worker's progress this way when it creates the worker).
    void reset();

    // The sum of the processing weights of a layer tree, which its nodes
    // divide their own weights by; carries no progress and emits nothing.
    void setTotalWeight(float w) { m_totalWeight = w; }
    float totalWeight() const { return m_totalWeight; }

signals:
    void progressChanged(float progress);

private:
    void emitProgress();

    // (progress, weight) per range, root first.
    QVector<QPair<float, float>> m_stack;
    float m_totalWeight = 1.0f;
};
