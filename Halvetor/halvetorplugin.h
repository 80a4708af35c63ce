#pragma once
#include <QtQml/QQmlExtensionPlugin>

// The QML module "Halvetor": registers the Halvetor type, version 1.0.
class HalvetorPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};
