/*
 * Opens a filter module with the dynamic linker, looks up its entry point and writes its path into
 * a fixed-size buffer. One module is held at a time: getPluginMainFunction finds nothing until
 * load has succeeded, and unload or the destructor closes the module.
 */
#include "hostplatform/dlplatformdata.h"
#include "vmtrace.h"
#include <cstring>
#include <dlfcn.h>

DlPlatformData::~DlPlatformData()
{
    // A module left loaded by an interrupted run is not leaked.
    if (m_module)
        dlclose(m_module);
}

bool DlPlatformData::load(const QString& path)
{
    vmTrace("DlPlatformData::load", "Begin");
    // A module already held stays, whatever path says, so another one needs unload first.
    if (m_module)
        return true;
    const QByteArray utf8 = path.toUtf8();
    vmTrace("Loading library with path", utf8);
    m_module = dlopen(utf8.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) {
        const char* why = dlerror();
        vmTrace("dlopen error", QByteArray(why ? why : "unknown"));
        return false;
    }
    return true;
}

void DlPlatformData::unload()
{
    vmTrace("DlPlatformData::unload", "Begin");
    if (!m_module)
        return;
    if (dlclose(m_module) != 0) {
        const char* why = dlerror();
        vmTrace("dlclose error", QByteArray(why ? why : "unknown"));
    }
    // Cleared even when dlclose fails, so the destructor does not close it again.
    m_module = nullptr;
}

void* DlPlatformData::getPluginMainFunction(const QString& name)
{
    vmTrace("DlPlatformData::getPluginMainFunction", "Begin");
    if (!m_module)
        return nullptr;
    // Entry names read from a PiPL may carry their zero padding.
    const QByteArray utf8 = name.toUtf8();
    dlerror();
    // The name is read up to its first zero byte, so the padding does not affect the lookup.
    return dlsym(m_module, utf8.constData());
}

bool DlPlatformData::getFileSpecification(char* buffer, const QString& path)
{
    vmTrace("DlPlatformData::getFileSpecification", "Begin");
    std::memset(buffer, 0, kFileSpecificationBytes);
    const QByteArray utf8 = path.toUtf8();
    // A path of exactly kFileSpecificationBytes is refused too, as no zero would be left to end
    // it.
    if (utf8.size() >= kFileSpecificationBytes)
        return false;
    std::memcpy(buffer, utf8.constData(), size_t(utf8.size()));
    return true;
}
