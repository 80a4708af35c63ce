// Loading filter modules, their file specification, and the call trace.
#include "Halvetor/hostplatform/dlplatformdata.h"
#include "halvetortest/modulefixtures.h"
#include "Halvetor/pspluginfo.h"
#include "Halvetor/vmtrace.h"
#include <QTemporaryDir>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
// Whether the module is still mapped in the process (RTLD_NOLOAD does not load it).
bool mapped(const QString& path)
{
    void* h = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    // A successful RTLD_NOLOAD probe still adds a reference to the module, so it is given back
    // here; otherwise the probe itself would keep the module mapped.
    if (h)
        dlclose(h);
    return h != nullptr;
}
}

TEST(PlatformData, LoadsOnceEntersAndReleasesOnce)
{
    const QString module = markerModule();
    // The module must start out unmapped, or the check after unload() could not tell this object's
    // reference from another one.
    ASSERT_FALSE(mapped(module));
    DlPlatformData data;
    EXPECT_EQ(data.getPluginMainFunction("MarkerMain"), nullptr) << "nothing loaded yet";
    EXPECT_TRUE(data.load(module));
    // Both loads are followed by a single unload(), so the second must not take another dlopen
    // reference, or the module would stay mapped.
    EXPECT_TRUE(data.load(module)) << "a second load answers true";
    EXPECT_NE(data.getPluginMainFunction("MarkerMain"), nullptr);
    // Entry names read from a PiPL carry their zero padding.
    EXPECT_NE(data.getPluginMainFunction(QString("MarkerMain") + QChar(0) + QChar(0)), nullptr);
    EXPECT_EQ(data.getPluginMainFunction("NoSuchMain"), nullptr);
    data.unload();
    EXPECT_FALSE(mapped(module)) << "one load, one release";
    EXPECT_EQ(data.getPluginMainFunction("MarkerMain"), nullptr);
    data.unload(); // nothing left to release
}

TEST(PlatformData, FailedLoadIsTraced)
{
    // The trace is shared by the whole process; after clearing it, the lines found below can only
    // come from this load.
    VmTrace::instance()->clear();
    DlPlatformData data;
    EXPECT_FALSE(data.load("/nonexistent/filter.8bf"));
    EXPECT_FALSE(data.isLoaded());
    const QByteArray trace = VmTrace::instance()->bytes();
    EXPECT_TRUE(trace.contains("Loading library with path - /nonexistent/filter.8bf\n"));
    EXPECT_TRUE(trace.contains("dlopen error - /nonexistent/filter.8bf:")) << trace.constData();
}

TEST(PlatformData, FileSpecification)
{
    struct Case
    {
        int bytes;
        bool ok;
    };
    for (const Case c : {Case{1, true}, Case{298, true}, Case{299, true}, Case{300, false}, Case{301, false}}) {
        SCOPED_TRACE(c.bytes);
        // Two-byte characters count as two bytes.
        const QString path = QString(c.bytes / 2, QChar(0xe9)) + QString(c.bytes % 2, 'a');
        char buffer[PluginPlatformData::kFileSpecificationBytes];
        // Starting from a non-zero byte shows that the terminator, and on refusal every zero in
        // the buffer, was written by the call.
        std::memset(buffer, 0x55, sizeof buffer);
        PSPluginInfo info;
        info.filePath = path;
        info.platformData = std::make_shared<DlPlatformData>();
        EXPECT_EQ(info.getFileSpecification(buffer), c.ok);
        if (c.ok) {
            EXPECT_EQ(QByteArray(buffer), path.toUtf8());
        } else {
            EXPECT_EQ(QByteArray(buffer, sizeof buffer), QByteArray(sizeof buffer, '\0'));
        }
    }
    char buffer[PluginPlatformData::kFileSpecificationBytes];
    // With neither path nor platform data set, each call has to answer failure instead of relying
    // on them.
    PSPluginInfo none;
    EXPECT_FALSE(none.getFileSpecification(buffer));
    EXPECT_FALSE(none.load());
    EXPECT_EQ(none.getPluginMainFunction(), nullptr);
}

TEST(PlatformData, BaseAnswersUnimplemented)
{
    PluginPlatformData base;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(base.load("x"));
    EXPECT_EQ(base.getPluginMainFunction("x"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Unimplemented routine 'PluginPlatformData::load'\n"
                   "Unimplemented routine 'PluginPlatformData::getPluginMainFunction'\n");
}

TEST(Trace, LinesAndBound)
{
    VmTrace* trace = VmTrace::instance();
    EXPECT_EQ(trace, VmTrace::instance());
    trace->clear();
    trace->write("routine", QVariant("begin"));
    trace->write("count", QVariant(42));
    int dummy = 0;
    trace->write("pointer", static_cast<const void*>(&dummy));
    char p[32];
    std::snprintf(p, sizeof p, "%p", static_cast<void*>(&dummy));
    EXPECT_EQ(trace->bytes(), QByteArray("routine - begin\ncount - 42\npointer - ") + QByteArray(p) + QByteArray("\n"));

    // Past the bound the older half goes, at a line boundary; the newest line stays.
    const QByteArray filler(1000, 'x');
    // A line is the filler, three separator bytes, the digits and a newline: 1008 bytes for the
    // last one, and about 9 MB over the whole loop.
    for (int i = 0; i < 9000; ++i)
        trace->write(filler.constData(), QVariant(i));
    const QByteArray all = trace->bytes();
    EXPECT_LE(all.size(), VmTrace::kMaxBytes);
    EXPECT_GE(all.size(), VmTrace::kMaxBytes / 2);
    // A cut inside a line would leave fewer than 1000 x's before the separator, so a full filler
    // at the start shows that the cut fell between lines.
    EXPECT_TRUE(all.startsWith(filler));
    EXPECT_TRUE(all.endsWith(filler + " - 8999\n"));
    trace->clear();
}
