#include "Marnix/marnixplugin.h"
#include <QtQml/qqml.h>

void MarnixPlugin::registerTypes(const char* uri)
{
    Q_INIT_RESOURCE(Olvetta_resources);
    Q_INIT_RESOURCE(Olvetta_icons);
    // Qt 5.15 refuses a plug-in that leaves its module unknown; this names the
    // module version without registering any type.
    qmlRegisterModule(uri, 1, 0);
}
