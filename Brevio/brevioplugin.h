#pragma once
#include <QtCore/QString>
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

// The factory's functions of the class "Brevio": the effect keeps a parent
// only when it is a layer-tree node.
TEBase* createBrevio(TEBase* parent);
TEBaseWorker* createBrevioWorker(const QString& className, uint uid, uint parentUid);
