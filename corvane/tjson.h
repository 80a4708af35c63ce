#pragma once
#include "corvane_global.h"
#include <QtCore/QJsonValue>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

class TSMat;

// Parameter trees as compact JSON text and back. Types JSON cannot express
// (geometry, colours, URLs, images, resources, base64 strings) travel as
// small tagged objects; images cross by uid through a side table and the text
// never holds pixels.
class CORVANE_EXPORT TJson
{
public:
    // uidMap, when given, receives every non-empty image met in the tree.
    static QString qmapToString(const QVariantMap& map, QMap<uint, TSMat>* uidMap = nullptr);
    // Invalid text, or text whose top level is no object, gives an empty map.
    // Images are resolved through uidMap when one is given.
    static QVariantMap stringToQMap(const QString& text, const QMap<uint, TSMat>* uidMap = nullptr);

private:
    static QJsonValue toJsonValue(const QVariant& value, QMap<uint, TSMat>* uidMap);
    static QVariant toVariant(const QJsonValue& value, const QMap<uint, TSMat>* uidMap);
};
