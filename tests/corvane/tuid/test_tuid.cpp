// Cache keys outlive the process (one is stored in the settings), so the base
// rule is pinned by values computed outside the code, and the composite keys by
// the nesting and argument order they are defined with.
#include "corvane/tuid.h"
#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <thread>
#include <gtest/gtest.h>

namespace {
// Pins the numeric results of TUid::hash and the behaviour of the uid counter. The two-argument
// rule is checked against literals, and many later expectations are built by calling that same
// overload, so a failure in the base table has to be resolved before the composite results mean
// anything. The counter tests all draw from the process-wide TUid::m_globalUid, which one of them
// overwrites and puts back.
struct BaseCase { uint a, s, expected; };
}

TEST(TUidHash, BaseRuleMatchesIndependentValues)
{
    // Computed with 64-bit wrapping arithmetic in a separate script.
    const BaseCase cases[] = {
        {0u, 0u, 0u}, {5u, 5u, 5u}, {1u, 2u, 146u}, {2u, 1u, 145u}, {0u, 1u, 25u},
        {123u, 456u, 4030296u}, {4294967295u, 4294967295u, 4294967295u},
        {4294967295u, 0u, 4294967284u}, {0u, 4294967295u, 11u}, {4294967295u, 1u, 13u},
        {1000000u, 7u, 41377101u}, {956032u, 3u, 2995022698u},
    };
    // The two arguments are not interchangeable: (1, 2) gives 146 but (2, 1) gives 145. Equal
    // inputs in the table come back unchanged, as with (5, 5).
    for (const auto& c : cases)
        EXPECT_EQ(TUid::hash(c.a, c.s), c.expected) << c.a << "," << c.s;
}

TEST(TUidHash, CompositeOverloadsKeepTheirArgumentOrder)
{
    EXPECT_EQ(TUid::hash(1u, 2u, 3u), 1594683u);
    EXPECT_EQ(TUid::hash(true, 9u), 143889u);
    EXPECT_EQ(TUid::hash(false, 9u), 5049u);
    // Only the low 32 bits of a long count: 0x100000005 is reduced to 5.
    EXPECT_EQ(TUid::hash(long(0x100000005LL), 9u), TUid::hash(5u, 9u));
    // QSize: H(height, width ^ s); QRect through the QPoint and QSize overloads.
    EXPECT_EQ(TUid::hash(QSize(640, 480), 7u), 15255719u);
    EXPECT_EQ(TUid::hash(QRect(10, 20, 30, 40), 7u), 1766606562u);
    EXPECT_EQ(TUid::hash(QColor(10, 20, 30, 40), 5u), 29439u);
    // Inside a QVariant the orders differ: QSize is H(width, height), QRect H(H(x,y), H(h,w)).
    EXPECT_EQ(TUid::hash(QVariant(QSize(640, 480))), 15066720u);
    EXPECT_EQ(TUid::hash(QVariant(QRect(10, 20, 30, 40))), 108037712u);
    EXPECT_EQ(TUid::hash(QVariant(QColor(10, 20, 30, 40))), 3856784654u);
    EXPECT_EQ(TUid::hash(QVariant(QVariantList{1, 2})), 3395746803u);
    EXPECT_EQ(TUid::hash(QVariant(QJsonArray{1, 2})), 3395746803u);
    // Float-based overloads go through Qt's qHash.
    EXPECT_EQ(TUid::hash(0.3333f, 12u), TUid::hash(uint(qHash(0.3333f, 0)), 12u));
    EXPECT_EQ(TUid::hash(QString("abc"), 3u), TUid::hash(uint(qHash(QString("abc"), 0)), 3u));
    // The seed enters through the float alone. The size is hashed as if its seed were 0, giving
    // H(6, 4), height first.
    EXPECT_EQ(TUid::hash(QSize(4, 6), 0.5f, 2u), TUid::hash(TUid::hash(6u, 4u), TUid::hash(0.5f, 2u)));
    EXPECT_EQ(TUid::hash(QRect(1, 2, 3, 4), 0.5f, 2u),
              TUid::hash(TUid::hash(QRect(1, 2, 3, 4), 0u), TUid::hash(0.5f, 2u)));
    // The height is narrowed to float and hashed without a seed, while the width stays a double
    // and takes the seed. QPointF below does the reverse: x is the float, y the seeded double.
    EXPECT_EQ(TUid::hash(QSizeF(2.5, 3.5), 4u),
              TUid::hash(uint(qHash(3.5f, 0)), uint(qHash(2.5, 4u))));
    EXPECT_EQ(TUid::hash(QPointF(2.5, 3.5), 4u),
              TUid::hash(uint(qHash(2.5f, 0)), uint(qHash(3.5, 4u))));
}

TEST(TUidHash, VariantScalarsAndContainers)
{
    EXPECT_EQ(TUid::hash(QVariant(true)), 1u);
    EXPECT_EQ(TUid::hash(QVariant(false)), 0u);
    EXPECT_EQ(TUid::hash(QVariant(-1)), 4294967295u);
    EXPECT_EQ(TUid::hash(QVariant(qlonglong(42))), 42u);
    EXPECT_EQ(TUid::hash(QVariant(2.0)), uint(qHash(2.0f, 0)));
    EXPECT_EQ(TUid::hash(QVariant(QString("x"))), uint(qHash(QString("x"), 0)));
    // Inside a variant the sizes are truncated toward zero, so 2.9 becomes 2 and -3.9 becomes -3.
    // For the point below only y is truncated; x stays a float.
    EXPECT_EQ(TUid::hash(QVariant(QSizeF(2.9, -3.9))), TUid::hash(2u, uint(-3)));
    EXPECT_EQ(TUid::hash(QVariant(QPointF(1.5, 7.9))), TUid::hash(1.5f, 7u));
    EXPECT_EQ(TUid::hash(QVariant(QVariantList())), 123u);
    EXPECT_EQ(TUid::hash(QVariant(QVariantMap())), 956032u);

    // Maps fold their entries in ascending key order: value first, then key.
    const QVariantMap map{{"b", 2}, {"a", 1}};
    // An empty map hashes to this start value, and each entry's result seeds the next. The map
    // lists "b" first to show that insertion order has no effect.
    uint r = 956032;
    r = TUid::hash(TUid::hash(QString("a"), 0u), TUid::hash(1u, r));
    r = TUid::hash(TUid::hash(QString("b"), 0u), TUid::hash(2u, r));
    EXPECT_EQ(TUid::hash(QVariant(map)), r);
}

TEST(TUidHash, UnsupportedTypeIsZero)
{
    EXPECT_EQ(TUid::hash(QVariant()), 0u);
}

TEST(TUidHash, KeyListSelectsEntries)
{
    const QVariantMap map{{"a", 1}, {"b", 2}};
    EXPECT_EQ(TUid::hash(QStringList(), map, 3u), TUid::hash(TUid::hash(QVariant(map)), 3u));
    // An unknown key selects nothing, which leaves the empty-map value 956032, not the whole map
    // that an empty key list stands for.
    EXPECT_EQ(TUid::hash(QStringList{"zz"}, map, 3u), TUid::hash(956032u, 3u));
    EXPECT_EQ(TUid::hash(QStringList{"a", "zz"}, map, 3u),
              TUid::hash(TUid::hash(QVariant(QVariantMap{{"a", 1}})), 3u));
}

TEST(TUid, CounterSkipsZeroAndCopiesKeepTheirValue)
{
    TUid a;
    TUid b(a);
    EXPECT_EQ(a.uid(), b.uid());
    const uint before = a.uid();
    b.update();
    EXPECT_GT(b.uid(), before);
    b.set(0);
    EXPECT_EQ(b.uid(), 0u);

    const uint saved = TUid::m_globalUid.load();
    // The counter holds the last uid handed out. One step past the maximum would wrap to 0, so the
    // next object gets 1.
    TUid::m_globalUid = 4294967295u;
    TUid wrapped;
    EXPECT_EQ(wrapped.uid(), 1u);
    TUid::m_globalUid = saved;
}

TEST(TUid, JsonGuidHasNoBraces)
{
    const QString g = TUid::jsonGuid();
    EXPECT_EQ(g.size(), 36);
    EXPECT_FALSE(g.contains('{'));
    EXPECT_EQ(g.count('-'), 4);
}

TEST(TUid, TwoThreadsNeverShareAUid)
{
    // Each thread fills its own presized vector, so the counter is the only state they share. A
    // lost increment would repeat a uid and leave fewer than 400000 distinct values.
    constexpr int n = 200000;
    std::vector<uint> a(n), b(n);
    std::thread t1([&] { for (auto& v : a) v = TUid().uid(); });
    std::thread t2([&] { for (auto& v : b) v = TUid().uid(); });
    t1.join();
    t2.join();
    QSet<uint> seen;
    seen.reserve(2 * n);
    for (uint v : a) seen.insert(v);
    for (uint v : b) seen.insert(v);
    EXPECT_EQ(seen.size(), 2 * n);
    EXPECT_FALSE(seen.contains(0u));
}
