// The libjpeg core of the JPEG export: marker payloads, the error handler that
// returns instead of ending the process, the JFIF density reader, and the
// temporary-file commit every writer relies on.
#include "corvane/imageio/tatomicfile.h"
#include "corvane/imageio/tsjpegwriter.h"
#include "exporttestutils.h"
#include "core/testpaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

// The sizes sit around the most profile data one marker can hold. JPEG's 16-bit segment length
// counts its own two bytes, which leaves 65533 for the payload, and 14 of those go to the ICC
// header. So 65519 bytes fit one marker, 65520 need two, and an empty profile gives no marker.
TEST(JpegMarkers, IccProfileIsSplitIntoNumberedChunks)
{
    struct Case { int size; int markers; };
    for (const Case c : {Case{70000, 2}, Case{65519, 1}, Case{65520, 2}, Case{100, 1}, Case{0, 0}}) {
        QByteArray profile(c.size, 0);
        // The pattern repeats every 256 bytes and 65519 is no multiple of that, so chunks joined
        // in the wrong order would not compare equal.
        for (int i = 0; i < c.size; ++i)
            profile[i] = char(i * 7);
        const QList<QByteArray> markers = TSJpegWriter::iccProfileMarkers(profile);
        ASSERT_EQ(markers.size(), c.markers) << c.size;
        QByteArray joined;
        for (int i = 0; i < markers.size(); ++i) {
            const QByteArray& m = markers[i];
            ASSERT_LE(m.size(), TSJpegWriter::kMaxMarkerData);
            // Twelve bytes, because the terminating zero of the signature is part of the header.
            EXPECT_EQ(m.left(12), QByteArray("ICC_PROFILE", 12));
            // Chunk numbers start at 1, and every chunk repeats the total in the byte after.
            EXPECT_EQ(int(uchar(m[12])), i + 1);
            EXPECT_EQ(int(uchar(m[13])), c.markers);
            joined += m.mid(14);
        }
        EXPECT_EQ(joined, profile) << c.size;
    }
}

// Odd and even lengths are both tried because the block is padded but the length it states is not:
// 5 and 6 bytes both give a block of 32, and 301 gives 328.
TEST(JpegMarkers, IptcBlockCarriesUnpaddedLengthAndEvenSize)
{
    for (int n : {5, 6, 301}) {
        const QByteArray iim(n, 'x');
        const QByteArray block = TSJpegWriter::iptcMarker(iim);
        EXPECT_EQ(block.left(14), QByteArray("Photoshop 3.0", 14));
        EXPECT_EQ(block.mid(14, 6), QByteArray("8BIM\x04\x04", 6));
        // Six bytes are compared at once: the empty resource name, padded to two zeros, and the
        // four-byte big-endian length. For 301 that is 00 00 00 00 01 2D.
        const QByteArray len = block.mid(20, 6);
        EXPECT_EQ(len, QByteArray::fromHex(QByteArray::number(n, 16).rightJustified(12, '0')));
        EXPECT_EQ(block.mid(26, n), iim);
        EXPECT_EQ(block.size() % 2, 0);
        EXPECT_EQ(block.size(), 26 + n + (n % 2));
    }
    EXPECT_TRUE(TSJpegWriter::iptcMarker(QByteArray()).isEmpty());
}

TEST(JpegWriter, FailedWriteReturnsFalseInsteadOfEndingTheProcess)
{
    // /dev/full accepts the open and fails every write with ENOSPC.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Without stdio buffering each write reaches the device, so its error shows at the write and
    // not at a later flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    cv::Mat pixels(64, 64, CV_8UC3, cv::Scalar(10, 200, 30));
    bool ok = true;
    {
        TSJpegWriter w;
        // The chain stops at the first step that fails. Which one that is depends on when libjpeg
        // empties its own output buffer, so only the combined result is checked.
        ok = w.create(full) && w.setDefaults(64, 64, 3) && w.setQuality(90) && w.start()
            && w.writeRows(pixels) && w.finish();
        EXPECT_FALSE(w.errorText().isEmpty());
    }
    // The test owns the stream and closes it only after the writer's scope has ended.
    std::fclose(full);
    EXPECT_FALSE(ok);
}

TEST(JpegWriter, OversizedMarkerIsRefusedAndTheFileStaysValid)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("m.jpg");
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(f, nullptr);
    cv::Mat pixels(16, 16, CV_8UC1, cv::Scalar(77));
    {
        TSJpegWriter w;
        ASSERT_TRUE(w.create(f) && w.setDefaults(16, 16, 1) && w.start());
        // One byte over the limit is refused without spoiling the writer: the next marker, exactly
        // at the limit, and the rows still go through. libjpeg takes markers only between the
        // start and the first row.
        EXPECT_FALSE(w.writeMarker(JPEG_APP0 + 1, QByteArray(TSJpegWriter::kMaxMarkerData + 1, 'a')));
        EXPECT_TRUE(w.writeMarker(JPEG_COM, QByteArray(TSJpegWriter::kMaxMarkerData, 'a')));
        EXPECT_TRUE(w.writeRows(pixels));
        EXPECT_TRUE(w.finish());
    }
    std::fclose(f);
    const cv::Mat back = vltest::readImage8(path);
    ASSERT_EQ(back.size(), pixels.size());
    // JPEG is lossy, so even a flat grey may come back one level off.
    EXPECT_LE(cv::norm(back, pixels, cv::NORM_INF), 1.0);
}

TEST(JpegWriter, RowsOfTheWrongLayoutAreRefused)
{
    QTemporaryDir dir;
    FILE* f = std::fopen(QFile::encodeName(dir.filePath("r.jpg")).constData(), "wb");
    ASSERT_NE(f, nullptr);
    {
        TSJpegWriter w;
        ASSERT_TRUE(w.create(f) && w.setDefaults(8, 8, 3) && w.start());
        // Each call breaks one property of the declared 8 x 8 RGB image: the channel count, the
        // sample depth, then the number of rows.
        EXPECT_FALSE(w.writeRows(cv::Mat(8, 8, CV_8UC1)));
        EXPECT_FALSE(w.writeRows(cv::Mat(8, 8, CV_16UC3)));
        EXPECT_FALSE(w.writeRows(cv::Mat(4, 8, CV_8UC3)));
        // No row was accepted, and libjpeg treats finishing an image with rows still due as an
        // error, so the compression is given up instead.
        w.abort();
    }
    std::fclose(f);
}

TEST(JfifDensity, ReadsJpegHeadersOnly)
{
    jpeg_decompress_struct d;
    std::memset(&d, 0, sizeof(d));
    ASSERT_TRUE(TSJpegWriter::readJfifDensity(vltest::photo("rocket.jpg"), d));
    EXPECT_TRUE(d.saw_JFIF_marker);
    EXPECT_EQ(d.density_unit, 1);
    EXPECT_EQ(d.X_density, 72);
    EXPECT_EQ(d.Y_density, 72);

    // Cleared again so that the density read from the first photo is not carried into the failing
    // calls.
    std::memset(&d, 0, sizeof(d));
    EXPECT_FALSE(TSJpegWriter::readJfifDensity(vltest::photo("chelsea.png"), d));
    EXPECT_FALSE(TSJpegWriter::readJfifDensity(vltest::photo("does-not-exist.jpg"), d));
    QTemporaryDir dir;
    QFile cut(dir.filePath("cut.jpg"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The APP0 segment declares 16 bytes, two of them the length itself, but the file ends after
    // two of the 14 that should follow.
    cut.write(QByteArray::fromHex("FFD8FFE000104A46"));
    cut.close();
    EXPECT_FALSE(TSJpegWriter::readJfifDensity(cut.fileName(), d));
}

TEST(AtomicFile, CommitReplacesTheTargetAndAbandonLeavesItUntouched)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("photo.tif");
    vltest::writeFile(target, "original");
    // Group may read and others may not, a mode a newly created file is unlikely to get by
    // default, so finding it after the commit shows that it was carried over.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    {
        TAtomicFile f(target);
        ASSERT_TRUE(f.isValid());
        EXPECT_TRUE(f.tempPath().endsWith(".tif"));
        // A rename can replace the target in one step only within one file system, hence the same
        // folder.
        EXPECT_EQ(QFileInfo(f.tempPath()).absolutePath(), QFileInfo(target).absolutePath());
        ASSERT_TRUE(f.write("half", 4));
    }
    EXPECT_EQ(vltest::readFile(target), QByteArray("original"));
    // Hidden files are counted too, so a leftover temporary file with a dot name would show; the
    // one entry is the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    {
        TAtomicFile f(target);
        ASSERT_TRUE(f.write("new", 3));
        EXPECT_TRUE(f.commit());
    }
    EXPECT_EQ(vltest::readFile(target), QByteArray("new"));
    // Qt also reports what the current user may do, as separate flags, so only the nine Unix mode
    // bits are compared.
    const QFileDevice::Permissions unixBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(target) & unixBits,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    {
        TAtomicFile f(target);
        const QByteArray bytes(100000, 'z');
        ASSERT_TRUE(f.write(bytes.constData(), size_t(bytes.size())));
        EXPECT_TRUE(f.commit());
        EXPECT_EQ(vltest::readFile(target), bytes);
    }
    {
        // A write cut short by the file size limit is reported.
        TAtomicFile f(target);
        const QByteArray bytes(100000, 'q');
        bool ok = true;
        // The limit is far below the 100000 bytes, so the write can only be partial. The file is
        // then dropped without a commit, and the target keeps the earlier content.
        vltest::withFileSizeLimit(4096, [&] { ok = f.write(bytes.constData(), size_t(bytes.size())); });
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(vltest::readFile(target), QByteArray(100000, 'z'));

    TAtomicFile missing(dir.filePath("no/such/folder/x.jpg"));
    EXPECT_FALSE(missing.isValid());
    EXPECT_FALSE(missing.commit());
}

// A target path that is already a symbolic link (to a file elsewhere, or to
// nothing) is replaced by the new file; what it pointed to stays as it was.
// A link in the folder part still leads to the real folder.
TEST(AtomicFile, ALinkAtTheTargetIsReplacedNotWrittenThrough)
{
    QTemporaryDir dir, elsewhere;
    const QString victim = elsewhere.filePath("victim.jpg");
    ASSERT_TRUE(vltest::writeFile(victim, "keep"));
    // The execute bit serves as a marker: if it turns up on the result, the permissions were read
    // through the link.
    QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const struct
    {
        const char* name;
        QString linkTo;
    } rows[] = {{"link to a file", victim}, {"dangling link", elsewhere.filePath("absent.jpg")}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = dir.filePath("result.jpg");
        // Clears the previous row's result, since a link cannot be created over an existing file.
        QFile::remove(target);
        ASSERT_TRUE(QFile::link(row.linkTo, target));
        {
            TAtomicFile f(target);
            ASSERT_TRUE(f.isValid());
            ASSERT_TRUE(f.write("new", 3));
            EXPECT_TRUE(f.commit());
        }
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(vltest::readFile(target), QByteArray("new"));
        EXPECT_FALSE(QFile::permissions(target) & QFileDevice::ExeOwner) << "the link's target lent its permissions";
        EXPECT_EQ(vltest::readFile(victim), QByteArray("keep"));
        EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath("absent.jpg")));
    }
    // Through a linked folder the file lands in the real folder.
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath("linked")));
    {
        TAtomicFile f(dir.filePath("linked/inside.jpg"));
        ASSERT_TRUE(f.write("in", 2));
        EXPECT_TRUE(f.commit());
    }
    EXPECT_EQ(vltest::readFile(elsewhere.filePath("inside.jpg")), QByteArray("in"));
}

TEST(AtomicFile, SameFileComparesCanonicalPathsWithCase)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("Image.jpg");
    vltest::writeFile(a, "x");
    // Needs a file system that tells case apart; elsewhere this would overwrite the first file.
    vltest::writeFile(dir.filePath("image.jpg"), "y");
    ASSERT_TRUE(QFile::link(a, dir.filePath("link.jpg")));
    EXPECT_TRUE(TAtomicFile::sameFile(a, dir.path() + "/./Image.jpg"));
    EXPECT_TRUE(TAtomicFile::sameFile(a, dir.filePath("link.jpg")));
    EXPECT_FALSE(TAtomicFile::sameFile(a, dir.filePath("image.jpg")));
    EXPECT_FALSE(TAtomicFile::sameFile(a, dir.filePath("IMAGE.JPG")));
    // Even identical paths do not match while the file does not exist: Qt gives an empty canonical
    // path for a missing file.
    EXPECT_FALSE(TAtomicFile::sameFile(dir.filePath("new.jpg"), dir.filePath("new.jpg")));
}
