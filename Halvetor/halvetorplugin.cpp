/*
 * Makes TSMat known to Qt's meta-type system, then exposes Halvetor to QML.
 */
#include "halvetorplugin.h"
#include "halvetor.h"
#include <QtQml/qqml.h>

void HalvetorPlugin::registerTypes(const char* uri)
{
    qRegisterMetaType<TSMat>("TSMat");
    qmlRegisterType<Halvetor>(uri, 1, 0, "Halvetor");
}
