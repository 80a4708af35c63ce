#pragma once
#include <QtQml/QQmlExtensionPlugin>

// The image-view controls module: its C++ items and its resource tree of QML
// controls and images.
class MarnixPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};
