#include "tstringbase64.h"
#include "tuid.h"

namespace {
uint hashBase64Variant(const QVariant& v)
{
    return TUid::hash(v.value<TStringBase64>(), 0u);
}

// Registered with the library so marked strings travel through queued
// signals and hash inside parameter maps.
[[maybe_unused]] const int g_base64TypeId = [] {
    const int id = qRegisterMetaType<TStringBase64>("TStringBase64");
    TUid::registerVariantHasher(id, hashBase64Variant);
    return id;
}();
}

uint TUid::hash(const TStringBase64& t, uint s)
{
    return hash(uint(qHash(static_cast<const QString&>(t), 0)), s);
}
