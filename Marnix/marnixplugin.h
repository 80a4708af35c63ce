#pragma once
#include <QtQml/QQmlExtensionPlugin>

// The plug-in class of the Marnix and Olvetta QML modules: both libraries
// carry the same class name, and each defines registerTypes in its own
// marnixplugin.cpp (the image-view controls register their items and
// resources, the component library only its resources).
class MarnixPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};
