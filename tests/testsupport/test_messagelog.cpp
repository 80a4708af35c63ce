// The message log the tests use to check what the library reports: it must see
// messages from every thread exactly once, and nested logs must not lose any.
#include "core/messagelog.h"
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using vltest::MessageLog;

TEST(MessageLog, CollectsMessagesFromManyThreadsExactlyOnce)
{
    MessageLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                qWarning("thread %d message %d", t, i);
        });
    for (auto& t : threads)
        t.join();
    qDebug("main");
    EXPECT_EQ(log.messages().size(), 801);
    EXPECT_EQ(log.count(QtWarningMsg), 800);
    EXPECT_EQ(log.count(QStringLiteral("thread 3 message")), 200);
    EXPECT_TRUE(log.contains(QStringLiteral("main")));
}

TEST(MessageLog, InnerLogCollectsAndOuterResumesAfterIt)
{
    MessageLog outer;
    qWarning("before");
    {
        MessageLog inner;
        qWarning("inside");
        EXPECT_EQ(inner.messages(), QStringList{QStringLiteral("inside")});
    }
    qWarning("after");
    EXPECT_EQ(outer.messages(), (QStringList{QStringLiteral("before"), QStringLiteral("after")}));
    outer.clear();
    EXPECT_TRUE(outer.messages().isEmpty());
}
