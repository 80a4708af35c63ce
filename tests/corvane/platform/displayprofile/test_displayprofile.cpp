// The display profile as colour-managed X desktops publish it, read under the
// test X server, and the display transforms swapped while others convert.
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/colorprofile.h"
#include "corvane/platform/displayprofile.h"
#include "core/testprofiles.h"
#include "imageio/imageiotestsupport.h"
#include "corvane/imageio/workspace.h"
#include "core/messagelog.h"
#include <QImage>
#include <QWindow>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Sets the property on the display. Empty bytes leave no profile to be found. A failed ASSERT_
// leaves only this function, so the calling test goes on with the failure recorded.
void publish(const QByteArray& bytes, const char* property = "_ICC_PROFILE")
{
    ASSERT_TRUE(vltest::publishDisplayProfile(bytes, property));
}

class DisplayProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first, because the next line hands the working profile's bytes to the colour
        // management.
        iotest::useProPhotoWorkingSpace();
        cms.setWorkingColorProfile(Workspace::m_workingICCData.constData(), Workspace::m_workingICCData.size());
    }
    // The property belongs to the display, not to the test, and would otherwise reach the next
    // one.
    void TearDown() override { publish(QByteArray()); }

    QWindow window;
    ColorManagementSystem cms;
};

// Red rises from 0 to 240 across and green falls from 255 to 45 downwards. The alpha of 200 lets a
// test see whether a conversion leaves it alone.
QImage sample()
{
    QImage img(16, 8, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgba(x * 16, 255 - y * 30, 60, 200));
    return img;
}

} // namespace

// Publishes one profile after another for the same window. The count must stay at 1, since a new
// profile takes the place of the old.
TEST_F(DisplayProfileTest, PublishedProfileIsUsedAndReplacedOnEveryCall)
{
    EXPECT_EQ(DisplayProfile::propertyName(0), QString("_ICC_PROFILE"));
    EXPECT_EQ(DisplayProfile::propertyName(2), QString("_ICC_PROFILE_2"));

    const QByteArray adobe = iotest::iccResource("Adobe98.icc");
    publish(adobe);
    EXPECT_EQ(DisplayProfile::iccForWindow(&window), adobe);
    ASSERT_TRUE(cms.setDeviceColorProfile(&window));
    EXPECT_EQ(cms.deviceProfileCount(), 1);
    EXPECT_EQ(cms.deviceProfileDescription(), QString("Adobe98"));

    publish(iotest::iccResource("AppleRGB.icc"));
    ASSERT_TRUE(cms.setDeviceColorProfile(&window));
    EXPECT_EQ(cms.deviceProfileCount(), 1);
    EXPECT_EQ(cms.deviceProfileDescription(), QString("Apple RGB"));

    // Another monitor's property is not ours.
    publish(adobe, "_ICC_PROFILE_1");
    EXPECT_EQ(DisplayProfile::iccForScreen(1), adobe);
    // TearDown clears only the default property, so this one has to go here.
    publish(QByteArray(), "_ICC_PROFILE_1");
}

TEST_F(DisplayProfileTest, FallsBackToSRGB)
{
    publish(QByteArray());
    EXPECT_TRUE(DisplayProfile::iccForWindow(&window).isEmpty());
    ASSERT_TRUE(cms.setDeviceColorProfile(&window));
    EXPECT_EQ(cms.deviceProfileCount(), 1);
    EXPECT_TRUE(cms.deviceProfileDescription().contains("sRGB"));

    // Starts listening before the bad profile is read, or the message would be missed.
    vltest::MessageLog log;
    publish(QByteArray(700, 'j')); // not an ICC profile
    // Unreadable bytes do not make the call fail: it falls back to sRGB, still returns true and
    // reports the error in the log.
    ASSERT_TRUE(cms.setDeviceColorProfile(&window));
    EXPECT_TRUE(cms.deviceProfileDescription().contains("sRGB"));
    EXPECT_TRUE(log.contains("ERROR!!!"));
}

TEST_F(DisplayProfileTest, ConversionFollowsTheDisplayProfile)
{
    publish(QByteArray());
    cms.setDeviceColorProfile(&window);
    const QImage original = sample();
    // The conversion works in place, so each one gets its own copy.
    QImage onSRGB = original.copy();
    cms.convertToDeviceProfile(onSRGB, false); // sRGB on sRGB: unchanged up to rounding
    // One row is enough for the comparison: in row 3 green is 165 and red covers its whole range.
    for (int x = 0; x < original.width(); ++x) {
        EXPECT_LE(std::abs(qRed(onSRGB.pixel(x, 3)) - qRed(original.pixel(x, 3))), 1);
        EXPECT_LE(std::abs(qGreen(onSRGB.pixel(x, 3)) - qGreen(original.pixel(x, 3))), 1);
        EXPECT_EQ(qAlpha(onSRGB.pixel(x, 3)), 200);
    }
    publish(iotest::iccResource("WideGamut.icc"));
    cms.setDeviceColorProfile(&window);
    QImage onWide = original.copy();
    cms.convertToDeviceProfile(onWide, false);
    EXPECT_NE(onWide, onSRGB);
    QImage red(1, 1, QImage::Format_ARGB32);
    red.fill(qRgb(255, 0, 0));
    cms.convertToDeviceProfile(red, false);
    EXPECT_LT(qRed(red.pixel(0, 0)), 250); // sRGB red sits well inside a wide gamut
    EXPECT_GT(qGreen(red.pixel(0, 0)), 5);
}

// The only two correct results are worked out beforehand. While the profile is switched, every
// converted image must equal one of them; anything else would come from a transform changed
// halfway through.
TEST_F(DisplayProfileTest, SwappingTheProfileWhileConvertingIsSafe)
{
    const QByteArray wide = iotest::iccResource("WideGamut.icc");
    const QImage original = sample();
    QImage expectedWide = original.copy(), expectedSRGB = original.copy();
    publish(wide);
    cms.setDeviceColorProfile(&window);
    cms.convertToDeviceProfile(expectedWide, true);
    publish(QByteArray());
    cms.setDeviceColorProfile(&window);
    cms.convertToDeviceProfile(expectedSRGB, true);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, done{0};
    std::vector<std::thread> renderers;
    for (int t = 0; t < 4; ++t) {
        renderers.emplace_back([&] {
            while (!stop) {
                QImage img = original.copy();
                cms.convertToDeviceProfile(img, true);
                if (img != expectedWide && img != expectedSRGB)
                    ++bad;
                ++done;
            }
        });
    }
    for (int i = 0; i < 60; ++i) {
        // Even rounds publish the wide profile and odd ones none, so each call really changes the
        // transform.
        publish(i % 2 ? QByteArray() : wide);
        cms.setDeviceColorProfile(&window);
    }
    // The swaps may be over before the threads have done much. Waiting for 200 conversions makes
    // sure there was something to check.
    while (done < 200)
        std::this_thread::yield();
    stop = true;
    // Joined before the count is read and before the locals the threads refer to go away.
    for (auto& th : renderers)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}
