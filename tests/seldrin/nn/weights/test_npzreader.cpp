// Reading numpy archives: good archives of every layout come back byte for byte,
// and every kind of damaged or hostile archive ends in its own error.
#include "seldrin/nn/numpyarchive.h"
#include "seldrintest/npzwriter.h"
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace npztest;

namespace {

// Checks npz_load from both sides: archives built by the npztest helpers or by a real numpy must
// load with the same shapes, order flags and bytes, and damaged ones must throw with a telling
// message. The fixture gives each test its own temporary directory. Most damage cases start from a
// small good archive and change bytes at known zip or npy offsets. They go through errorOf, which
// turns an exception into its text, so one loop can compare a whole table of expected fragments.
class NpzReader : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // The error npz_load raises for the bytes (empty when it loads).
    std::string errorOf(const std::string& bytes)
    {
        const std::string p = path("hostile.npz");
        writeFile(p, bytes);
        try {
            npz_load(p);
        } catch (const std::exception& e) {
            return e.what();
        }
        return std::string();
    }
};

std::string doubles(const std::vector<double>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 8);
}

void set32(std::string& s, size_t at, uint32_t v)
{
    // Lowest byte first, as zip stores its header fields: 100 becomes 64 00 00 00 in hex. The four
    // bytes from at on must already exist, since the string is not grown.
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xff);
}

}

TEST_F(NpzReader, MembersOfEveryLayoutLoadWithShapeOrderAndBytes)
{
    Member scalar = floats("s", {}, {7.5f});
    Member five = floats("five", {5}, {1, 2, 3, 4, 5});
    Member k = kernel("conv1_W", 3, 3, 16, 32, 1);
    Member fortran = floats("f", {2, 3}, {1, 2, 3, 4, 5, 6});
    // Just the flag changes, not the values: the loaded bytes are later compared with m.data as it
    // stands, so the reader must report the order and leave any reordering to its caller.
    fortran.fortran = true;
    Member f8{"d", {3}, doubles({0.5, -1.0, 1e300}), "<f8"};
    const std::vector<Member> members{scalar, five, k, fortran, f8};

    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        ASSERT_TRUE(writeNpz(path("a.npz"), members, deflate));
        const NumpyArchive a = npz_load(path("a.npz"));
        ASSERT_EQ(a.size(), members.size());
        for (const Member& m : members) {
            ASSERT_EQ(a.count(m.name), 1u) << m.name;
            const NumpyArray& r = a.at(m.name);
            EXPECT_EQ(r.shape, m.shape) << m.name;
            EXPECT_EQ(r.fortranOrder, m.fortran) << m.name;
            EXPECT_EQ(r.descr, m.descr) << m.name;
            EXPECT_EQ(r.wordSize, m.descr == "<f8" ? 8u : 4u) << m.name;
            EXPECT_EQ(r.valueCount, count(m.shape)) << m.name;
            // This must stop the test on a mismatch, because the memcmp below reads m.data.size()
            // bytes from the loaded buffer.
            ASSERT_EQ(r.byteCount(), m.data.size()) << m.name;
            EXPECT_EQ(0, std::memcmp(r.bytes(), m.data.data(), m.data.size())) << m.name;
        }
        EXPECT_TRUE(a.at("s").shape.empty());
        EXPECT_TRUE(a.at("five").isLittleEndianFloat32());
        EXPECT_FALSE(a.at("d").isLittleEndianFloat32());
    }
}

TEST_F(NpzReader, NamesAreCutAndOrderedByBytes)
{
    // Five entries but four names, as "a" comes twice. Inside the archive "x.npz" has .npy added,
    // and just that last ending may be cut.
    std::vector<Entry> e{entry(floats("b", {1}, {2})), entry(floats("a", {1}, {1})),
                         entry(floats("x.npz", {1}, {3})), entry(floats("B", {1}, {4})),
                         entry(floats("a", {1}, {9}))};
    ASSERT_TRUE(writeFile(path("n.npz"), zip(e)));
    const NumpyArchive a = npz_load(path("n.npz"));
    std::vector<std::string> names;
    for (const auto& m : a)
        names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "x.npz"}));
    float v = 0;
    std::memcpy(&v, a.at("a").bytes(), 4);
    EXPECT_EQ(v, 9.0f) << "a later member of the same name replaces the earlier";
}

TEST_F(NpzReader, ArchivesWrittenByNumpyLoad)
{
    // savez stores its members and savez_compressed deflates them, so both ways of reading meet
    // numpy's own headers.
    const QString script = QStringLiteral(
        "import numpy as np, sys\n"
        "a = np.arange(24, dtype='<f4').reshape(2, 3, 4)\n"
        "np.savez(sys.argv[1], w=a, s=np.float32(2.5), f=np.asfortranarray(a[0]), d=np.arange(3.0))\n"
        "np.savez_compressed(sys.argv[2], w=a, k=np.ones((3, 3, 2, 16), '<f4'))\n");
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), script, QString::fromStdString(path("np.npz")), QString::fromStdString(path("npc.npz"))});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << "python3-numpy is a test dependency: " << py.readAllStandardError().toStdString();

    for (const char* name : {"np.npz", "npc.npz"}) {
        SCOPED_TRACE(name);
        const NumpyArchive a = npz_load(path(name));
        const NumpyArray& w = a.at("w");
        EXPECT_EQ(w.shape, (std::vector<size_t>{2, 3, 4}));
        ASSERT_EQ(w.byteCount(), 96u);
        for (int i = 0; i < 24; ++i) {
            float v;
            std::memcpy(&v, w.bytes() + 4 * i, 4);
            EXPECT_EQ(v, float(i));
        }
    }
    const NumpyArchive a = npz_load(path("np.npz"));
    EXPECT_TRUE(a.at("s").shape.empty());
    EXPECT_EQ(a.at("s").valueCount, 1u);
    EXPECT_TRUE(a.at("f").fortranOrder);
    // a[0] is 3 by 4, and the shape stays in that order although the values are stored column
    // first.
    EXPECT_EQ(a.at("f").shape, (std::vector<size_t>{3, 4}));
    EXPECT_EQ(a.at("d").wordSize, 8u);
    EXPECT_EQ(npz_load(path("npc.npz")).at("k").shape, (std::vector<size_t>{3, 3, 2, 16}));
}

TEST_F(NpzReader, HostileArchivesEndInTheirErrors)
{
    const std::string good = zip({entry(floats("a", {4}, {1, 2, 3, 4}))});
    const std::string goodDeflated = zip({entry(floats("a", {4}, {1, 2, 3, 4}), true)});
    const size_t dataStart = 30 + 5; // local header and "a.npy"
    const std::string npyA = npy(floats("a", {4}, {1, 2, 3, 4}));

    auto withHeader = [](const std::string& dict) {
        // The length 8 is given because the text ends in a zero byte, which would otherwise be
        // lost. Then come the two length bytes, low one first, the dict as given and 16 zero
        // bytes, enough for the four floats of shape (4,).
        std::string h("\x93NUMPY\x01\x00", 8);
        h += char(dict.size() & 0xff);
        h += char(dict.size() >> 8);
        return zip({Entry{"m.npy", h + dict + std::string(16, '\0'), false}});
    };
    // Takes the archive by value, so good and goodDeflated stay intact for the next case. It is
    // used below with offsets 18 and 22 of the local header, the stored and the inflated size.
    auto patched = [](std::string s, size_t at, uint32_t v) {
        set32(s, at, v);
        return s;
    };
    std::string descriptor = good;
    // Byte 6 starts the local header's flags; bit 3, value 8, says the sizes follow the data in a
    // descriptor.
    descriptor[6] = 0x08;
    std::string corrupt = goodDeflated;
    // The first bits of a deflate stream name the block type; all ones select the reserved type 3,
    // which is an error in the format.
    for (size_t i = dataStart; i < dataStart + 8; ++i)
        corrupt[i] = char(0xff);
    // A corrupt deflated member followed by a member whose header is faulty:
    // the fault met first in the file is the one reported.
    std::string corruptThenZip64 = zip({entry(floats("a", {4}, {1, 2, 3, 4}), true), entry(floats("b", {1}, {1}))});
    for (size_t i = dataStart; i < dataStart + 8; ++i)
        corruptThenZip64[i] = char(0xff);
    // Taking the end record (22) and the one directory entry (46 + 5) off goodDeflated leaves the
    // length of its local part, which is where the second member begins here. Its stored size is
    // 18 bytes further on, and all ones there mean that the real size is in a zip64 field.
    set32(corruptThenZip64, goodDeflated.size() - 22 - (46 + 5) + 18, 0xFFFFFFFFu);
    // A deflated member that says it holds 100 values but carries 4.
    Member liar = floats("a", {100}, {1, 2, 3, 4});
    const std::string liarZip = zip({Entry{"a.npy", npy(liar), true}});

    // dataStart is where the npy bytes of a stored member begin: dataStart + 1 falls in the magic,
    // and dataStart + 8 is the low byte of the header length, after 6 bytes of magic and 2 of
    // version.
    const struct
    {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"truncated in the data", good.substr(0, dataStart + npyA.size() - 3), "failed fread"},
        {"truncated in the local header", good.substr(0, 20), "npz_load: failed fread"},
        {"no central directory", zip({entry(floats("a", {1}, {1}))}, false), "npz_load: failed fread"},
        {"overflowing shape", withHeader("{'descr': '<f4', 'fortran_order': False, 'shape': (2147483647, 2147483647, 2147483647, 10), }\n"), "overflows"},
        {"huge shape", withHeader("{'descr': '<f4', 'fortran_order': False, 'shape': (1000000000,), }\n"), "past the end of the member"},
        {"shape beyond int", withHeader("{'descr': '<f4', 'fortran_order': False, 'shape': (99999999999,), }\n"), "stoi argument out of range"},
        {"stored data past the member", patched(good, 18, uint32_t(npyA.size() - 4)), "past the end of the member"},
        {"deflated data past the member", liarZip, "past the end of the member"},
        {"no descr", withHeader("{'fortran_order': False, 'shape': (4,), }\n"), "'descr'"},
        {"no fortran_order", withHeader("{'descr': '<f4', 'shape': (4,), }\n"), "'fortran_order'"},
        {"no shape brackets", withHeader("{'descr': '<f4', 'fortran_order': False, 'shape': 4, }\n"), "'(' or ')'"},
        {"bad magic", [&] { std::string s = good; s[dataStart + 1] = 'X'; return s; }(), "bad magic"},
        {"endless header", withHeader("{'descr': '<f4', 'fortran_order': False, 'shape': (4,), }" + std::string(400, ' ')), "longer than 255"},
        {"header length disagrees", [&] { std::string s = good; s[dataStart + 8] = char(s[dataStart + 8] - 16); return s; }(), "length field"},
        {"short name", zip({Entry{"ab", npyA, false}}), "invalid string position"},
        {"zip64-only sizes", patched(good, 18, 0xFFFFFFFFu), "zip64"},
        {"data descriptor", descriptor, "data descriptor"},
        {"corrupt deflate stream", corrupt, "corrupt"},
        {"corrupt deflate stream before a faulty header", corruptThenZip64, "corrupt"},
        {"impossible inflated size", patched(goodDeflated, 22, 0x7FFFFFFFu), "impossible"},
    };
    for (const auto& c : cases) {
        const std::string e = errorOf(c.bytes);
        // An archive that loads gives an empty string, in which no fragment is found, so it fails
        // its case too.
        EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": got \"" << e << "\"";
    }
    EXPECT_EQ(errorOf(good), "");
    EXPECT_EQ(errorOf(goodDeflated), "");
    try {
        npz_load(path("missing.npz"));
        ADD_FAILURE() << "no error for a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "npz_load: Error! Unable to open file " + path("missing.npz") + "!");
    }
}
