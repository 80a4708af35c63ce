#pragma once
#include "corvane/teffect.h"
#include "corvane/ttreenode.h"
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

// Tree-node classes of the tests' own: each adds one parameter "gain" and
// registers under its class name. Classes "TestNodeA" and "TestNodeB".
class TestNode : public TTreeNode
{
    Q_OBJECT
    Q_PROPERTY(float gain READ gain WRITE setgain NOTIFY gainChanged)
public:
    TestNode(const QString& className, TTreeNode* parent);
    float gain() const { return paramValue<float>("gain"); }
    void setgain(float v)
    {
        if (setParamValue("gain", v))
            emit gainChanged(v);
    }
    // Registers TestNodeA, TestNodeB and NBasicAdjust (once).
    static void registerClasses();

signals:
    void gainChanged(float);
};

// An effect with two parameters; it may keep a "commands" list in its state
// and exposes the protected parts the tests look at.
class TestEffect : public TEffect
{
    Q_OBJECT
    Q_PROPERTY(float strength READ strength WRITE setstrength NOTIFY strengthChanged)
    Q_PROPERTY(QString look READ look WRITE setlook NOTIFY lookChanged)
public:
    explicit TestEffect(const QString& className = "TestEffect", int version = 100, bool blockProcessing = false,
                        bool finalize = true, QObject* parent = nullptr);
    float strength() const { return paramValue<float>("strength"); }
    void setstrength(float v)
    {
        if (setParamValue("strength", v))
            emit strengthChanged(v);
    }
    QString look() const { return paramValue<QString>("look"); }
    void setlook(const QString& v)
    {
        if (setParamValue("look", v))
            emit lookChanged(v);
    }
    QVariantList commands() const { return m_stateData.value("commands").toList(); }
    void setcommands(const QVariantList& c) { m_stateData.insert("commands", c); }

    using TEffect::allStateData;
    using TEffect::finalizeConstructor;
    using TEffect::proc;
    using TEffect::setUndoPointImp;
    using TEBase::addPresetConvertor;
    QStringList notInPreset() const { return m_notInPresetKeys; }

    // Stands for the processing server's answers.
    void answerCreated() { QMetaObject::invokeMethod(this, "workerCreated", Q_ARG(uint, uid())); }
    void answerCreateFailed(const QString& message)
    {
        QMetaObject::invokeMethod(this, "workerCreateFailed", Q_ARG(uint, uid()), Q_ARG(QString, message));
    }

signals:
    void strengthChanged(float);
    void lookChanged(QString);
};

// Records what an effect sends to its worker; answers only when told, so the
// effect stays busy meanwhile.
class RequestRecorder : public QObject
{
    Q_OBJECT
public:
    explicit RequestRecorder(TEffect* effect);
    struct Sent
    {
        QString tag;
        QVariantMap map;
        QString mode() const { return map.value("procMode").toString(); }
    };
    QList<Sent> sent;
    // Answers the oldest unanswered request with success.
    void answer(bool ok = true, const QString& message = QString(), const QVariantMap& extra = QVariantMap());
    QStringList modes() const;
    QStringList tags() const;

private:
    TEffect* m_effect;
    int m_answered = 0;
};
