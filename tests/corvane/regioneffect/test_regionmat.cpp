// The region effect on CPU images as its effect and views meet it: the region
// a view shows, reduced to the zoom, through procMat; the two preview
// textures; thumbnails; full-size output through the block hooks; failures;
// the display brightening; the cached correction; undo.
#include "corvane/cacheram.h"
#include "imageio/lensfuntestsupport.h"
#include "core/messagelog.h"
#include "regionscene.h"
#include "core/testimages.h"
#include <QtCore/QMutexLocker>
#include <QtTest/QTest>
#include <cmath>
#include <opencv2/imgproc.hpp>

using namespace regiontest;

namespace {

// Scalar::all fills each channel, where a plain scalar would invert only the first one. The
// inversion happens in 16 bits and the reduction to 8 bits comes last, so rounding falls on the
// inverted value.
cv::Mat negative8(const cv::Mat& m16)
{
    cv::Mat n;
    cv::subtract(cv::Scalar::all(65535), m16, n);
    return to8(n);
}

// The CPU reference of a preview region: cut, then reduced as OpenCV does.
cv::Mat reference(const TSMat& image, const QRect& r, float scale)
{
    // This cut is only a header onto the image's own pixels, and OpenCV throws if the rectangle
    // leaves the image, so callers must pass a region that is already clipped.
    cv::Mat cut = image.mat()(cv::Rect(r.x(), r.y(), r.width(), r.height()));
    // Nothing is enlarged here: at 1.0 and above the region keeps its pixels. The clone gives the
    // caller a matrix of its own instead of a window into the input.
    if (scale >= 1.0f)
        return cut.clone();
    cv::Mat out;
    // With an empty size OpenCV derives the result from the factors, so 2000x1500 at 0.25 becomes
    // 500x375. Interpolation sees only the cut, so pixels outside the region cannot bleed into its
    // border.
    cv::resize(cut, out, cv::Size(), scale, scale, cv::INTER_LINEAR);
    return out;
}

} // namespace

TEST_F(RegionScene, PreviewRegionIsCutAndReducedToTheZoom)
{
    Views views;
    auto effect = ready(new ProbeMatEffect, views);
    const TSMat input = photo16("chelsea.png", 4000, 3000);
    effect->setInput(input);
    effect->setscript("invert");
    struct Case
    {
        // Position and size as fractions of the image, not pixels.
        QRectF rect;
        float zoom;
        QRect region;   // pixels of the pre-processed input
        float usedZoom;  // the zoom after the range rule
        QSize size;     // what procMat receives
        // The scale both textures must report. It differs from 1 only where the zoom enlarges: at
        // zoom 2.0 the pixels stay as they are and the texture carries 1 / 2.0 = 0.5.
        float textureScale;
    };
    const QRectF quarter(0.5, 0.5, 0.5, 0.5);
    // Half of 4000 and half of 3000, for the offset as well as for the size.
    const QRect quarterPx(2000, 1500, 2000, 1500);
    // The first four cases keep the rectangle and vary the zoom. 0.25 reduces 2000x1500 to
    // 500x375, 2.0 is accepted but leaves the pixel count alone, and 0.005 and 12.0 lie outside
    // the accepted range and are both treated as 1.0.
    const Case cases[] = {
        {quarter, 0.25f, quarterPx, 0.25f, {500, 375}, 1.0f},
        {quarter, 2.0f, quarterPx, 2.0f, {2000, 1500}, 0.5f},
        {quarter, 0.005f, quarterPx, 1.0f, {2000, 1500}, 1.0f},
        {quarter, 12.0f, quarterPx, 1.0f, {2000, 1500}, 1.0f},
        // A zero-width rectangle shows the whole image.
        {{0.25, 0.25, 0.0, 0.5}, 0.25f, {0, 0, 4000, 3000}, 0.25f, {1000, 750}, 1.0f},
        // Reaching outside the unit square: cut to the image.
        {{-0.25, 0.5, 0.5, 0.75}, 1.0f, {0, 1500, 1000, 1500}, 1.0f, {1000, 1500}, 1.0f},
    };
    for (const Case& c : cases) {
        const std::string label = QStringLiteral("zoom %1 rect %2,%3 %4x%5")
                                      .arg(c.zoom).arg(c.rect.x()).arg(c.rect.y()).arg(c.rect.width())
                                      .arg(c.rect.height()).toStdString();
        // The same effect and views serve all cases, so the records are emptied first; otherwise
        // first() below would return an earlier case's image.
        probe().clear();
        views.input.received.clear();
        views.preview.received.clear();
        effect->setPreviewRect(c.rect);
        effect->setPreviewZoom(c.zoom);
        const QList<QVariant> done = runPreview(effect.get());
        ASSERT_EQ(done.value(1).toBool(), true) << label << " " << done.value(2).toString().toStdString();
        // The finished signal alone does not show that the textures have arrived, so the test
        // waits until both views have received one before it reads them.
        ASSERT_TRUE(waitUntil([&] { return views.count() == 2; })) << label;
        // Held while the recorded lists are read, and released at the end of the loop body, before
        // the next case clears them.
        QMutexLocker locker(&probe().mutex);
        ASSERT_EQ(probe().procMatArgs.size(), 1) << label;
        const TSMat arg = probe().procMatArgs.first();
        const TSMat companion = probe().companions.first();
        const TSMat pre = probe().preprocessed.first();
        EXPECT_EQ(arg.size(), c.size) << label;
        // The scale of the matrix stops at 1.0, because a zoom above that does not add pixels.
        EXPECT_FLOAT_EQ(arg.scale(), std::min(c.usedZoom, 1.0f)) << label;
        // The id is nested: the region is hashed onto the id of the pre-processed image, then the
        // zoom onto that. The zoom enters as used, not as requested and not capped at 1.0, so
        // 0.005 and 12.0 both count as 1.0 while 2.0 goes in as 2.0.
        EXPECT_EQ(arg.uid(), TUid::hash(c.usedZoom, TUid::hash(c.region, pre.uid()))) << label;
        // The unprocessed companion: same region of the request's input.
        EXPECT_EQ(companion.size(), arg.size()) << label;
        EXPECT_EQ(companion.uid(), arg.uid()) << label;
        EXPECT_FLOAT_EQ(companion.scale(), arg.scale()) << label;

        const ReadingReceiver::Received& shown = views.preview.received.first();
        const ReadingReceiver::Received& unprocessed = views.input.received.first();
        EXPECT_EQ(shown.size, c.size) << label;
        EXPECT_EQ(unprocessed.size, c.size) << label;
        EXPECT_FLOAT_EQ(shown.scale, c.textureScale) << label;
        EXPECT_FLOAT_EQ(unprocessed.scale, c.textureScale) << label;
        // The reference starts from the input rather than from the recorded pre-processed image,
        // so the comparison would also notice pre-processing that altered an ordinary photograph.
        const cv::Mat ref = reference(input, c.region, std::min(c.usedZoom, 1.0f));
        EXPECT_LE(vltest::maxAbsDiff(rgbOf(unprocessed), to8(ref)), 1.0) << label;
        // The reference is reduced first and inverted afterwards. Both steps are linear, so their
        // order changes the result only by rounding, which the tolerance of one 8-bit level
        // absorbs.
        EXPECT_LE(vltest::maxAbsDiff(rgbOf(shown), negative8(ref)), 1.0) << label;
    }
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, PreviewWithoutProcessingShowsTheRegionInBothViews)
{
    Views views;
    auto effect = ready(new ProbeMatEffect, views);
    const TSMat input = photo16("coffee.png", 800, 600);
    effect->setInput(input);
    effect->setscript("invert");
    // On 800x600 this is the region at (200, 300) with 400x150 pixels, which zoom 0.5 reduces to
    // 200x75.
    effect->setPreviewRect(QRectF(0.25, 0.5, 0.5, 0.25));
    effect->setPreviewZoom(0.5f);
    effect->setNoProcPreview(true);
    QSignalSpy progress(effect.get(), &TEffect::progressChanged);
    const QList<QVariant> done = runPreview(effect.get());
    // Switched back before the first ASSERT, since a failing ASSERT leaves the test at once and
    // would skip anything after it.
    effect->setNoProcPreview(false);
    ASSERT_TRUE(done.value(1).toBool());
    EXPECT_EQ(progress.count(), 0) << "a preview that only shows the input reports no progress";
    ASSERT_TRUE(waitUntil([&] { return views.count() == 2; }));
    // The invert script is still set, yet procMat must not run; that is why both views are
    // compared with the same reference, which is not inverted.
    EXPECT_TRUE(probe().procMatArgs.isEmpty());
    const cv::Mat ref = to8(reference(input, QRect(200, 300, 400, 150), 0.5f));
    EXPECT_LE(vltest::maxAbsDiff(rgbOf(views.preview.received.first()), ref), 1.0);
    EXPECT_LE(vltest::maxAbsDiff(rgbOf(views.input.received.first()), ref), 1.0);
    EXPECT_EQ(probe().thumbnails.size(), 1);
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, ThumbnailHasAShorterSideOf320)
{
    Views views;
    auto effect = ready(new ProbeMatEffect, views);
    // The preview covers only a tenth of each side, so a thumbnail made from the region instead of
    // the whole image would have the wrong content; its id must be that of the whole pre-processed
    // image.
    effect->setPreviewRect(QRectF(0.0, 0.0, 0.1, 0.1));
    effect->setPreviewZoom(1.0f);
    // Input size, then thumbnail size. 6000x4000 shrinks to 6000 * 320 / 4000 = 480 by 320, while
    // 200x100 is enlarged to 200 * 320 / 100 = 640 by 320.
    const QSize cases[][2] = {{{6000, 4000}, {480, 320}}, {{200, 100}, {640, 320}}};
    for (const auto& c : cases) {
        probe().clear();
        effect->setInput(flat16(c[0].width(), c[0].height(), 0.5));
        ASSERT_TRUE(runPreview(effect.get()).value(1).toBool());
        QMutexLocker locker(&probe().mutex);
        ASSERT_EQ(probe().thumbnails.size(), 1);
        EXPECT_EQ(probe().thumbnails.first().size(), c[1]);
        EXPECT_EQ(probe().thumbnails.first().uid(), probe().preprocessed.first().uid());
        // Unlocked before the wait, so that the probe's mutex is not held while the thumbnail is
        // still on its way to the effect.
        locker.unlock();
        ASSERT_TRUE(waitUntil([&] { return effect->previewThumb().size() == c[1]; }));
    }
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, FailuresAreAnsweredOnceWithTheirMessage)
{
    Views views;
    auto effect = ready(new ProbeMatEffect, views);
    QSignalSpy presets(effect.get(), &TEffect::presetImage);
    const TSMat input = flat16(400, 300, 0.5);
    struct Case
    {
        const char* what;
        TSMat input;
        QRectF rect;
        const char* script;
        const char* mode;
        QString message;
    };
    const QString noRegion = "ERROR!!! the preview region is empty";
    // A width of 0.001 on 400 pixels is 0.4 pixel, which counts as empty just like a rectangle
    // beyond the image. A missing input is reported according to the mode: as an empty region for
    // a preview, as an empty result for full-size output.
    const Case cases[] = {
        {"unknown mode", input, {0, 0, 1, 1}, "", "BOGUS", "BOGUS is not a valid processing mode!"},
        {"region outside the image", input, {2, 2, 0.5, 0.5}, "", "PREVIEW", noRegion},
        {"region narrower than a pixel", input, {0.5, 0.5, 0.001, 0.5}, "", "PREVIEW", noRegion},
        {"no input", TSMat(), {0, 0, 1, 1}, "", "NO_PROC_PREVIEW", noRegion},
        {"empty preview result", input, {0, 0, 1, 1}, "empty", "PREVIEW", "ERROR!!! the processed preview is empty"},
        {"empty full-size result", input, {0, 0, 1, 1}, "empty", "OUTPUT", "ERROR!!! the full-size result is empty"},
        {"empty preset result", input, {0, 0, 1, 1}, "empty", "PRESET", "ERROR!!! the preset result is empty"},
        {"no input, full size", TSMat(), {0, 0, 1, 1}, "", "OUTPUT", "ERROR!!! the full-size result is empty"},
    };
    for (const Case& c : cases) {
        probe().clear();
        effect->setInput(c.input);
        effect->setPreviewRect(c.rect);
        effect->setPreviewZoom(1.0f);
        effect->setscript(c.script);
        const QList<QVariant> done =
            waitDone(effect.get(), [&] { effect->send(QStringLiteral("-:TAG:-"), QString::fromLatin1(c.mode)); });
        // The whole argument list is compared: the tag exactly as it was sent, the failure flag
        // and the message.
        EXPECT_EQ(done, (QList<QVariant>{"-:TAG:-", false, c.message})) << c.what;
        // The views are not cleared between cases, so a zero here means that no failure so far has
        // sent a texture.
        EXPECT_EQ(views.count(), 0) << c.what;
        EXPECT_TRUE(effect->output().isEmpty()) << c.what;
        EXPECT_TRUE(probe().thumbnails.isEmpty()) << c.what;
    }
    EXPECT_EQ(presets.count(), 0);
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, RegionsStayInsideImagesThatPreProcessingShrinks)
{
    Views views;
    auto effect = ready(new ProbeMatEffect, views);
    // A camera-raw picture whose sensor margin the correction cuts away.
    const TSMat raw = lenstest::withExif(photo16("astronaut.png", 400, 300).mat(),
                                         {{"Exif.Photo.PixelXDimension", "398"}, {"Exif.Photo.PixelYDimension", "299"}});
    struct Case
    {
        const char* what;
        TSMat input;
        const char* script;
        QRectF rect;
        QSize size;
    };
    // At zoom 1 the size is the clipped region of the shrunken image. For 398x299, 0.9 starts near
    // pixel (358, 269) and leaves 40x30; computed from the original 400x300 it would start at
    // (360, 270) and run past the edge. The half script turns 400x300 into 200x150, whose lower
    // right quarter is 100x75.
    const Case cases[] = {
        {"raw crop, whole image", raw, "", {0, 0, 1, 1}, {398, 299}},
        {"raw crop, beyond the corner", raw, "", {0.9, 0.9, 0.5, 0.5}, {40, 30}},
        {"half-size pre-processing", photo16("astronaut.png", 400, 300), "half", {0.5, 0.5, 0.5, 0.5}, {100, 75}},
        {"half-size, beyond the unit square", photo16("astronaut.png", 400, 300), "half", {-1, -1, 3, 3}, {200, 150}},
    };
    for (const Case& c : cases) {
        probe().clear();
        effect->setInput(c.input);
        effect->setscript(c.script);
        effect->setPreviewRect(c.rect);
        effect->setPreviewZoom(1.0f);
        const QList<QVariant> done = runPreview(effect.get());
        EXPECT_TRUE(done.value(1).toBool()) << c.what << " " << done.value(2).toString().toStdString();
        QMutexLocker locker(&probe().mutex);
        ASSERT_EQ(probe().procMatArgs.size(), 1) << c.what;
        EXPECT_EQ(probe().procMatArgs.first().size(), c.size) << c.what;
        // The unprocessed companion has to shrink along with the pre-processed image, or the two
        // previews would no longer show the same region.
        EXPECT_EQ(probe().companions.first().size(), c.size) << c.what;
    }
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, FullSizeOutputGoesThroughTheBlockHooks)
{
    Views views;
    auto effect = ready(new ProbeMatEffect, views);
    const TSMat input = photo16("rocket.jpg", 1500, 1100);
    effect->setInput(input);

    // The plain worker hands back the corrected input itself.
    ASSERT_TRUE(runOutput(effect.get()).value(1).toBool());
    {
        QMutexLocker locker(&probe().mutex);
        EXPECT_EQ(probe().blockSizeCalls, 1);
        EXPECT_EQ(probe().doBlockCalls, 1);
        EXPECT_EQ(probe().doBlockSize, QSize(1024, 1024));
        // Equal data pointers prove that doBlock receives the pre-processed pixels themselves and
        // not a copy.
        EXPECT_EQ(probe().doBlockInput.mat().data, probe().preprocessed.first().mat().data);
        EXPECT_EQ(probe().doBlockInput.uid(), probe().preprocessed.first().uid());
        EXPECT_TRUE(probe().thumbnails.isEmpty());
    }
    EXPECT_EQ(views.count(), 0);
    EXPECT_EQ(vltest::maxAbsDiff(effect->output().mat(), input.mat()), 0.0);
    EXPECT_EQ(effect->output().name(), input.name());
    EXPECT_EQ(effect->output().properties(), input.properties());

    // Blocks of 1024 merged back equal the whole image processed at once.
    probe().clear();
    effect->setscript("blocks");
    ASSERT_TRUE(runOutput(effect.get()).value(1).toBool());
    // The expected image is computed in one piece, so a seam, a gap or a shifted block in the
    // merged output would show as a large difference.
    cv::Mat whole;
    cv::subtract(cv::Scalar::all(65535), input.mat(), whole);
    EXPECT_LE(vltest::maxAbsDiff(effect->output().mat(), whole), 1.0);
    // 1500x1100 does not fit into one block of 1024x1024, so a single procMat call would mean that
    // the image was not divided.
    EXPECT_GT(probe().procMatArgs.size(), 1);
    EXPECT_EQ(effect->output().name(), input.name());

    // Corrected (lens and perspective), the result still carries the photograph's name and metadata.
    probe().clear();
    // The script is cleared so that the difference measured below comes from the lens and
    // perspective correction alone.
    effect->setscript("");
    effect->setdistortion(-0.5f);
    effect->setpvertical(0.4f);
    ASSERT_TRUE(runOutput(effect.get()).value(1).toBool());
    EXPECT_GT(vltest::maxAbsDiff(effect->output().mat(), input.mat()), 1000.0);
    EXPECT_EQ(effect->output().name(), input.name());
    EXPECT_EQ(effect->output().properties(), input.properties());
    EXPECT_EQ(views.count(), 0);
}

TEST_F(RegionScene, BrighteningLiftsOnlyDarkPreviews)
{
    Views views;
    auto effect = ready(new ProbeMatEffect, views);
    effect->setPreviewRect(QRectF(0, 0, 1, 1));
    effect->setPreviewZoom(1.0f);
    struct Case
    {
        double level;
        int mode;
        double exponent;
    };
    // The exponent maps level + 0.1 onto a target, 0.3 in mode 1 and 0.4 in mode 2, and stays 1
    // when that sum already reaches the target: 0.25 gives 0.35, enough for mode 1 but not for
    // mode 2. In the last case log(0.4) / log(0.102) is about 0.401, above the lower bound of
    // 0.05.
    const Case cases[] = {
        {0.05, 0, 1.0},
        {0.05, 1, std::log(0.3) / std::log(0.15)},  // about 0.635
        {0.25, 1, 1.0},
        {0.25, 2, std::log(0.4) / std::log(0.35)},
        {0.002, 2, 0.05 > std::log(0.4) / std::log(0.102) ? 0.05 : std::log(0.4) / std::log(0.102)},
    };
    for (const Case& c : cases) {
        views.input.received.clear();
        views.preview.received.clear();
        effect->setInput(flat16(64, 48, c.level));
        effect->setautoBrightenMode(c.mode);
        ASSERT_TRUE(runPreview(effect.get()).value(1).toBool());
        ASSERT_TRUE(waitUntil([&] { return views.count() == 2; }));
        // The power is applied to the level itself, without the 0.1 used to find the exponent. For
        // 0.05 in mode 1 this gives 0.05^0.635, about 0.149 or 38 of 255, against 12.75 without
        // brightening.
        const double expected = 255.0 * std::pow(c.level, c.exponent);
        for (const ReadingReceiver::Received* r : {&views.input.received.first(), &views.preview.received.first()}) {
            double lo = 0, hi = 0;
            // minMaxLoc takes one channel only, so reshape(1) lays the colour channels side by
            // side. With both extremes near the expected value, every pixel and channel is.
            cv::minMaxLoc(rgbOf(*r).reshape(1), &lo, &hi);
            EXPECT_NEAR(lo, expected, 1.01) << c.level << " mode " << c.mode;
            EXPECT_NEAR(hi, expected, 1.01) << c.level << " mode " << c.mode;
        }
    }
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, CorrectionIsCachedPerWorkerAndParameters)
{
    Views views;
    auto a = ready(new ProbeMatEffect, views);
    auto b = ready(new ProbeMatEffect, views);
    const TSMat raw = lenstest::withExif(photo16("coffee.png", 300, 200).mat(), {});
    a->setInput(raw);
    b->setInput(raw);
    vltest::MessageLog log;
    const QString miss = "TEffectROIMatWorker::rawProcessing: cache miss-Start";
    // Runs one preview and returns the pre-processed image it recorded. EXPECT is used because
    // ASSERT cannot stand in a function that returns a value, and value(0) yields a default image
    // if nothing was recorded.
    auto preview = [&](TEffect* e) {
        probe().clear();
        EXPECT_TRUE(runPreview(e).value(1).toBool());
        QMutexLocker locker(&probe().mutex);
        return probe().preprocessed.value(0);
    };
    const TSMat first = preview(a.get());
    const TSMat again = preview(a.get());
    EXPECT_EQ(log.count(miss), 1);
    // The second run must return the very buffer of the first, not an equal image computed again.
    EXPECT_EQ(again.mat().data, first.mat().data);
    EXPECT_EQ(again.uid(), first.uid());
    EXPECT_FALSE(first.isRaw());

    a->setautoBrightenMode(1);
    preview(a.get());
    EXPECT_EQ(log.count(miss), 1) << "brightening is not a correction";

    // Another worker keeps an entry of its own and leaves this one alone.
    const TSMat other = preview(b.get());
    EXPECT_EQ(log.count(miss), 2);
    // Entries are keyed by the effect's id, so b's miss added a second entry and a's is still
    // found under its own key.
    EXPECT_EQ(CacheRAM::getTSMat(QStringLiteral("_RCORR_%1").arg(a->uid())).uid(), first.uid());
    EXPECT_EQ(CacheRAM::getTSMat(QStringLiteral("_RCORR_%1").arg(b->uid())).uid(), other.uid());
    preview(a.get());
    EXPECT_EQ(log.count(miss), 2);

    // A changed correction parameter makes the stored entry unusable, and the new result needs a
    // new id so that it cannot be taken for the old one.
    a->setdistortion(0.3f);
    const TSMat corrected = preview(a.get());
    EXPECT_EQ(log.count(miss), 3);
    EXPECT_NE(corrected.uid(), first.uid());
    ReadingReceiver::releaseContext();
}

TEST_F(RegionScene, UndoKeepsTheBrighteningMode)
{
    Views views;
    auto mat = ready(new ProbeMatEffect, views);
    mat->setdistortion(0.2f);
    mat->setUndoPoint();
    // Set between the two undo points, so a snapshot that included the mode would bring back the
    // earlier value on undo.
    mat->setautoBrightenMode(2);
    mat->setdistortion(0.6f);
    mat->setUndoPoint();
    mat->undo();
    EXPECT_FLOAT_EQ(mat->distortion(), 0.2f);
    EXPECT_EQ(mat->autoBrightenMode(), 2);
    // Mode 2 was active at the second undo point; redo must restore the distortion of 0.6 without
    // bringing that mode back.
    mat->setautoBrightenMode(0);
    mat->redo();
    EXPECT_FLOAT_EQ(mat->distortion(), 0.6f);
    EXPECT_EQ(mat->autoBrightenMode(), 0);

    auto context = ready(new ProbeContextEffect, views);
    QSignalSpy roiChanged(context.get(), &TEffectROI::previewROIChanged);
    const QRectF roi(0.1, 0.2, 0.3, 0.4);
    context->setpreviewROI(roi);
    // A width change of 5e-7 counts as no change and emits nothing, while the 2e-6 further down is
    // above the tolerance and does emit.
    context->setpreviewROI(roi.adjusted(0, 0, 5e-7, 0));  // within the rectangle tolerance
    EXPECT_EQ(roiChanged.count(), 1);
    context->setUndoPoint();
    context->setautoBrightenMode(1);
    context->setpreviewROI(roi.adjusted(0, 0, 2e-6, 0));
    EXPECT_EQ(roiChanged.count(), 2);
    context->setUndoPoint();
    context->undo();
    EXPECT_EQ(context->previewROI(), roi);
    EXPECT_EQ(context->autoBrightenMode(), 1);
    EXPECT_EQ(context->getPreset().value("previewROI").toRectF(), roi);
}
