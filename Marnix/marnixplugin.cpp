/*
 * Registers the image-view item types with QML under the given module name as version 1.0, after
 * making the compiled-in resources available.
 */
#include "marnixplugin.h"
#include "widgets/tcolorcomponents.h"
#include "widgets/tglimageview.h"
#include "widgets/thistogram.h"
#include "widgets/tmaskdraw.h"
#include "widgets/tpopupmenu.h"
#include "widgets/tsmatview.h"
#include "widgets/vmcursorshapearea.h"
#include <QtQml/qqml.h>

// The QML engine calls this when it loads the plug-in for an import, so the names exist before the
// importing document creates its items.
void MarnixPlugin::registerTypes(const char* uri)
{
    // Also registered when the library loads; a second registration of the
    // same tree keeps one copy.
    Q_INIT_RESOURCE(Marnix_resources);
    qmlRegisterType<TGLImageView>(uri, 1, 0, "TGLImageView");
    qmlRegisterType<TSMatView>(uri, 1, 0, "TSMatView");
    qmlRegisterType<THistogram>(uri, 1, 0, "THistogram");
    qmlRegisterType<VmCursorShapeArea>(uri, 1, 0, "VmCursorShapeArea");
    qmlRegisterType<TPopupMenu>(uri, 1, 0, "TPopupMenu");
    qmlRegisterType<TMaskDraw>(uri, 1, 0, "TMaskDraw");
    qmlRegisterType<TColorComponents>(uri, 1, 0, "TColorComponents");
}
