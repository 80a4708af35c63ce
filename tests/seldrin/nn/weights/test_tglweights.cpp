// The weight container as a network's set-up meets it: archives become a weight
// texture and a file pair beside them, pairs load back to the same texture, and
// bad files leave an empty texture with the reason in the log.
#include "gl/glfixture.h"
#include "core/messagelog.h"
#include "seldrin/nn/tglweights.h"
#include "seldrin/nn/weightbatch.h"
#include "seldrintest/npzwriter.h"
#include "core/testpaths.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

using namespace npztest;

namespace {

// Runs TGLWEIGHTS on real files in a temporary directory, on top of the GL fixture. Building it
// from an .npz packs the archive, fills the texture and leaves a .bin and _b.bin pair beside it;
// building it from the .bin reads that pair, and both ways must give the same texture and tensor
// lists. A failure shows as an empty texture, a tensor count of 0 and lines in the log. The last
// test converts a folder tree and loads one of the results.
class Weights : public vltest::GlResourceTest
{
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    static std::vector<Member> network()
    {
        return {kernel("c1_W", 3, 3, 3, 16, 1), floats("c1_b", {16}, randomValues(16, 1, 2)),
                kernel("c2_W", 3, 3, 16, 3, 3), floats("c2_b", {3}, randomValues(3, 1, 4))};
    }
};

cv::Mat textureOf(const TGLWEIGHTS& w)
{
    return w.weightTexture.dataToMat(CV_32FC4, true);
}

// What a half-float texture holds of the texels.
cv::Mat asHalf(const cv::Mat& m)
{
    // Converting to 16-bit floats and back keeps the values comparable with the texture read back,
    // while giving them the same loss of precision.
    cv::Mat h, back;
    m.convertTo(h, CV_16F);
    h.convertTo(back, CV_32F);
    return back;
}

}

TEST_F(Weights, ArchiveGivesTextureAndPairThatReloadsTheSame)
{
    const QString npz = path("m.npz");
    ASSERT_TRUE(writeNpz(npz.toStdString(), network(), true));
    WeightTable cpu;
    QString error;
    // The same archive packed on the CPU is the reference for what the texture must hold.
    ASSERT_TRUE(WeightTable::pack(npz, npz_load(npz.toStdString()), 16384, cpu, error));

    TGLWEIGHTS w(npz);
    EXPECT_EQ(w.name, npz);
    EXPECT_EQ(w.tensorCount, 4);
    EXPECT_EQ(w.currentTensor, 0);
    ASSERT_FALSE(w.weightTexture.isEmpty());
    EXPECT_EQ(w.weightTexture.size(), QSize(w.textureSide, w.textureSide));
    EXPECT_EQ(w.weightTexture.internalFormat(), uint(GL_RGBA16F));
    const cv::Mat tex = textureOf(w);
    // Half precision of values within +-1.5: within a half-float step of rounding.
    EXPECT_LE(cv::norm(tex, asHalf(cpu.texels), cv::NORM_INF), 1.0 / 1024);
    EXPECT_TRUE(QFile::exists(path("m.bin")));
    EXPECT_TRUE(QFile::exists(path("m_b.bin")));

    vltest::MessageLog log;
    TGLWEIGHTS back(path("m.bin"));
    EXPECT_TRUE(log.contains("Loading network file from "));
    EXPECT_EQ(back.name, npz) << "the archive path stored at conversion";
    EXPECT_EQ(back.tensorNames, w.tensorNames);
    EXPECT_EQ(back.tensorShapes, w.tensorShapes);
    EXPECT_EQ(back.startPositions, w.startPositions);
    EXPECT_EQ(back.textureSide, w.textureSide);
    // No tolerance here: the pair keeps the texels as 32-bit floats, so both textures start from
    // equal values and round alike.
    EXPECT_EQ(cv::norm(textureOf(back), tex, cv::NORM_INF), 0.0);
}

TEST_F(Weights, BadSourcesLeaveAnEmptyTextureAndSayWhy)
{
    // The content is that of a good archive, so the refusal has to come from the upper-case
    // ending.
    ASSERT_TRUE(writeNpz(path("m.NPZ").toStdString(), network()));
    Member f8{"d", {2}, std::string(16, '\0'), "<f8"};
    // The first member could be packed; the second, of 8-byte floats, makes the whole archive
    // fail.
    ASSERT_TRUE(writeNpz(path("f8.npz").toStdString(), {network()[0], f8}));
    std::string bytes = zip({entry(network()[0])});
    ASSERT_TRUE(writeFile(path("cut.npz").toStdString(), bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(writeNpz(path("empty.npz").toStdString(), {}));
    ASSERT_TRUE(writeNpz(path("x_b.npz").toStdString(), network()));
    QFile::remove(path("x_b_b.bin"));

    const struct
    {
        const char* file;
        QStringList messages;
    } cases[] = {
        {"m.NPZ", {"Invalid file extension given "}},
        {"f8.npz", {"ERROR!!!", "member d is not an array of little-endian 4-byte floats"}},
        {"cut.npz", {"ERROR!!!", "failed fread"}},
        {"missing.npz", {"Can not load CNN weight file. Given path ", "ERROR!!!", "Unable to open file"}},
        {"missing.bin", {"Can not load CNN weight file. Given path ", "Can not load CNN weight file _b", "ERROR!!!"}},
        {"empty.npz", {}},
    };
    for (const auto& c : cases) {
        // A new log for each file, so that a message left by one case cannot satisfy the next.
        vltest::MessageLog log;
        TGLWEIGHTS w(path(c.file));
        EXPECT_TRUE(w.weightTexture.isEmpty()) << c.file;
        EXPECT_EQ(w.tensorCount, 0) << c.file;
        for (const QString& m : c.messages)
            EXPECT_TRUE(log.contains(m)) << c.file << ": no \"" << m.toStdString() << "\" in\n"
                                          << log.messages().join('\n').toStdString();
        // m.NPZ and empty.npz have no such line in their lists, so the file name is asked for just
        // in the other four cases.
        if (c.messages.contains("ERROR!!!")) {
            EXPECT_TRUE(log.contains(path(c.file))) << c.file << ": the message names the file";
        }
    }
    EXPECT_FALSE(QFile::exists(path("m.bin")));
    EXPECT_FALSE(QFile::exists(path("f8.bin")));

    // A network file named *_b.bin looks for its matrix under *_b_b.bin.
    {
        // Converting x_b.npz gives x_b.bin and x_b_b.bin: the _b is added to the base name
        // whatever it already ends in.
        TGLWEIGHTS x(path("x_b.npz"));
        ASSERT_TRUE(QFile::exists(path("x_b_b.bin")));
        TGLWEIGHTS again(path("x_b.bin"));
        EXPECT_FALSE(again.weightTexture.isEmpty());
        QFile::remove(path("x_b_b.bin"));
        vltest::MessageLog log;
        TGLWEIGHTS missingHalf(path("x_b.bin"));
        EXPECT_TRUE(missingHalf.weightTexture.isEmpty());
        EXPECT_TRUE(log.contains("Can not load CNN weight file _b"));
    }
}

TEST_F(Weights, Npz2binConvertsAFolderTreePastABadArchive)
{
    // mkpath makes the missing parents too, so this one call gives both folders.
    QDir(dir.path()).mkpath("a/b");
    ASSERT_TRUE(writeNpz(path("a/x.npz").toStdString(), network()));
    ASSERT_TRUE(writeNpz(path("a/b/y.npz").toStdString(), network(), true));
    // It opens with the signature of a zip local header and goes on as plain text, so it has to
    // fail in reading and not by its name.
    ASSERT_TRUE(writeFile(path("a/bad.npz").toStdString(), "PK\x03\x04 not really"));
    ASSERT_TRUE(writeNpz(path("a/z.NPZ").toStdString(), network()));

    vltest::MessageLog log;
    WEIGHTbatch::npz2bin(dir.path());
    EXPECT_TRUE(QFile::exists(path("a/x.bin")) && QFile::exists(path("a/x_b.bin")));
    EXPECT_TRUE(QFile::exists(path("a/b/y.bin")) && QFile::exists(path("a/b/y_b.bin")));
    EXPECT_FALSE(QFile::exists(path("a/bad.bin")));
    EXPECT_FALSE(QFile::exists(path("a/z.bin")));
    // x.npz, y.npz and bad.npz are each tried; z.NPZ is passed over for its upper-case ending.
    EXPECT_EQ(log.count("Converting: "), 3);
    EXPECT_EQ(log.count("ERROR!!!"), 1);
    EXPECT_EQ(log.count("Network structure"), 3);

    TGLWEIGHTS y(path("a/b/y.bin"));
    EXPECT_EQ(y.tensorCount, 4);
    EXPECT_FALSE(y.weightTexture.isEmpty());
}
