#pragma once
#include <QString>

// The loaded module of one filter file, shared by every copy of the filter's
// entry. The base answers nothing (each call is reported as unimplemented);
// the platform's form does the loading.
class PluginPlatformData
{
public:
    static constexpr int kFileSpecificationBytes = 300;

    PluginPlatformData();
    virtual ~PluginPlatformData();

    virtual bool load(const QString& path);
    virtual void unload();
    virtual void* getPluginMainFunction(const QString& name);
    // Writes the module's path in UTF-8, NUL-terminated, into a buffer of
    // kFileSpecificationBytes bytes; a path that does not fit leaves the
    // buffer all zeros and answers false.
    virtual bool getFileSpecification(char* buffer, const QString& path);
};

// Reports a routine the host does not implement on the error stream.
void reportUnimplemented(const char* name);
