// The region effect with context margin as its effect and views meet it:
// small regions widened to 256 pixels of context at full resolution, the
// visible part cut back out, the zoom carried by the textures' scale, whole
// images for output and presets, and a thumbnail with every request.
#include "regionscene.h"
#include "core/testimages.h"
#include <QtCore/QMutexLocker>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

using namespace regiontest;

namespace {

// A normalised rectangle whose pixels (truncated) are exactly r on an image of the size.
QRectF normalised(const QRect& r, const QSize& size)
{
    // The quarter pixel keeps rounding errors from dropping a value below its integer: 1000 of
    // 4000 is sent as 1000.25 / 4000 and truncates back to 1000. The right edge stays correct too,
    // since 1000.25 + 100.25 = 1100.5 truncates to 1100.
    const double W = size.width(), H = size.height();
    return QRectF((r.x() + 0.25) / W, (r.y() + 0.25) / H, (r.width() + 0.25) / W, (r.height() + 0.25) / H);
}

cv::Mat cut(const TSMat& image, const QRect& r)
{
    // The rectangle must lie inside the image, or OpenCV throws.
    return image.mat()(cv::Rect(r.x(), r.y(), r.width(), r.height())).clone();
}

} // namespace

TEST_F(RegionScene, SmallRegionsAreProcessedWithContext)
{
    Views views;
    auto effect = ready(new ProbeContextEffect, views);
    const TSMat input = photo16("motorcycle_left.png", 4000, 3000);
    effect->setInput(input);
    // With the negative as the result, the processed and the unprocessed view cannot be mistaken
    // for each other.
    effect->setscript("invert");
    // A side under 256 gains half of what is missing in front, rounded down, and the rest behind.
    // Width 100 lacks 156, so x = 1000 - 78 = 922; height 50 lacks 206, so y = 1000 - 103 = 897.
    // Width 101 lacks 155 and starts at 1000 - 77 = 923, while width 255 lacks a single pixel and
    // keeps its start. At a border the window is shifted inward instead of cut: 4000 - 256 = 3744.
    struct Case
    {
        QRect visible;
        QRect context;
        float zoom;
    };
    // The context has equal margins on each widened side and holds every
    // pixel of the visible region.
    const Case cases[] = {
        {{1000, 1000, 100, 50}, {922, 897, 256, 256}, 1.0f},
        {{0, 0, 100, 100}, {0, 0, 256, 256}, 1.0f},
        {{1000, 1000, 300, 400}, {1000, 1000, 300, 400}, 1.0f},
        {{3950, 2980, 50, 20}, {3744, 2744, 256, 256}, 1.0f},
        // Wide and low, or narrow and high: only the short side is widened.
        {{1001, 1000, 300, 100}, {1001, 922, 300, 256}, 1.0f},
        {{1000, 1000, 254, 100}, {999, 922, 256, 256}, 1.0f},
        {{1000, 1000, 255, 100}, {1000, 922, 256, 256}, 1.0f},
        {{1000, 1000, 100, 300}, {922, 1000, 256, 300}, 1.0f},
        {{1000, 1001, 101, 256}, {923, 1001, 256, 256}, 1.0f},
        // Zoomed out, the pixels stay at full resolution; the scale tells the view.
        {{1000, 1000, 100, 50}, {922, 897, 256, 256}, 0.25f},
    };
    for (const Case& c : cases) {
        const std::string label = QStringLiteral("%1,%2 %3x%4 zoom %5")
                                      .arg(c.visible.x()).arg(c.visible.y()).arg(c.visible.width())
                                      .arg(c.visible.height()).arg(c.zoom).toStdString();
        // Notes and textures of the previous case are dropped, so the counts below speak for this
        // case alone.
        probe().clear();
        views.input.received.clear();
        views.preview.received.clear();
        effect->setPreviewRect(normalised(c.visible, input.size()));
        effect->setPreviewZoom(c.zoom);
        const QList<QVariant> done = runPreview(effect.get());
        ASSERT_TRUE(done.value(1).toBool()) << label << " " << done.value(2).toString().toStdString();
        // The textures may arrive after procDone, so they are waited for separately, one for each
        // view.
        ASSERT_TRUE(waitUntil([&] { return views.count() == 2; })) << label;
        // Locked only after both waits, because the worker needs this mutex to get through its
        // hooks.
        QMutexLocker locker(&probe().mutex);
        ASSERT_EQ(probe().procMatArgs.size(), 1) << label;
        const TSMat arg = probe().procMatArgs.first();
        EXPECT_EQ(arg.size(), c.context.size()) << label;
        // An exact match, also at zoom 0.25, shows that the worker receives input pixels that were
        // never resampled.
        EXPECT_EQ(vltest::maxAbsDiff(arg.mat(), cut(input, c.context)), 0.0) << label;
        // The key combines the context rectangle with the key of the pre-processed image, so two
        // regions of one picture are told apart.
        EXPECT_EQ(arg.uid(), TUid::hash(c.context, probe().preprocessed.first().uid())) << label;

        const ReadingReceiver::Received& shown = views.preview.received.first();
        const ReadingReceiver::Received& unprocessed = views.input.received.first();
        EXPECT_EQ(shown.size, c.visible.size()) << label;
        EXPECT_EQ(unprocessed.size, c.visible.size()) << label;
        // Zoom 0.25 gives scale 4: each texture pixel stands for a quarter of a screen pixel, and
        // the scale makes up for it.
        EXPECT_FLOAT_EQ(shown.scale, 1.0f / c.zoom) << label;
        EXPECT_FLOAT_EQ(unprocessed.scale, 1.0f / c.zoom) << label;
        const cv::Mat visible = cut(input, c.visible);
        cv::Mat inverted;
        cv::subtract(cv::Scalar::all(65535), visible, inverted);
        // One level of tolerance covers the rounding from 16 to 8 bits.
        EXPECT_LE(vltest::maxAbsDiff(rgbOf(unprocessed), to8(visible)), 1.0) << label;
        EXPECT_LE(vltest::maxAbsDiff(rgbOf(shown), to8(inverted)), 1.0) << label;
    }
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, ContextNeverReachesOutsideTheImage)
{
    Views views;
    auto effect = ready(new ProbeContextEffect, views);
    struct Case
    {
        const char* what;
        QSize image;
        QRectF rect;
        QSize context;
        QSize visible;
    };
    // The rectangle is clipped to the image first and widened afterwards. From 0.9 with size 0.5,
    // only 0.9 to 1 remains of 800 x 600, which is 80 x 60 visible pixels. An image side under 256
    // limits the context to that side, so 120 x 600 yields 120 x 256.
    const Case cases[] = {
        {"image under 256 pixels", {200, 150}, {0.1, 0.1, 0.2, 0.2}, {200, 150}, {40, 30}},
        {"narrow image", {120, 600}, {0.5, 0.5, 0.25, 0.1}, {120, 256}, {30, 60}},
        {"rectangle beyond the corner", {800, 600}, {0.9, 0.9, 0.5, 0.5}, {256, 256}, {80, 60}},
        {"rectangle around the image", {800, 600}, {-1, -1, 3, 3}, {800, 600}, {800, 600}},
    };
    for (const Case& c : cases) {
        probe().clear();
        // Only the preview view is counted in this test, so only its list is emptied.
        views.preview.received.clear();
        effect->setInput(photo16("astronaut.png", c.image.width(), c.image.height()));
        effect->setPreviewRect(c.rect);
        effect->setPreviewZoom(1.0f);
        const QList<QVariant> done = runPreview(effect.get());
        ASSERT_TRUE(done.value(1).toBool()) << c.what << " " << done.value(2).toString().toStdString();
        ASSERT_TRUE(waitUntil([&] { return views.preview.received.size() == 1; })) << c.what;
        QMutexLocker locker(&probe().mutex);
        ASSERT_EQ(probe().procMatArgs.size(), 1) << c.what;
        EXPECT_EQ(probe().procMatArgs.first().size(), c.context) << c.what;
        EXPECT_EQ(views.preview.received.first().size, c.visible) << c.what;
    }
    ReadingReceiver::releaseContext();
}

// Four requests run in turn: output, preset, preview and one with an unknown mode. The last is
// refused before procMat, so the notes end with three procMat calls but four thumbnails.
TEST_F(RegionScene, EveryRequestSendsTheThumbnailAndWholeImagesAreProcessedAtOnce)
{
    Views views;
    auto effect = ready(new ProbeContextEffect, views);
    const TSMat input = photo16("hubble_deep_field.jpg", 900, 600);
    effect->setInput(input);

    ASSERT_TRUE(runOutput(effect.get()).value(1).toBool());
    // No script is set, so procMat returns its argument, and any difference would come from the
    // pipeline itself.
    EXPECT_EQ(vltest::maxAbsDiff(effect->output().mat(), input.mat()), 0.0);
    EXPECT_EQ(effect->output().name(), input.name());
    EXPECT_EQ(effect->output().properties(), input.properties());

    // The spy must exist before the request is sent; the image is the signal's second argument.
    QSignalSpy presets(effect.get(), &TEffect::presetImage);
    ASSERT_TRUE(runPreset(effect.get()).value(1).toBool());
    ASSERT_EQ(presets.count(), 1);
    EXPECT_EQ(presets.first().at(1).value<TSMat>().size(), input.size());

    ASSERT_TRUE(runPreview(effect.get()).value(1).toBool());
    // The run helpers have fixed modes, so the invalid one goes through send().
    const QList<QVariant> failed = waitDone(effect.get(), [&] { effect->send("-:TAG:-", "BOGUS"); });
    EXPECT_EQ(failed, (QList<QVariant>{"-:TAG:-", false, "BOGUS is not a valid processing mode!"}));

    QMutexLocker locker(&probe().mutex);
    ASSERT_EQ(probe().procMatArgs.size(), 3);
    // Entries follow the order of the requests: 0 is the output and 1 the preset, both handed over
    // whole.
    EXPECT_EQ(probe().procMatArgs.at(0).size(), input.size());
    EXPECT_EQ(probe().procMatArgs.at(1).size(), input.size());
    ASSERT_EQ(probe().thumbnails.size(), 4);
    for (const TSMat& thumb : probe().thumbnails) {
        // The thumbnail keeps the 3:2 shape, as 900 x 600 times 8/15 is 480 x 320, and it carries
        // the key of the input, not one of its own.
        EXPECT_EQ(thumb.size(), QSize(480, 320));
        EXPECT_EQ(thumb.uid(), input.uid());
    }
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, PreviewZoomMustBeAPositiveNumber)
{
    Views views;
    auto effect = ready(new ProbeContextEffect, views);
    effect->setInput(flat16(300, 200, 0.5));
    effect->setPreviewRect(QRectF(0, 0, 1, 1));
    // Each value fails in its own way: zero would make the scale 1 / zoom infinite, infinity would
    // make it zero, and NaN compares false with everything, so a plain "zoom <= 0" test would let
    // it through.
    for (const float zoom : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()}) {
        probe().clear();
        effect->setPreviewZoom(zoom);
        const QList<QVariant> done = runPreview(effect.get());
        // Checked first because a timeout gives an empty list, on which at() must not be called.
        ASSERT_EQ(done.size(), 3) << zoom;
        EXPECT_FALSE(done.at(1).toBool()) << zoom;
        EXPECT_TRUE(done.at(2).toString().startsWith("ERROR!!! the preview zoom is not a positive number")) << zoom;
        EXPECT_TRUE(probe().procMatArgs.isEmpty()) << zoom;
        // The views are not emptied between values, so a texture sent for one zoom would also fail
        // the later ones. The short wait in waitDone() gives a late texture time to show up.
        EXPECT_EQ(views.count(), 0) << zoom;
    }
    ReadingReceiver::releaseContext();
}
