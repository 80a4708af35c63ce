/*
 * Reads a module's resources as plain data and turns each PiPL into a PSPluginInfo.
 * CreatePluginInfoVectorFromPath hands the PiPL bytes to CreatePluginInfoFromPIPLResPtr, which
 * looks up properties by key and copies their texts into the record. A PIProperty points into
 * those bytes and must not outlive them. A null platformData marks a rejected record; in an
 * accepted one it does the loading and the entry lookup.
 */
#include "pspluginfo.h"
#include "hostplatform/dlplatformdata.h"
#include "hostplatform/moduleresources.h"
#include "pirecords.h"
#include "vmtrace.h"
#include <cstring>

namespace {
// Put together byte by byte, so the address needs no alignment and the host's byte order does not
// matter.
quint32 le32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

constexpr int kPiPLHeader = 10;
constexpr int kPropertyHeader = 16;

// The first property with the key; false when the list does not fit.
bool walkProperties(const QByteArray& pipl, quint32 key, PIProperty& out, bool& found)
{
    found = false;
    if (pipl.size() < kPiPLHeader)
        return false;
    const char* p = pipl.constData();
    // The four bytes at offset 6 are the last of the 10-byte header; the low 16 bits are the
    // count.
    const quint32 count = le32(p + 6) & 0xffffu;
    quint64 at = kPiPLHeader;
    const quint64 size = quint64(pipl.size());
    for (quint32 i = 0; i < count; ++i) {
        if (size - at < kPropertyHeader)
            return false;
        const quint32 length = le32(p + at + 12);
        // Subtracting from what is left cannot wrap, as the check above leaves at least 16 bytes.
        // With 30 bytes left, 14 remain after the property header, so a length of 15 is refused.
        if (size - at - kPropertyHeader < length)
            return false;
        // The walk goes on after a match, so a later property that does not fit still fails the
        // whole list.
        if (!found && le32(p + at + 4) == key) {
            out = {le32(p + at), le32(p + at + 4), le32(p + at + 8), length, p + at + kPropertyHeader};
            found = true;
        }
        at += kPropertyHeader + quint64(length);
    }
    return true;
}

const char* const kBegin = "begin";
}

// A non-null result is the caller's storage. Storage may have been filled even when null is
// returned, so only the result tells whether the property counts.
const PIProperty* getPropertyWithID(quint32 key, const QByteArray& pipl, PIProperty& storage)
{
    vmTrace("getPropertyWithID", kBegin);
    if (pipl.size() < kPiPLHeader || (le32(pipl.constData() + 2) & 0xffffu) != 0)
        return nullptr; // "0 != version"
    bool found = false;
    if (!walkProperties(pipl, key, storage, found) || !found)
        return nullptr;
    return &storage;
}

void SetQStringFromPIProperty(const PIProperty& property, QString& text)
{
    vmTrace("SetQStringFromPIProperty", kBegin);
    const int n = int(qMin<quint32>(property.length, kPiPLTextMax));
    text = QString::fromLatin1(property.data, n);
    // A present property must not leave a null text, since supportsImageType reads a null
    // enableText as no 'enbl'.
    if (text.isNull())
        text = QStringLiteral("");
}

// Skips the length byte and goes by the property's own length, keeping printable ASCII only. The
// bytes 3, 'A', 'b', 'c', 0 give "Abc": the padding zero is dropped.
void SetQStringFromPascalPIProperty(const PIProperty& property, QString& text)
{
    vmTrace("SetQStringFromPascalPIProperty", kBegin);
    text = QStringLiteral("");
    for (quint32 i = 1; i < property.length && text.size() < kPiPLTextMax; ++i) {
        const uchar c = uchar(property.data[i]);
        if (c >= 0x20 && c <= 0x7e)
            text += QChar(c);
    }
}

namespace {
// The terminology text of the 'aete' resource with the ID; false when the
// resource is there but does not hold what it claims.
bool terminologyText(const ModuleResources& module, quint16 id, QString& text)
{
    const ModuleResource* aete = module.find(QStringLiteral("aete"), id);
    if (!aete)
        return true;
    const QByteArray& d = aete->data;
    if (d.size() < 9)
        return false;
    // Two length-prefixed strings follow the first 8 bytes, and the second is the wanted text.
    // With lengths 4 and 20, the text starts at byte 14 and the resource needs 34 bytes.
    const int g = uchar(d[8]);
    if (d.size() < 10 + g)
        return false;
    const int n = uchar(d[9 + g]);
    if (d.size() < 10 + g + n)
        return false;
    if (n > 0)
        text = QString::fromUtf8(d.constData() + 10 + g, n).left(kPiPLTextMax);
    return true;
}
}

// Needs an entry name, a filter name and either an enable text or a mode mask; a category may be
// missing but not empty. Failures return the blank record, so half-filled data never gets out.
PSPluginInfo CreatePluginInfoFromPIPLResPtr(const ModuleResources& module, const QByteArray& pipl,
                                            const QString& filePath)
{
    vmTrace("CreatePluginInfoFromPIPLResPtr", kBegin);
    PSPluginInfo rejected;
    PSPluginInfo info;
    PIProperty prop;
    if (!getPropertyWithID(piFourCC('8', '6', '6', '4'), pipl, prop))
        return rejected;
    SetQStringFromPIProperty(prop, info.entryRoutineName);
    if (info.entryRoutineName.isEmpty())
        return rejected;
    if (!getPropertyWithID(piFourCC('n', 'a', 'm', 'e'), pipl, prop))
        return rejected;
    SetQStringFromPascalPIProperty(prop, info.name);
    if (info.name.isEmpty())
        return rejected;
    if (getPropertyWithID(piFourCC('c', 'a', 't', 'g'), pipl, prop)) {
        SetQStringFromPascalPIProperty(prop, info.category);
        if (info.category.isEmpty())
            return rejected;
    }
    if (getPropertyWithID(piFourCC('e', 'n', 'b', 'l'), pipl, prop))
        SetQStringFromPIProperty(prop, info.enableText);
    if (info.enableText.isEmpty()) {
        if (!getPropertyWithID(piFourCC('m', 'o', 'd', 'e'), pipl, prop) || prop.length < 2)
            return rejected;
        // Low byte first: 0x00, 0x10 gives 0x1000, the bit supportsImageType tests.
        info.imageModeMask = quint16(uchar(prop.data[0]) | (uchar(prop.data[1]) << 8));
    }
    if (getPropertyWithID(piFourCC('h', 's', 't', 'm'), pipl, prop)) {
        vmTrace("GetHasTerminologyInfoPIProperty", kBegin);
        // A shorter 'hstm' is passed over without rejecting the filter.
        if (prop.length >= 16) {
            const quint16 id = quint16(uchar(prop.data[12]) | (uchar(prop.data[13]) << 8));
            if (!terminologyText(module, id, info.terminologyText))
                return rejected;
        }
    }
    info.filePath = filePath;
    // Set last, as it marks the record valid. Copies of the record share this one object, and so
    // its loaded state.
    info.platformData = std::make_shared<DlPlatformData>();
    return info;
}

void CreatePluginInfoVectorFromPath(const QString& path, QList<PSPluginInfo>& list)
{
    vmTrace("CreatePluginInfoVectorFromPath with path", path);
    ModuleResources module;
    if (!module.read(path))
        return;
    for (const ModuleResource* r : module.ofType(QStringLiteral("PIPL"))) {
        PSPluginInfo info = CreatePluginInfoFromPIPLResPtr(module, r->data, path);
        if (info.platformData)
            list.append(info);
    }
}

void* PSPluginInfo::getPluginMainFunction()
{
    vmTrace("PSPluginInfo::getPluginMainFunction", kBegin);
    return platformData ? platformData->getPluginMainFunction(entryRoutineName) : nullptr;
}

// Without platform data, load reports failure and unload does nothing.
bool PSPluginInfo::load()
{
    return platformData ? platformData->load(filePath) : false;
}

void PSPluginInfo::unload()
{
    if (platformData)
        platformData->unload();
}

bool PSPluginInfo::getFileSpecification(char* buffer)
{
    vmTrace("PSPluginInfo::getFileSpecification", kBegin);
    return platformData ? platformData->getFileSpecification(buffer, filePath) : false;
}

bool PSPluginInfo::supportsImageType()
{
    vmTrace("PSPluginInfo::supportsImageType", kBegin);
    if (enableText.isNull())
        return (imageModeMask & 0x1000) != 0;
    return enableText.contains(QLatin1String("RGB48Mode"));
}
