#include "corvane/tworkerprogress.h"
#include <gtest/gtest.h>

namespace {

// Records every emitted value.
struct Recorder
{
    explicit Recorder(TWorkerProgress& p)
    {
        QObject::connect(&p, &TWorkerProgress::progressChanged, [this](float v) { values.push_back(v); });
    }
    float last() const { return values.empty() ? -1.0f : values.back(); }
    std::vector<float> values;
};

} // namespace

TEST(TWorkerProgress, WeightedSessions)
{
    TWorkerProgress p;
    Recorder r(p);
    EXPECT_TRUE(r.values.empty());  // construction is silent

    p.set(0.4f);
    EXPECT_FLOAT_EQ(r.last(), 0.4f);

    p.init();
    EXPECT_FLOAT_EQ(r.last(), 0.0f);
    p.beginSession(0.5f);
    const size_t before = r.values.size();
    p.beginSession(0.0f);
    p.endSession();
    EXPECT_EQ(r.values.size(), before + 1);  // opening is silent, closing emits
    p.set(0.4f);
    EXPECT_FLOAT_EQ(r.last(), 0.2f);
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 0.5f);
    p.beginSession(0.5f);
    p.set(1.0f);
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
}

TEST(TWorkerProgress, NestedSessionsCreditWholeWeightsOnClose)
{
    TWorkerProgress p;
    Recorder r(p);
    p.beginSession(0.5f);
    p.beginSession(0.5f);
    p.set(1.0f);
    EXPECT_FLOAT_EQ(r.last(), 0.25f);
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 0.25f);  // the inner weight became progress of the middle range
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 0.5f);

    // A stage that reports nothing still counts as done once closed.
    p.init();
    p.beginSession(0.3f);
    p.beginSession(0.6f);
    p.set(0.5f);
    EXPECT_FLOAT_EQ(r.last(), 0.09f);
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 0.18f);
    p.beginSession(0.4f);  // exactly what is left of the middle range
    p.set(1.0f);
    EXPECT_FLOAT_EQ(r.last(), 0.3f);
    p.endSession();
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 0.3f);
    p.beginSession(0.7f);
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
}

TEST(TWorkerProgress, SessionWeightIsClippedToTheRemainder)
{
    TWorkerProgress p;
    Recorder r(p);
    p.set(0.5f);
    p.beginSession(0.8f);
    p.set(1.0f);
    EXPECT_FLOAT_EQ(r.last(), 1.0f);  // 0.5 + 1 x 0.5: the weight was cut to 0.5
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
    // With the range full a new session gets weight 0 and adds nothing.
    p.beginSession(0.2f);
    p.set(1.0f);
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
    p.init();
    p.beginSession(-0.3f);  // negative weights count as 0
    p.set(1.0f);
    EXPECT_FLOAT_EQ(r.last(), 0.0f);
}

TEST(TWorkerProgress, Clamping)
{
    TWorkerProgress p;
    Recorder r(p);
    struct Case { float in, stored; };
    for (const Case& c : {Case{1.7f, 1.0f}, Case{-0.3f, 0.0f}, Case{0.0f, 0.0f}, Case{1.0f, 1.0f}}) {
        p.set(c.in);
        EXPECT_FLOAT_EQ(r.last(), c.stored) << c.in;
    }
    p.set(0.0f);
    p.incr(0.6f);
    EXPECT_FLOAT_EQ(r.last(), 0.6f);
    p.incr(0.6f);
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
    p.incr(-1.5f);
    EXPECT_FLOAT_EQ(r.last(), 0.0f);
}

TEST(TWorkerProgress, SetToEmitsTheRawValue)
{
    TWorkerProgress p;
    Recorder r(p);
    p.beginSession(0.5f);
    p.setTo(0.3f);
    EXPECT_FLOAT_EQ(r.last(), 0.3f);
    p.set(0.3f);
    EXPECT_FLOAT_EQ(r.last(), 0.15f);
    p.setTo(2.0f);
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
    p.endSession();
    EXPECT_FLOAT_EQ(r.last(), 0.5f);
}

TEST(TWorkerProgress, DoneInitAndStrayEndSession)
{
    TWorkerProgress p;
    Recorder r(p);
    p.beginSession(0.5f);
    p.set(0.5f);
    p.done(false);
    EXPECT_FLOAT_EQ(r.last(), 1.0f);
    p.set(0.5f);  // the stack was kept: still inside the sub-range
    EXPECT_FLOAT_EQ(r.last(), 0.25f);

    r.values.clear();
    p.done(true);
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_FLOAT_EQ(r.values[0], 1.0f);
    EXPECT_FLOAT_EQ(r.values[1], 0.0f);
    p.set(0.5f);  // back at the root range
    EXPECT_FLOAT_EQ(r.last(), 0.5f);

    p.beginSession(0.5f);
    p.beginSession(0.5f);
    p.init();
    EXPECT_FLOAT_EQ(r.last(), 0.0f);
    p.set(0.5f);
    EXPECT_FLOAT_EQ(r.last(), 0.5f);

    // reset() drops open sub-ranges silently.
    p.beginSession(0.5f);
    r.values.clear();
    p.reset();
    EXPECT_TRUE(r.values.empty());
    p.set(0.25f);
    EXPECT_FLOAT_EQ(r.last(), 0.25f);

    // Closing the root range is a caller error: ignored, the root stays.
    r.values.clear();
    p.endSession();
    EXPECT_TRUE(r.values.empty());
    p.set(0.7f);
    EXPECT_FLOAT_EQ(r.last(), 0.7f);
}

TEST(TWorkerProgress, TotalWeightIsAPlainValue)
{
    TWorkerProgress p;
    Recorder r(p);
    p.setTotalWeight(12.5f);
    EXPECT_FLOAT_EQ(p.totalWeight(), 12.5f);
    EXPECT_TRUE(r.values.empty());
    p.init();
    EXPECT_FLOAT_EQ(p.totalWeight(), 12.5f);
}
