#include "marnixplugin.h"
#include "widgets/tglimageview.h"
#include "widgets/tsmatview.h"
#include <QtQml/qqml.h>

void MarnixPlugin::registerTypes(const char* uri)
{
    // Also registered when the library loads; a second registration of the
    // same tree keeps one copy.
    Q_INIT_RESOURCE(Marnix_resources);
    qmlRegisterType<TGLImageView>(uri, 1, 0, "TGLImageView");
    qmlRegisterType<TSMatView>(uri, 1, 0, "TSMatView");
}
