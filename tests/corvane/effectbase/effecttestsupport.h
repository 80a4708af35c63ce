/*
 * Supplies what the effect-base tests share: a parameter object whose setters store through TEBase
 * and then signal, a worker that records its own destruction by uid, and a view that stores each
 * hand-over instead of drawing it. The getters read by the same string keys the constructor
 * defines, so key and accessor have to stay in step. The worker's destruction map is static, so a
 * test that checks exact counts clears it first.
 */
#pragma once
#include "corvane/tdrawtexturebase.h"
#include "corvane/tebase.h"
#include "corvane/tebaseworker.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>

// A parameter object with one parameter of each kind the setters distinguish.
class TestParams : public TEBase
{
    Q_OBJECT
    Q_PROPERTY(float gain READ gain WRITE setgain NOTIFY gainChanged)
    Q_PROPERTY(int count READ count WRITE setcount NOTIFY countChanged)
    Q_PROPERTY(QString label READ label WRITE setlabel NOTIFY labelChanged)
    Q_PROPERTY(QSizeF extent READ extent WRITE setextent NOTIFY extentChanged)
    Q_PROPERTY(QPointF centre READ centre WRITE setcentre NOTIFY centreChanged)
    Q_PROPERTY(QVariantList points READ points WRITE setpoints NOTIFY pointsChanged)
    Q_PROPERTY(bool flag READ flag WRITE setflag NOTIFY flagChanged)
    Q_PROPERTY(int readOnlyState READ readOnlyState CONSTANT)

public:
    // The newest object's gainDefault becomes the class default, so building one with 0.25 also
    // changes what earlier objects reset to.
    explicit TestParams(float gainDefault = 0.5f, QObject* parent = nullptr);

    float gain() const { return paramValue<float>("gain"); }
    int count() const { return paramValue<int>("count"); }
    QString label() const { return paramValue<QString>("label"); }
    QSizeF extent() const { return paramValue<QSizeF>("extent"); }
    QPointF centre() const { return paramValue<QPointF>("centre"); }
    QVariantList points() const { return paramValue<QVariantList>("points"); }
    bool flag() const { return paramValue<bool>("flag"); }
    // Has no setter and no defineParam() key, so it serves as the read-only property that
    // updateStateData() skips.
    int readOnlyState() const { return 7; }

    // The property signal depends on setParamValue() returning true, which it does not do for an
    // unchanged value or while change signals are off.
    void setgain(float v) { if (setParamValue("gain", v)) emit gainChanged(v); }
    void setcount(int v) { if (setParamValue("count", v)) emit countChanged(v); }
    void setlabel(const QString& v) { if (setParamValue("label", v)) emit labelChanged(v); }
    void setextent(const QSizeF& v) { if (setParamValue("extent", v)) emit extentChanged(v); }
    void setcentre(const QPointF& v) { if (setParamValue("centre", v)) emit centreChanged(v); }
    void setpoints(const QVariantList& v) { if (setParamValue("points", v)) emit pointsChanged(v); }
    void setflag(bool v) { if (setParamValue("flag", v)) emit flagChanged(v); }

    // Exposed for the tests.
    using TEBase::setParamValue;
    using TEBase::setEmitParamChangeSignals;
    QStringList notInPresetKeys() const { return m_notInPresetKeys; }
    QStringList undoKeys() const { return stateInUndoQueueKeys(); }
    // Writes straight into the state map, so a test can plant an entry that updateStateData() then
    // finds as existing.
    void addStateEntry(const QString& key, const QVariant& v) { m_stateData.insert(key, v); }

signals:
    void gainChanged(float);
    void countChanged(int);
    void labelChanged(QString);
    void extentChanged(QSizeF);
    void centreChanged(QPointF);
    void pointsChanged(QVariantList);
    void flagChanged(bool);
};

// A worker that counts its own destructions and exposes the protected parts.
class TestWorker : public TEBaseWorker
{
    Q_OBJECT
public:
    TestWorker(const QString& className, uint uid, uint parentUid) : TEBaseWorker(className, uid, parentUid) {}
    // uid() still works here because the base part is destroyed after this body.
    ~TestWorker() override { ++s_destroyed[uid()]; }

    using TEBaseWorker::clearParamsChanges;
    using TEBaseWorker::drawToTGLImageView;
    using TEBaseWorker::paramUid;
    using TEBaseWorker::setStateData;
    using TEBaseWorker::stateData;
    using TEBaseWorker::updateData;

    static QMap<uint, int> s_destroyed;
};

// A receiver that only records what reaches it.
class RecordingReceiver : public TDrawTextureBase
{
    Q_OBJECT
public:
    struct Call
    {
        uint textureId;
        QSize size;
        float scale;
    };
    using TDrawTextureBase::TDrawTextureBase;
    QList<Call> calls;

protected slots:
    // Runs from the receiver's event loop and not inside drawToTGLImageView(), so calls stays
    // empty until events are processed.
    void drawTexture(uint textureId, QSize textureSize, float scale) override
    {
        calls.append(Call{textureId, textureSize, scale});
    }
};

// Fresh uids for workers in tests (workers take the uid their object gives).
uint newUid();
