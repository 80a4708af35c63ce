// The colour object as the colour picker panel binds it: one component set at
// a time, every notify signal recorded in order.
#include "qml/qmlobject.h"
#include "core/signalorder.h"
#include <QtGui/QColor>
#include <gtest/gtest.h>

namespace {

// Follows the setter's own signal when red, green or blue is written. All four are expected even
// where a reading stays put: red to yellow keeps saturation and value at 1.0, yet both are
// signalled.
const QStringList kRgbMoved = {"hueChanged", "saturationChanged", "valueChanged", "colorChanged"};
// The counterpart for hue, saturation and value. Order counts because the tests compare joined
// strings, and here blue comes before green, unlike the order expected when the whole colour is
// assigned.
const QStringList kHsvMoved = {"redChanged", "blueChanged", "greenChanged", "colorChanged"};

QStringList after(const QString& first, const QStringList& rest)
{
    return QStringList{first} + rest;
}

// An invalid start skips the write, so the object keeps the colour it was created with. A valid
// one is written before the caller attaches a recorder, which keeps its signals out of the
// recorded list.
std::unique_ptr<QObject> components(const QColor& start)
{
    auto object = vltest::createQml<QObject>("import Marnix 1.0\nTColorComponents {}");
    if (object && start.isValid())
        object->setProperty("color", start);
    return object;
}

TEST(ColorComponents, SettersSignalWhatMovedInOrder)
{
    const QColor red(255, 0, 0);
    QColor halfRed = red;
    halfRed.setAlphaF(0.5);
    const QStringList allFromColor = {"colorChanged",  "hueChanged",   "saturationChanged", "valueChanged",
                                      "redChanged",    "greenChanged", "blueChanged",       "alphaChanged"};
    // Each row does one property write on a fresh object. Out-of-range numbers are clamped before
    // the comparison with the current value: alpha 1.7 becomes 1.0, which is a change from 0.5 but
    // none from 1.0. For value the dead band is 0.005, so from 1.0 a write of 0.996 is dropped and
    // 0.994 goes through.
    const struct
    {
        const char* name;
        QColor start;
        const char* property;
        QVariant value;
        // Empty means that the write must be silent; the colour is still checked afterwards.
        QStringList signalled;
        QColor result;
    } rows[] = {
        {"alpha", red, "alpha", 0.5, {"alphaChanged", "colorChanged"}, halfRed},
        {"alpha unchanged", red, "alpha", 1.0, {}, red},
        {"alpha clamped to 1", halfRed, "alpha", 1.7, {"alphaChanged", "colorChanged"}, red},
        {"alpha clamped to 1, already 1", red, "alpha", 1.7, {}, red},
        {"red", red, "red", 0.0, after("redChanged", kRgbMoved), QColor(0, 0, 0)},
        {"red clamped to 0, already 0", QColor(0, 50, 60), "red", -2.0, {}, QColor(0, 50, 60)},
        {"green", red, "green", 1.0, after("greenChanged", kRgbMoved), QColor(255, 255, 0)},
        {"blue clamped to 1", red, "blue", 3.0, after("blueChanged", kRgbMoved), QColor(255, 0, 255)},
        {"hue", red, "hue", 0.5, after("hueChanged", kHsvMoved), QColor::fromHsvF(0.5, 1.0, 1.0)},
        {"hue unchanged", red, "hue", 0.0, {}, red},
        {"hue clamped", QColor::fromHsvF(0.5, 1, 1), "hue", 1.5, after("hueChanged", kHsvMoved),
         QColor::fromHsvF(1.0, 1.0, 1.0)},
        {"saturation", red, "saturation", 0.25, after("saturationChanged", kHsvMoved),
         QColor::fromHsvF(0.0, 0.25, 1.0)},
        {"value", red, "value", 0.5, after("valueChanged", kHsvMoved), QColor::fromHsvF(0.0, 1.0, 0.5)},
        {"value within 0.005", red, "value", 0.996, {}, red},
        {"value clamped, within 0.005", red, "value", 7.0, {}, red},
        {"value just outside 0.005", red, "value", 0.994, after("valueChanged", kHsvMoved),
         QColor::fromHsvF(0.0, 1.0, 0.994)},
        {"colour", red, "color", QColor(10, 20, 30), allFromColor, QColor(10, 20, 30)},
        {"colour unchanged", red, "color", red, {}, red},
        {"invalid colour", red, "color", QColor(), {}, red},
        {"invalid colour name", red, "color", QColor("no such colour"), {}, red},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto object = components(row.start);
        ASSERT_NE(object, nullptr);
        // Has to come after components(), or the signals from setting the start colour would be
        // counted too.
        vltest::SignalOrder order(object.get());
        object->setProperty(row.property, row.value);
        EXPECT_EQ(order.take().join("; ").toStdString(), row.signalled.join("; ").toStdString());
        const QColor now = object->property("color").value<QColor>();
        // Compares the 8-bit channels, since QColor's own equality also looks at the colour spec
        // and an HSV colour never equals its RGB twin.
        EXPECT_EQ(now.rgba(), row.result.rgba()) << now.name(QColor::HexArgb).toStdString();
    }
}

TEST(ColorComponents, ComponentsReadBackInUnitRange)
{
    // Chosen for round readings: 51, 102 and 204 over 255 are 0.2, 0.4 and 0.8. The spread is 204
    // - 51 = 153, so saturation is 153 / 204 = 0.75 and hue is 240 + 60 * (51 - 102) / 153 = 220
    // degrees.
    auto object = components(QColor(51, 102, 204, 128));
    const struct
    {
        const char* property;
        double value;
    } rows[] = {{"red", 0.2}, {"green", 0.4}, {"blue", 0.8}, {"alpha", 128 / 255.0},
                {"hue", 220 / 360.0}, {"saturation", 0.75}, {"value", 0.8}};
    for (const auto& row : rows)
        EXPECT_NEAR(object->property(row.property).toDouble(), row.value, 1e-3) << row.property;

    // Setting a component to what it reads is no change.
    vltest::SignalOrder order(object.get());
    // One recorder covers all seven writes, so a rounding error in any of them that counted as a
    // change would show up in the list.
    for (const char* p : {"red", "green", "blue", "alpha", "hue", "saturation", "value"})
        object->setProperty(p, object->property(p));
    EXPECT_EQ(order.take().join("; ").toStdString(), "");
}

TEST(ColorComponents, GreyHasHueZeroBeforeAndAfterSettingSaturation)
{
    auto object = components(QColor(128, 128, 128));
    // QColor itself reports a hue of -1 for colours without one; the property has to give 0
    // instead.
    EXPECT_EQ(object->property("hue").toDouble(), 0.0);
    vltest::SignalOrder order(object.get());
    object->setProperty("saturation", 0.5);
    // hueChanged is absent because hue reads 0 on both sides of the write.
    EXPECT_EQ(order.take().join("; ").toStdString(), after("saturationChanged", kHsvMoved).join("; ").toStdString());
    EXPECT_EQ(object->property("hue").toDouble(), 0.0);
    const QColor now = object->property("color").value<QColor>();
    // Hue 0 makes the grey turn reddish: red stays at 128 while green and blue drop to about 64.
    EXPECT_EQ(now.rgb(), QColor::fromHsvF(0.0, 0.5, 128 / 255.0).rgb());
}

TEST(ColorComponents, StartsInvalidAndTakesAnyComponent)
{
    // The invalid colour makes the helper skip its write, so this is the object's initial state.
    auto object = components(QColor());
    EXPECT_FALSE(object->property("color").value<QColor>().isValid());
    object->setProperty("green", 0.5);
    const QColor now = object->property("color").value<QColor>();
    EXPECT_TRUE(now.isValid());
    // The tolerance is tighter than an 8-bit channel allows: 128 / 255 is 0.50196 and would fail,
    // while QColor's 16-bit channels pass.
    EXPECT_NEAR(now.greenF(), 0.5, 1e-4);
}

TEST(ColorComponents, FullNameHasAlphaFirstWhenTranslucent)
{
    // Alpha 255 gives the six-digit form, any lower alpha puts two more digits in front: 128
    // becomes 80 and 10 becomes 0a, with its leading zero kept.
    const struct
    {
        QColor colour;
        const char* name;
    } rows[] = {
        {QColor(255, 0, 0), "#ff0000"},        {QColor(1, 2, 3, 255), "#010203"},
        {QColor(255, 0, 0, 128), "#80ff0000"}, {QColor(0xab, 0xcd, 0xef, 10), "#0aabcdef"},
        {QColor(0, 0, 0, 0), "#00000000"},
    };
    for (const auto& row : rows) {
        auto object = components(row.colour);
        EXPECT_EQ(object->property("fullName").toString(), QString(row.name));
    }
}

TEST(ColorComponents, Helpers)
{
    auto object = components(QColor());
    bool valid = false;
    QMetaObject::invokeMethod(object.get(), "isValidColor", Q_RETURN_ARG(bool, valid), Q_ARG(QString, "#12ab34"));
    EXPECT_TRUE(valid);
    // Five digits match no hex colour form. The flag is still true from the call before, so this
    // also shows that the call wrote its result.
    QMetaObject::invokeMethod(object.get(), "isValidColor", Q_RETURN_ARG(bool, valid), Q_ARG(QString, "#12ab3"));
    EXPECT_FALSE(valid);
    QColor made;
    // A hue of 1/3 is 120 degrees, pure green, and alpha 0.5 rounds to 128.
    QMetaObject::invokeMethod(object.get(), "hsva", Q_RETURN_ARG(QColor, made), Q_ARG(double, 1.0 / 3.0),
                              Q_ARG(double, 1.0), Q_ARG(double, 1.0), Q_ARG(double, 0.5));
    EXPECT_EQ(made.rgba(), qRgba(0, 255, 0, 128));
    // With the fourth argument left out the colour must come out opaque.
    QMetaObject::invokeMethod(object.get(), "hsva", Q_RETURN_ARG(QColor, made), Q_ARG(double, 0.0),
                              Q_ARG(double, 0.0), Q_ARG(double, 1.0));
    EXPECT_EQ(made.rgba(), qRgba(255, 255, 255, 255));
    bool equal = false;
    QMetaObject::invokeMethod(object.get(), "isEqual", Q_RETURN_ARG(bool, equal), Q_ARG(QColor, QColor(1, 2, 3)),
                              Q_ARG(QColor, QColor(1, 2, 3)));
    EXPECT_TRUE(equal);
    // One step in blue is enough to make two colours unequal.
    QMetaObject::invokeMethod(object.get(), "isEqual", Q_RETURN_ARG(bool, equal), Q_ARG(QColor, QColor(1, 2, 3)),
                              Q_ARG(QColor, QColor(1, 2, 4)));
    EXPECT_FALSE(equal);
}

}
