// The RAM image cache: KB costs, least-recently-used eviction, oversized
// values, typed entries, and the budget under concurrent use.
#include "corvane/cacheram.h"
#include "corvane/tsmat.h"
#include <QtCore/QMutexLocker>
#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {
// Starts and ends with an empty cache and a budget of 1024000 KB. The cache is static, so without
// this the entries and the lowered budgets of one test would reach the next.
class CacheRAMTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CacheRAM::clear();
        CacheRAM::setMax(1024000);
    }
    void TearDown() override
    {
        CacheRAM::clear();
        CacheRAM::setMax(1024000);
    }
};

// Pages of a fresh matrix are not touched, so large images cost no time here.
TSMat image(int rows, int cols, int type) { return TSMat(cv::Mat(rows, cols, type)); }
}

// 3000 x 4000 pixels of 6 bytes are 72000000 bytes, 70312.5 KB, and the cost drops the half. The
// 100 bytes of "tiny" come to 0 KB, which is not stored. An empty key and an empty image are
// refused too, so one entry is left.
TEST_F(CacheRAMTest, CostIsKBOfTheFullImage)
{
    CacheRAM::set("big", image(3000, 4000, CV_16UC3));
    {
        // Scoped so that the mutex is released before the next CacheRAM call.
        QMutexLocker lock(&CacheRAM::g_mutex);
        EXPECT_EQ(CacheRAM::g_ramCache.totalCost(), 70312);
    }
    CacheRAM::set("tiny", image(10, 10, CV_8UC1));
    EXPECT_FALSE(CacheRAM::get("tiny").isValid());
    CacheRAM::set("", image(100, 100, CV_8UC4));
    CacheRAM::set("empty", TSMat());
    QMutexLocker lock(&CacheRAM::g_mutex);
    EXPECT_EQ(CacheRAM::g_ramCache.count(), 1);
}

// Two images of 70312 KB exceed 100000, so "b" pushes "a" out. Under 150000 both fit at 140624;
// the 23437 KB of "c" would make 164061, so one entry has to go.
TEST_F(CacheRAMTest, LeastRecentlyUsedLeavesFirst)
{
    CacheRAM::setMax(100000);
    const TSMat a = image(3000, 4000, CV_16UC3);
    CacheRAM::set("a", a);
    CacheRAM::set("b", image(3000, 4000, CV_16UC3));
    EXPECT_FALSE(CacheRAM::get("a").isValid());
    EXPECT_TRUE(CacheRAM::get("b").isValid());

    CacheRAM::setMax(150000);
    CacheRAM::set("a", a);
    EXPECT_EQ(CacheRAM::getTSMat("a").uid(), a.uid());
    EXPECT_EQ(CacheRAM::getTSMat("a").mat().data, a.mat().data); // shared, not copied
    // "a" was read last, so "b" makes room for the newcomer.
    CacheRAM::set("c", image(2000, 2000, CV_16UC3));
    EXPECT_TRUE(CacheRAM::get("a").isValid());
    EXPECT_FALSE(CacheRAM::get("b").isValid());
    EXPECT_TRUE(CacheRAM::get("c").isValid());
}

TEST_F(CacheRAMTest, OversizedValueIsDroppedWithTheOldEntry)
{
    CacheRAM::setMax(100000);
    CacheRAM::set("k", QVariant(1), 10);
    // A value that costs more than the whole budget is not stored, yet the old value under its key
    // goes as well, so a reader never gets the outdated 1.
    CacheRAM::set("k", QVariant(2), 200000);
    EXPECT_FALSE(CacheRAM::get("k").isValid());
    // Cost 0 and an invalid value are both refused; the one lookup below covers the two calls.
    CacheRAM::set("k", QVariant(3), 0);
    CacheRAM::set("k", QVariant(), 5);
    EXPECT_FALSE(CacheRAM::get("k").isValid());
}

TEST_F(CacheRAMTest, TypedGettersCheckTheEntryType)
{
    // The entry holds a valid TSMat under "data", but its "type" says TSFbo. getTSMat goes by the
    // type and returns an empty image with uid 0.
    QVariantMap fboEntry{{"type", "TSFbo"}, {"format", 0}, {"data", QVariant::fromValue(image(40, 40, CV_8UC4))}};
    CacheRAM::set("f", fboEntry, 10);
    EXPECT_TRUE(CacheRAM::getTSMat("f").isEmpty());
    EXPECT_EQ(CacheRAM::getTSMat("f").uid(), 0u);
    EXPECT_TRUE(CacheRAM::getTSMat("missing").isEmpty());
    CacheRAM::set("m", image(40, 40, CV_8UC4));
    EXPECT_FALSE(CacheRAM::getTSMat("m").isEmpty());
    CacheRAM::remove("m");
    EXPECT_FALSE(CacheRAM::get("m").isValid());
    CacheRAM::set("m", image(40, 40, CV_8UC4));
    CacheRAM::clear();
    EXPECT_FALSE(CacheRAM::get("m").isValid());
    EXPECT_FALSE(CacheRAM::get("f").isValid());
}

TEST_F(CacheRAMTest, BudgetHoldsUnderFourThreads)
{
    const int budget = 20000;
    CacheRAM::setMax(budget);
    std::atomic<bool> overBudget{false};
    std::atomic<int> hits{0};
    // Of ten draws five store, four fetch and one removes, over 16 shared keys. Sixteen images of
    // up to 3164 KB could need about 50000 KB, so the budget of 20000 forces evictions.
    auto worker = [&](int seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> keyOf(0, 15), sideOf(20, 90), op(0, 9);
        for (int i = 0; i < 3000; ++i) {
            const QString key = QString::number(keyOf(rng));
            const int o = op(rng);
            if (o < 5) {
                const int side = sideOf(rng);
                CacheRAM::set(key, image(side * 10, side * 10, CV_8UC4)); // 156 KB to 3 MB
            } else if (o < 9) {
                const TSMat m = CacheRAM::getTSMat(key);
                if (!m.isEmpty()) {
                    hits++;
                    // The flag also reports a fetched image of the wrong type, not just a total
                    // above the budget.
                    if (m.mat().type() != CV_8UC4)
                        overBudget = true;
                }
            } else {
                CacheRAM::remove(key);
            }
            QMutexLocker lock(&CacheRAM::g_mutex);
            if (CacheRAM::g_ramCache.totalCost() > budget)
                overBudget = true;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker, 17 + t);
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overBudget.load());
    EXPECT_GT(hits.load(), 0);

    // The total is the sum of what is left.
    QMutexLocker lock(&CacheRAM::g_mutex);
    int sum = 0;
    for (const QString& k : CacheRAM::g_ramCache.keys()) {
        const TSMat m = CacheRAM::g_ramCache.object(k)->toMap().value("data").value<TSMat>();
        // Each entry is cut to whole KB before adding, as its cost was; dividing the summed bytes
        // once could give a larger total.
        sum += int(qint64(m.mat().rows) * qint64(m.mat().step[0]) / 1024);
    }
    EXPECT_EQ(CacheRAM::g_ramCache.totalCost(), sum);
}
