// Working colour space: single colours, colour lists, HSL and the profile setter.
#include "imageio/imageiotestsupport.h"
#include "corvane/imageio/workspace.h"
#include "core/messagelog.h"
#include <gtest/gtest.h>

TEST(Workspace, GammaStartsAt22UntilTheStartUpSetsIt)
{
    // The gamma is static, so this holds only if nothing earlier in the same process has set
    // another value.
    EXPECT_FLOAT_EQ(Workspace::m_workingGamma, 2.2f);
    Workspace::setWorkingGamma(1.8f);
    EXPECT_FLOAT_EQ(Workspace::workingGamma(), 1.8f);
    // Puts the starting value back for tests that run later in the process.
    Workspace::setWorkingGamma(2.2f);
}

TEST(Workspace, SingleColourRoundTripKeepsAlpha)
{
    const QColor red(255, 0, 0, 77);
    // The flag picks the direction: true goes from sRGB to the working space, false comes back.
    // The bounds below need ProPhoto as the current working profile.
    const QColor working = Workspace::sRGB2WorkingRGB(red, true);
    EXPECT_EQ(working.alpha(), 77);
    EXPECT_LT(working.redF(), 0.95); // sRGB red lies well inside ProPhoto
    EXPECT_GT(working.greenF(), 0.1);
    const QColor back = Workspace::sRGB2WorkingRGB(working, false);
    // Little CMS's precalculated 16-bit tables lose a few percent at the edge of
    // the sRGB gamut; inside it the round trip is close.
    EXPECT_NEAR(back.redF(), 1.0, 0.04);
    EXPECT_NEAR(back.greenF(), 0.0, 0.04);
    EXPECT_NEAR(back.blueF(), 0.0, 0.04);
    const QColor mid(120, 140, 100);
    const QColor midBack = Workspace::sRGB2WorkingRGB(Workspace::sRGB2WorkingRGB(mid, true), false);
    // The tolerance is about half of one 8-bit step (1/255 is roughly 0.0039), far tighter than
    // the 0.04 allowed for pure red.
    EXPECT_NEAR(midBack.redF(), mid.redF(), 2e-3);
    EXPECT_NEAR(midBack.greenF(), mid.greenF(), 2e-3);
    EXPECT_NEAR(midBack.blueF(), mid.blueF(), 2e-3);
    EXPECT_EQ(back.alpha(), 77);
}

TEST(Workspace, ColourListConvertsEveryElementInOneCall)
{
    // The middle element is no colour. It must still yield an entry, so that results keep the
    // positions of their inputs.
    const QList<QVariant> in = {QColor(255, 0, 0), QVariant(QString("not a colour")), QColor(255, 255, 255, 10)};
    const QList<QVariant> out = Workspace::sRGB2WorkingRGB(in, true);
    ASSERT_EQ(out.size(), 3);
    const QColor single = Workspace::sRGB2WorkingRGB(QColor(255, 0, 0), true);
    const QColor first = out[0].value<QColor>();
    // List and single conversion may differ by no more than one step of a 16-bit channel.
    EXPECT_NEAR(first.redF(), single.redF(), 1.0 / 65535);
    EXPECT_NEAR(first.greenF(), single.greenF(), 1.0 / 65535);
    const QColor black = out[1].value<QColor>(); // the default colour: black, opaque
    EXPECT_EQ(black.red(), 0);
    EXPECT_EQ(black.alpha(), 255);
    const QColor white = out[2].value<QColor>();
    EXPECT_GT(white.redF(), 0.99);
    EXPECT_EQ(white.alpha(), 10);
}

TEST(Workspace, HslArithmetic)
{
    struct Case {
        QVector3D in, out;
        bool toRgb;
    };
    // Hue is in degrees, saturation and lightness run from 0 to 1, and RGB from 0 to 255.
    // Fractions are dropped on the way to RGB: lightness 0.25 at full saturation gives green 0.5 *
    // 255 = 127.5, expected as 127. A grey has no hue, so hue and saturation are both 0.
    const Case cases[] = {
        {{0, 0, 0.5f}, {127, 127, 127}, true},     {{0, 1, 0.5f}, {255, 0, 0}, true},
        {{120, 1, 0.25f}, {0, 127, 0}, true},      {{240, 1, 0.75f}, {127, 127, 255}, true},
        {{255, 0, 0}, {0, 1, 0.5f}, false},        {{0, 0, 255}, {240, 1, 0.5f}, false},
        {{0, 255, 0}, {120, 1, 0.5f}, false},      {{255, 0, 255}, {300, 1, 0.5f}, false},
        {{100, 100, 100}, {0, 0, 100 / 255.f}, false},
    };
    for (const Case& c : cases) {
        const QVector3D r = c.toRgb ? Workspace::HSL2RGB(c.in) : Workspace::RGB2HSL(c.in);
        EXPECT_NEAR(r.x(), c.out.x(), 1e-4) << c.in.x() << "," << c.in.y() << "," << c.in.z();
        EXPECT_NEAR(r.y(), c.out.y(), 1e-4);
        EXPECT_NEAR(r.z(), c.out.z(), 1e-4);
    }
    // A negative hue wraps by adding 1, so -0.9 becomes 0.1. That is below 1/6, on the rising part
    // of the curve, and the result is 0.2 + 0.6 * 6 * 0.1 = 0.56.
    EXPECT_FLOAT_EQ(Workspace::Hue2RGB(0.2f, 0.8f, -0.9f), 0.2f + 0.6f * 6 * 0.1f);
}

TEST(Workspace, MissingProfileFileMakesTheWorkingSpaceSRGB)
{
    vltest::MessageLog log;
    Workspace::setWorkingColorProfile("/nonexistent/profile.icc");
    // After a failed load the ICC data is empty although a usable sRGB profile is in place, so
    // empty data does not mean that there is no working profile.
    EXPECT_TRUE(Workspace::workingICCData().isEmpty());
    EXPECT_TRUE(ColorProfile::description(Workspace::m_colorManagementSystem.getWorkingProfile().profile())
                    .contains("sRGB"));
    // The working profile is shared static state, and the colour tests above depend on ProPhoto,
    // so it is restored here.
    iotest::useProPhotoWorkingSpace();
    EXPECT_EQ(ColorProfile::description(Workspace::m_colorManagementSystem.getWorkingProfile().profile()),
              QString("ProPhoto"));
}

TEST(Workspace, MetaInfoAndFileInfoLiveInStatics)
{
    // metaInfo() hands out the shared map itself, so the entry stays until it is replaced.
    Workspace::metaInfo().insert("a", 1);
    Workspace w;
    EXPECT_EQ(w.parent(), nullptr);
    // Called without an argument, the setter replaces the shared map with an empty one, which
    // removes the entry made above.
    EXPECT_TRUE(w.setMetaInfo());
    EXPECT_TRUE(Workspace::metaInfo().isEmpty());
    EXPECT_EQ(Workspace::fileInfo().width(), 0);
}
