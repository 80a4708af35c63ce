#pragma once
#include <QtQml/QQmlExtensionPlugin>

// The component library: QML components and images only; every type of the
// module comes from its qmldir and the resource tree.
class MarnixPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};
