/*
 * Tests the registry that turns a class name into a parameter object or a worker. A registration
 * holds two creator functions, an info map and a flag that splits the name lists, and the first
 * one under a name wins. getCreateWorker() returns the existing worker of a uid while class and
 * parent match, and otherwise deletes it before trying to build another. Registrations are static
 * and vanish with the last TEFactory instance.
 */
#include "effecttestsupport.h"
#include "corvane/tefactory.h"
#include <gtest/gtest.h>

namespace {

TEBase* makeParams(TEBase* parent)
{
    return new TestParams(0.5f, parent);
}

TEBaseWorker* makeWorker(const QString& className, uint uid, uint parentUid)
{
    return new TestWorker(className, uid, parentUid);
}

// A creator that yields no worker, for the case where the name is known but creation fails.
TEBaseWorker* makeNothing(const QString&, uint, uint)
{
    return nullptr;
}

class TEFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registrations persist for the process: a second call only returns false.
        TEFactory::registerClass("FactoryA", &makeParams, &makeWorker, QVariantMap{{"procWeight", 2.5}}, true);
        // "heavy" does not convert to a number, so procWeight() gives 0 here, while FactoryC
        // without the key gives 1.
        TEFactory::registerClass("FactoryB", nullptr, &makeWorker, QVariantMap{{"procWeight", "heavy"}}, false);
        TEFactory::registerClass("FactoryC", &makeParams, &makeNothing, QVariantMap(), true);
    }
};

TEST_F(TEFactoryTest, RegistrationAndLookups)
{
    EXPECT_TRUE(TEFactory::registerClass("FactoryOnce", nullptr, nullptr, QVariantMap{{"k", 1}}, false));
    // The refused call changes nothing: k stays 1 and the name stays in the list for false.
    EXPECT_FALSE(TEFactory::registerClass("FactoryOnce", &makeParams, &makeWorker, QVariantMap{{"k", 2}}, true));
    EXPECT_EQ(TEFactory::info("FactoryOnce").value("k").toInt(), 1);
    EXPECT_TRUE(TEFactory::info("NotRegistered").isEmpty());

    const QStringList withFlag = TEFactory::classNames(true);
    const QStringList withoutFlag = TEFactory::classNames(false);
    EXPECT_TRUE(withFlag.contains("FactoryA") && withFlag.contains("FactoryC"));
    EXPECT_TRUE(withoutFlag.contains("FactoryB") && withoutFlag.contains("FactoryOnce"));
    QStringList sorted = withFlag;
    sorted.sort();
    EXPECT_EQ(withFlag, sorted);
    for (const QString& name : withFlag)
        EXPECT_FALSE(withoutFlag.contains(name)) << name.toStdString();

    EXPECT_FLOAT_EQ(TEFactory::procWeight("FactoryA"), 2.5f);
    EXPECT_FLOAT_EQ(TEFactory::procWeight("FactoryB"), 0.0f);
    EXPECT_FLOAT_EQ(TEFactory::procWeight("FactoryC"), 1.0f);
    EXPECT_FLOAT_EQ(TEFactory::procWeight("NotRegistered"), 1.0f);
}

TEST_F(TEFactoryTest, CreateOnTheGuiThread)
{
    TestParams parent;
    // The object has two owners, the pointer and its QObject parent, so the pointer has to delete
    // it while the parent is still alive.
    std::unique_ptr<TEBase> made(TEFactory::create("FactoryA", &parent));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->className(), QString("TestParams"));
    EXPECT_EQ(made->parent(), &parent);
    made.reset();
    // FactoryB is registered, but without a creator for parameter objects.
    EXPECT_EQ(TEFactory::create("FactoryB", nullptr), nullptr);
    EXPECT_EQ(TEFactory::create("NotRegistered", nullptr), nullptr);
}

TEST_F(TEFactoryTest, GetCreateWorkerKeepsOnlyAMatchingWorker)
{
    const uint parentA = newUid();
    const uint parentB = newUid();
    const uint uid = newUid();
    TEBaseWorker* pa = TEFactory::getCreateWorker("FactoryA", parentA, 0);
    TEBaseWorker* pb = TEFactory::getCreateWorker("FactoryA", parentB, 0);
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);

    TEBaseWorker* w = TEFactory::getCreateWorker("FactoryA", uid, parentA);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parent(), pa);
    EXPECT_EQ(TEFactory::getCreateWorker("FactoryA", uid, parentA), w);

    TestWorker::s_destroyed.clear();
    // Deletes the worker w points to, so w must not be used after this call. The counter for the
    // uid goes on to 1 for the new parent, 2 for the new class and 3 for the unknown name.
    TEBaseWorker* moved = TEFactory::getCreateWorker("FactoryA", uid, parentB);
    EXPECT_EQ(TestWorker::s_destroyed.value(uid), 1);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->parent(), pb);
    EXPECT_EQ(TEBaseWorker::ptr(uid), moved);

    // Another class under the uid replaces the worker too.
    TEBaseWorker* other = TEFactory::getCreateWorker("FactoryB", uid, parentB);
    EXPECT_EQ(TestWorker::s_destroyed.value(uid), 2);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->className(), QString("FactoryB"));

    // No creator: the registered worker is still deleted.
    EXPECT_EQ(TEFactory::getCreateWorker("NotRegistered", uid, parentB), nullptr);
    EXPECT_EQ(TestWorker::s_destroyed.value(uid), 3);
    EXPECT_EQ(TEBaseWorker::ptr(uid), nullptr);
    EXPECT_EQ(TEFactory::getCreateWorker("FactoryC", uid, 0), nullptr);

    // Both were created with parent uid 0 and have no owner, so the test deletes them.
    delete pa;
    delete pb;
}

// The end of second leaves one user and the registry stays usable; the end of first brings m_count
// to 0 and empties both lists. This holds only while no other TEFactory is alive in the process.
// The fixture above registers its classes before each test, so it does not depend on the order.
TEST(TEFactoryCount, LastUserEmptiesTheRegistry)
{
    {
        TEFactory first;
        {
            TEFactory second;
        }
        EXPECT_TRUE(TEFactory::registerClass("FactoryCounted", nullptr, nullptr, QVariantMap(), true));
        EXPECT_FALSE(TEFactory::classNames(true).isEmpty());
    }
    EXPECT_TRUE(TEFactory::classNames(true).isEmpty());
    EXPECT_TRUE(TEFactory::classNames(false).isEmpty());
    EXPECT_EQ(TEFactory::m_count, 0);
}

}
