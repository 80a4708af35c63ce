// Suites a filter acquires by name and version, the default procedures and
// the channel ports with their document description.
#include "Halvetor/channelports.h"
#include "Halvetor/hostmemory.h"
#include "Halvetor/myzstring.h"
#include "Halvetor/liveprocs.h"
#include "halvetortest/runfixtures.h"
#include "Halvetor/velmorapsproxymain.h"
#include "Halvetor/vmtrace.h"
#include <QApplication>
#include <QProgressDialog>
#include <cstring>
#include <functional>
#include <limits>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
// Set-up run of a block 5 wide and 3 high, with a short way to acquire suites by name and version.
// Tests may keep suites and handles: the destructor resets the run and then expects the memory
// count to be 0. Stderr is captured from the constructor to the destructor, so a test that reads
// it must end that capture and start a new one.
class SuitesTest : public ::testing::Test
{
protected:
    // block, record and handler refer to parts of the run, which is declared first and so exists
    // before they are set.
    SuitesTest()
        : run(new SetUpRun(5, 3, 1)), block(run->block), record(run->record), handler(run->handler)
    {
        testing::internal::CaptureStderr();
    }
    // The order counts: end the stderr capture, reset the run with stdout captured, then count the
    // memory. References into the run are invalid after the reset.
    ~SuitesTest() override
    {
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStdout(); // suites kept to the clean-up report their count
        run.reset();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(HostMemory::instance().outstanding(), 0u);
    }
    // Drops the error code and returns null for a refusal. Each successful call adds a hold on the
    // suite that lasts until a ReleaseSuite or the end of the run.
    const void* acquire(const char* name, int32_t version)
    {
        const void* suite = nullptr;
        record.sSPBasic->AcquireSuite(name, version, &suite);
        return suite;
    }
    std::unique_ptr<SetUpRun> run;
    PixelBlock& block;
    FilterRecord& record;
    PSPIProxyHandler* handler;
};
}

// Goes through the handler's own acquire call, so that the error code and the out-pointer are
// checked together.
TEST_F(SuitesTest, ServedNamesAndVersions)
{
    struct Case
    {
        const char* name;
        int32_t version;
        bool served;
    };
    // Names must match exactly: another case or one trailing space is refused. Versions are
    // checked for each name: channel ports come in 2 and 3 but not in 1 or 4, while the buffer
    // suite accepts even 99.
    const Case cases[] = {
        {"Photoshop Property Suite for Plug-ins", 1, true},
        {"Photoshop Property Suite for Plug-ins", 2, false},
        {"Photoshop Handle Suite for Plug-ins", 3, false},
        {"Photoshop ChannelPorts Suite for Plug-ins", 1, false},
        {"Photoshop ChannelPorts Suite for Plug-ins", 2, true},
        {"Photoshop ChannelPorts Suite for Plug-ins", 3, true},
        {"Photoshop ChannelPorts Suite for Plug-ins", 4, false},
        {"photoshop handle suite for plug-ins", 1, false},
        {"Photoshop Handle Suite for Plug-ins ", 1, false},
        {"No Such Suite", 1, false},
        {"AS ZString Suite", 1, true},
        {"AS ZString Suite", 2, false},
        {"Photoshop Progress Suite for Plug-ins", 1, true},
        {"Photoshop Progress Suite for Plug-ins", 2, false},
        {"Photoshop ColorSpace Suite for Plug-ins", 1, true},
        {"Photoshop ColorSpace Suite for Plug-ins", 2, false},
        {"Photoshop Error Suite for Plug-ins", 1, true},
        {"Photoshop Error Suite for Plug-ins", 2, false},
        {"Photoshop Buffer Suite for Plug-ins", 1, true},
        {"Photoshop Buffer Suite for Plug-ins", 99, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
        // Starts non-null, so that a refusal has to clear it.
        const void* suite = reinterpret_cast<const void*>(1);
        const PISPErr err = record.sSPBasic->AcquireSuite(c.name, c.version, &suite);
        EXPECT_EQ(suite != nullptr, c.served);
        EXPECT_EQ(err, c.served ? 0 : piErrPlugInHostInsufficient);
        // Gives the name back before the next row. A name is held in one version at a time, so
        // without this the channel ports row for version 3 would fail after the one for version 2.
        if (suite)
            record.sSPBasic->ReleaseSuite(c.name, c.version);
    }
}

// Every name the registry serves, with the versions around the served ones:
// the number of procedures in each table (0: refused). Each slot is read, so
// a table shorter than its count shows under AddressSanitizer.
TEST_F(SuitesTest, SlotCountsByNameAndVersion)
{
    const char* const registry = "61e608b0-40fd-11d1-8da3-00c04fd5f7ee";
    const char* const list = "df135116-c769-11d0-8079-00c04fd7ec47";
    const char* const reference = "df135117-c769-11d0-8079-00c04fd7ec47";
    struct Case
    {
        const char* name;
        unsigned version;
        int procedures;
    };
    // Later versions add procedures: UI hooks grow from 8 to 10, action references from 19 to 21,
    // handles from 6 to 7. The last row's capital letters show that the identifiers, too, are
    // compared by case.
    const Case cases[] = {
        {"Photoshop Feature Suite for Plug-ins", 1, 1},  {"Photoshop Feature Suite for Plug-ins", 2, 0},
        {"Photoshop Property Suite for Plug-ins", 1, 2}, {"Photoshop Handle Suite for Plug-ins", 1, 6},
        {"Photoshop Handle Suite for Plug-ins", 2, 7},   {"AS ZString Suite", 1, 23},
        {"Photoshop UIHooks Suite for Plug-ins", 1, 8},  {"Photoshop UIHooks Suite for Plug-ins", 2, 0},
        {"Photoshop UIHooks Suite for Plug-ins", 3, 10}, {"Photoshop UIHooks Suite for Plug-ins", 4, 0},
        {registry, 1, 3},                                {registry, 2, 0},
        {list, 1, 0},                                    {list, 2, 40},
        {list, 3, 0},                                    {reference, 1, 0},
        {reference, 2, 19},                              {reference, 3, 21},
        {reference, 4, 0},                               {"Photoshop Progress Suite for Plug-ins", 1, 10},
        {"Photoshop ChannelPorts Suite for Plug-ins", 2, 22}, {"Photoshop ChannelPorts Suite for Plug-ins", 3, 22},
        {"Photoshop ColorSpace Suite for Plug-ins", 1, 16}, {"SP Plug-ins Suite", 3, 0},
        {"SP Plug-ins Suite", 4, 28},                    {"SP Plug-ins Suite", 5, 0},
        {"Photoshop Error Suite for Plug-ins", 1, 3},    {"Photoshop Error Suite for Plug-ins", 2, 0},
        {"61E608B0-40FD-11D1-8DA3-00C04FD5F7EE", 1, 0},  {"sp plug-ins suite", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
        // Calls the factory directly, without the handler, so no hold is counted and the
        // unique_ptr deletes the suite at the end of each round.
        std::unique_ptr<MyPSSuites> suite(MyPSSuites::createSuiteForName(c.name, c.version));
        ASSERT_EQ(suite != nullptr, c.procedures > 0);
        if (!suite)
            continue;
        // Reads the table as a plain array of pointers, which works because the suite structures
        // hold nothing but procedure pointers.
        const auto* table = static_cast<void* const*>(suite->procedures);
        for (int i = 0; i < c.procedures; ++i)
            EXPECT_NE(table[i], nullptr) << "slot " << i + 1;
    }
}

// The suites reuse the procedures already found in the record, so a handle made through one table
// can be used with the other.
TEST_F(SuitesTest, HandleAndPropertyTables)
{
    const auto* v1 = static_cast<const PSHandleSuite1*>(acquire("Photoshop Handle Suite for Plug-ins", 1));
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->New, record.handleProcs->newProc);
    EXPECT_EQ(v1->GetSize, record.handleProcs->getSizeProc);
    // A name is held in one version at a time.
    EXPECT_EQ(acquire("Photoshop Handle Suite for Plug-ins", 2), nullptr);
    // Releasing the single hold on version 1 frees the name, and the same request for version 2
    // now succeeds.
    record.sSPBasic->ReleaseSuite("Photoshop Handle Suite for Plug-ins", 1);
    const auto* v2 = static_cast<const PSHandleSuite2*>(acquire("Photoshop Handle Suite for Plug-ins", 2));
    ASSERT_NE(v2, nullptr);
    // Two slots, one procedure: both ways of disposing do the same.
    EXPECT_EQ(v2->Dispose, v2->DisposeRegularHandle);
    PIHandle h = v2->New(4);
    PIPtr address = nullptr;
    PIBoolean oldLock = 7;
    // Locks, and reports the data address and the former state in one call. oldLock starts at 7,
    // so the 0 shows that it was written.
    v2->SetLock(h, true, &address, &oldLock);
    EXPECT_EQ(address, *h);
    EXPECT_EQ(oldLock, 0);
    v2->Dispose(h);

    const auto* property = static_cast<const PSPropertySuite1*>(acquire("Photoshop Property Suite for Plug-ins", 1));
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->getPropertyProc, record.propertyProcs->getPropertyProc);
}

// Holds are counted for each suite; the handler's figure counts the suites themselves, so two
// holds on one name still make 1.
TEST_F(SuitesTest, AcquireCountsAndRelease)
{
    const char* name = "Photoshop ChannelPorts Suite for Plug-ins";
    const void* first = acquire(name, 2);
    // A repeated acquire returns the same table and adds a hold instead of building a second one.
    EXPECT_EQ(acquire(name, 2), first);
    EXPECT_EQ(handler->acquiredSuiteCount(), 1u);
    record.sSPBasic->ReleaseSuite(name, 1); // a lower version changes nothing
    // Two holds were taken: this release leaves one and the suite stays, the next removes it.
    record.sSPBasic->ReleaseSuite(name, 2);
    EXPECT_EQ(handler->acquiredSuiteCount(), 1u);
    record.sSPBasic->ReleaseSuite(name, 2);
    EXPECT_EQ(handler->acquiredSuiteCount(), 0u);
    // One release too many finds no suite and must not push a count below 0.
    record.sSPBasic->ReleaseSuite(name, 2);
    EXPECT_EQ(handler->acquiredSuiteCount(), 0u);
    // Kept suites go at clean-up.
    acquire(name, 3);
    // Left with the handler on purpose; the destructor's memory check covers what becomes of them.
    acquire("Photoshop Property Suite for Plug-ins", 1);
}

// Looks at what the factory records for a refused request and at the state of a suite that nobody
// has acquired yet.
TEST_F(SuitesTest, RegistryTrace)
{
    VmTrace::instance()->clear();
    // The request is traced before it is decided, so name and version appear for a refusal as
    // well.
    std::unique_ptr<MyPSSuites> none(MyPSSuites::createSuiteForName("AS ZString Suite", 2));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(VmTrace::instance()->bytes().startsWith(
        "MyPSSuites::createSuiteForName - Begin\nAS ZString Suite - 2\n"));
    // Reading the text ends the fixture's capture, hence the new one just below.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Unimplemented routine 'MyAZStringSuite::createASZStringSuite', message '\"invalid suite version\"'\n"),
              std::string::npos);
    testing::internal::CaptureStderr();
    std::unique_ptr<MyPSSuites> ports(MyPSSuites::createSuiteForName("Photoshop ChannelPorts Suite for Plug-ins", 3));
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports->refCount, 0u);
    // The version asked for, 3, is not filled in by the factory; a new suite carries this marker
    // and no holders.
    EXPECT_EQ(ports->version, 0xFFFFFFFFu);
    // Pretends that two holders are left. The destructor then reports the count but deletes the
    // suite all the same, which is the text the fixture swallows at its own clean-up.
    ports->refCount = 2;
    testing::internal::CaptureStdout();
    ports.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error deleting when refrence count 2\n");
}

// A property comes back either as a number in simple or as a handle in complex, depending on its
// key.
TEST_F(SuitesTest, Properties)
{
    intptr_t simple = -1;
    PIHandle complex = nullptr;
    const PIPropertyGetProc get = record.propertyProcs->getPropertyProc;
    EXPECT_EQ(get(0, piFourCC('v', 'e', 'r', 's'), 0, &simple, &complex), 0);
    EXPECT_EQ(simple, 0x000C0100);
    EXPECT_EQ(get(0, piFourCC('p', 'l', 'i', 'p'), 0, &simple, &complex), 0);
    EXPECT_EQ(simple, 0);
    ASSERT_EQ(get(0, piFourCC('u', 'n', 'n', 'm'), 0, &simple, &complex), 0);
    ASSERT_NE(complex, nullptr);
    // The text has neither a count byte nor a closing NUL: 7 letters, 7 bytes. A reader must take
    // the length from the handle.
    EXPECT_EQ(record.handleProcs->getSizeProc(complex), 7);
    EXPECT_EQ(QByteArray(*complex, 7), QByteArray("Velmora"));
    // The handle belongs to the caller once it is returned, so it is disposed here.
    record.handleProcs->disposeProc(complex);
    // Starts a fresh capture, so that the comparison below sees the text of the next call alone.
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(get(piFourCC('8', 'B', 'I', 'M'), piFourCC('x', 'y', 'z', 'w'), 3, &simple, &complex),
              piErrPlugInHostInsufficient);
    // Signature and key are printed as their four characters, each followed by the index.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "index 3\nproperty_get_proc signature 8BIM  3\nproperty_get_proc type xyzw  3\n");
    testing::internal::CaptureStderr();
    // Setting is accepted with 0, even with no key and no data given.
    EXPECT_EQ(record.propertyProcs->setPropertyProc(0, 0, 0, 0, nullptr), 0);
}

// Most of these procedures answer with an error and still fill their out-values, so each check
// looks at both. Reading pixels is the one that does real work and answers 0.
TEST_F(SuitesTest, ChannelPortsProcedures)
{
    const auto* s = static_cast<const PSChannelPortsSuite*>(acquire("Photoshop ChannelPorts Suite for Plug-ins", 2));
    ASSERT_NE(s, nullptr);
    // A port is a small number dressed as a pointer: 1, 2 and 3 stand for the three channels. It
    // must not be dereferenced.
    const auto port = reinterpret_cast<PIChannelPort>(intptr_t(1));
    int32_t n = 0;
    EXPECT_EQ(s->CountLevels(port, &n), piErrPlugInHostInsufficient);
    EXPECT_EQ(n, 1);
    for (intptr_t p : {1, 2, 3}) {
        EXPECT_EQ(s->GetDepth(reinterpret_cast<PIChannelPort>(p), &n), piErrPlugInHostInsufficient);
        EXPECT_EQ(n, 32);
    }
    // Both points start with values other than the expected ones, so that the checks show they
    // were written.
    PIVPoint origin = {5, 5}, size = {0, 0};
    EXPECT_EQ(s->GetTilingGrid(port, 0, &origin, &size), piErrPlugInHostInsufficient);
    EXPECT_EQ(origin.v, 0);
    EXPECT_EQ(size.h, 10);
    int32_t support = 0;
    EXPECT_EQ(s->GetSupportRect(port, 0, nullptr, &support), piErrPlugInHostInsufficient);
    EXPECT_EQ(support, -1);
    const PIVRect source = {1, 2, 3, 4};
    PIVRect dependent = {};
    EXPECT_EQ(s->GetDependentRect(port, 0, &source, 0, &dependent), piErrPlugInHostInsufficient);
    EXPECT_EQ(dependent.right, 4);
    // Starts as true, so that the false below is the procedure's answer.
    PIBoolean can = true;
    EXPECT_EQ(s->CanRead(port, &can), piErrPlugInHostInsufficient);
    EXPECT_FALSE(can);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // Two rectangles, source then destination, printed in that order after the rectangle to read.
    const PSScaling scaling = {{0, 0, 4, 4}, {0, 0, 2, 2}};
    EXPECT_EQ(s->ReadScaledPixels(port, &source, &scaling, nullptr), piErrPlugInHostInsufficient);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "readRect (1, 2, 3, 4) scaling->sourceRect (0, 0, 4, 4) scaling->destinationRect (0, 0, 2, 2)\n");
    testing::internal::CaptureStderr();

    // Port 4 names no channel.
    VmTrace::instance()->clear();
    EXPECT_EQ(channelTypeForPort(reinterpret_cast<PIChannelPort>(intptr_t(4))), -1);
    EXPECT_TRUE(VmTrace::instance()->bytes().contains("channelTypeForPort - Unimplemented port\n"));

    // A destination of another depth gets nothing.
    uint16_t pixels[15];
    // Row and column steps are given in bits: 5 × 16 to the next row, 16 to the next pixel. The
    // last figure is the depth, 8 here against the document's 16, and that is what gets refused.
    PixelMemoryDesc wrongDepth = {pixels, 5 * 16, 16, 0, 8};
    const PIVRect all = {0, 0, 3, 5};
    EXPECT_EQ(s->ReadPixelsFromLevel(port, 0, &all, &wrongDepth), piFilterBadParameters);
    // A rectangle partly outside: its inside part, zeros elsewhere.
    PixelMemoryDesc good = {pixels, 5 * 16, 16, 0, 16};
    // Rows -1, 0 and 1 are asked for. Row -1 lies above the picture and becomes the zeros at
    // pixels[0] to [4]; rows 0 and 1 of the picture land in the second and third rows. pixels is
    // not initialised, so the zeros must have been written.
    const PIVRect shifted = {-1, 0, 2, 5};
    EXPECT_EQ(s->ReadPixelsFromLevel(reinterpret_cast<PIChannelPort>(intptr_t(3)), 0, &shifted, &good), 0);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(pixels[x], 0);
        // Port 3 is the third channel, hence plane 2 of the block.
        EXPECT_EQ(pixels[5 + x], block.original(0, x, 2));
        EXPECT_EQ(pixels[10 + x], block.original(1, x, 2));
    }
}

// The record offers a description of the document whose channels form linked lists; a filter takes
// its ports from there.
TEST_F(SuitesTest, DocumentDescription)
{
    const ReadImageDocumentDesc* d = record.documentInfo;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->maxVersion, 4);
    EXPECT_EQ(d->imageMode, plugInModeRGB48);
    EXPECT_EQ(d->depth, 16);
    EXPECT_EQ(d->bounds.bottom, 3);
    EXPECT_EQ(d->bounds.right, 5);
    EXPECT_EQ(d->compositeChannelCount, 3);
    // Target and merged channels are two separate lists that must say the same.
    for (const ReadChannelDesc* list : {d->targetCompositeChannels, d->mergedCompositeChannels}) {
        QStringList names;
        // Follows next until null. The order is part of the check, because the names are compared
        // as a list at the end.
        for (const ReadChannelDesc* c = list; c; c = c->next) {
            // The port's number equals the channel type.
            EXPECT_EQ(reinterpret_cast<intptr_t>(c->port), c->channelType);
            EXPECT_EQ(c->maxVersion, 5);
            EXPECT_EQ(c->tileSize.v, 272);
            EXPECT_EQ(c->tileSize.h, 256);
            EXPECT_EQ(c->limitBounds.right, 5);
            EXPECT_TRUE(c->isEnabled);
            const QString name = QString::fromLatin1(c->name);
            // The same name again in UTF-16; the 0 after its last character is checked too, since
            // readers depend on it to find the end.
            EXPECT_EQ(QString::fromUtf16(c->unicodeName), name);
            EXPECT_EQ(c->unicodeName[name.size()], 0);
            names << name;
        }
        EXPECT_EQ(names, QStringList({"red", "Green", "Blue"}));
    }
    // A run without transparency or a colour profile leaves these null, so a filter has to test
    // them.
    EXPECT_EQ(d->targetTransparency, nullptr);
    EXPECT_EQ(d->iCCprofileData, nullptr);
}

// Calls the set-up and free functions on hand-made structures, without a run, to reach cases that
// the fixture does not produce.
TEST(DocumentDescription, OtherModesStayUnfilledAndProfilesAreCopied)
{
    ReadImageDocumentDesc d;
    // Both structures must start zeroed: a field that set-up leaves unfilled is then null or 0,
    // and the free function can tell that there is nothing to release.
    std::memset(&d, 0, sizeof d);
    FilterRecord record;
    std::memset(&record, 0, sizeof record);
    record.imageMode = 9;
    setUpReadDocumentDescFields(&d, &record);
    EXPECT_EQ(d.targetCompositeChannels, nullptr);
    EXPECT_EQ(d.maxVersion, 0);
    // Freeing a description that was never filled has to work, as set-up may decline.
    freeReadDocumentDescFields(&d);

    BigDocumentStruct big = {};
    big.filterRect32 = PIVRect{0, 0, 10, 20};
    QByteArray profile(3144, 'p');
    // The record refers to the profile through a pointer to this pointer, so both the array and
    // this variable must live until set-up has copied the data.
    char* profileData = profile.data();
    record.imageMode = plugInModeRGBColor;
    record.depth = 8;
    record.bigDocumentData = &big;
    record.iCCprofileData = &profileData;
    record.iCCprofileSize = profile.size();
    setUpReadDocumentDescFields(&d, &record);
    ASSERT_NE(d.iCCprofileData, nullptr);
    // Another address with the same bytes: the description owns a copy and does not depend on the
    // record's profile.
    EXPECT_NE(d.iCCprofileData, profileData);
    EXPECT_EQ(QByteArray(d.iCCprofileData, d.iCCprofileSize), profile);
    // The bounds come from the 32-bit rectangle, whose last value is the right edge.
    EXPECT_EQ(d.bounds.right, 20);
    // Releases the fields but not the structure, which lives on the stack here, and resets them,
    // so that a second call would find nothing left.
    freeReadDocumentDescFields(&d);
    EXPECT_EQ(d.iCCprofileData, nullptr);
    EXPECT_EQ(d.iCCprofileSize, 0);
    EXPECT_EQ(d.targetCompositeChannels, nullptr);
    // Null is accepted and ignored.
    freeReadDocumentDescFields(nullptr);
}

// One conversion does its work; the other routines refuse and must leave their arguments alone.
// The common error code does not tell the two kinds apart.
TEST_F(SuitesTest, ColorSpaceSuite)
{
    const auto* cs = static_cast<const PSColorSpaceSuite1*>(acquire("Photoshop ColorSpace Suite for Plug-ins", 1));
    ASSERT_NE(cs, nullptr);
    // 16-bit samples run 0..32768: values past 32767 saturate instead of wrapping.
    const uint16_t in[] = {0, 127, 128, 255, 16384, 32767, 32768, 40000, 65535};
    // Each value is the sample divided by 128: 127 gives 0, 128 and 255 give 1, 16384 gives 128,
    // 32767 gives 255. 32768 would give 256, which wraps to 0 in a byte, so it is held at 255.
    const uint8_t expected[] = {0, 0, 1, 1, 128, 255, 255, 255, 255};
    uint8_t out[9];
    std::memset(out, 0xAB, sizeof out);
    // The samples are converted although the answer is an error code, so a filter that trusts the
    // code alone would throw away a good result.
    EXPECT_EQ(cs->Convert16to8(in, out, 9), piErrPlugInHostInsufficient);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), std::vector<uint8_t>(expected, expected + 9));
    // A count of 0 or less converts nothing.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(cs->Convert16to8(in, out, 0), piErrPlugInHostInsufficient);
    EXPECT_EQ(cs->Convert16to8(in, out, -3), piErrPlugInHostInsufficient);
    EXPECT_EQ(out[0], 0xAB);

    // Every other routine answers -30900 and leaves its out-values alone.
    PIColorID id = 7;
    PIColorSpace space = 9;
    PIBoolean flag = 5;
    uint8_t c8[4] = {1, 2, 3, 4};
    uint16_t c16[4] = {1, 2, 3, 4};
    const float f[1] = {0.5f};
    ASZString name = nullptr;
    VmTrace::instance()->clear();
    // The values in braces are evaluated from left to right, so the calls run in the order written
    // and their answers can be checked in one loop.
    const std::vector<PISPErr> answers = {cs->Make(&id),
                                          cs->Delete(&id),
                                          cs->StuffComponents(id, 0, 1, 2, 3, 4),
                                          cs->ExtractComponents(id, 0, &c8[0], &c8[1], &c8[2], &c8[3], &flag),
                                          cs->StuffXYZ(id, c16),
                                          cs->ExtractXYZ(id, c16),
                                          cs->Convert8(0, 1, c8, 1),
                                          cs->Convert16(0, 1, c16, 1),
                                          cs->GetNativeSpace(id, &space),
                                          cs->IsBookColor(id, &flag),
                                          cs->ExtractColorName(id, &name),
                                          cs->PickColor(&id, nullptr),
                                          cs->Convert8to16(c8, c16, 1),
                                          cs->ConvertToMonitorRGB(0, c8, c16, 1),
                                          cs->Convert32to8(f, c8, 1)};
    for (PISPErr e : answers)
        EXPECT_EQ(e, piErrPlugInHostInsufficient);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(space, 9);
    EXPECT_EQ(flag, 5);
    EXPECT_EQ(c8[0], 1);
    EXPECT_EQ(c16[0], 1);
    // These routines leave a line in the trace but, unlike those of the progress suite, no
    // "Unimplemented routine" message on stderr.
    EXPECT_TRUE(VmTrace::instance()->bytes().contains("myColorSpace_Convert32to8 - Begin\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Unimplemented routine"), std::string::npos);
    testing::internal::CaptureStderr();
}

namespace {
// A task is passed as a plain function pointer and cannot capture a counter, so the count is a
// global that the test resets first.
int g_taskCalls = 0;
// Would report success if it were called, so the error codes below can only come from the host.
PISPErr countingTask(void*)
{
    ++g_taskCalls;
    return 0;
}
}

// Covers two halves: task routines that refuse without running anything, and progress and abort
// calls that reach the same dialog as the record's own procedures.
TEST_F(SuitesTest, ProgressSuite)
{
    const auto* p = static_cast<const PSProgressSuite1*>(acquire("Photoshop Progress Suite for Plug-ins", 1));
    ASSERT_NE(p, nullptr);
    // The host cannot run a filter's task: it says so and calls nothing.
    g_taskCalls = 0;
    // Each routine that takes a task gets the counting one; a single call would show in the
    // counter.
    const std::vector<PISPErr> tasks = {p->DoProgress(nullptr, countingTask, nullptr),
                                        p->DoTask(10, countingTask, nullptr),
                                        p->DoSegmentTask(1, 0, 2, countingTask, nullptr),
                                        p->DoPreviewTask("preview", countingTask, nullptr),
                                        p->DoWatchTask(countingTask, nullptr),
                                        p->DoSuspendedWatchTask(countingTask, nullptr)};
    for (PISPErr e : tasks)
        EXPECT_EQ(e, piErrPlugInHostInsufficient);
    EXPECT_EQ(g_taskCalls, 0);
    // A null text must be accepted without being read.
    p->ChangeProgressText(nullptr);
    p->ContinueWatchCursor();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unimplemented routine 'myProgress_DoTask'\n"),
              std::string::npos);
    testing::internal::CaptureStderr();

    // TestAbort and UpdateProgress are the run's own routines: a report opens
    // the progress dialog (amounts past 32 bits scaled together), its cancel
    // reaches TestAbort.
    const PITestAbortProc runAbort = record.abortProc; // the record is packed: no reference to its fields
    EXPECT_EQ(p->TestAbort, runAbort);
    EXPECT_FALSE(p->TestAbort());
    // A total of 1e10 does not fit the dialog's 32-bit range, so the maximum becomes 2147483647
    // and amounts are scaled to it.
    p->UpdateProgress(0, 1e10);
    auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->maximum(), std::numeric_limits<int32_t>::max());
    p->UpdateProgress(5e9, 1e10);
    // 5e9 of 1e10 is one half, about 1073741823; the tolerance of 1 allows for either rounding.
    EXPECT_NEAR(dialog->value(), std::numeric_limits<int32_t>::max() / 2, 1);
    dialog->cancel();
    EXPECT_TRUE(p->TestAbort());
    // The dialog is gone after this report, so the pointer taken above must not be used again.
    p->UpdateProgress(1e10, 1e10);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Each routine answers 0 and prints its text; nothing is passed on to the run's own error string.
TEST_F(SuitesTest, ErrorSuite)
{
    const auto* e = static_cast<const PSErrorSuite1*>(acquire("Photoshop Error Suite for Plug-ins", 1));
    ASSERT_NE(e, nullptr);
    VmTrace::instance()->clear();
    testing::internal::CaptureStdout();
    // The count byte decides, not the bytes that follow: with 0 the 'x' is not printed, and in the
    // next array the count of 3 leaves out the 'd'.
    const unsigned char empty[] = {0, 'x'};
    const unsigned char pascal[] = {3, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(e->SetErrorFromPString(empty), 0);
    EXPECT_EQ(e->SetErrorFromPString(pascal), 0);
    // The bytes of a C string pass through unchanged, so text beyond ASCII arrives in the trace as
    // it was given.
    EXPECT_EQ(e->SetErrorFromCString("Bild zu gro\xc3\x9f"), 0);
    // The string's text is not used: a fixed line goes to stdout and nothing to the trace.
    EXPECT_EQ(e->SetErrorFromZString(MyAZStringSuite::empty()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mySetErrorFromPStringProc, error \n"
                                                      "mySetErrorFromPStringProc, error abc\n"
                                                      "mySetErrorFromCStringProc, error Bild zu gro\xc3\x9f\n"
                                                      "mySetErrorFromZStringProc called but unimplemented\n");
    const QByteArray trace = VmTrace::instance()->bytes();
    EXPECT_TRUE(trace.contains("mySetErrorFromPStringProc - abc\n"));
    EXPECT_TRUE(trace.contains("mySetErrorFromCStringProc - Bild zu gro\xc3\x9f\n"));
    EXPECT_FALSE(trace.contains("mySetErrorFromZStringProc"));
    // The text stays with the trace: the run's error text is untouched.
    if (record.errorString) {
        EXPECT_EQ(record.errorString[0], 0);
    }
}

// Follows strings from making to release, then the shared empty string, then the routines that
// refuse.
TEST_F(SuitesTest, ZStringSuite)
{
    const auto* z = static_cast<const ASZStringSuite1*>(acquire("AS ZString Suite", 1));
    ASSERT_NE(z, nullptr);
    const ASUnicode units[] = {'A', 'B', 0, 'C'};
    // One byte is kept of each unit: 0x0141 becomes 0x41, the letter A, so characters above 255
    // change.
    const ASUnicode wide[] = {0x0141, 'x'};
    const unsigned char pascal[] = {5, 'a', 'b', 'c', 'd', 'e'};
    struct Case
    {
        const char* what;
        // Wraps the different makers in one form, so that a single loop can check them.
        std::function<PISPErr(ASZString*)> make;
        QByteArray text;
    };
    // The count passed in rules over the text's own idea of its length: a C string keeps a NUL
    // inside its 4 bytes, and the Pascal string states 5 but yields "abc" for a count of 3.
    // Unicode text is the exception and stops at its first 0.
    const Case cases[] = {
        {"C string keeps a NUL", [&](ASZString* s) { return z->MakeFromCString("ab\0d", 4, s); },
         QByteArray("ab\0d", 4)},
        {"C string of 0 bytes", [&](ASZString* s) { return z->MakeFromCString("abc", 0, s); }, QByteArray()},
        {"one NUL byte", [&](ASZString* s) { return z->MakeFromCString("", 1, s); }, QByteArray("\0", 1)},
        {"unicode to its first NUL", [&](ASZString* s) { return z->MakeFromUnicode(units, 4, s); }, "AB"},
        {"unicode low bytes", [&](ASZString* s) { return z->MakeFromUnicode(wide, 2, s); }, "Ax"},
        {"pascal by count", [&](ASZString* s) { return z->MakeFromPascalString(pascal, 3, s); }, "abc"},
        {"integer", [&](ASZString* s) { return z->MakeRomanizationOfInteger(-42, s); }, "-42"},
        {"integer min", [&](ASZString* s) { return z->MakeRomanizationOfInteger(INT32_MIN, s); }, "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASZString s = nullptr;
        ASSERT_EQ(c.make(&s), 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->text, c.text);
        // Empty means no bytes at all, so the string made of one NUL byte does not count as empty.
        EXPECT_EQ(bool(z->IsEmpty(s)), c.text.isEmpty());
        // The answer is 0 whatever the string holds, so it cannot be used to size a buffer.
        EXPECT_EQ(z->LengthAsCString(s), 0u);
        EXPECT_EQ(z->Release(s), 0); // the maker's release frees it (ASan checks)
    }

    // Holders: one AddRef keeps the string through one Release.
    ASZString s = nullptr;
    z->MakeFromCString("abc", 3, &s);
    EXPECT_EQ(z->AddRef(s), 0);
    // refCount counts the holders beyond the maker: 0 when made, 1 after this AddRef. A release at
    // 1 goes back to 0, and one at 0 frees the string.
    EXPECT_EQ(s->refCount, 1);
    EXPECT_EQ(z->Release(s), 0);
    EXPECT_EQ(s->refCount, 0);
    EXPECT_EQ(s->text, QByteArray("abc"));
    // The last release; s must not be read after it.
    z->Release(s);

    // The empty string and no string are never counted or freed.
    const ASZString empty = z->GetEmpty();
    // One shared string is handed out each time, so comparing pointers is enough.
    EXPECT_EQ(z->GetEmpty(), empty);
    // Two releases in a row would free an ordinary string; for these two they change nothing.
    for (ASZString none : {empty, ASZString(nullptr)}) {
        EXPECT_EQ(z->AddRef(none), 0);
        EXPECT_EQ(z->Release(none), 0);
        EXPECT_EQ(z->Release(none), 0);
        EXPECT_TRUE(z->IsEmpty(none));
    }
    EXPECT_EQ(empty->refCount, 0);

    // Unimplemented routines: -30900 (false, true, 0 for lengths), out strings cleared.
    ASZString out = empty;
    EXPECT_EQ(z->Copy(empty, &out), piErrPlugInHostInsufficient);
    EXPECT_EQ(out, nullptr);
    out = empty;
    EXPECT_EQ(z->MakeRomanizationOfFixed(1, 2, 0, 0, &out), piErrPlugInHostInsufficient);
    EXPECT_EQ(out, nullptr);
    out = empty;
    EXPECT_EQ(z->MakeRomanizationOfDouble(2.5, &out), piErrPlugInHostInsufficient);
    EXPECT_EQ(out, nullptr);
    // Known contents for the routines that copy text out: they refuse and must not write into the
    // caller's buffers.
    char buffer[8] = "keep";
    ASUnicode ubuffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(z->Replace(empty, 0, empty), piErrPlugInHostInsufficient);
    EXPECT_EQ(z->TrimEllipsis(empty), piErrPlugInHostInsufficient);
    EXPECT_EQ(z->TrimSpaces(empty), piErrPlugInHostInsufficient);
    EXPECT_EQ(z->RemoveAccelerators(empty), piErrPlugInHostInsufficient);
    EXPECT_FALSE(z->IsAllWhiteSpace(empty));
    EXPECT_TRUE(z->WillReplace(empty, 0));
    EXPECT_EQ(z->LengthAsUnicodeCString(empty), 0u);
    EXPECT_EQ(z->LengthAsPascalString(empty), 0u);
    EXPECT_EQ(z->AsUnicodeCString(empty, ubuffer, 4, 1), piErrPlugInHostInsufficient);
    EXPECT_EQ(z->AsCString(empty, buffer, 8, 1), piErrPlugInHostInsufficient);
    EXPECT_EQ(z->AsPascalString(empty, buffer, 8, 1), piErrPlugInHostInsufficient);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(ubuffer[0], 1);
    // No out-parameter: refused rather than written through null.
    EXPECT_EQ(z->MakeFromCString("a", 1, nullptr), piFilterBadParameters);
}
