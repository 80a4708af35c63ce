// The scripting descriptors a filter writes and reads through its record, the
// action suites, and the plug-in management, feature and UI-hook suites.
#include "Halvetor/actionsuites.h"
#include "Halvetor/hostmemory.h"
#include "Halvetor/myzstring.h"
#include "Halvetor/pluginsuites.h"
#include "halvetortest/runfixtures.h"
#include "Halvetor/velmorapsproxymain.h"
#include <QApplication>
#include <QProgressDialog>
#include <cstring>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
// Key and type codes pack four characters with the first in the top byte, so kAbcd is 0x61626364
// and reads as "abcd" once written big-endian.
constexpr DescriptorKeyID kAbcd = piFourCC('a', 'b', 'c', 'd');
constexpr DescriptorKeyID kWxyz = piFourCC('w', 'x', 'y', 'z');
// Closing a reader puts this code over the entries of the caller's key list that were read.
constexpr DescriptorKeyID kNull = piFourCC('n', 'u', 'l', 'l');
constexpr DescriptorTypeID kLong = piFourCC('l', 'o', 'n', 'g');
constexpr DescriptorTypeID kDoub = piFourCC('d', 'o', 'u', 'b');
// A unit float has no type code of its own: the unit is stored as the record's type, as ReadBack
// checks.
constexpr DescriptorUnitID kPixels = piFourCC('#', 'P', 'x', 'l');

// Shifts by 24, 16, 8 and 0 put the top byte first whatever the byte order of the machine, so
// kAbcd gives 61 62 63 64.
QByteArray bigEndian(std::initializer_list<uint32_t> words)
{
    QByteArray out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char(w >> shift));
    return out;
}

// Default for record's length argument, meaning the value's real size. INT32_MIN is used so that
// other negative lengths, such as the -5 below, can still be passed as a damaged header's claim.
constexpr int32_t kValueSize = INT32_MIN;
// A record as the host lays it out: big-endian header, value as in memory;
// the header may claim another length than the value's.
QByteArray record(uint32_t key, uint32_t type, const QByteArray& value, int32_t length = kValueSize)
{
    // Header of four 4-byte words: key, type, flags 0, length. With its 16 bytes an integer record
    // takes 20. A claimed length of -5 is written as FFFFFFFB.
    return bigEndian({key, type, 0, uint32_t(length == kValueSize ? value.size() : length)}) + value;
}

// Copies the value in the machine's own byte order, unlike the header words, because the host
// stores values as they lie in memory.
QByteArray int32Bytes(int32_t v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}

// Gives each test its own set-up run and short names for the record and its two descriptor tables.
// The references point into the run, so they die with it. Stderr is captured for the whole life of
// a test.
class Descriptors : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, not the order written here: run has
    // to come first because r is bound to its record, and w and rd are reached through r.
    Descriptors() : run(new SetUpRun(4, 2, 1)), r(run->record), w(*r.descriptorParameters->writeDescriptorProcs),
                    rd(*r.descriptorParameters->readDescriptorProcs)
    {
        // GoogleTest allows one stderr capture at a time. A test that wants to look at the text
        // must end this one and start another before it returns, since the destructor ends a
        // capture too.
        testing::internal::CaptureStderr();
    }
    // Clean-up text on stdout is swallowed while the run goes away. The memory count is taken
    // after the reset, so handles that a test left behind must have been released by the run's
    // clean-up.
    ~Descriptors() override
    {
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStdout();
        run.reset();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(HostMemory::instance().outstanding(), 0u);
    }
    QByteArray bytesOf(PIHandle h) const
    {
        const int32_t size = r.handleProcs->getSizeProc(h);
        // This QByteArray constructor copies the bytes, so the result stays valid after the unlock
        // and after the handle is disposed.
        const QByteArray out(r.handleProcs->lockProc(h, false), size);
        r.handleProcs->unlockProc(h);
        return out;
    }
    // Counterpart of bytesOf, used to feed the reader bytes that the write procedures would not
    // produce.
    PIHandle handleOf(const QByteArray& bytes) const
    {
        PIHandle h = r.handleProcs->newProc(int32_t(bytes.size()));
        std::memcpy(r.handleProcs->lockProc(h, false), bytes.constData(), size_t(bytes.size()));
        r.handleProcs->unlockProc(h);
        return h;
    }
    // Runs one write session: open a token, let the callback put its values, close. The handle
    // exists once the close has filled it in. The check is an EXPECT because ASSERT needs a
    // function that returns void; if the close leaves h alone, null is returned.
    template <class F>
    PIHandle written(F puts)
    {
        PIWriteDescriptor token = w.openWriteDescriptorProc();
        puts(token);
        PIHandle h = nullptr;
        EXPECT_EQ(w.closeWriteDescriptorProc(token, &h), 0);
        return h;
    }
    // Must stay the first member, because the three references below are initialised from it.
    std::unique_ptr<SetUpRun> run;
    FilterRecord& r;
    WriteDescriptorProcs& w;
    ReadDescriptorProcs& rd;
};
}

// The fixture has already followed both table pointers, so this looks at what a filter finds
// before it has written anything: no descriptor handle, and the two tables stating how many
// procedures they hold.
TEST_F(Descriptors, EveryRunStartsWithoutDescriptorAskingForTheDialog)
{
    const PIDescriptorParameters& p = *r.descriptorParameters;
    EXPECT_EQ(p.descriptorParametersVersion, 0);
    EXPECT_EQ(p.playInfo, 1);
    EXPECT_EQ(p.recordInfo, 0);
    EXPECT_EQ(p.descriptor, nullptr);
    EXPECT_EQ(w.numWriteDescriptorProcs, 16);
    EXPECT_EQ(rd.numReadDescriptorProcs, 18);
}

// Checks the stored layout without using the read procedures, so that a mistake shared by writer
// and reader cannot hide.
TEST_F(Descriptors, WrittenBytes)
{
    // Closing a session without puts still gives a real handle, of 0 bytes, rather than null.
    PIHandle empty = written([](PIWriteDescriptor) {});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(r.handleProcs->getSizeProc(empty), 0);

    // Both puts use the same key. The writer neither merges nor replaces them, so two records
    // follow each other in the order of the puts.
    PIHandle h = written([&](PIWriteDescriptor t) {
        EXPECT_EQ(w.putIntegerProc(t, kAbcd, 7), 0);
        const double v = 2.5;
        EXPECT_EQ(w.putFloatProc(t, kAbcd, &v), 0);
    });
    ASSERT_NE(h, nullptr);
    const double v = 2.5;
    EXPECT_EQ(bytesOf(h), record(kAbcd, kLong, int32Bytes(7))
                              + record(kAbcd, kDoub, QByteArray(reinterpret_cast<const char*>(&v), 8)));
    // 16 + 4 bytes for the integer and 16 + 8 for the double make 44.
    EXPECT_EQ(bytesOf(h).size(), 44);
    // Spelled out so that the record helper is not the sole yardstick: key 61626364, type
    // 6c6f6e67, flags 00000000, length 00000004, value 07000000. The value's bytes assume a
    // little-endian machine.
    EXPECT_EQ(bytesOf(h).left(20).toHex(), QByteArray("616263646c6f6e67000000000000000407000000"));
}

// Reading works like a cursor: getKeyProc steps to the next record and reports its header, and the
// get procedures then work on that current record.
TEST_F(Descriptors, ReadBack)
{
    // Pascal string: a count of 5, then the letters. The initialiser zeroes the rest of the 256
    // bytes, which the comparison further down relies on.
    uint8_t text[256] = {5, 'h', 'e', 'l', 'l', 'o'};
    PIHandle h = written([&](PIWriteDescriptor t) {
        const double v = 12.25;
        w.putUnitFloatProc(t, kAbcd, kPixels, &v);
        w.putStringProc(t, kWxyz, text);
        w.putIntegerProc(t, kAbcd, -3);
    });
    PIReadDescriptor t = rd.openReadDescriptorProc(h, nullptr);
    ASSERT_NE(t, nullptr);
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32_t flags = -1;
    ASSERT_TRUE(rd.getKeyProc(t, &key, &type, &flags));
    EXPECT_EQ(key, kAbcd);
    EXPECT_EQ(type, kPixels);
    EXPECT_EQ(flags, 0);
    double value = 0;
    DescriptorUnitID unit = 0;
    // A get does not move the cursor, so the same record can be fetched again as an integer just
    // below.
    EXPECT_EQ(rd.getUnitFloatProc(t, &unit, &value), 0);
    EXPECT_EQ(value, 12.25);
    // No get routine checks the type: an integer read of a double gives its first 4 bytes.
    int32_t i = 0;
    EXPECT_EQ(rd.getIntegerProc(t, &i), 0);
    EXPECT_EQ(std::memcmp(&i, &value, 4), 0);

    ASSERT_TRUE(rd.getKeyProc(t, &key, &type, &flags));
    EXPECT_EQ(type, piFourCC('T', 'E', 'X', 'T'));
    PIStr255 back;
    // The filler shows how far getStringProc writes: the comparison covers the whole buffer, so
    // the bytes after "hello" must have become 0 as well.
    std::memset(back, 0x77, sizeof back);
    EXPECT_EQ(rd.getStringProc(t, &back), 0);
    EXPECT_EQ(std::memcmp(back, text, sizeof back), 0);

    ASSERT_TRUE(rd.getKeyProc(t, &key, &type, &flags));
    EXPECT_EQ(rd.getIntegerProc(t, &i), 0);
    EXPECT_EQ(i, -3);
    value = 9;
    // The current value has 4 bytes and a double needs 8, so the read is refused and value keeps
    // its 9. The other way round, 4 bytes out of 8, succeeded above.
    EXPECT_EQ(rd.getFloatProc(t, &value), piMemFullErr);
    EXPECT_EQ(value, 9);
    // The end is lasting: asking again after the last record gives the same answer.
    EXPECT_FALSE(rd.getKeyProc(t, &key, &type, &flags));
    EXPECT_FALSE(rd.getKeyProc(t, &key, &type, &flags));
    EXPECT_EQ(rd.closeReadDescriptorProc(t), 0);
    // No handle means no token, so a caller has to test the token before using it.
    EXPECT_EQ(rd.openReadDescriptorProc(nullptr, nullptr), nullptr);
}

// Handles a filter may pass in, damaged or not: how many records get key reports.
TEST_F(Descriptors, RecordsReportedFromDamagedHandles)
{
    const QByteArray seven = record(kAbcd, kLong, int32Bytes(7));
    struct Case
    {
        const char* what;
        QByteArray bytes;
        int records;
    };
    // A record is reported if its header and claimed value fit in the data, and the first that
    // does not fit ends the reading. "half a header" has 28 bytes, leaving 8 of the 16 needed
    // after the first record. After the negative length the whole record behind it is not reached.
    // A record of length 0 counts if more data follows, but not at the very end.
    const Case cases[] = {
        {"two whole records", seven + seven, 2},
        {"empty", QByteArray(), 0},
        {"half a header", seven + bigEndian({kAbcd, kLong}), 1},
        {"value longer than the data", seven + record(kAbcd, kLong, int32Bytes(1), 8), 1},
        {"negative length", seven + record(kAbcd, kLong, int32Bytes(1), -5) + seven, 1},
        {"huge length", record(kAbcd, kLong, int32Bytes(1), 0x7FFFFFFF), 0},
        {"final record of length 0", seven + record(kWxyz, kLong, QByteArray()), 1},
        {"length 0 before another record", record(kWxyz, kLong, QByteArray()) + seven, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PIHandle h = handleOf(c.bytes);
        PIReadDescriptor t = rd.openReadDescriptorProc(h, nullptr);
        int n = 0;
        DescriptorKeyID key;
        DescriptorTypeID type;
        int32_t flags;
        // The limit of 10 makes a reader that never reaches the end fail the count instead of
        // hanging the test.
        while (n < 10 && rd.getKeyProc(t, &key, &type, &flags))
            ++n;
        EXPECT_EQ(n, c.records);
        int32_t i = 99;
        EXPECT_EQ(rd.getIntegerProc(t, &i), piMemFullErr); // nothing is current after get key said no
        EXPECT_EQ(i, 99);
        rd.closeReadDescriptorProc(t);
        r.handleProcs->disposeProc(h);
    }
}

// A filter can pass a list of the keys it expects, ended by 0. After the close the entries still
// unmarked are the ones the descriptor did not hold.
TEST_F(Descriptors, KeysReadAreMarkedNull)
{
    struct Case
    {
        const char* what;
        // The list passed in, the keys stored in the handle, and the list expected after the
        // close.
        std::vector<DescriptorKeyID> keys, records, after;
    };
    // Each record marks at most one entry, the first that still matches. With kAbcd listed twice,
    // one record gives null, abcd; a second record finds the first entry already marked and takes
    // the other.
    const Case cases[] = {
        {"one found", {kAbcd, kWxyz, 0}, {kWxyz}, {kAbcd, kNull, 0}},
        {"a key not listed marks nothing", {kAbcd, 0}, {kWxyz}, {kAbcd, 0}},
        {"listed twice, read once", {kAbcd, kAbcd, 0}, {kAbcd}, {kNull, kAbcd, 0}},
        {"listed twice, read twice", {kAbcd, kAbcd, 0}, {kAbcd, kAbcd}, {kNull, kNull, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes;
        for (DescriptorKeyID k : c.records)
            bytes += record(k, kLong, int32Bytes(1));
        PIHandle h = handleOf(bytes);
        // A working copy, because the reader writes into it. It must not be resized or destroyed
        // before the close, since the token works on its data pointer until then.
        std::vector<DescriptorKeyID> keys = c.keys;
        PIReadDescriptor t = rd.openReadDescriptorProc(h, keys.data());
        DescriptorKeyID key;
        DescriptorTypeID type;
        int32_t flags;
        // Reporting the key is enough to mark it; no value is fetched here.
        while (rd.getKeyProc(t, &key, &type, &flags)) {
        }
        EXPECT_EQ(keys, c.keys) << "written back only at close";
        rd.closeReadDescriptorProc(t);
        EXPECT_EQ(keys, c.after);
        r.handleProcs->disposeProc(h);
    }
}

// Kinds the host does not store: puts are accepted and dropped, gets are a
// service it does not offer; neither touches its arguments.
TEST_F(Descriptors, UnstoredKinds)
{
    PIHandle h = written([&](PIWriteDescriptor t) {
        EXPECT_EQ(w.putBooleanProc(t, kAbcd, true), 0);
        EXPECT_EQ(w.putCountProc(t, kAbcd, 3), 0);
        EXPECT_EQ(w.putEnumeratedProc(t, kAbcd, kLong, kLong), 0);
        EXPECT_EQ(w.putClassProc(t, kAbcd, kLong), 0);
        EXPECT_EQ(w.putScopedClassProc(t, kAbcd, kLong), 0);
        // The one stored kind comes last, so that the gets below have a current record and are
        // refused for their kind, not for want of a record.
        EXPECT_EQ(w.putIntegerProc(t, kAbcd, 1), 0);
    });
    // A single record in the handle shows that the dropped puts left not even a header behind.
    EXPECT_EQ(bytesOf(h), record(kAbcd, kLong, int32Bytes(1)));
    PIReadDescriptor t = rd.openReadDescriptorProc(h, nullptr);
    DescriptorKeyID key;
    DescriptorTypeID type;
    int32_t flags;
    ASSERT_TRUE(rd.getKeyProc(t, &key, &type, &flags));
    PIBoolean b = 7;
    uint32_t count = 7;
    int32_t pinned = 7;
    double d = 7;
    DescriptorTypeID cls = 7;
    EXPECT_EQ(rd.getBooleanProc(t, &b), piErrPlugInHostInsufficient);
    EXPECT_EQ(rd.getCountProc(t, &count), piErrPlugInHostInsufficient);
    EXPECT_EQ(rd.getClassProc(t, &cls), piErrPlugInHostInsufficient);
    EXPECT_EQ(rd.getPinnedIntegerProc(t, 0, 10, &pinned), piErrPlugInHostInsufficient);
    // Null bounds: the procedure has to answer without reading them.
    EXPECT_EQ(rd.getPinnedFloatProc(t, nullptr, nullptr, &d), piErrPlugInHostInsufficient);
    // Five variables that started at 7 still add up to 35.
    EXPECT_EQ(b + count + uint32_t(pinned) + uint32_t(d) + cls, 35u);
    rd.closeReadDescriptorProc(t);
}

TEST_F(Descriptors, RegistryAndActionSuites)
{
    const PSDescriptorRegistrySuite1* registry = nullptr;
    ASSERT_EQ(r.sSPBasic->AcquireSuite("61e608b0-40fd-11d1-8da3-00c04fd5f7ee", 1,
                                       reinterpret_cast<const void**>(&registry)),
              0);
    PIActionDescriptor first = nullptr, second = nullptr;
    // Get succeeds for either key and hands out the same descriptor, so success does not tell a
    // filter that something was registered under that key.
    EXPECT_EQ(registry->Get("a", &first), 0);
    EXPECT_EQ(registry->Get("another key", &second), 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(registry->Register("a", first, true), piErrPlugInHostInsufficient);
    EXPECT_EQ(registry->Erase("a"), piErrPlugInHostInsufficient);

    const PSActionListProcs2* list = nullptr;
    ASSERT_EQ(r.sSPBasic->AcquireSuite("df135116-c769-11d0-8079-00c04fd7ec47", 2,
                                       reinterpret_cast<const void**>(&list)),
              0);
    // Starts as a non-null value so that the null below shows Make cleared it.
    PIActionList made = reinterpret_cast<PIActionList>(1);
    EXPECT_EQ(list->Make(&made), piErrPlugInHostInsufficient);
    EXPECT_EQ(made, nullptr);
    DescriptorTypeID type = 0;
    double value = 0;
    DescriptorUnitID unit = 0;
    // These two refuse but still fill their out-values with fixed answers, checked below;
    // GetInteger further down leaves its own alone.
    EXPECT_EQ(list->GetType(nullptr, 0, &type), piErrPlugInHostInsufficient);
    EXPECT_EQ(list->GetUnitFloat(nullptr, 0, &unit, &value), piErrPlugInHostInsufficient);
    EXPECT_EQ(type, kLong);
    EXPECT_EQ(unit, kDoub);
    EXPECT_EQ(value, 1.0);
    int32_t integers[3] = {5, 5, 5};
    EXPECT_EQ(list->GetIntegers(nullptr, 2, integers), piErrPlugInHostInsufficient);
    // The count of 2 clears two entries and must leave the third: 0 + 0 + 5.
    EXPECT_EQ(integers[0] + integers[1] + integers[2], 5);
    int32_t untouched = 5;
    EXPECT_EQ(list->GetInteger(nullptr, 0, &untouched), piErrPlugInHostInsufficient);
    EXPECT_EQ(untouched, 5);
    // A string made by the run's string suite: the single NUL byte.
    ASZString s = nullptr;
    EXPECT_EQ(list->GetZString(nullptr, 0, &s), piErrPlugInHostInsufficient);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text, QByteArray(1, '\0'));
    const ASZStringSuite1* strings = nullptr;
    r.sSPBasic->AcquireSuite("AS ZString Suite", 1, reinterpret_cast<const void**>(&strings));
    // The caller holds the string it was given and has to release it through the string suite.
    strings->Release(s);

    const PSActionReferenceProcs3* reference = nullptr;
    ASSERT_EQ(r.sSPBasic->AcquireSuite("df135117-c769-11d0-8079-00c04fd7ec47", 3,
                                       reinterpret_cast<const void**>(&reference)),
              0);
    for (PIActionProc p : reference->procs)
        EXPECT_EQ(p(), piErrPlugInHostInsufficient);
}

TEST_F(Descriptors, PluginManagementFeatureAndHooks)
{
    const SPPluginsSuite4* plugins = nullptr;
    ASSERT_EQ(r.sSPBasic->AcquireSuite("SP Plug-ins Suite", 4, reinterpret_cast<const void**>(&plugins)), 0);
    SPPlatformFileSpecification spec;
    // A known filler, so that the comparison below notices a single byte written by a failed
    // lookup.
    std::memset(spec.path, 'x', sizeof spec.path);
    // Ends the fixture's capture and starts an empty one, so that err holds text from the two
    // lookups alone. Another is started afterwards for the destructor to end.
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // The return value is 0 even though the lookup fails; the failure shows in the message and in
    // the untouched path.
    EXPECT_EQ(plugins->GetPluginFileSpecification(nullptr, &spec), 0);
    // A reference the host did not issue is never taken for a filter's record.
    PSPluginInfo made = testFilter("InvertMain");
    EXPECT_EQ(plugins->GetPluginFileSpecification(reinterpret_cast<SPPluginRef>(&made), &spec), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    size_t failures = 0;
    // Searching on from at + 1 counts each message once; two lookups must give two.
    for (size_t at = err.find("myGetPluginFileSpecification failed\n"); at != std::string::npos;
         at = err.find("myGetPluginFileSpecification failed\n", at + 1))
        ++failures;
    EXPECT_EQ(failures, 2u) << err;
    EXPECT_EQ(std::string(spec.path, sizeof spec.path), std::string(sizeof spec.path, 'x'));
    EXPECT_EQ(plugins->before[0](), piErrPlugInHostInsufficient);
    EXPECT_EQ(plugins->after[18](), piErrPlugInHostInsufficient);

    const PSFeatureSuite1* feature = nullptr;
    ASSERT_EQ(r.sSPBasic->AcquireSuite("Photoshop Feature Suite for Plug-ins", 1,
                                       reinterpret_cast<const void**>(&feature)),
              0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(feature->IsActive(""), 0);
    EXPECT_EQ(feature->IsActive("any feature"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PSFeatureSuite_Feature_IsActive '' called\nPSFeatureSuite_Feature_IsActive 'any feature' called\n");

    // The hooks never report an abort, even once the user cancelled the
    // progress dialog that the record's abort procedure watches.
    const PSUIHooksSuite3* hooks = nullptr;
    ASSERT_EQ(r.sSPBasic->AcquireSuite("Photoshop UIHooks Suite for Plug-ins", 3,
                                       reinterpret_cast<const void**>(&hooks)),
              0);
    r.progressProc(1, 100);
    QProgressDialog* dialog = nullptr;
    // The list of top-level widgets may also hold hidden dialogs, so a visible one is picked.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(widget))
            dialog = d->isVisible() ? d : dialog;
    ASSERT_NE(dialog, nullptr);
    dialog->cancel();
    EXPECT_TRUE(r.abortProc());
    EXPECT_FALSE(hooks->testAbort());
    EXPECT_EQ(hooks->MainAppWindow(), 0);
    EXPECT_EQ(hooks->TickCount(), 0u);
    ASZString name = nullptr;
    // Reports success but supplies no name, so a caller must look at the string and not just at
    // the code.
    EXPECT_EQ(hooks->GetPluginName(nullptr, &name), 0);
    EXPECT_EQ(name, nullptr);
}

// A filter that, inside its run, acquires every suite the host serves and
// keeps its settings through the descriptor procedures, then reads them back.
TEST(DescriptorRun, FilterUsesEverySuiteAndItsDescriptor)
{
    // No fixture here: both streams are captured around the run and released before the checks, so
    // that failure messages stay visible.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    PixelBlock block(6, 4, 1);
    PSPluginInfo entry = testFilter("AllSuitesMain");
    char text[256] = {0};
    const int result = VelmoraPSProxyMain(&block.image, text, entry);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    // The filter reports through the text buffer what it saw inside its run, where this test
    // cannot look, and one comparison covers it.
    EXPECT_STREQ(text, "suites=16/16 playInfo=1 radius=12 amount=0.75 keys=null,null,miss");
    EXPECT_EQ(HostMemory::instance().outstanding(), 0u) << "the descriptor is disposed with the run";
}
