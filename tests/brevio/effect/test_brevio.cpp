// The AI adjustment effect's parameters as QML and presets meet them: every
// key's property, setter slot and change signal, the change rules, defaults
// and a fresh preset.
#include "Brevio/brevio.h"
#include "Brevio/brevioparams.h"
#include "core/messagelog.h"
#include "core/signalorder.h"
#include "corvane/tjson.h"
#include "corvane/ttreenodelayer.h"
#include <QMetaMethod>
#include <QMetaProperty>
#include <gtest/gtest.h>

#include <limits>

namespace {

// One row drives several checks. The type text is pasted into slot and signal signatures and
// compared with the property's type name, so it must be spelled exactly as the meta-object has it.
struct Key
{
    const char* key;
    const char* type; // empty: a parameter without a property
    QVariant defaultValue;
    // This must differ from the default by more than the tolerance, or the setter test would see
    // no signal. Rows without a property are skipped there, so theirs can equal the default.
    QVariant newValue;
    QVariant nearValue; // within the change tolerance of the default
};

// A bare 0.25 would make a QVariant of type double. The rows' types are compared with userType()
// and the setters read the raw value, so both need a real float.
const QVariant F(double v)
{
    return QVariant::fromValue(float(v));
}

// The table of all 46 keys in the order of the properties, written out here so
// that a change of the effect's own table (brevioparams.h) shows.
const std::vector<Key>& keys()
{
    // The order counts, since the first test compares this list with BrevioParams::rows() index by
    // index. "midPoint" and "midpoint" are two separate parameters with different defaults.
    static const std::vector<Key> table = {
        {"useCPUTF", "bool", false, true, false},
        {"procBlockSize", "int", 1, 4, 1},
        {"modelType", "int", 0, 2, 0},
        {"aistrength", "float", F(1.0), F(0.4), F(1.0000005)},
        {"brightness", "float", F(0), F(0.25), F(0.0000005)},
        {"contrast", "float", F(0), F(-0.3), F(-0.0000005)},
        {"shadow", "float", F(0), F(0.5), F(0.0000009)},
        {"highlight", "float", F(0), F(-0.5), F(0)},
        {"temperature", "float", F(0), F(0.1), F(0)},
        {"tint", "float", F(0), F(-0.1), F(0)},
        {"saturation", "float", F(0), F(0.2), F(0)},
        {"vibrant", "float", F(0), F(0.2), F(0)},
        {"white", "float", F(0), F(0.3), F(0)},
        {"black", "float", F(0), F(-0.3), F(0)},
        {"adaptive_exposure", "float", F(0), F(0.7), F(0)},
        {"exposure_regions", "int", 1, 3, 1},
        {"detail", "", F(0), F(0), F(0)},
        {"detailBoost", "", F(0), F(0), F(0)},
        {"contrast_micro", "float", F(0), F(0.1), F(0)},
        {"contrast_low", "float", F(0), F(0.2), F(0)},
        {"contrast_medium", "float", F(0), F(0.3), F(0)},
        {"contrast_high", "float", F(0), F(0.4), F(0)},
        {"contrast_regions", "int", 12, 8, 12},
        {"detailSmall", "float", F(0), F(0.5), F(0)},
        {"dboostSmall", "float", F(0), F(0.5), F(0)},
        {"detailMedium", "float", F(0), F(0.5), F(0)},
        {"dboostMedium", "float", F(0), F(0.5), F(0)},
        {"detailLarge", "float", F(0), F(0.5), F(0)},
        {"dboostLarge", "float", F(0), F(0.5), F(0)},
        {"deblur", "float", F(0), F(0.5), F(0)},
        {"denoise", "float", F(0.01), F(0.5), F(0.0100004)},
        {"hlSat", "float", F(0), F(0.5), F(0)},
        {"hlHue", "float", F(0.15), F(0.5), F(0.1500006)},
        {"sdSat", "float", F(0), F(0.5), F(0)},
        {"sdHue", "float", F(0.65), F(0.1), F(0.65)},
        {"midPoint", "float", F(0), F(0.2), F(0)},
        {"amount", "float", F(0.5), F(0.1), F(0.5)},
        {"midpoint", "float", F(0.7), F(0.2), F(0.7)},
        {"transition", "float", F(0.6), F(0.1), F(0.6)},
        {"roundness", "float", F(0.5), F(0.1), F(0.5)},
        {"color", "QColor", QColor(0, 0, 0, 255), QColor(10, 20, 30, 255), QColor(0, 0, 0, 255)},
        {"vignetteLocation", "QPointF", QPointF(0.5, 0.5), QPointF(0.5, 0.6), QPointF(0.5, 0.5000001)},
        {"filmgrain_strength", "float", F(0), F(0.3), F(0)},
        {"filmgrain_size", "float", F(2.0), F(3.5), F(2.0000009)},
        {"filmgrain_lumOnly", "bool", true, false, true},
        {"opacity", "float", F(1.0), F(0.5), F(0.9999995)},
    };
    return table;
}

bool same(const QVariant& a, const QVariant& b)
{
    // One float operand is enough for the tolerant comparison, so 0.4f matches a double 0.4, from
    // which it differs by about 6e-9. Other types are compared exactly as QVariant does it.
    if (a.userType() == QMetaType::Float || b.userType() == QMetaType::Float)
        return std::abs(a.toDouble() - b.toDouble()) < 1e-6;
    return a == b;
}

// Calls the setter slot by its signature, as QML does.
bool callSetter(QObject* o, const Key& k, const QVariant& value)
{
    // The key is appended as it stands, with no capital letter: "brightness" gives
    // "setbrightness(float)". indexOfSlot needs an exact match and returns -1 otherwise, which the
    // caller sees as false.
    const QByteArray signature = QByteArray("set") + k.key + "(" + k.type + ")";
    const int index = o->metaObject()->indexOfSlot(signature);
    if (index < 0)
        return false;
    QVariant v = value;
    // The setter gets a bare pointer to the variant's data and nothing converts it, so the value
    // must already hold exactly the type named in k.type. The direct connection runs the slot
    // before invoke returns, while v still exists.
    return o->metaObject()->method(index).invoke(o, Qt::DirectConnection, QGenericArgument(k.type, v.constData()));
}

// Every effect's tree starts at this node class, which the program's outside
// modules register.
class TreeRoot : public ::testing::Environment
{
public:
    // GoogleTest runs an environment's SetUp before the first test, so the class is registered by
    // the time a Brevio is constructed.
    void SetUp() override { NBasicAdjust::registerClass(); }
};
// The initialiser runs before main and so ahead of RUN_ALL_TESTS. GoogleTest takes ownership of
// the environment, so it must not be deleted here.
const auto* const g_treeRoot = ::testing::AddGlobalTestEnvironment(new TreeRoot);

} // namespace

TEST(Brevio, EveryKeyHasItsPropertySlotSignalAndDefault)
{
    Brevio effect;
    const QMetaObject* meta = effect.metaObject();
    int properties = 0;
    for (const Key& k : keys()) {
        SCOPED_TRACE(k.key);
        // The default has to agree in three places: the declared default, the current parameters
        // of a new effect and, further down, the value read through the property.
        EXPECT_TRUE(same(effect.defaultValue(k.key), k.defaultValue)) << effect.defaultValue(k.key).toString().toStdString();
        EXPECT_TRUE(same(effect.params().value(k.key), k.defaultValue));
        const int index = meta->indexOfProperty(k.key);
        // "detail" and "detailBoost" have an empty type. For them the lookup must fail, and the
        // property checks below do not apply.
        if (*k.type == 0) {
            EXPECT_LT(index, 0);
            continue;
        }
        ++properties;
        // An index below the offset would belong to a base class, so this asks for a property
        // declared by Brevio itself.
        ASSERT_GE(index, meta->propertyOffset());
        const QMetaProperty p = meta->property(index);
        EXPECT_STREQ(p.typeName(), k.type);
        EXPECT_TRUE(p.isWritable());
        EXPECT_EQ(p.notifySignal().methodSignature(), QByteArray(k.key) + "Changed(" + k.type + ")");
        EXPECT_TRUE(same(p.read(&effect), k.defaultValue));
    }
    // 46 keys less the two without a property. The next line finds the same number from the
    // meta-object, so a property missing from the list above shows as well.
    EXPECT_EQ(properties, 44);
    EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), 44);

    // The effect's table holds these rows in this order.
    const QVector<BrevioParams::Row>& rows = BrevioParams::rows();
    ASSERT_EQ(rows.size(), int(keys().size()));
    for (int i = 0; i < rows.size(); ++i) {
        const Key& k = keys().at(size_t(i));
        const BrevioParams::Row& row = rows.at(i);
        SCOPED_TRACE(k.key);
        EXPECT_EQ(row.key, QString(k.key));
        EXPECT_EQ(row.hasProperty, *k.type != 0);
        EXPECT_EQ(row.type, k.defaultValue.userType());
        EXPECT_TRUE(same(row.defaultValue, k.defaultValue));
        // The addresses are compared: find() must return the row inside the table itself. That is
        // why rows is held as a reference and not as a copy.
        EXPECT_EQ(BrevioParams::find(k.key), &row);
    }
    // Every property has its row, and every row marked so its property.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        // The loop above starts from the expected keys; this one starts from the meta-object, so a
        // property added without a table row is caught by its name.
        const QMetaProperty p = meta->property(i);
        SCOPED_TRACE(p.name());
        const BrevioParams::Row* row = BrevioParams::find(QString::fromLatin1(p.name()));
        ASSERT_NE(row, nullptr) << "a property without a row";
        EXPECT_TRUE(row->hasProperty);
        EXPECT_EQ(row->type, p.userType());
    }
    for (const BrevioParams::Row& row : rows) {
        SCOPED_TRACE(qPrintable(row.key));
        // Both sides are booleans and must agree, so a row marked as having a property fails
        // without one, and so does an unmarked row that has one.
        EXPECT_EQ(meta->indexOfProperty(qPrintable(row.key)) >= meta->propertyOffset(), row.hasProperty)
            << "a row without its property";
    }
    // The lookup must be exact in length and in case. Either of these names would hit a row if it
    // matched by prefix or ignored case.
    EXPECT_EQ(BrevioParams::find(QStringLiteral("midpoints")), nullptr);
    EXPECT_EQ(BrevioParams::find(QStringLiteral("MidPoint")), nullptr);
    // 44 change signals, then 44 setters.
    EXPECT_EQ(meta->methodCount() - meta->methodOffset(), 88);
    // Signals come before slots in a meta-object, so the first own method is the first key's
    // signal, and the one 44 places later is the first key's setter.
    EXPECT_EQ(meta->method(meta->methodOffset()).methodSignature(), QByteArray("useCPUTFChanged(bool)"));
    EXPECT_EQ(meta->method(meta->methodOffset() + 44).methodSignature(), QByteArray("setuseCPUTF(bool)"));
    EXPECT_STREQ(meta->className(), "Brevio");
    EXPECT_EQ(effect.qt_metacast("Brevio"), &effect);
    const QMetaEnum models = meta->enumerator(meta->indexOfEnumerator("ModelType"));
    EXPECT_EQ(models.keyToValue("NONE"), 0);
    EXPECT_EQ(models.keyToValue("HR"), 1);
    EXPECT_EQ(models.keyToValue("HDR"), 2);
}

TEST(Brevio, SettersSignalOnlyRealChangesAfterParamsChanged)
{
    for (const Key& k : keys()) {
        if (*k.type == 0)
            continue;
        SCOPED_TRACE(k.key);
        // A new effect for each key keeps the signals and values of one round out of the next.
        Brevio effect;
        vltest::SignalOrder own(&effect);
        // Starting at -1 keeps "paramsChanged did not arrive" apart from "arrived with no own
        // signal before it", which is 0.
        int ownSignalsAtParamsChanged = -1;
        int paramsChanged = 0;
        // The lambda runs during the emission, so the length of the log at that moment is the
        // number of own signals already sent. Later checks could not tell the order.
        QObject::connect(&effect, &TEBase::paramsChanged, [&] {
            ++paramsChanged;
            ownSignalsAtParamsChanged = own.log().size();
        });

        ASSERT_TRUE(callSetter(&effect, k, k.nearValue));
        // A value within the tolerance counts as no change: neither paramsChanged nor the key's
        // own signal may appear. The silence is what proves it, since same() has a tolerance of
        // its own.
        EXPECT_EQ(paramsChanged, 0);
        EXPECT_TRUE(own.take().isEmpty());
        EXPECT_TRUE(same(effect.property(k.key), k.defaultValue));

        ASSERT_TRUE(callSetter(&effect, k, k.newValue));
        EXPECT_EQ(paramsChanged, 1);
        EXPECT_EQ(ownSignalsAtParamsChanged, 0) << "paramsChanged must come first";
        // take() also empties the log, so the repeated call further down is judged by its own
        // signals alone.
        const QStringList log = own.take();
        ASSERT_EQ(log.size(), 1);
        // The argument is written as QVariant prints it, so 0.25 for brightness is expected as
        // "brightnessChanged(0.25)".
        EXPECT_EQ(log.first(), QString(k.key) + "Changed(" + k.newValue.toString() + ")");
        EXPECT_TRUE(same(effect.property(k.key), k.newValue));
        EXPECT_TRUE(same(effect.params().value(k.key), k.newValue));

        // The same value again changes nothing.
        ASSERT_TRUE(callSetter(&effect, k, k.newValue));
        EXPECT_EQ(paramsChanged, 1);
        EXPECT_TRUE(own.take().isEmpty());
    }
}

TEST(Brevio, FreshPresetHoldsEveryKey)
{
    Brevio effect;
    const QVariantMap preset = effect.getPreset();
    EXPECT_EQ(preset.value("className").toString(), QString("Brevio"));
    EXPECT_EQ(preset.value("version").toInt(), 100);
    EXPECT_EQ(effect.version(), 100);
    for (const Key& k : keys()) {
        SCOPED_TRACE(k.key);
        ASSERT_TRUE(preset.contains(k.key));
        EXPECT_TRUE(same(preset.value(k.key), k.defaultValue));
    }
    // This entry is in the preset but not among the effect's keys, so the loop above does not
    // cover it.
    EXPECT_EQ(preset.value("autoBrightenMode").toInt(), 0);

    // A preset with changed values comes back through setPreset.
    Brevio other;
    QVariantMap changed = preset;
    changed.insert("brightness", 0.25f);
    changed.insert("midpoint", 0.1f);
    // setPreset returns a text, and an empty one means the preset was accepted.
    EXPECT_TRUE(other.setPreset(changed).isEmpty());
    EXPECT_FLOAT_EQ(other.brightness(), 0.25f);
    EXPECT_FLOAT_EQ(other.midpoint(), 0.1f);
    // The preset changed "midpoint" alone. A lookup ignoring case would have carried the 0.1 over
    // to "midPoint" as well.
    EXPECT_FLOAT_EQ(other.midPoint(), 0.f);
}

// A preset file is outside input: each value is checked against its
// parameter. Numbers outside a control's range are clamped into it; a value
// that is no finite number of its parameter's type refuses the whole preset,
// which then changes nothing.
TEST(Brevio, PresetValuesAreCheckedAgainstTheirParameters)
{
    // The rows separate two outcomes for large numbers. 1e308 is clamped to 1 for temperature,
    // which has a range, but refused for vibrant, which has none and cannot hold it as a float. In
    // the same way 1e12 does not fit the int of exposure_regions and is refused, not cut down.
    const struct
    {
        const char* name;
        const char* json; // the preset line's values, as a file holds them
        const char* key;
        QVariant expected; // null: the preset is refused
    } rows[] = {
        {"huge temperature", R"("temperature": 1e308)", "temperature", F(1)},
        {"huge negative saturation", R"("saturation": -1e308)", "saturation", F(-1)},
        {"contrast below", R"("contrast": -5)", "contrast", F(-1)},
        {"contrast above", R"("contrast": 7)", "contrast", F(1)},
        {"grain size above", R"("filmgrain_size": 9.5)", "filmgrain_size", F(8)},
        {"strength below", R"("aistrength": -0.5)", "aistrength", F(0)},
        {"model type far above", R"("modelType": 99999)", "modelType", QVariant(2)},
        {"model type below", R"("modelType": -7)", "modelType", QVariant(0)},
        {"in range", R"("tint": 0.25)", "tint", F(0.25)},
        {"huge value without a range", R"("vibrant": 1e308)", "vibrant", QVariant()},
        {"whole number too large", R"("exposure_regions": 1e12)", "exposure_regions", QVariant()},
        {"text for a number", R"("brightness": "bright")", "brightness", QVariant()},
        // Text or a number for a switch would read as "on".
        {"text for a switch", R"("filmgrain_lumOnly": "no")", "filmgrain_lumOnly", QVariant()},
        {"number for a switch", R"("filmgrain_lumOnly": 0)", "filmgrain_lumOnly", QVariant()},
        {"switch", R"("filmgrain_lumOnly": false)", "filmgrain_lumOnly", QVariant(false)},
        {"text for a point", R"("vignetteLocation": "centre")", "vignetteLocation", QVariant()},
        {"point", R"("vignetteLocation": {"x": 0.25, "y": 0.75})", "vignetteLocation", QVariant(QPointF(0.25, 0.75))},
        {"colour out of range", R"("color": {"red": 999, "green": 0, "blue": 0, "alpha": 255})", "color", QVariant()},
        {"number for a colour", R"("color": 7)", "color", QVariant()},
        {"colour", R"("color": {"red": 10, "green": 20, "blue": 30, "alpha": 255})", "color",
         QVariant(QColor(10, 20, 30))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Brevio effect;
        // This value is not the default, so a refused preset that reset the effect instead of
        // leaving it alone would show in the comparison with before.
        effect.setbrightness(0.125f);
        const QVariantMap before = effect.params();
        // The text goes through the JSON parser so that the values arrive with the types a preset
        // file gives them, not with those of a C++ literal.
        QVariantMap preset = TJson::stringToQMap(QStringLiteral(R"({"className": "Brevio", "version": 100, %1})")
                                                      .arg(QString::fromUtf8(row.json)));
        // If the parser dropped the key, the preset would be accepted without having tested the
        // value.
        ASSERT_TRUE(preset.contains(row.key));
        vltest::MessageLog log;
        const QString text = effect.setPreset(preset);
        if (row.expected.isNull()) {
            EXPECT_TRUE(text.startsWith("Preset refused:")) << qPrintable(text);
            EXPECT_TRUE(text.contains(row.key)) << qPrintable(text);
            EXPECT_EQ(effect.params(), before) << "a refused preset changes nothing";
        } else {
            EXPECT_TRUE(text.isEmpty()) << qPrintable(text);
            EXPECT_TRUE(same(effect.params().value(row.key), row.expected))
                << qPrintable(effect.params().value(row.key).toString());
            // The parser's number type must not stay in the parameters: a tint of 0.25 has to be
            // held as a float and the clamped model type as an int.
            EXPECT_EQ(effect.params().value(row.key).userType(), row.expected.userType()) << "stored as declared";
        }
    }
    // A value refused in the layer tree takes back the effect's own values too.
    {
        Brevio effect;
        effect.setbrightness(0.125f);
        QVariantMap preset = effect.getPreset();
        // This value is valid by itself. The fault sits in the tree below, so finding 0.125 at the
        // end shows that the whole preset was taken back.
        preset.insert("brightness", 0.5);
        // toMap() returns a copy, so the changed map has to be inserted into the preset again.
        QVariantMap root = preset.value("_treeRoot_").toMap();
        ASSERT_TRUE(root.contains("enabled"));
        root.insert("enabled", "no");
        preset.insert("_treeRoot_", root);
        vltest::MessageLog log;
        const QString text = effect.setPreset(preset);
        EXPECT_TRUE(text.contains("enabled")) << qPrintable(text);
        EXPECT_FLOAT_EQ(effect.brightness(), 0.125f);
    }
    // Values that are no numbers at all (not possible in a file, but in a map
    // handed over from the interface) are refused the same way.
    for (const QVariant& bad : {QVariant(std::numeric_limits<double>::quiet_NaN()),
                               QVariant(std::numeric_limits<double>::infinity())}) {
        Brevio effect;
        QVariantMap preset = effect.getPreset();
        // Temperature has a range, yet infinity must not be clamped to its maximum the way 1e308
        // is. The value stays at its default of 0.
        preset.insert("temperature", bad);
        vltest::MessageLog log;
        EXPECT_FALSE(effect.setPreset(preset).isEmpty());
        EXPECT_FLOAT_EQ(effect.temperature(), 0.f);
    }
}

// The effect clamps preset numbers into its table's ranges, and only those.
TEST(Brevio, PresetNumbersAreClampedIntoTheTablesRanges)
{
    // The loop reads the effect's own table, so a new numeric row is covered without a change
    // here, including rows that have no property.
    for (const BrevioParams::Row& row : BrevioParams::rows()) {
        if (row.type != QMetaType::Float && row.type != QMetaType::Int)
            continue;
        SCOPED_TRACE(qPrintable(row.key));
        for (const double far : {-1e6, 1e6}) {
            Brevio effect;
            QVariantMap preset = effect.getPreset();
            preset.insert(row.key, far);
            ASSERT_TRUE(effect.setPreset(preset).isEmpty());
            // Without a range the number must come through unchanged; with one, -1e6 ends at the
            // minimum and 1e6 at the maximum. A million is exact as a float and fits an int, so an
            // unbounded value can be compared without a tolerance.
            const double expected = !row.range.bounded ? far : far < 0 ? row.range.minimum : row.range.maximum;
            EXPECT_DOUBLE_EQ(effect.params().value(row.key).toDouble(), expected);
        }
    }
}

TEST(Brevio, KeysDifferingOnlyInCaseStayApart)
{
    Brevio effect;
    effect.setmidpoint(0.2f);
    EXPECT_FLOAT_EQ(effect.midpoint(), 0.2f);
    EXPECT_FLOAT_EQ(effect.midPoint(), 0.f);
    // The second half sets the other key, so a mix-up is noticed in either direction: 0.2 and 0.9
    // must both survive.
    effect.setmidPoint(0.9f);
    EXPECT_FLOAT_EQ(effect.midPoint(), 0.9f);
    EXPECT_FLOAT_EQ(effect.midpoint(), 0.2f);
}

// "detail" and "detailBoost" have no control and no property: only a preset or
// an undo step can change them, so both must carry them, quietly.
TEST(Brevio, PresetsAndUndoCarryTheParametersWithoutAProperty)
{
    // The log is created before the effect, so messages from its construction, the preset, undo
    // and redo all count towards the zero expected below.
    vltest::MessageLog log;
    Brevio effect;
    // Undo needs a point before the change and another after it: undo() returns to this one and
    // redo() to the second.
    effect.setUndoPoint();
    QVariantMap preset = effect.getPreset();
    // As a preset file gives them back: numbers read as doubles.
    preset.insert("detail", 0.4);
    preset.insert("detailBoost", 0.2);
    preset.insert("brightness", 0.1);
    ASSERT_TRUE(effect.setPreset(preset).isEmpty());
    EXPECT_FLOAT_EQ(effect.params().value("detail").toFloat(), 0.4f);
    // The preset held a double 0.4, but the parameter must keep its declared float type even
    // though no setter took part.
    EXPECT_EQ(effect.params().value("detail").userType(), int(QMetaType::Float)) << "stored as declared";
    EXPECT_FLOAT_EQ(effect.getPreset().value("detailBoost").toFloat(), 0.2f) << "a saved preset keeps the value";
    effect.setUndoPoint();

    effect.undo();
    EXPECT_FLOAT_EQ(effect.params().value("detail").toFloat(), 0.f);
    EXPECT_FLOAT_EQ(effect.params().value("detailBoost").toFloat(), 0.f);
    EXPECT_FLOAT_EQ(effect.brightness(), 0.f);
    effect.redo();
    EXPECT_FLOAT_EQ(effect.params().value("detail").toFloat(), 0.4f);
    EXPECT_FLOAT_EQ(effect.params().value("detailBoost").toFloat(), 0.2f);
    EXPECT_FLOAT_EQ(effect.brightness(), 0.1f);
    EXPECT_EQ(log.count("does not exists"), 0) << log.messages().join("\n").toStdString();

    // A key the effect never declared is still reported, once.
    effect.updateParams(QVariantMap{{"detailAmount", 0.5}});
    // The count was 0 up to here and the log was not cleared, so exactly one message comes from
    // the unknown key.
    EXPECT_EQ(log.count("does not exists"), 1);
    EXPECT_FALSE(effect.params().contains("detailAmount"));
}
