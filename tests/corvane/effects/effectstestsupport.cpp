#include "effectstestsupport.h"
#include "corvane/tefactory.h"
#include "corvane/ttreenodelayer.h"

TestNode::TestNode(const QString& className, TTreeNode* parent) : TTreeNode(className, 100, parent)
{
    defineParam("gain", 1.0f, true);
}

namespace {
TEBase* createA(TEBase* parent)
{
    return new TestNode("TestNodeA", qobject_cast<TTreeNode*>(parent));
}
TEBase* createB(TEBase* parent)
{
    return new TestNode("TestNodeB", qobject_cast<TTreeNode*>(parent));
}
}

void TestNode::registerClasses()
{
    NBasicAdjust::registerClass();
    TEFactory::registerClass("TestNodeA", &createA, nullptr, QVariantMap(), false);
    TEFactory::registerClass("TestNodeB", &createB, nullptr, QVariantMap(), false);
}

TestEffect::TestEffect(const QString& className, int version, bool blockProcessing, bool finalize, QObject* parent)
    : TEffect(className, version, parent, blockProcessing)
{
    defineParam("strength", 0.5f, true);
    defineParam("look", QString("plain"), false);
    // Left out on request so that a test can attach its signal spies before the worker is asked
    // for.
    if (finalize)
        finalizeConstructor();
}

RequestRecorder::RequestRecorder(TEffect* effect) : m_effect(effect)
{
    connect(effect, &TEffect::reqProc, this, [this](QString tag, QVariantMap map) { sent.append({tag, map}); });
}

void RequestRecorder::answer(bool ok, const QString& message, const QVariantMap& extra)
{
    // The index moves on before procFinished runs, because that call can send the next queued
    // request and so append to the list.
    const Sent& s = sent.at(m_answered++);
    QVariantMap update = extra;
    update.insert("errorMessage", message);
    m_effect->procFinished(s.tag, s.mode(), ok, update);
}

QStringList RequestRecorder::modes() const
{
    QStringList list;
    for (const Sent& s : sent)
        list.append(s.mode());
    return list;
}

QStringList RequestRecorder::tags() const
{
    QStringList list;
    for (const Sent& s : sent)
        list.append(s.tag);
    return list;
}
