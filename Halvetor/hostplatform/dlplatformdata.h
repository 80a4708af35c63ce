#pragma once
#include "Halvetor/pluginplatformdata.h"

// A filter module as a shared object: dlopen, dlsym, dlclose. A failed load
// puts dlerror's text into the trace and answers false; a load is released
// exactly once.
class DlPlatformData : public PluginPlatformData
{
public:
    DlPlatformData() = default;
    ~DlPlatformData() override;

    bool load(const QString& path) override;
    void unload() override;
    void* getPluginMainFunction(const QString& name) override;
    bool getFileSpecification(char* buffer, const QString& path) override;

    bool isLoaded() const { return m_module != nullptr; }

private:
    void* m_module = nullptr;
};
