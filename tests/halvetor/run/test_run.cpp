// Filter runs as a filter meets them: native test filters run through the
// driver on pixel blocks; the selector sequence comes from the host's trace.
#include "Halvetor/hostmemory.h"
#include "Halvetor/hostplatform/moduleresources.h"
#include "halvetortest/modulefixtures.h"
#include "Halvetor/pluginsreader.h"
#include "halvetortest/runfixtures.h"
#include "Halvetor/velmorapsproxymain.h"
#include "Halvetor/vmtrace.h"
#include <QApplication>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
// The result is 0 for a completed run, 1 for a cancel and 2 for a failure. The sequence holds the
// run's selectors separated by blanks, and the text is the text buffer up to its first zero.
struct RunOutcome
{
    int result;
    QString sequence;
    QString text;
};

// Clears the shared trace, runs the driver, then reads the selector sequence back from the trace.
// The trace is not cleared afterwards, so a test can still search it, but a second call discards
// the first run's lines.
RunOutcome run(PSPluginInfo entry, PixelBlock& block)
{
    VmTrace::instance()->clear();
    char text[256];
    // The buffer starts without a zero byte, so a case that expects empty text also shows that the
    // run put a terminator at its start.
    std::memset(text, 0x55, sizeof text);
    const int result = VelmoraPSProxyMain(&block.image, text, entry);
    return {result, selectorSequence(), QString::fromLatin1(text)};
}

QString repeat(const QString& s, int n)
{
    // Joining leaves no blank at either end: repeat("A C", 2) is "A C A C", and callers add the
    // blanks around it themselves.
    QStringList parts;
    for (int i = 0; i < n; ++i)
        parts << s;
    return parts.join(' ');
}
}

TEST(FilterRun, SelectorSequences)
{
    struct Case
    {
        const char* routine;
        int width, height;
        int result;
        QString sequence;
        QString text;
    };
    // Runs with result 0 end in F; failed and cancelled ones stop without it. An error handed to a
    // filter need not end the run: PlaneProbeMain reports -30100 and still finishes. EndlessMain
    // is stopped after 64 * 3 = 192 A C pairs.
    const Case cases[] = {
        {"CancelMain", 8, 8, 1, "P Pr S", ""},
        {"ContinueErrorMain", 8, 8, 2, "P Pr S A C", ""},
        {"ClearMain", 8, 8, 0, "P Pr S A F", ""},
        {"MaskOnlyMain", 8, 8, 0, "P Pr S A F", ""},
        {"Invert16Main", 300, 260, 0, "P Pr S " + repeat("A C", 4) + " A F", ""},
        {"InvertMain", 300, 260, 0, "P Pr S " + repeat("A C", 4) + " A F", ""},
        {"ErrorTextMain", 8, 8, 2, "P Pr S", "The filter could not read its settings."},
        // Hostile filters.
        {"EndlessMain", 8, 8, 2, "P Pr S " + repeat("A C", 64 * 3), ""},
        {"Plane7Main", 8, 8, 2, "P Pr S A", ""},
        {"ReversedPlanesMain", 8, 8, 2, "P Pr S A", ""},
        {"PlaneProbeMain", 8, 8, 0, "P Pr S A A A F", "good=0 bad=-30100 inData=0 outData=0"},
        {"HugeRectMain", 8, 8, 2, "P Pr S A A", "advance=-108 inData=0"},
        {"WrapInAreaMain", 8, 8, 2, "P Pr S A A", "advance=-108 inData=0"},
        {"WrapOutAreaMain", 8, 8, 2, "P Pr S A A", "advance=-108 outData=0"},
        {"WrapPortReadMain", 8, 8, 0, "P Pr S A F", "read=-30100 touched=0"},
        // No such entry routine: nothing is called.
        {"NoSuchMain", 8, 8, 2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        // Type 1 has three channels of 16-bit samples. A new block for each case keeps one
        // filter's output from becoming the next one's input.
        PixelBlock block(c.width, c.height, 1);
        const RunOutcome out = run(testFilter(c.routine), block);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.sequence, c.sequence);
        EXPECT_EQ(out.text, c.text);
        // These checks follow failures as well as successes: the mapped module, the active handler
        // and the host memory are process-wide, so anything left behind would carry over into the
        // next case.
        EXPECT_FALSE(moduleMapped(testFiltersModule())) << "the module stays loaded after the run";
        EXPECT_EQ(PSPIProxyHandler::active(), nullptr);
        EXPECT_EQ(HostMemory::instance().outstanding(), 0u);
        if (c.result != 0) {
            // The arguments are top, left, bottom and right; an empty rectangle has no inside, so
            // the whole block is compared.
            EXPECT_TRUE(block.unchangedOutside(0, 0, 0, 0)) << "a failed run leaves the block as it was";
        }
    }
}

TEST(FilterRun, ModuleThatDoesNotLoad)
{
    PixelBlock block(4, 4, 1);
    const RunOutcome out = run(testFilter("InvertMain", "/nonexistent/module.8bf"), block);
    EXPECT_EQ(out.result, 2);
    EXPECT_EQ(out.sequence, "");
    EXPECT_TRUE(VmTrace::instance()->bytes().contains("dlopen error - /nonexistent/module.8bf"));
    EXPECT_EQ(PSPIProxyHandler::active(), nullptr);
}

TEST(FilterRun, SetUpThatFails)
{
    PixelBlock block(4, 4, 1);
    // Without pixel data the set-up fails before any selector is sent, and the run must still
    // leave no module, handler or memory behind.
    block.image.data = nullptr;
    testing::internal::CaptureStderr();
    const RunOutcome out = run(testFilter("InvertMain"), block);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.result, 2);
    EXPECT_EQ(out.sequence, "");
    EXPECT_NE(err.find("Could not set up filterRecord in VelmoraPSProxyMain\n"), std::string::npos);
    EXPECT_FALSE(moduleMapped(testFiltersModule()));
    EXPECT_EQ(PSPIProxyHandler::active(), nullptr);
    EXPECT_EQ(HostMemory::instance().outstanding(), 0u);
}

TEST(FilterRun, TileInverterIsExact)
{
    struct Case
    {
        const char* routine;
        int width, height, type;
    };
    for (const Case c : {Case{"InvertMain", 600, 300, 1}, Case{"Invert16Main", 600, 300, 1},
                         Case{"InvertMain", 257, 3, 0}, Case{"InvertMain", 70, 513, 3}, Case{"InvertMain", 9, 9, 2}}) {
        SCOPED_TRACE(std::string(c.routine) + " type " + std::to_string(c.type));
        PixelBlock block(c.width, c.height, c.type);
        ASSERT_EQ(run(testFilter(c.routine), block).result, 0);
        // XOR with all ones equals max minus the sample: in 8 bits 0x12 becomes 0xed, in 16 bits
        // 0x1234 becomes 0xedcb.
        const int max = block.sampleBytes() == 2 ? 0xffff : 0xff;
        // Mismatches are counted and checked once; a check for each sample could print up to 600 *
        // 300 * 3 = 540000 failures.
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int p = 0; p < block.channels(); ++p)
                    wrong += block.sample(y, x, p) != (max ^ block.original(y, x, p));
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(block.unchangedOutside(0, 0, c.height, c.width)) << "spare row bytes changed";
    }
}

TEST(FilterRun, GreenOnlyRowsRoundedToFour)
{
    PixelBlock block(5, 3, 1);
    const RunOutcome out = run(testFilter("GreenMain"), block);
    ASSERT_EQ(out.result, 0);
    // One 16-bit plane of 5 pixels needs 10 bytes a row, and rounding up to a multiple of four
    // gives 12.
    EXPECT_EQ(out.text, "inRowBytes=12 inColumnBytes=0 inPlaneBytes=0 outRowBytes=12");
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(block.sample(y, x, 0), block.original(y, x, 0));
            EXPECT_EQ(block.sample(y, x, 1), 0xffff ^ block.original(y, x, 1));
            EXPECT_EQ(block.sample(y, x, 2), block.original(y, x, 2));
        }
}

TEST(FilterRun, InputRateTwoReadsEverySecondPixel)
{
    PixelBlock block(20, 20, 1);
    ASSERT_EQ(run(testFilter("RateMain"), block).result, 0);
    // The sample at row 3, column 4 comes from row 6, column 8. The expected value is read from
    // the original because the run has overwritten the top-left quarter, where some of the source
    // pixels lie.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(block.sample(y, x, p), block.original(2 * y, 2 * x, p)) << y << "," << x << "," << p;
    EXPECT_TRUE(block.unchangedOutside(0, 0, 10, 10));
}

TEST(FilterRun, OutAreasReachTheBlockOnlyAtTheTransfer)
{
    PixelBlock block(8, 8, 1);
    const RunOutcome out = run(testFilter("OutAreaMain"), block);
    ASSERT_EQ(out.result, 0);
    // The second pass sees its own output in outData and the untouched image in inData.
    EXPECT_EQ(out.text, QString("out=1234 in=%1").arg(block.original(0, 1, 2)));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(block.sample(y, x, p), 1234);
    EXPECT_TRUE(block.unchangedOutside(0, 0, 4, 4));
}

TEST(FilterRun, RectanglesAreClippedToTheImage)
{
    PixelBlock block(8, 8, 1);
    const RunOutcome out = run(testFilter("NegativeRectMain"), block);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.text, QString("outside=0 differ=0 first=%1").arg(block.original(0, 0, 0)));
    // Only the part of the area inside the image came back (inverted).
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(block.sample(y, x, p), 0xffff ^ block.original(y, x, p));
    // Rows 0 to 3 and columns 0 to 4 may differ; everything else, spare row bytes included, must
    // be as before.
    EXPECT_TRUE(block.unchangedOutside(0, 0, 4, 5));
}

TEST(FilterRun, ChannelPortsReadLevelZeroForAnyLevel)
{
    PixelBlock block(7, 5, 1);
    testing::internal::CaptureStderr();
    const RunOutcome out = run(testFilter("ChannelLevelMain"), block);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.text, "read=0 outside=-30100");
    EXPECT_NE(err.find("NON-ZERO LEVEL channelType 2, level 2\n"), std::string::npos);
    // All three planes end up holding the original plane 1 at full size: the filter asked for
    // level 2, but the samples it got were those of level 0.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(block.sample(y, x, p), block.original(y, x, 1));
}

TEST(FilterRun, WhatAFilterKeepsIsFreedAtCleanUp)
{
    PixelBlock block(4, 4, 1);
    testing::internal::CaptureStdout();
    const RunOutcome out = run(testFilter("KeeperMain"), block);
    // This call is needed to end the capture, even though the captured text is not compared with
    // anything.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.text, "kept 1 1 1 1 1 1");
    EXPECT_EQ(HostMemory::instance().outstanding(), 0u);
    EXPECT_EQ(PSPIProxyHandler::active(), nullptr);
}

TEST(FilterRun, CancelReachesTheFilterAndASecondRunIsRefused)
{
    PixelBlock block(4, 4, 1);
    int nestedResult = -1;
    bool cancelled = false;
    QTimer timer;
    timer.setInterval(30);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Ticks can arrive before the run has shown its dialog; they do nothing, and the timer
        // tries again 30 ms later.
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (nestedResult < 0) {
            PixelBlock other(4, 4, 1);
            PSPluginInfo entry = testFilter("ClearMain");
            // The driver is called directly because run() would clear the trace, from which the
            // outer run's sequence is still to be read.
            nestedResult = VelmoraPSProxyMain(&other.image, nullptr, entry);
            // Returning here leaves the cancel to a later tick, so the outer run has to survive
            // the refused one first.
            return;
        }
        EXPECT_EQ(dialog->maximum(), 100000);
        EXPECT_TRUE(dialog->isModal());
        dialog->cancel();
        cancelled = true;
    });
    timer.start();
    const RunOutcome out = run(testFilter("CancelProgressMain"), block);
    timer.stop();
    EXPECT_EQ(nestedResult, 2) << "a run inside a run";
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(out.result, 1);
    EXPECT_TRUE(out.sequence.endsWith("A C"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog is gone with the run";
    EXPECT_FALSE(moduleMapped(testFiltersModule()));
}

TEST(FilterRun, DiscoveredNativeFilterRuns)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(makeElfModule(dir.filePath("invert.8bf"), testFiltersModule(),
                              {{"PIPL", 16000, {}, PiPLBuilder::filter("InvertMain", "Invert", "Velmora Labs").bytes()}},
                              &error))
        << qPrintable(error);
    QList<PSPluginInfo> list;
    PluginsReader reader;
    reader.addRootFolder(dir.path());
    reader.readPlugins(list);
    ASSERT_EQ(list.size(), 1);
    ASSERT_TRUE(list.first().supportsImageType());
    PixelBlock block(33, 17, 1);
    EXPECT_EQ(run(list.first(), block).result, 0);
    // In a picture of 33 by 17 this is the last pixel's last plane, so its inversion shows that
    // the filter reached the far corner.
    EXPECT_EQ(block.sample(16, 32, 2), 0xffff ^ block.original(16, 32, 2));
    // The path checked is that of the module built in the temporary folder, since this run loaded
    // that file and not testFiltersModule().
    EXPECT_FALSE(moduleMapped(dir.filePath("invert.8bf")));
}
