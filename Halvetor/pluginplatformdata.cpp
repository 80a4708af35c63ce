/*
 * Gives the base answers for loading a module: load and getFileSpecification return false and
 * getPluginMainFunction returns null, with no argument looked at. Those calls and unload are
 * traced and then reported on stderr, so a platform class must override whatever it supports.
 */
#include "pluginplatformdata.h"
#include "vmtrace.h"
#include <cstdio>

void reportUnimplemented(const char* name)
{
    // The name goes straight to %s, so it must not be null.
    std::fprintf(stderr, "Unimplemented routine '%s'", name);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

namespace {
void unimplemented(const char* name)
{
    vmTrace(name, "Begin");
    reportUnimplemented(name);
}
}

PluginPlatformData::PluginPlatformData()
{
    vmTrace("PluginPlatformData::PluginPlatformData", "begin");
}

PluginPlatformData::~PluginPlatformData()
{
    vmTrace("PluginPlatformData::~PluginPlatformData", "begin");
}

bool PluginPlatformData::load(const QString&)
{
    unimplemented("PluginPlatformData::load");
    return false;
}

void PluginPlatformData::unload()
{
    unimplemented("PluginPlatformData::unload");
}

void* PluginPlatformData::getPluginMainFunction(const QString&)
{
    unimplemented("PluginPlatformData::getPluginMainFunction");
    return nullptr;
}

bool PluginPlatformData::getFileSpecification(char*, const QString&)
{
    unimplemented("PluginPlatformData::getFileSpecification");
    return false;
}
