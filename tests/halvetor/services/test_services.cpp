// The host services a running filter calls: memory, colour services,
// previews and progress, served by the active handler of a set-up record.
#include "Halvetor/hostmemory.h"
#include "Halvetor/liveprocs.h"
#include "halvetortest/runfixtures.h"
#include "Halvetor/velmorapsproxymain.h"
#include "Halvetor/vmtrace.h"
#include <QApplication>
#include <QProgressDialog>
#include <cstring>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
// A run's handler and record set up on a small block, cleaned up at the end.
class ServicesTest : public ::testing::Test
{
protected:
    // record and handler point into the run, which is therefore declared, and so initialised,
    // before them. Unlike the descriptor fixture this one captures no output; a test that expects
    // messages captures them itself.
    ServicesTest() : run(new SetUpRun(6, 4, 1)), record(run->record), handler(run->handler) {}
    // The run has to go first: its clean-up frees what a test left allocated, and then the count
    // must be 0. record and handler dangle from that point on.
    ~ServicesTest() override
    {
        run.reset();
        EXPECT_EQ(HostMemory::instance().outstanding(), 0u);
    }
    std::unique_ptr<SetUpRun> run;
    FilterRecord& record;
    PSPIProxyHandler* handler;
};
}

// The block is 6 wide and 4 high, so v and bottom are 4, h and right are 6, and the 32-bit
// rectangle agrees with the ordinary size.
TEST_F(ServicesTest, RecordAsSetUp)
{
    EXPECT_EQ(record.imageMode, plugInModeRGB48);
    EXPECT_EQ(record.planes, 3);
    EXPECT_EQ(record.depth, 16);
    EXPECT_EQ(record.imageSize.v, 4);
    EXPECT_EQ(record.imageSize.h, 6);
    EXPECT_EQ(record.hostSig, 0x566c6d72u);
    EXPECT_EQ(record.imageHRes, 0x480000);
    EXPECT_EQ(record.inputRate, 0x10000);
    EXPECT_EQ(record.inTileWidth, 256);
    EXPECT_EQ(record.dummyPlaneValue, -1);
    ASSERT_NE(record.errorString, nullptr);
    EXPECT_EQ(record.errorString[0], 0);
    EXPECT_EQ(record.bigDocumentData->PluginUsing32BitCoordinates, 1);
    EXPECT_EQ(record.bigDocumentData->filterRect32.bottom, 4);
    EXPECT_EQ(record.bigDocumentData->filterRect32.right, 6);
    EXPECT_EQ(record.bufferProcs->numBufferProcs, 6);
    // The value does not fit a positive int32_t; as the signed result it is -1610612737, hence the
    // cast in the comparison.
    EXPECT_EQ(record.bufferProcs->spaceProc(), int32_t(0x9FFFFFFFu));
    EXPECT_EQ(record.bufferProcs->reserveProc(10), piErrPlugInHostInsufficient);
    EXPECT_NE(record.platformData, nullptr);
}

// Goes through the two ways of asking New for memory, then through pointers that the suite did not
// hand out.
TEST_F(ServicesTest, BufferSuite)
{
    const PSBufferSuite1* s = nullptr;
    ASSERT_EQ(record.sSPBasic->AcquireSuite("Photoshop Buffer Suite for Plug-ins", 7,
                                            reinterpret_cast<const void**>(&s)),
              0);
    ASSERT_NE(s, nullptr);
    // With a request pointer, New looks at the space it has. That is 0 here, so even the minimum
    // of 1 is refused and the request is set to 0.
    uint32_t requested = 1000;
    EXPECT_EQ(s->New(&requested, 1), nullptr) << "the space starts at 0";
    EXPECT_EQ(requested, 0u);
    // Without a request pointer the minimum is allocated whatever the space says, which is how the
    // block of 1000 bytes comes about.
    char* block = s->New(nullptr, 1000);
    ASSERT_NE(block, nullptr);
    // Fills the whole block, so that a block shorter than promised shows up under a memory
    // checker.
    std::memset(block, 1, 1000);
    EXPECT_EQ(s->GetSize(block), 1000u);
    EXPECT_EQ(s->GetSpace(), 0u) << "never a negative balance";
    // Takes the address of the caller's pointer and clears it, so that the freed block cannot be
    // reached through it again.
    s->Dispose(&block);
    EXPECT_EQ(block, nullptr);
    char stranger[8];
    char* p = stranger;
    s->Dispose(&p); // not handed out: left alone
    // The caller's pointer is cleared even for memory that is not the suite's.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s->GetSize(stranger), 0u);
    EXPECT_EQ(s->GetSpace(), 0u);
    requested = 0;
    // Not disposed on purpose: the fixture's clean-up has to free it.
    char* empty = s->New(&requested, 0);
    EXPECT_NE(empty, nullptr) << "a minimum of 0 gets a block of 0 bytes";
    EXPECT_EQ(s->GetSize(empty), 0u);
}

// Buffers of the record and blocks of the basic suite share one memory count, checked at the end.
TEST_F(ServicesTest, RecordBuffersAndBlocks)
{
    PIBufferID id = 0;
    ASSERT_EQ(record.bufferProcs->allocateProc(64, &id), 0);
    char* p = record.bufferProcs->lockProc(id, false);
    ASSERT_NE(p, nullptr);
    std::memset(p, 2, 64);
    char stranger[4];
    EXPECT_EQ(record.bufferProcs->lockProc(reinterpret_cast<PIBufferID>(stranger), false), nullptr);
    record.bufferProcs->freeProc(reinterpret_cast<PIBufferID>(stranger));
    record.bufferProcs->freeProc(id);
    // A negative size is refused as a lack of memory instead of turning into a huge unsigned one.
    EXPECT_EQ(record.bufferProcs->allocateProc(-5, &id), piMemFullErr);

    void* block = nullptr;
    ASSERT_EQ(record.sSPBasic->AllocateBlock(10, &block), 0);
    void* grown = nullptr;
    // After this the old address must not be used; grown takes over and is the one freed below.
    ASSERT_EQ(record.sSPBasic->ReallocateBlock(block, 100000, &grown), 0);
    std::memset(grown, 3, 100000);
    // Starts non-null, so that the null below shows the failed call cleared it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_NE(record.sSPBasic->ReallocateBlock(stranger, 10, &none), 0);
    EXPECT_EQ(none, nullptr);
    // Freeing a foreign block also answers 0, so the code does not tell whether something was
    // freed.
    EXPECT_EQ(record.sSPBasic->FreeBlock(stranger), 0);
    EXPECT_EQ(record.sSPBasic->FreeBlock(grown), 0);
    // Checked before the fixture's clean-up, which would free a forgotten block and hide it.
    EXPECT_EQ(HostMemory::instance().outstanding(), 0u);
}

// A handle is a pointer to the data pointer, and the data may move while the handle stays the
// same.
TEST_F(ServicesTest, Handles)
{
    const HandleProcs* h = record.handleProcs;
    EXPECT_EQ(h->handleProcsVersion, 1);
    EXPECT_EQ(h->numHandleProcs, 8);
    PIHandle handle = h->newProc(10);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(h->lockProc(handle, false), *handle) << "a handle dereferences to its data";
    EXPECT_EQ(h->getSizeProc(handle), 10);
    std::memset(*handle, 7, 10);
    // Growing from 10 to 100000 bytes may move the data, so *handle is read afresh afterwards.
    // Byte 9, the last of the old ones, must have come along.
    EXPECT_EQ(h->setSizeProc(handle, 100000), 0);
    EXPECT_EQ(h->getSizeProc(handle), 100000);
    EXPECT_EQ((*handle)[9], 7);
    h->disposeProc(handle);

    // Handles the host did not hand out are ignored.
    char data[16] = {};
    // &fake has the shape of a handle, a pointer to a data pointer, so its form alone does not
    // tell it from one the host made.
    char* fake = data;
    for (PIHandle stranger : {static_cast<PIHandle>(nullptr), &fake}) {
        EXPECT_EQ(h->getSizeProc(stranger), 0);
        // Of the calls on a strange handle this one answers with an error code; the size is 0, the
        // lock is null and the disposals do nothing.
        EXPECT_EQ(h->setSizeProc(stranger, 10), 14);
        EXPECT_EQ(h->lockProc(stranger, false), nullptr);
        h->disposeProc(stranger);
        h->disposeRegularHandleProc(stranger);
    }
    PIHandle kept = h->newProc(0);
    EXPECT_NE(kept, nullptr) << "freed at clean-up";
}

// Converts between colour spaces in place and fetches the fore and back colours; a refused request
// must leave the components as they were.
TEST_F(ServicesTest, ColourServices)
{
    struct Case
    {
        int16_t selector, source, result;
        int16_t in[4];
        PIOSErr err;
        int16_t out[4];
    };
    // From 0 to 4 each component becomes the mean: 32767 / 3 gives 10922. Between 0 and 2 the
    // first three are inverted, 32767 - x, so 0 turns into 32767. Equal spaces copy all four.
    // Source 3, result 1 and selector 0 are refused.
    const Case cases[] = {
        {1, 0, 4, {32767, 0, 0, 0}, 0, {10922, 10922, 10922, 0}},
        {1, 0, 0, {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        {1, 4, 0, {500, 500, 500, 0}, 0, {500, 500, 500, 0}},
        {1, 2, 0, {0, 0, 0, 0}, 0, {32767, 32767, 32767, 0}},
        {1, 0, 2, {32767, 0, 0, 0}, 0, {0, 32767, 32767, 0}},
        {1, 3, 0, {1, 2, 3, 4}, piErrPlugInHostInsufficient, {1, 2, 3, 4}},
        {1, 0, 1, {1, 2, 3, 4}, piErrPlugInHostInsufficient, {1, 2, 3, 4}},
        {0, 0, 0, {1, 2, 3, 4}, piErrPlugInHostInsufficient, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selector << " " << c.source << "->" << c.result);
        ColorServicesInfo info = {};
        info.selector = c.selector;
        info.sourceSpace = c.source;
        info.resultSpace = c.result;
        std::memcpy(info.colorComponents, c.in, sizeof c.in);
        testing::internal::CaptureStderr();
        EXPECT_EQ(record.colorServices(&info), c.err);
        // Ends the capture within the round, since the next round starts another and two may not
        // overlap.
        testing::internal::GetCapturedStderr();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(info.colorComponents[i], c.out[i]) << i;
    }
    // Special colours on the 0..32767 scale.
    record.foreColor[0] = 255, record.foreColor[1] = 0, record.foreColor[2] = 128, record.foreColor[3] = 255;
    record.backColor[0] = record.backColor[1] = record.backColor[2] = record.backColor[3] = 255;
    // 0 asks for the fore colour, 1 for the back colour. Bytes are scaled by 32767 / 255 and cut
    // off, so 128 gives 16447.7 and is stored as 16447.
    for (int which : {0, 1}) {
        ColorServicesInfo info = {};
        info.selector = plugIncolorServicesGetSpecialColor;
        info.selectorParameter.specialColorID = which;
        EXPECT_EQ(record.colorServices(&info), 0);
        if (which == 0) {
            EXPECT_EQ(info.colorComponents[0], 32767);
            EXPECT_EQ(info.colorComponents[1], 0);
            EXPECT_EQ(info.colorComponents[2], 16447);
        } else {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(info.colorComponents[i], 32767);
        }
    }
}

// Shows the same kind of picture in two memory layouts; the strides in the map are what tells them
// apart.
TEST_F(ServicesTest, PreviewThroughAnImage)
{
    // A 2 × 2 RGB 48 map, interleaved and planar.
    uint16_t interleaved[2][6] = {{32768, 0, 0, 0, 32768, 0}, {0, 0, 32768, 16384, 16384, 16384}};
    PSPixelMap map = {};
    map.bounds = PIVRect{0, 0, 2, 2};
    map.imageMode = plugInModeRGB48;
    // Strides in bytes for interleaved samples: 2 to the next plane, 3 × 2 = 6 to the next pixel,
    // 2 × 6 = 12 to the next row.
    map.rowBytes = 12;
    map.colBytes = 6;
    map.planeBytes = 2;
    map.baseAddr = interleaved;
    const PIVRect all = {0, 0, 2, 2};
    EXPECT_EQ(record.displayPixels(&map, &all, 0, 0, nullptr), 0);
    QImage preview = handler->lastPreview();
    ASSERT_EQ(preview.size(), QSize(2, 2));
    EXPECT_EQ(preview.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(preview.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(preview.pixel(0, 1), qRgb(0, 0, 255));
    // Full scale is 32768, so 16384 is 127.5 of 255 and rounds up to 128.
    EXPECT_EQ(preview.pixel(1, 1), qRgb(128, 128, 128));

    // Indexed by plane, row, column: red is set at x 1, y 0, green at x 0, y 1, and blue at x 0, y
    // 0. A pixel step is now 2 bytes, a row 4 and a plane 2 × 4 = 8.
    uint16_t planar[3][2][2] = {{{0, 32768}, {0, 0}}, {{0, 0}, {32768, 0}}, {{32768, 0}, {0, 0}}};
    map.baseAddr = planar;
    map.rowBytes = 4;
    map.colBytes = 2;
    map.planeBytes = 8;
    EXPECT_EQ(record.displayPixels(&map, &all, 0, 0, nullptr), 0);
    preview = handler->lastPreview();
    EXPECT_EQ(preview.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(preview.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(preview.pixel(0, 1), qRgb(0, 255, 0));

    // An unknown mode is reported on stderr but still answers 0, so the filter carries on without
    // an error.
    map.imageMode = 9;
    testing::internal::CaptureStderr();
    EXPECT_EQ(record.displayPixels(&map, &all, 0, 0, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unknown source->imageMode 9 in PSPIProxyHandler::displayPixels\n");
    // The mode is still 9, so this also shows that a missing address wins over the unknown mode
    // and is refused.
    map.baseAddr = nullptr;
    EXPECT_EQ(record.displayPixels(&map, &all, 0, 0, nullptr), piFilterBadParameters);
}

// One sequence of reports whose order matters: each step builds on the dialog and the cancel state
// left by the one before.
TEST_F(ServicesTest, ProgressDialog)
{
    // A report that is already complete, 5 of 5, opens no dialog.
    record.progressProc(5, 5);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    record.progressProc(0, 10);
    auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->maximum(), 10);
    EXPECT_FALSE(record.abortProc());
    record.progressProc(4, 10);
    EXPECT_EQ(dialog->value(), 4);
    // The click alone does not take the dialog away; that happens at the next report.
    dialog->cancel();
    EXPECT_TRUE(record.abortProc()) << "abort_proc sees the cancel at once";
    record.progressProc(5, 10); // takes the cancel and closes the dialog
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(record.abortProc()) << "for the rest of the run";
    record.progressProc(6, 10);
    EXPECT_NE(QApplication::activeModalWidget(), nullptr) << "a later report opens a new dialog";
    // Reaching the total closes the second dialog, yet the earlier cancel still stands.
    record.progressProc(10, 10);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(record.abortProc());
}

TEST(Services, WithoutARunTheLiveProceduresAnswerAsDefaults)
{
    // The rest means nothing if an earlier test left a handler active, so the test stops here in
    // that case.
    ASSERT_EQ(PSPIProxyHandler::active(), nullptr);
    EXPECT_EQ(advanceStateForwarder(), piErrPlugInHostInsufficient);
    EXPECT_FALSE(abort_proc());
    // Starts non-null to show that a refused acquire clears the caller's pointer.
    const void* suite = reinterpret_cast<const void*>(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MySPBasicAcquireSuite("Photoshop Handle Suite for Plug-ins", 1, &suite), piErrPlugInHostInsufficient);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(MyBufferNewProc(nullptr, 10), nullptr);
}

TEST(Services, ASecondHandlerReplacesTheFirst)
{
    // The trace is shared by the whole process; clearing it lets the counts below cover this test
    // alone.
    VmTrace::instance()->clear();
    InitializeProxyHandler();
    PSPIProxyHandler* first = PSPIProxyHandler::active();
    ASSERT_NE(first, nullptr);
    // Replaces the active handler without a dispose in between. The first one is destroyed by
    // this, so its pointer must not be used any more.
    InitializeProxyHandler();
    EXPECT_NE(PSPIProxyHandler::active(), nullptr);
    DisposeProxyHandler();
    EXPECT_EQ(PSPIProxyHandler::active(), nullptr);
    // With no handler active this does nothing, and the destructor count below stays at 2.
    DisposeProxyHandler();
    // Two handlers made, two gone.
    const QByteArray trace = VmTrace::instance()->bytes();
    EXPECT_EQ(trace.count("PSPIProxyHandler::PSPIProxyHandler - begin\n"), 2);
    EXPECT_EQ(trace.count("PSPIProxyHandler::~PSPIProxyHandler - begin\n"), 2);
}
