/*
 * Keeps a stack of ranges whose last entry is the open stage; setters change that entry alone, and
 * emitProgress folds the whole stack into one figure.
 */
#include "tworkerprogress.h"

namespace {
float clampUnit(float x)
{
    if (x > 1.0f)
        return 1.0f;
    // Negated so that NaN, which fails both comparisons, becomes 0 as well.
    if (!(x > 0.0f))
        return 0.0f;
    return x;
}
}

TWorkerProgress::TWorkerProgress(QObject* parent) : QObject(parent) { reset(); }
TWorkerProgress::~TWorkerProgress() = default;

void TWorkerProgress::reset()
{
    m_stack.clear();
    // The root range always stays on the stack, so last() is valid in every method.
    m_stack.append(qMakePair(0.0f, 1.0f));
}

void TWorkerProgress::emitProgress()
{
    float a = 1.0f;
    float t = 0.0f;
    // Root at 0.5, stage of weight 0.2 at 0.5: 0.5 + 0.5 * 0.2 = 0.6.
    for (const auto& range : m_stack) {
        a *= range.second;
        t += range.first * a;
    }
    emit progressChanged(t);
}

void TWorkerProgress::init()
{
    reset();
    emit progressChanged(0.0f);
}

void TWorkerProgress::set(float x)
{
    m_stack.last().first = clampUnit(x);
    emitProgress();
}

void TWorkerProgress::incr(float x)
{
    m_stack.last().first = clampUnit(m_stack.last().first + x);
    emitProgress();
}

void TWorkerProgress::setTo(float x)
{
    const float v = clampUnit(x);
    m_stack.last().first = v;
    emit progressChanged(v);
}

void TWorkerProgress::beginSession(float w)
{
    const float p = m_stack.last().first;
    // The share is cut to what the enclosing range has left: at 0.9, a weight of 0.3 becomes 0.1.
    if (p + w > 1.0f)
        w = 1.0f - p;
    m_stack.append(qMakePair(0.0f, std::max(w, 0.0f)));
}

void TWorkerProgress::endSession()
{
    // Closing the root range is a caller error; ignoring it keeps the stack usable.
    if (m_stack.size() < 2)
        return;
    const float w = m_stack.takeLast().second;
    m_stack.last().first += w;
    emitProgress();
}

void TWorkerProgress::done(bool reset)
{
    // Leaves the stack as it is; without a reset, a later set() reports from the old ranges.
    emit progressChanged(1.0f);
    if (reset) {
        this->reset();
        emit progressChanged(0.0f);
    }
}
