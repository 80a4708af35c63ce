/*
 * Checks the parameter object's contract through TestParams: lookup by uid, setters that store and
 * signal on a real change, bulk updates from maps, and resets to defaults held per class instead
 * of per object. Values enter by a setter, updateParams() or updateStateData() and are read back
 * through the getters, params() or stateData(), while signal spies and a message log catch the
 * side effects. The last test reads the class defaults on one thread while another constructs
 * objects.
 */
#include "effecttestsupport.h"
#include "core/messagelog.h"
#include <QtTest/QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(TEBase, ConstructionStateAndRegistry)
{
    // Later counts are compared with this value, so objects alive elsewhere in the process do not
    // disturb the test.
    const int before = TEBase::count();
    uint uid = 0;
    {
        TestParams p;
        uid = p.uid();
        EXPECT_NE(uid, 0u);
        EXPECT_EQ(p.className(), QString("TestParams"));
        EXPECT_EQ(p.version(), 100);
        EXPECT_EQ(p.property("version").toInt(), 100);
        EXPECT_EQ(TEBase::ptr(uid), &p);
        EXPECT_EQ(TEBase::count(), before + 1);

        const QVariantMap state = p.stateData();
        EXPECT_EQ(state.value("uid").toUInt(), uid);
        EXPECT_TRUE(state.contains("defaultParams"));
        EXPECT_EQ(TEBase::className(state), QString("TestParams"));
        EXPECT_EQ(TEBase::uid(state), uid);
        EXPECT_EQ(p.params().value("className").toString(), QString("TestParams"));
        EXPECT_TRUE(p.isParamKey("version"));
        EXPECT_TRUE(p.isParamKey("gain"));
        EXPECT_FALSE(p.isParamKey("missing"));
        EXPECT_EQ(p.undoKeys(), (QStringList{"params", "uid"}));
        EXPECT_EQ(p.notInPresetKeys(), (QStringList{"label", "flag"}));
    }
    EXPECT_EQ(TEBase::ptr(uid), nullptr);
    EXPECT_EQ(TEBase::count(), before);
    // Text that is no number converts to 0, which is not the uid of a live object.
    EXPECT_EQ(TEBase::uid(QVariantMap{{"uid", "not a number"}}), 0u);
    EXPECT_TRUE(TEBase::className(QVariantMap()).isEmpty());
}

TEST(TEBase, SettersStoreAndSignalOnlyOnRealChange)
{
    TestParams p;
    QSignalSpy params(&p, &TEBase::paramsChanged);
    QSignalSpy gain(&p, &TestParams::gainChanged);

    // Within 1e-6 of the stored value: nothing stored, nothing emitted.
    p.setgain(0.5f + 5e-7f);
    // 5e-7 is about eight float steps above 0.5, so the sum is a different float and this exact
    // comparison would notice if it had been stored.
    EXPECT_EQ(p.params().value("gain").toFloat(), 0.5f);
    EXPECT_EQ(params.count(), 0);
    p.setgain(0.75f);
    EXPECT_FLOAT_EQ(p.gain(), 0.75f);
    EXPECT_EQ(params.count(), 1);
    EXPECT_EQ(gain.count(), 1);

    // paramsChanged comes before the property's own signal.
    QStringList order;
    // A lambda without a context object is called directly from the emit, so the list records the
    // true order of emission.
    QObject::connect(&p, &TEBase::paramsChanged, [&] { order << "params"; });
    QObject::connect(&p, &TestParams::countChanged, [&] { order << "count"; });
    p.setcount(4);
    EXPECT_EQ(order, (QStringList{"params", "count"}));

    struct Case
    {
        const char* what;
        std::function<void()> set;
        bool changes;
    };
    // The cases run in order on one object and build on each other: "longer list" leaves {1, 2,
    // 3}, which "element differs" turns into {1, 2, 4}, and "same int" relies on the 4 stored
    // above.
    const std::vector<Case> cases = {
        {"size within 1e-6", [&] { p.setextent(QSizeF(2.0 + 5e-7, 1.0)); }, false},
        {"size moved", [&] { p.setextent(QSizeF(2.0, 1.1)); }, true},
        {"point within 1e-6", [&] { p.setcentre(QPointF(0.5, 0.5 - 5e-7)); }, false},
        {"point moved", [&] { p.setcentre(QPointF(0.6, 0.5)); }, true},
        {"same list", [&] { p.setpoints(QVariantList{1, 2}); }, false},
        {"longer list", [&] { p.setpoints(QVariantList{1, 2, 3}); }, true},
        {"element differs", [&] { p.setpoints(QVariantList{1, 2, 4}); }, true},
        {"same text", [&] { p.setlabel("none"); }, false},
        {"new text", [&] { p.setlabel("other"); }, true},
        {"same bool", [&] { p.setflag(false); }, false},
        {"new bool", [&] { p.setflag(true); }, true},
        {"same int", [&] { p.setcount(4); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = params.count();
        c.set();
        EXPECT_EQ(params.count() - n, c.changes ? 1 : 0);
    }

    // A float key that was never defined reads as 0: setting 0 stores nothing.
    EXPECT_FALSE(p.setParamValue("undefinedFloat", 0.0f));
    EXPECT_FALSE(p.params().contains("undefinedFloat"));
    EXPECT_TRUE(p.setParamValue("undefinedFloat", 0.5f));
    EXPECT_TRUE(p.params().contains("undefinedFloat"));
}

TEST(TEBase, SignalsOffStoresSilently)
{
    TestParams p;
    p.setEmitParamChangeSignals(false);
    QSignalSpy params(&p, &TEBase::paramsChanged);
    QSignalSpy gain(&p, &TestParams::gainChanged);
    // A real change, 0.5 to 0.9, still returns false with signals off, which is why setgain()
    // below stores its value without emitting gainChanged.
    EXPECT_FALSE(p.setParamValue("gain", 0.9f));
    p.setgain(0.25f);
    EXPECT_FLOAT_EQ(p.gain(), 0.25f);
    EXPECT_EQ(params.count(), 0);
    EXPECT_EQ(gain.count(), 0);
    EXPECT_FALSE(p.emitParamChangeSignals());
}

TEST(TEBase, UpdateParamsAndStateData)
{
    TestParams p;
    {
        vltest::MessageLog log;
        // The identity keys are dropped without a message, and the call still returns true.
        EXPECT_TRUE(p.updateParams(QVariantMap{{"className", "Other"}, {"version", 5}}));
        EXPECT_EQ(p.className(), QString("TestParams"));
        EXPECT_EQ(p.version(), 100);
        EXPECT_TRUE(log.messages().isEmpty());
    }
    {
        vltest::MessageLog log;
        // Each unknown key logs one message of its own and the known keys are still stored. The
        // 0.125 arrives as a double and is read back as a float.
        p.updateParams(QVariantMap{{"gain", 0.125}, {"nope", 1}, {"zzz", 2}, {"count", 9}});
        EXPECT_FLOAT_EQ(p.gain(), 0.125f);
        EXPECT_EQ(p.count(), 9);
        EXPECT_EQ(log.count("does not exists!"), 2);
        EXPECT_EQ(log.count("nope"), 1);
    }
    {
        vltest::MessageLog log;
        // Plants the key so that the update meets a known state entry, unlike notAStateKey, which
        // logs a message.
        p.addStateEntry("readOnlyState", 1);
        const QVariantMap dp{{"x", 1}};
        p.updateStateData(QVariantMap{{"defaultParams", dp},
                                      {"params", QVariantMap{{"label", "from state"}}},
                                      {"readOnlyState", 5},
                                      {"notAStateKey", 3}});
        EXPECT_EQ(p.stateData().value("defaultParams").toMap(), dp);
        EXPECT_EQ(p.label(), QString("from state"));
        // A read-only property is skipped silently; the state keeps its value.
        EXPECT_EQ(p.stateData().value("readOnlyState").toInt(), 1);
        EXPECT_FALSE(p.stateData().contains("notAStateKey"));
        EXPECT_EQ(log.count("trying to update non-exist state"), 1);
        EXPECT_EQ(log.messages().size(), 1);
    }
}

TEST(TEBase, ResetAndClassDefaults)
{
    TestParams first(0.5f);
    first.setgain(0.9f);
    first.setcount(11);
    first.setlabel("changed");
    // Only listed keys go back: count returns to 3 while gain stays at 0.9, and the key without a
    // default is passed over.
    first.resetParams(QStringList{"count", "noDefaultForThis"});
    EXPECT_EQ(first.count(), 3);
    EXPECT_FLOAT_EQ(first.gain(), 0.9f);
    first.resetParams();
    EXPECT_FLOAT_EQ(first.gain(), 0.5f);
    EXPECT_EQ(first.label(), QString("none"));
    EXPECT_EQ(first.className(), QString("TestParams"));

    // The last constructor's defaults are the class defaults for every object.
    TestParams second(0.25f);
    EXPECT_FLOAT_EQ(first.defaultValue("gain").toFloat(), 0.25f);
    EXPECT_FLOAT_EQ(TEBase::defaultParams("TestParams").value("gain").toFloat(), 0.25f);
    EXPECT_EQ(second.defaultParams().value("className").toString(), QString("TestParams"));
    EXPECT_EQ(second.defaultParams().value("version").toInt(), 100);
    // The reset takes the class defaults as they are now: first was built with 0.5 but returns to
    // 0.25.
    first.resetParams();
    EXPECT_FLOAT_EQ(first.gain(), 0.25f);

    vltest::MessageLog log;
    EXPECT_FALSE(first.defaultValue("unknownKey").isValid());
    EXPECT_EQ(log.count("Default parameter does not exist for: "), 1);

    // Moves this object's gain from 0.25 to 0.125 as well as the class default that second reads.
    first.setDefaultParamValue("gain", 0.125f, true);
    EXPECT_FLOAT_EQ(first.gain(), 0.125f);
    EXPECT_FLOAT_EQ(second.defaultValue("gain").toFloat(), 0.125f);
    EXPECT_TRUE(TEBase::defaultParams("NeverConstructed").isEmpty());
}

// The class defaults are written by constructors on the GUI thread while
// workers read them on the processing thread.
TEST(TEBase, DefaultsReadWhileObjectsAreBuilt)
{
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<bool> sawBadValue{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const QVariantMap d = TEBase::defaultParams("TestParams");
            const float g = d.value("gain").toFloat();
            // The constructors below pass 0.00 to 0.99, so a value outside 0 to 1 cannot have come
            // from any of them.
            if (d.contains("gain") && (g < 0.0f || g > 1.0f))
                sawBadValue = true;
            // Reads the object registry as well, while the other thread's constructors and
            // destructors change it.
            TEBase::ptr(1);
            ++reads;
        }
    });
    // On a loaded machine the reader may start late: build until it has read too.
    for (int i = 0; i < 3000 || reads.load() < 10; ++i) {
        TestParams p(float(i % 100) / 100.0f);
    }
    // The thread uses locals by reference and destroying a joinable std::thread ends the program,
    // so it is stopped and joined before the scope closes.
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_FALSE(sawBadValue.load());
}

}
