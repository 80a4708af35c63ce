// libFuzzer harness: the bytes of a filter module (a Windows module or a
// native one) through what the filter host does to list it: the resource
// reader, then the PiPL and terminology records of each PiPL resource.
#include "fuzzfiles.h"
#include "Halvetor/hostplatform/moduleresources.h"
#include "Halvetor/pspluginfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vlfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = vlfuzz::writeInput(QStringLiteral("input.8bf"), data, size);
    if (path.isEmpty())
        return 0;
    QList<PSPluginInfo> list;
    CreatePluginInfoVectorFromPath(path, list);
    for (const PSPluginInfo& info : list) {
        // A listed filter has a name and an entry point, texts within their cap.
        if (info.name.isEmpty() || info.entryRoutineName.isEmpty() || info.name.size() > kPiPLTextMax
            || info.category.size() > kPiPLTextMax || info.entryRoutineName.size() > kPiPLTextMax
            || info.terminologyText.size() > kPiPLTextMax || !info.platformData)
            __builtin_trap();
    }
    // Every resource handed back lies inside the file.
    ModuleResources module;
    if (module.read(path))
        for (const ModuleResource& r : module.all())
            if (quint64(r.data.size()) > size)
                __builtin_trap();
    return 0;
}
