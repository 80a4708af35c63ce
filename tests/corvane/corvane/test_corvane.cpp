/*
 * Checks the program-wide settings held by Corvane and what its start and stop do to them. The
 * folders and the screen size are static, so values set by one test stay for the next. The first
 * test expects them unset and therefore has to run before the second, whose init call fills in the
 * folders, the working colour space and the Qt meta types.
 */
#include "corvane/corvane.h"
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace {

TEST(CorvaneFolders, DefaultsAndModelCacheFolder)
{
    EXPECT_EQ(Corvane::screenSize(), QSize(-1, -1));
    EXPECT_TRUE(Corvane::userDataFolder().isEmpty());
    EXPECT_TRUE(Corvane::appDataFolder().isEmpty());
    EXPECT_TRUE(Corvane::tgrcFolder().isEmpty());

    // Setting the same folder twice changes nothing, another path replaces it, and a null string
    // empties it again.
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
    // Written straight to the member, to show that the getter reads it and keeps no copy of its
    // own.
    Corvane::m_screenSize = QSize(800, 600);
    EXPECT_EQ(Corvane::screenSize(), QSize(800, 600));
}

}

#include "corvane/imageio/colorprofile.h"
#include "corvane/timpserver.h"
#include "corvane/imageio/workspace.h"
#include <QtCore/QMetaType>

namespace {

TEST(CorvaneStart, InitSetsUpTheWorkingSpaceAndTypes)
{
    // Has to be read before init, which changes the gamma from 2.2 to 1.8, the gamma of ProPhoto.
    EXPECT_FLOAT_EQ(Workspace::m_workingGamma, 2.2f);
    Corvane::init("/data/user", "/data/app", "/data/user/tgrc/");
    EXPECT_EQ(Corvane::userDataFolder(), QString("/data/user"));
    EXPECT_EQ(Corvane::appDataFolder(), QString("/data/app"));
    EXPECT_EQ(Corvane::tgrcFolder(), QString("/data/user/tgrc/"));
    EXPECT_FLOAT_EQ(Workspace::m_workingGamma, 1.8f);

    QFile icc(":/corvane/imageio/iccs/ProPhoto.icc");
    ASSERT_TRUE(icc.open(QIODevice::ReadOnly));
    // The profile bytes must equal the embedded file, and the colour management system must have
    // opened a profile of that same size.
    EXPECT_EQ(Workspace::m_workingICCData, icc.readAll());
    const ColorProfile& working = Workspace::m_colorManagementSystem.getWorkingProfile();
    ASSERT_NE(working.profile(), nullptr);
    EXPECT_EQ(working.iccSize(), Workspace::m_workingICCData.size());
    EXPECT_TRUE(ColorProfile::description(working.profile()).contains("ProPhoto", Qt::CaseInsensitive))
        << ColorProfile::description(working.profile()).toStdString();

    // Looking a type up by name gives UnknownType unless it was registered under exactly that
    // name.
    for (const char* type : {"TStringBase64", "TResource", "TSMat", "TSFbo", "ESTexture", "TImageSpec"})
        EXPECT_NE(QMetaType::type(type), int(QMetaType::UnknownType)) << type;

    // Without a processing thread the stop returns at once, however often.
    ASSERT_EQ(TImpServer::m_improcThread, nullptr);
    Corvane::shutDown();
    Corvane::shutDown();
    EXPECT_EQ(TImpServer::m_improcThread, nullptr);
}

}
