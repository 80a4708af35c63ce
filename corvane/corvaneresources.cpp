/*
 * Registers the library's embedded Qt resources once per process, however many callers or threads
 * ask for it.
 */
#include "corvaneresources.h"
#include <QtCore/QDir>
#include <mutex>

// Q_INIT_RESOURCE declares an external function and so must not be used inside a namespace; these
// wrappers therefore stay at file scope.
static void initCorvaneShaders() { Q_INIT_RESOURCE(corvane_shaders); }
static void initCorvaneIccs() { Q_INIT_RESOURCE(corvane_iccs); }
static void initCorvaneBlendShaders() { Q_INIT_RESOURCE(corvane_blendshaders); }
static void initCorvaneQmlModules()
{
    Q_INIT_RESOURCE(corvane_qmlmodules);
    Q_INIT_RESOURCE(corvane_tstyle_fonts);
    Q_INIT_RESOURCE(corvane_tstyle_icons);
}

namespace CorvaneResources {
void registerAll()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initCorvaneShaders();
        initCorvaneIccs();
        initCorvaneBlendShaders();
        initCorvaneQmlModules();
    });
}
}
