/*
 * Checks the conversion between variant trees and JSON text in both directions, plus equality,
 * hashing and meta-type registration of the resource and base64 value types. Most cases put one
 * value under the key "v", write it with qmapToString, read it back with stringToQMap and compare
 * with sameValue, because plain numbers return as double and integer geometry as its
 * floating-point counterpart. Images take a second path: the text carries only a uid, while the
 * pixels travel beside it in a QMap that the writer fills and the reader searches, so both calls
 * need the same map.
 */
#include "corvane/tjson.h"
#include "corvane/tresource.h"
#include "corvane/tsmat.h"
#include "corvane/tstringbase64.h"
#include "corvane/tuid.h"

#include <QColor>
#include <QMetaProperty>
#include <QRectF>
#include <QTime>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Values of the tagged types compare by content; QVariant's own operator
// cannot compare user types.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // Types are compared first because QVariant's own comparison converts between numbers: without
    // this check an int 5 would pass for the double 5.0 that reading is expected to give.
    if (a.userType() != b.userType())
        return false;
    if (a.userType() == qMetaTypeId<TStringBase64>())
        return a.value<TStringBase64>() == b.value<TStringBase64>();
    if (a.userType() == qMetaTypeId<TResource>())
        return a.value<TResource>() == b.value<TResource>();
    if (a.userType() == qMetaTypeId<TSMat>()) {
        // Images match on uid and pixel pointer, not on pixel values, so a deep copy with equal
        // pixels counts as different.
        const TSMat ma = a.value<TSMat>(), mb = b.value<TSMat>();
        return ma.uid() == mb.uid() && ma.mat().data == mb.mat().data;
    }
    if (a.userType() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        // Equal lengths are needed before the loop, which indexes both lists with the positions of
        // the first.
        if (la.size() != lb.size())
            return false;
        for (int i = 0; i < la.size(); ++i)
            if (!sameValue(la[i], lb[i]))
                return false;
        return true;
    }
    if (a.userType() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // QMap returns its keys sorted, so this comparison does not depend on insertion order.
        // Once it passes, the lookup in mb below cannot fall back to a default value.
        if (ma.keys() != mb.keys())
            return false;
        for (auto it = ma.cbegin(); it != ma.cend(); ++it)
            if (!sameValue(it.value(), mb.value(it.key())))
                return false;
        return true;
    }
    // Two invalid variants count as equal; the remaining types are left to QVariant's own
    // comparison.
    return !a.isValid() ? !b.isValid() : a == b;
}

std::string describe(const QVariant& v)
{
    QString s;
    QDebug(&s) << v;
    return s.toStdString();
}

TEST(TJson, RoundTripOfEveryTaggedType)
{
    QVariantMap nested;
    nested.insert("k", 1);
    nested.insert("deeper", QVariantMap{{"p", QPoint(1, 2)}});
    // The expected tree differs from the input in type only: the int 1 returns as 1.0 and the
    // QPoint as a QPointF, at both nesting levels.
    QVariantMap nestedBack;
    nestedBack.insert("k", 1.0);
    nestedBack.insert("deeper", QVariantMap{{"p", QPointF(1, 2)}});
    QVariantHash hash;
    hash.insert("h", 2);
    const TSMat image(cv::Mat(2, 3, CV_16UC3, cv::Scalar(1, 2, 3)));
    // The uid is known only at run time, so the expected text is built here. The array has to
    // outlive the case table, which keeps just its raw constData pointer.
    const QByteArray imageJson = QString("{\"TSMat\":{\"tsmatuid\":\"%1\"}}").arg(image.uid()).toUtf8();

    struct Case
    {
        const char* name;
        QVariant in;
        const char* json; // the value's JSON text; nullptr: not pinned
        QVariant back;
    };
    // Object keys are expected in sorted order, hence height before width. The base64 case uses
    // the URL form: "w79+w7/Dvw==" turns into "w79-w7_Dvw", with plus as minus, slash as
    // underscore and the padding dropped. In the rec_x case the other three keys name no rectangle
    // part, so y, width and height become 0.
    const Case cases[] = {
        {"int", 5, "5", 5.0},
        {"short", QVariant::fromValue<short>(-3), "-3", -3.0},
        {"uint", 7u, "7", 7.0},
        {"double", 0.25, "0.25", 0.25},
        {"float", 1.5f, "1.5", 1.5},
        {"longlong", qlonglong(-40), "-40", -40.0},
        // Beyond 2^53 a JSON number cannot hold every integer.
        {"ulonglong", qulonglong((1ull << 53) + 1), nullptr, double(1ull << 53)},
        {"bool", true, "true", true},
        {"string", QString("x\"y"), "\"x\\\"y\"", QString("x\"y")},
        {"bytearray", QByteArray("ab"), "\"ab\"", QString("ab")},
        {"url", QUrl("https://example.org/a?b=c"), "{\"url\":\"https://example.org/a?b=c\"}",
         QUrl("https://example.org/a?b=c")},
        {"rect", QRect(1, 2, 3, 4), "{\"height\":4,\"width\":3,\"x\":1,\"y\":2}", QRectF(1, 2, 3, 4)},
        {"rectf", QRectF(0.5, 1, 2, 3.5), "{\"height\":3.5,\"width\":2,\"x\":0.5,\"y\":1}", QRectF(0.5, 1, 2, 3.5)},
        {"size", QSize(3, 4), "{\"height\":4,\"width\":3}", QSizeF(3, 4)},
        {"sizef", QSizeF(0.5, 2), "{\"height\":2,\"width\":0.5}", QSizeF(0.5, 2)},
        {"point", QPoint(1, -2), "{\"x\":1,\"y\":-2}", QPointF(1, -2)},
        {"pointf", QPointF(0.25, 2), "{\"x\":0.25,\"y\":2}", QPointF(0.25, 2)},
        {"color", QColor(10, 20, 30, 40), "{\"alpha\":40,\"blue\":30,\"green\":20,\"red\":10}",
         QColor(10, 20, 30, 40)},
        // Standard base64 of these bytes is "w79+w7/Dvw==": plus, slash and padding.
        {"base64", QVariant::fromValue(TStringBase64(QString::fromUtf8("ÿ~ÿÿ"))), "{\"qsB64\":\"w79-w7_Dvw\"}",
         QVariant::fromValue(TStringBase64(QString::fromUtf8("ÿ~ÿÿ")))},
        {"base64 empty", QVariant::fromValue(TStringBase64()), "{\"qsB64\":\"\"}",
         QVariant::fromValue(TStringBase64(QString("")))},
        {"resource", QVariant::fromValue(TResource("g1", "JPEGMipmaps")),
         "{\"TResource\":{\"guid\":\"g1\",\"type\":\"JPEGMipmaps\"}}",
         QVariant::fromValue(TResource("g1", "JPEGMipmaps"))},
        {"image", QVariant::fromValue(image), imageJson.constData(), QVariant::fromValue(image)},
        {"images in a list", QVariantList{QVariant::fromValue(image), QVariant::fromValue(image)}, nullptr,
         QVariantList{QVariant::fromValue(image), QVariant::fromValue(image)}},
        {"list", QVariantList{1, "a", QVariantList{true}}, "[1,\"a\",[true]]",
         QVariantList{1.0, QString("a"), QVariantList{true}}},
        {"stringlist", QStringList{"a", "b"}, "[\"a\",\"b\"]", QVariantList{QString("a"), QString("b")}},
        {"map", nested, "{\"deeper\":{\"p\":{\"x\":1,\"y\":2}},\"k\":1}", nestedBack},
        {"hash", hash, "{\"h\":2}", QVariantMap{{"h", 2.0}}},
        // An empty map, an invalid value and an unsupported type all become null.
        {"empty map", QVariantMap(), "null", QVariant()},
        {"invalid", QVariant(), "null", QVariant()},
        {"unsupported", QTime(1, 2), "null", QVariant()},
        // User maps whose keys look like a tag read back as the tagged type.
        {"xy map", QVariantMap{{"x", 1}, {"y", 2}}, "{\"x\":1,\"y\":2}", QPointF(1, 2)},
        {"TSMat map", QVariantMap{{"TSMat", QVariantMap{{"tsmatuid", "0"}}}}, "{\"TSMat\":{\"tsmatuid\":\"0\"}}",
         QVariant::fromValue(TSMat())},
        {"url map", QVariantMap{{"url", "u"}}, "{\"url\":\"u\"}", QUrl("u")},
        {"int map", QVariantMap{{"int", 3}}, "{\"int\":3}", 3},
        {"rec_x map", QVariantMap{{"rec_x", 1}, {"a", 2}, {"b", 3}, {"c", 4}},
         "{\"a\":2,\"b\":3,\"c\":4,\"rec_x\":1}", QRectF(1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for each case keeps images written by one case from being found by the next.
        QMap<uint, TSMat> uids;
        const QString text = TJson::qmapToString(QVariantMap{{"v", c.in}}, &uids);
        if (c.json) {
            EXPECT_EQ(text.toStdString(), QString("{\"v\":%1}").arg(c.json).toStdString());
        }
        const QVariantMap back = TJson::stringToQMap(text, &uids);
        // Even a value written as null must keep its key, so an invalid result below is a stored
        // entry and not a missing one.
        ASSERT_EQ(back.size(), 1) << text.toStdString();
        EXPECT_TRUE(sameValue(back.value("v"), c.back))
            << describe(back.value("v")) << " expected " << describe(c.back);
    }
}

TEST(TJson, ImagesCrossThroughTheUidMap)
{
    const TSMat a(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)));
    const TSMat b(cv::Mat(1, 2, CV_32FC1, cv::Scalar(0.5)));
    const TSMat empty;
    QMap<uint, TSMat> uids;
    uids.insert(12345, TSMat(cv::Mat(1, 1, CV_8UC1))); // an entry the tree replaces below
    // The clone can take another uid without changing a, yet the pointer check on entry 12345
    // below expects it to share a's pixel buffer.
    TSMat replaced = a.clone(true);
    replaced.setUid(12345);
    const QVariantMap tree{{"a", QVariant::fromValue(a)},
                           {"nested", QVariantMap{{"b", QVariant::fromValue(b)}, {"r", QVariant::fromValue(replaced)}}},
                           {"empty", QVariant::fromValue(empty)}};
    const QString text = TJson::qmapToString(tree, &uids);
    EXPECT_FALSE(text.contains("data"));
    // The three entries are a, b and 12345. The last was there before the call, so it is
    // overwritten and adds nothing to the count.
    ASSERT_EQ(uids.size(), 3) << "the empty image stays out of the map";
    EXPECT_EQ(uids.value(a.uid()).mat().data, a.mat().data);
    EXPECT_EQ(uids.value(12345).mat().data, a.mat().data);
    // The empty image is still written with its uid; only its map entry is left out. Reading it
    // back therefore finds nothing and gives an empty image again.
    EXPECT_TRUE(text.contains(QString("\"tsmatuid\":\"%1\"").arg(empty.uid())));

    const QVariantMap withMap = TJson::stringToQMap(text, &uids);
    EXPECT_EQ(withMap.value("a").value<TSMat>().mat().data, a.mat().data);
    EXPECT_EQ(withMap.value("nested").toMap().value("b").value<TSMat>().uid(), b.uid());
    EXPECT_TRUE(withMap.value("empty").value<TSMat>().isEmpty());

    // Without a map, or for a uid the map lacks, the image reads as empty.
    const QVariantMap noMap = TJson::stringToQMap(text);
    // The type is asserted first because value<TSMat>() on a variant of another type gives a
    // default image, and the emptiness check would then pass for the wrong reason.
    ASSERT_EQ(noMap.value("a").userType(), qMetaTypeId<TSMat>());
    EXPECT_TRUE(noMap.value("a").value<TSMat>().isEmpty());
    // The map does hold a, but under key 1. The reader goes by the key in the text and not by the
    // uid inside the stored image.
    const QMap<uint, TSMat> other{{1u, a}};
    EXPECT_TRUE(TJson::stringToQMap(text, &other).value("a").value<TSMat>().isEmpty());
}

TEST(TJson, CompactOutput)
{
    EXPECT_EQ(TJson::qmapToString(QVariantMap{{"b", "x"}, {"a", 1}}), QString("{\"a\":1,\"b\":\"x\"}"));
    // At the top level an empty map is written as {}, whereas an empty map nested as a value
    // becomes null.
    EXPECT_EQ(TJson::qmapToString(QVariantMap()), QString("{}"));
}

TEST(TJson, ReadsOlderForms)
{
    struct Case
    {
        const char* json;
        QVariant value;
    };
    // One tag key among four is enough for a rectangle or colour, and absent parts become 0:
    // colorR 9 beside q, r and s gives QColor(9, 0, 0, 0), alpha included. Points are stricter: x
    // and y with a third key z stay a plain map.
    const Case cases[] = {
        {"{\"bool\":true}", true},
        {"{\"int\":3}", 3},
        {"{\"double\":2.5}", 2.5},
        {"{\"string\":\"s\"}", QString("s")},
        {"{\"rec_x\":1,\"rec_y\":2,\"rec_width\":3,\"rec_height\":4}", QRectF(1, 2, 3, 4)},
        {"{\"colorR\":1,\"colorG\":2,\"colorB\":3,\"colorA\":4}", QColor(1, 2, 3, 4)},
        {"{\"colorR\":9,\"q\":0,\"r\":0,\"s\":0}", QColor(9, 0, 0, 0)},
        {"{\"x\":1,\"y\":2,\"z\":3}", QVariantMap{{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}},
        {"{\"TResource\":{\"guid\":\"g\"}}", QVariant::fromValue(TResource("g", ""))},
        {"{}", QVariant()},
        {"null", QVariant()},
    };
    for (const Case& c : cases) {
        const QVariantMap m = TJson::stringToQMap(QString("{\"v\":%1}").arg(c.json));
        EXPECT_TRUE(sameValue(m.value("v"), c.value)) << c.json << " gave " << describe(m.value("v"));
    }
}

TEST(TJson, InvalidTextGivesTheEmptyMap)
{
    // Valid JSON whose top level is not an object, such as [1,2], null or a string, is treated
    // like broken text. fromLatin1 turns the last entry into two ordinary characters.
    for (const char* text : {"", "[1,2]", "{", "not json", "null", "\"s\"", "{\"a\":}", "\xff\xfe"})
        EXPECT_TRUE(TJson::stringToQMap(QString::fromLatin1(text)).isEmpty()) << text;
}

TEST(TResourceType, EqualityAndHash)
{
    EXPECT_TRUE(TResource("g1", "JPEGMipmaps") == TResource("g1", "JPEGMipmaps"));
    EXPECT_FALSE(TResource("g1", "JPEGMipmaps") == TResource("g1", "Other"));
    EXPECT_TRUE(TResource("g1", "a") != TResource("g2", "a"));
    const TResource r("g1", "JPEGMipmaps");
    EXPECT_EQ(r.guid(), QString("g1"));
    EXPECT_EQ(r.type(), QString("JPEGMipmaps"));

    // Both value types hash through the variant overload, seeded with 0.
    const uint rh = TUid::hash(uint(qHash(QString("g1JPEGMipmaps"), 0)), 0u);
    // The expected rh comes from guid and type joined without a separator, "g1JPEGMipmaps", hashed
    // as one string and then passed through TUid::hash with seed 0.
    EXPECT_EQ(TUid::hash(r, 0u), rh);
    EXPECT_EQ(TUid::hash(QVariant::fromValue(r)), rh);
    const TStringBase64 t("text");
    const uint th = TUid::hash(uint(qHash(QString("text"), 0)), 0u);
    EXPECT_EQ(TUid::hash(t, 0u), th);
    EXPECT_EQ(TUid::hash(QVariant::fromValue(t)), th);
    // A different seed has to change the result, which shows that the seed is really mixed in.
    EXPECT_NE(TUid::hash(t, 5u), th);
}

TEST(TResourceType, MetaTypesAndGadget)
{
    // Looking a type up by name works only once it is registered; an unknown name gives
    // QMetaType::UnknownType.
    EXPECT_EQ(QMetaType::type("TResource"), qMetaTypeId<TResource>());
    EXPECT_EQ(QMetaType::type("TStringBase64"), qMetaTypeId<TStringBase64>());
    const QMetaObject& mo = TResource::staticMetaObject;
    // The count is asserted because the checks below address the properties by index, so their
    // declaration order matters too.
    ASSERT_EQ(mo.propertyCount(), 2);
    EXPECT_STREQ(mo.property(0).name(), "type");
    EXPECT_STREQ(mo.property(1).name(), "guid");
    const TResource r("g", "t");
    EXPECT_EQ(mo.property(1).readOnGadget(&r).toString(), QString("g"));
    EXPECT_FALSE(mo.property(0).isWritable());
}

}
