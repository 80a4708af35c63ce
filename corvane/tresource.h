#pragma once
#include "corvane_global.h"
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

// Names a resource file of the model cache folder ("tgrc") by guid and type.
class CORVANE_EXPORT TResource
{
    Q_GADGET
    Q_PROPERTY(QString type READ type)
    Q_PROPERTY(QString guid READ guid)
public:
    TResource(const QString& guid = QString(), const QString& type = QString());
    TResource(const TResource& other) = default;
    TResource& operator=(const TResource& other) = default;
    ~TResource() = default;

    QString guid() const { return m_guid; }
    QString type() const { return m_type; }

    bool operator==(const TResource& other) const { return m_guid == other.m_guid && m_type == other.m_type; }
    bool operator!=(const TResource& other) const { return !(*this == other); }

    // The description of the resource: "<guid>.json" in the model cache
    // folder, cached. Only 8-4-4-4-12 hexadecimal guids (optionally in braces)
    // name a file; anything else gives an empty map.
    static QVariantMap getResourceInfo(const QString& guid);

private:
    QString m_guid;
    QString m_type;
};

Q_DECLARE_METATYPE(TResource)
