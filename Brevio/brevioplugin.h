#pragma once
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtQml/QQmlExtensionPlugin>

class TEBase;
class TEBaseWorker;

// The QML module Brevio: registers the module's resources, the effect type
// Brevio and the effect factory's entry "Brevio", through which the
// processing server creates the effect's worker.
class BrevioPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};

// The QML singleton BrevioParams: the effect's parameter table
// (brevioparams.h) by key, so that the panel's controls take their ranges from
// it and its tests can tell a key outside it. A key outside the table is
// reported and reads as undefined, as does the range of an unbounded one.
class BrevioParamTable : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QStringList keys() const;
    Q_INVOKABLE bool contains(const QString& key) const;
    Q_INVOKABLE QVariant minimum(const QString& key) const;
    Q_INVOKABLE QVariant maximum(const QString& key) const;
    Q_INVOKABLE QVariant defaultValue(const QString& key) const;
};

// The factory's functions of the class "Brevio": the effect keeps a parent
// only when it is a layer-tree node.
TEBase* createBrevio(TEBase* parent);
TEBaseWorker* createBrevioWorker(const QString& className, uint uid, uint parentUid);
