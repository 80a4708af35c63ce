#include "corvane.h"

#include <gtest/gtest.h>

namespace {

TEST(CorvaneFolders, DefaultsAndModelCacheFolder)
{
    EXPECT_EQ(Corvane::screenSize(), QSize(-1, -1));
    EXPECT_TRUE(Corvane::userDataFolder().isEmpty());
    EXPECT_TRUE(Corvane::appDataFolder().isEmpty());
    EXPECT_TRUE(Corvane::tgrcFolder().isEmpty());

    Corvane::setTgrcFolder("/data/tgrc/");
    EXPECT_EQ(Corvane::tgrcFolder(), QString("/data/tgrc/"));
    Corvane::setTgrcFolder("/data/tgrc/");
    EXPECT_EQ(Corvane::tgrcFolder(), QString("/data/tgrc/"));
    Corvane::setTgrcFolder("/moved/tgrc/");
    EXPECT_EQ(Corvane::tgrcFolder(), QString("/moved/tgrc/"));
    Corvane::setTgrcFolder(QString());
    EXPECT_TRUE(Corvane::tgrcFolder().isEmpty());

    Corvane::setScreenSize(QSize(1920, 1080));
    EXPECT_EQ(Corvane::screenSize(), QSize(1920, 1080));
    Corvane::m_screenSize = QSize(800, 600);
    EXPECT_EQ(Corvane::screenSize(), QSize(800, 600));
}

}
