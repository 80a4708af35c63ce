/*
 * Converts QVariant trees to JSON text and back, including types that JSON lacks. The writer wraps
 * such values in small objects with fixed keys, and the reader recognises them by their exact key
 * set before it treats an object as a plain map. Both directions recurse through lists and maps
 * and pass one uid table along: the writer puts images in and the reader takes them out. Types are
 * not fully preserved, since integers come back as doubles and integer rectangles, sizes and
 * points as their floating-point kinds.
 */
#include "tjson.h"
#include "tresource.h"
#include "tsmat.h"
#include "tstringbase64.h"

#include <QtCore/QDebug>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QUrl>
#include <QtGui/QColor>

namespace {
// Shared by writer and reader, which must agree on the URL alphabet and the missing padding.
const QByteArray::Base64Options kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QJsonObject rectObject(const QRectF& r)
{
    return QJsonObject{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

bool hasKeys(const QJsonObject& o, std::initializer_list<const char*> keys)
{
    // The size test makes the match exact, so a rectangle is not taken for a point because it also
    // has x and y. It also means that a plain map with just these keys is read back as the special
    // type.
    if (o.size() != int(keys.size()))
        return false;
    for (const char* k : keys)
        if (!o.contains(QLatin1String(k)))
            return false;
    return true;
}

// Goes through QVariant so that a number stored as text, such as "255", is accepted too;
// QJsonValue::toInt would give 0 for it.
int intOf(const QJsonValue& v) { return v.toVariant().toInt(); }
}

QJsonValue TJson::toJsonValue(const QVariant& value, QMap<uint, TSMat>* uidMap)
{
    const int type = value.userType();
    switch (type) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toInt();
    // A uint may exceed the int range, so these go through double, which holds 32-bit values
    // exactly. 64-bit integers beyond 2^53 lose precision.
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QVariantList:
    case QMetaType::QJsonArray: {
        QJsonArray array;
        for (const QVariant& v : value.toList())
            array.append(toJsonValue(v, uidMap));
        return array;
    }
    case QMetaType::QString:
    // Bytes and text look the same in the JSON, so a QByteArray comes back as a QString.
    case QMetaType::QByteArray:
        return value.toString();
    case QMetaType::QUrl:
        return QJsonObject{{"url", value.toUrl().toString()}};
    case QMetaType::QRect:
    case QMetaType::QRectF:
        return rectObject(value.toRectF());
    case QMetaType::QSize:
    case QMetaType::QSizeF: {
        const QSizeF z = value.toSizeF();
        return QJsonObject{{"width", z.width()}, {"height", z.height()}};
    }
    case QMetaType::QPoint:
    case QMetaType::QPointF: {
        const QPointF p = value.toPointF();
        return QJsonObject{{"x", p.x()}, {"y", p.y()}};
    }
    case QMetaType::QColor: {
        const QColor c = value.value<QColor>();
        return QJsonObject{{"red", c.red()}, {"green", c.green()}, {"blue", c.blue()}, {"alpha", c.alpha()}};
    }
    default:
        break;
    }
    // Ids of custom types are assigned at run time and cannot be case labels, hence the chain of
    // tests after the switch.
    if (type == qMetaTypeId<TStringBase64>()) {
        const QByteArray text = value.value<TStringBase64>().toUtf8().toBase64(kBase64);
        return QJsonObject{{"qsB64", QString::fromLatin1(text)}};
    }
    if (type == qMetaTypeId<TSMat>()) {
        // The text carries the uid only; the pixels travel in the side table.
        const TSMat image = value.value<TSMat>();
        // Without a table, or for an empty image, just the uid is written, and the reader then
        // produces an empty TSMat.
        if (uidMap && !image.isEmpty())
            uidMap->insert(image.uid(), image);
        // The uid is written as text, which the reader turns back into a number.
        return QJsonObject{{"TSMat", QJsonObject{{"tsmatuid", QString::number(image.uid())}}}};
    }
    if (type == qMetaTypeId<TResource>()) {
        const TResource r = value.value<TResource>();
        return QJsonObject{{"TResource", QJsonObject{{"type", r.type()}, {"guid", r.guid()}}}};
    }
    // Comes after the wrapped types, so a type with its own form above does not end up as a plain
    // map.
    if (type != QMetaType::UnknownType && value.canConvert<QVariantMap>()) {
        const QVariantMap map = value.toMap();
        if (!map.isEmpty()) {
            QJsonObject object;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                object.insert(it.key(), toJsonValue(it.value(), uidMap));
            return object;
        }
    }
    // Catches list-like types such as QStringList. Maps are excluded because an empty one gets
    // this far and must not turn into an array.
    if (type != QMetaType::UnknownType && value.canConvert<QVariantList>() && type != QMetaType::QVariantMap &&
        type != QMetaType::QVariantHash) {
        QJsonArray array;
        for (const QVariant& v : value.toList())
            array.append(toJsonValue(v, uidMap));
        return array;
    }
    qWarning() << "ERROR!!!: TJson::toJsonValue - unsupported QVariant" << value;
    return QJsonValue();
}

QVariant TJson::toVariant(const QJsonValue& value, const QMap<uint, TSMat>* uidMap)
{
    switch (value.type()) {
    case QJsonValue::Null:
        qWarning() << "ERROR!!!: TJson::toVariant - should not be null";
        return QVariant();
    case QJsonValue::Undefined:
        qWarning() << "ERROR!!!: TJson::toVariant - should not be undefine";
        return QVariant();
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // JSON has a single number type, so an int 5 that was written returns as the double 5.0.
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& v : value.toArray())
            list.append(toVariant(v, uidMap));
        return list;
    }
    case QJsonValue::Object:
        break;
    }

    const QJsonObject o = value.toObject();
    if (hasKeys(o, {"qsB64"})) {
        const QByteArray bytes = QByteArray::fromBase64(o.value("qsB64").toString().toLatin1(), kBase64);
        return QVariant::fromValue(TStringBase64(QString::fromUtf8(bytes)));
    }
    if (hasKeys(o, {"TSMat"})) {
        // A missing or unreadable uid becomes 0, which the next test treats as no image.
        const uint uid = o.value("TSMat").toObject().value("tsmatuid").toVariant().toUInt();
        if (uidMap && uid != 0) {
            const auto it = uidMap->constFind(uid);
            if (it != uidMap->cend())
                return QVariant::fromValue(it.value());
        }
        // An unknown uid still gives a TSMat, though an empty one, so the caller finds the
        // expected type.
        return QVariant::fromValue(TSMat());
    }
    if (hasKeys(o, {"TResource"})) {
        const QJsonObject inner = o.value("TResource").toObject();
        // The constructor takes the guid first and the type second, the reverse of the order in
        // which the writer lists them.
        return QVariant::fromValue(TResource(inner.value("guid").toString(), inner.value("type").toString()));
    }
    if (hasKeys(o, {"x", "y"}))
        return QPointF(o.value("x").toDouble(), o.value("y").toDouble());
    if (hasKeys(o, {"width", "height"}))
        return QSizeF(o.value("width").toDouble(), o.value("height").toDouble());
    if (hasKeys(o, {"url"}))
        return QUrl(o.value("url").toString(), QUrl::TolerantMode);
    if (hasKeys(o, {"x", "y", "width", "height"}))
        return QRectF(o.value("x").toDouble(), o.value("y").toDouble(), o.value("width").toDouble(),
                      o.value("height").toDouble());
    if (hasKeys(o, {"red", "green", "blue", "alpha"}))
        return QColor(intOf(o.value("red")), intOf(o.value("green")), intOf(o.value("blue")),
                      intOf(o.value("alpha")));
    // Older forms that the writer no longer produces.
    if (hasKeys(o, {"bool"}))
        return o.value("bool").toVariant().toBool();
    if (hasKeys(o, {"int"}))
        return intOf(o.value("int"));
    if (hasKeys(o, {"double"}))
        return o.value("double").toVariant().toDouble();
    if (hasKeys(o, {"string"}))
        return o.value("string").toVariant().toString();
    // One key and the count identify this form; another key that is absent reads as 0.
    if (o.size() == 4 && o.contains("rec_x"))
        return QRectF(o.value("rec_x").toDouble(), o.value("rec_y").toDouble(), o.value("rec_width").toDouble(),
                      o.value("rec_height").toDouble());
    if (o.size() == 4 && o.contains("colorR"))
        return QColor(intOf(o.value("colorR")), intOf(o.value("colorG")), intOf(o.value("colorB")),
                      intOf(o.value("colorA")));
    // Returns an invalid variant, which stringToQMap turns into an empty map.
    if (o.isEmpty()) {
        qDebug() << "ERROR!!! - TJson::toVariant - empty object";
        return QVariant();
    }
    QVariantMap map;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        map.insert(it.key(), toVariant(it.value(), uidMap));
    return map;
}

QString TJson::qmapToString(const QVariantMap& map, QMap<uint, TSMat>* uidMap)
{
    const QJsonValue value = toJsonValue(QVariant(map), uidMap);
    // An empty map comes back from toJsonValue as null, so the text is {} in that case.
    const QJsonObject object = value.isObject() ? value.toObject() : QJsonObject();
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariantMap TJson::stringToQMap(const QString& text, const QMap<uint, TSMat>* uidMap)
{
    // Text that does not parse, or whose top level is an array, yields an empty object here and so
    // an empty map; the caller gets no error.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return toVariant(doc.object(), uidMap).toMap();
}
