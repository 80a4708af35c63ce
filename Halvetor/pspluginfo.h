#pragma once
#include "pluginplatformdata.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class ModuleResources;

// One filter found in a module: what its PiPL says, and the shared platform
// data through which a run loads, enters and unloads it.
class PSPluginInfo
{
public:
    PSPluginInfo() = default;
    virtual ~PSPluginInfo() = default;
    PSPluginInfo(const PSPluginInfo&) = default;
    PSPluginInfo& operator=(const PSPluginInfo&) = default;

    virtual void* getPluginMainFunction();
    virtual bool load();
    virtual void unload();
    bool getFileSpecification(char* buffer);
    // Whether the filter takes 16-bit-per-channel RGB images.
    bool supportsImageType();

    QString entryRoutineName;
    QString name;
    QString category;
    QString enableText;     // null when the PiPL has no 'enbl'
    QString filePath;
    QString terminologyText;
    quint16 imageModeMask = 0;
    std::shared_ptr<PluginPlatformData> platformData;
};

// Texts read from a PiPL are cut at this many characters.
constexpr int kPiPLTextMax = 511;

// One property of a PiPL, pointing into the resource's bytes.
struct PIProperty
{
    quint32 vendor = 0;
    quint32 key = 0;
    quint32 id = 0;
    quint32 length = 0;
    const char* data = nullptr;
};

// The property with the key, or null when there is none, the PiPL's version
// is not 0 or its property list does not fit the resource.
const PIProperty* getPropertyWithID(quint32 key, const QByteArray& pipl, PIProperty& storage);
void SetQStringFromPIProperty(const PIProperty& property, QString& text);
void SetQStringFromPascalPIProperty(const PIProperty& property, QString& text);

// A record for one PiPL resource of a module; its platform data is null when
// the PiPL was rejected (or does not fit its resource).
PSPluginInfo CreatePluginInfoFromPIPLResPtr(const ModuleResources& module, const QByteArray& pipl,
                                            const QString& filePath);
// Reads the module file's PiPL resources, without running any of its code,
// and appends a record for each valid one.
void CreatePluginInfoVectorFromPath(const QString& path, QList<PSPluginInfo>& list);
