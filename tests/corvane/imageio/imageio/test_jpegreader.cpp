// JPEG files through the image reader, judged against libjpeg's own decoder
// (djpeg): a file whose image data is all there opens with djpeg's pixels,
// whatever harmless oddity djpeg warns about; a file whose data is missing or
// does not decode is refused.
#include "imageio/imagefixtures.h"
#include "imageio/imageiotestsupport.h"
#include "imageio/jpeglayouts.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/imagereadfailure.h"
#include "corvane/imageio/jpegstream.h"
#include "core/messagelog.h"
#include "core/testpaths.h"
#include "core/testprofiles.h"
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <jpeglib.h>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>

using namespace iotest;

namespace {

// A tool's standard output for `input` on its standard input (its standard
// error in `errors`).
QByteArray jpegReaderTool(const QString& program, const QStringList& args, const QByteArray& input,
                          int* exitCode = nullptr, QByteArray* errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    const bool done = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    if (exitCode)
        *exitCode = done ? p.exitCode() : -1;
    if (errors)
        *errors = p.readAllStandardError();
    return done ? p.readAllStandardOutput() : QByteArray();
}

// djpeg's decode of the bytes as 8-bit RGB (or grey), its exit code in `exitCode`
// (2 when it warned) and its words in `errors`.
cv::Mat djpegPixels(const QByteArray& jpeg, int* exitCode = nullptr, QByteArray* errors = nullptr)
{
    const QByteArray pnm = jpegReaderTool("djpeg", {"-pnm"}, jpeg, exitCode, errors);
    const QList<QByteArray> head = pnm.left(64).simplified().split(' ');
    if (head.size() < 4 || (head[0] != "P6" && head[0] != "P5"))
        return cv::Mat();
    const int width = head[1].toInt(), height = head[2].toInt(), channels = head[0] == "P6" ? 3 : 1;
    // The header is four fields, each followed by one white-space byte.
    int at = 0;
    for (int field = 0; field < 4; ++field) {
        while (at < pnm.size() && QChar(pnm[at]).isSpace())
            ++at;
        while (at < pnm.size() && !QChar(pnm[at]).isSpace())
            ++at;
    }
    ++at;
    if (pnm.size() - at != qint64(width) * height * channels)
        return cv::Mat();
    return cv::Mat(height, width, CV_8UC(channels), const_cast<char*>(pnm.constData() + at)).clone();
}

// The stream's segments: marker, offset and size, a scan's with its
// entropy-coded data.
struct JpegPart {
    int offset;
    int size;
    uchar marker;
};

QList<JpegPart> jpegParts(const QByteArray& b)
{
    QList<JpegPart> parts;
    int at = 2;
    while (at + 4 <= b.size() && uchar(b[at]) == 0xFF) {
        const uchar marker = uchar(b[at + 1]);
        if (marker == 0xD9)
            break;
        int end = at + 2 + ((uchar(b[at + 2]) << 8) | uchar(b[at + 3]));
        if (marker == 0xDA) {
            while (end + 1 < b.size()
                   && !(uchar(b[end]) == 0xFF && uchar(b[end + 1]) != 0 && (uchar(b[end + 1]) & 0xF8) != 0xD0))
                ++end;
        }
        parts.append({at, end - at, marker});
        at = end;
    }
    return parts;
}

QList<JpegPart> jpegPartsOf(const QByteArray& b, uchar marker)
{
    QList<JpegPart> out;
    for (const JpegPart& p : jpegParts(b))
        if (p.marker == marker)
            out.append(p);
    return out;
}

QByteArray inserted(QByteArray b, int at, const QByteArray& bytes)
{
    return b.insert(at, bytes);
}

QByteArray flipped(QByteArray b, int at, int count)
{
    for (int i = at; i < at + count && i < b.size(); ++i)
        b[i] = char(~uchar(b[i]));
    return b;
}

// Restart markers of the scan `scan`, by offset.
QList<int> restartMarkers(const QByteArray& b, const JpegPart& scan)
{
    QList<int> at;
    for (int i = scan.offset + 4; i + 1 < scan.offset + scan.size; ++i)
        if (uchar(b[i]) == 0xFF && (uchar(b[i + 1]) & 0xF8) == 0xD0)
            at.append(i);
    return at;
}

class JpegReader : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

struct JpegReadResult {
    cv::Mat image;
    TImageSpec spec;
    ImageReadFailure failure = ImageReadFailure::None;
};

JpegReadResult jpegRead(const QString& file)
{
    JpegReadResult r;
    QString name;
    bool converted = false;
    r.image = ImageIOManager::loadFile(file, r.spec, name, converted, TSMat::None, false, false, false);
    r.failure = lastImageReadFailure();
    return r;
}

// The bytes, written as `file`, are refused as damaged by every entry of the
// reader, with `reason` in a refusal's log line: the reader's check, or
// libjpeg itself where it gives up.
void expectRefusedAsDamaged(const QString& file, const QByteArray& bytes, const char* reason)
{
    ASSERT_TRUE(writeBytes(file, bytes));
    vltest::MessageLog log;
    const JpegReadResult r = jpegRead(file);
    EXPECT_TRUE(r.image.empty());
    EXPECT_EQ(int(r.failure), int(ImageReadFailure::Damaged));
    EXPECT_TRUE(ImageIOManager::loadFile(file.toStdString()).empty());
    const QStringList refusals = log.messages().filter("ERROR!!!");
    EXPECT_FALSE(refusals.filter(reason, Qt::CaseInsensitive).isEmpty()) << refusals.join('\n').toStdString();
}

} // namespace

// Complete files with what libjpeg passes over (stray bytes between segments,
// a missing EOI, data after the EOI) and the codings it reads (progressive,
// restart intervals, arithmetic) open with djpeg's pixels of the clean photo;
// files whose data is cut or does not decode are refused, by every entry of
// the reader.
TEST_F(JpegReader, CompleteFilesOpenWithDjpegsPixelsAndDamagedOnesAreRefused)
{
    const QByteArray photo = readBytes(vltest::photo("rocket.jpg"));
    const cv::Mat clean = djpegPixels(photo);
    ASSERT_FALSE(clean.empty());
    auto transcoded = [&](const QStringList& args) { return jpegReaderTool("jpegtran", args, photo); };
    const QByteArray progressive = transcoded({"-progressive"});
    const QByteArray arithmetic = transcoded({"-arithmetic"});
    const QByteArray restarts = transcoded({"-restart", "1"});
    // Sequential, one scan per component.
    ASSERT_TRUE(writeBytes(path("scans.txt"), "0;\n1;\n2;\n"));
    const QByteArray perComponent = transcoded({"-scans", path("scans.txt")});
    ASSERT_EQ(jpegPartsOf(perComponent, 0xDA).size(), 3);
    ASSERT_FALSE(progressive.isEmpty() || arithmetic.isEmpty() || restarts.isEmpty());

    const JpegPart dqt = jpegPartsOf(photo, 0xDB).first();
    const JpegPart scan = jpegPartsOf(photo, 0xDA).first();
    const QList<JpegPart> scans = jpegPartsOf(progressive, 0xDA);
    ASSERT_GE(scans.size(), 6);
    const JpegPart middle = scans[scans.size() / 2];
    const JpegPart arithmeticScan = jpegPartsOf(arithmetic, 0xDA).first();
    const QList<int> rst = restartMarkers(restarts, jpegPartsOf(restarts, 0xDA).first());
    ASSERT_GE(rst.size(), 8);
    const int someRst = rst[rst.size() / 2];
    QByteArray strayBetweenScans = progressive;
    for (int i = scans.size() - 1; i > 0; --i)
        strayBetweenScans.insert(scans[i].offset, QByteArray(2, '\0'));
    int tableAfterScan = -1; // the end of the first table between two scans
    for (const JpegPart& p : jpegParts(progressive))
        if (tableAfterScan < 0 && p.marker == 0xC4 && p.offset > scans[0].offset)
            tableAfterScan = p.offset + p.size;
    ASSERT_GT(tableAfterScan, 0);
    const QByteArray strayAfterCodes = inserted(photo, scan.offset + scan.size, QByteArray(3, '\0'));
    QByteArray wrongRst = restarts;
    wrongRst[someRst + 1] = char(0xD0 | ((uchar(wrongRst[someRst + 1]) + 3) & 7));

    const struct {
        const char* file;
        QByteArray bytes;
    } complete[] = {
        {"as taken.jpg", photo},
        {"stray zeros after DQT.jpg", inserted(photo, dqt.offset + dqt.size, QByteArray(2, '\0'))},
        {"stray text after DQT.jpg", inserted(photo, dqt.offset + dqt.size, "junk")},
        {"stray zeros before SOS.jpg", inserted(photo, scan.offset, QByteArray(2, '\0'))},
        {"zeros after the scan.jpg", strayAfterCodes},
        {"no EOI.jpg", photo.left(photo.size() - 2)},
        {"data after EOI.jpg", photo + QByteArray("\xff\xd8 trailing \xff\x00\xff\xc4 bytes", 20).repeated(8)},
        {"progressive.jpg", progressive},
        {"progressive, stray zeros between scans.jpg", strayBetweenScans},
        {"progressive, text after a table between scans.jpg", inserted(progressive, tableAfterScan, "junk")},
        {"progressive, no EOI.jpg", progressive.left(progressive.size() - 2)},
        {"restart intervals.jpg", restarts},
        {"a scan per component.jpg", perComponent},
        {"a scan per component, no EOI.jpg", perComponent.left(perComponent.size() - 2)},
        {"arithmetic.jpg", arithmetic},
        {"arithmetic progressive.jpg", transcoded({"-arithmetic", "-progressive"})},
    };
    for (const auto& c : complete) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(writeBytes(path(c.file), c.bytes));
        const JpegReadResult r = jpegRead(path(c.file));
        ASSERT_EQ(int(r.failure), int(ImageReadFailure::None));
        ASSERT_EQ(r.image.type(), clean.type());
        EXPECT_EQ(cv::norm(r.image, clean, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(r.image, djpegPixels(c.bytes), cv::NORM_INF), 0.0);
        EXPECT_FALSE(ImageIOManager::loadFile(path(c.file).toStdString()).empty());
    }

    const struct {
        const char* file;
        QByteArray bytes;
        const char* reason;
    } damaged[] = {
        {"cut inside the scan.jpg", photo.left(scan.offset + scan.size / 2), "premature end of data segment"},
        {"cut ten bytes short.jpg", photo.left(photo.size() - 10), "premature end of data segment"},
        {"progressive, cut between scans.jpg", progressive.left(middle.offset), "ends before the last scan"},
        {"progressive, last scan missing.jpg", progressive.left(scans.last().offset), "ends before the last scan"},
        {"last component's scan missing.jpg", perComponent.left(jpegPartsOf(perComponent, 0xDA).last().offset),
         "before the scan of every component"},
        {"progressive, cut inside a scan.jpg", progressive.left(middle.offset + middle.size / 2),
         "premature end of data segment"},
        {"64 bytes flipped.jpg", flipped(photo, scan.offset + scan.size / 2, 64), "extraneous bytes before marker"},
        {"64 bytes flipped early.jpg", flipped(photo, scan.offset + scan.size / 5, 64), "premature end"},
        {"progressive, 64 bytes flipped.jpg", flipped(progressive, scans[0].offset + scans[0].size / 2, 64),
         "bad Huffman code"},
        {"wrong restart marker.jpg", wrongRst, "instead of RST"},
        {"restart marker missing.jpg", restarts.left(someRst) + restarts.mid(someRst + 2),
         "extraneous bytes before marker 0xd"},
        {"arithmetic, cut inside the scan.jpg", arithmetic.left(arithmeticScan.offset + arithmeticScan.size / 2),
         "inside an arithmetic-coded scan"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.file);
        int djpegExit = 0;
        djpegPixels(c.bytes, &djpegExit);
        EXPECT_NE(djpegExit, 0) << "libjpeg warns or fails";
        expectRefusedAsDamaged(path(c.file), c.bytes, c.reason);
    }
}

// Every component needs its data however the file ends: a sequential
// component without its scan, or a progressive one without its first DC
// scan, is refused though an EOI follows (djpeg decodes both without a word,
// with the missing colour flat). A progressive file that sends some AC bits
// of no coefficient is complete, as libjpeg's encoder writes it.
TEST_F(JpegReader, EveryComponentNeedsItsDataWhateverEndsTheFile)
{
    const QByteArray photo = readBytes(vltest::photo("rocket.jpg"));
    auto scripted = [&](const char* name, const char* script) {
        return writeBytes(path(name), script) ? jpegReaderTool("jpegtran", {"-scans", path(name)}, photo)
                                              : QByteArray();
    };
    const QByteArray perComponent = scripted("sequential.txt", "0;\n1;\n2;\n");
    // Each component's DC and AC scans, the third component's last.
    const QByteArray componentsInTurn =
        scripted("in turn.txt", "0: 0 0 0 0;\n1: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 0 0 0 0;\n2: 1 63 0 0;\n");
    const QByteArray partial = scripted("partial.txt", "0,1,2: 0 0 0 1;\n0: 1 5 0 0;\n0: 0 0 1 0;\n");
    ASSERT_EQ(jpegPartsOf(perComponent, 0xDA).size(), 3);
    ASSERT_EQ(jpegPartsOf(componentsInTurn, 0xDA).size(), 6);
    ASSERT_EQ(jpegPartsOf(partial, 0xDA).size(), 3);
    const QByteArray eoi("\xff\xd9");

    ASSERT_TRUE(writeBytes(path("partial.jpg"), partial));
    const JpegReadResult complete = jpegRead(path("partial.jpg"));
    ASSERT_EQ(int(complete.failure), int(ImageReadFailure::None));
    EXPECT_EQ(cv::norm(complete.image, djpegPixels(partial), cv::NORM_INF), 0.0);

    const struct {
        const char* file;
        QByteArray bytes;
        const char* reason;
    } missing[] = {
        {"last component's scan missing, EOI.jpg", perComponent.left(jpegPartsOf(perComponent, 0xDA).last().offset) + eoi,
         "a component has no scan"},
        {"progressive, last component's scans missing, EOI.jpg",
         componentsInTurn.left(jpegPartsOf(componentsInTurn, 0xDA)[4].offset) + eoi, "a component has no DC scan"},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.file);
        int djpegExit = -1;
        EXPECT_FALSE(djpegPixels(c.bytes, &djpegExit).empty());
        EXPECT_EQ(djpegExit, 0) << "djpeg passes it";
        expectRefusedAsDamaged(path(c.file), c.bytes, c.reason);
    }
}

// JPEGs of processes the standard defines but libjpeg does not read here are
// refused as not supported, naming the process, where djpeg refuses them as
// unsupported too; frame headers no process allows are damage.
TEST_F(JpegReader, ProcessesTheReaderLacksAreNotSupportedRatherThanDamaged)
{
    const QByteArray photo = readBytes(vltest::photo("rocket.jpg"));
    const JpegPart frame = jpegPartsOf(photo, 0xC0).first();
    const JpegPart scan = jpegPartsOf(photo, 0xDA).first();
    // Its height 0 in the frame header, given by a DNL segment after the scan.
    QByteArray dnl = photo;
    const QByteArray height = dnl.mid(frame.offset + 5, 2);
    dnl.insert(scan.offset + scan.size, QByteArray("\xff\xdc\x00\x04", 4) + height);
    dnl[frame.offset + 5] = dnl[frame.offset + 6] = 0;
    QByteArray noWidth = photo;
    noWidth[frame.offset + 7] = noWidth[frame.offset + 8] = 0;

    const struct {
        const char* file;
        QByteArray bytes;
        const char* unsupported; // null: damaged
    } cases[] = {
        {"12-bit extended.jpg", jpegWithFrame(photo, 0xC1, 12), "a JPEG of 12-bit samples"},
        {"12-bit progressive.jpg", jpegWithFrame(photo, 0xC2, 12), "a JPEG of 12-bit samples"},
        {"lossless.jpg", jpegWithFrame(photo, 0xC3, 8), "lossless JPEG coding"},
        {"lossless 16-bit.jpg", jpegWithFrame(photo, 0xC3, 16), "lossless JPEG coding"},
        {"hierarchical.jpg", jpegWithFrame(photo, 0xC5, 8), "hierarchical JPEG coding"},
        {"DNL height.jpg", dnl, "a JPEG whose height is given after its image data, by a DNL marker"},
        {"JPEG-LS.jpg", jpegWithFrame(photo, 0xF7, 8), "JPEG-LS coding"},
        {"9-bit extended.jpg", jpegWithFrame(photo, 0xC1, 9), nullptr},
        {"reserved frame marker.jpg", jpegWithFrame(photo, 0xC8, 8), nullptr},
        {"no width.jpg", noWidth, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(c.bytes.isEmpty());
        int djpegExit = 0;
        QByteArray djpegWords;
        djpegPixels(c.bytes, &djpegExit, &djpegWords);
        EXPECT_EQ(djpegExit, 1) << "djpeg refuses it";
        ASSERT_TRUE(writeBytes(path(c.file), c.bytes));
        const JpegReadResult r = jpegRead(path(c.file));
        EXPECT_TRUE(r.image.empty());
        if (c.unsupported) {
            EXPECT_TRUE(djpegWords.toLower().contains("not supported") || djpegWords.contains("Unsupported"))
                << djpegWords.toStdString();
            EXPECT_EQ(int(r.failure), int(ImageReadFailure::Unsupported));
            EXPECT_EQ(lastImageReadUnsupported().toStdString(), c.unsupported);
        } else {
            EXPECT_EQ(int(r.failure), int(ImageReadFailure::Damaged));
            EXPECT_TRUE(lastImageReadUnsupported().isEmpty());
        }
        EXPECT_EQ(readBytes(path(c.file)), c.bytes);
    }
}

// Thousands of metadata segments before the image data: the photo opens as
// it does without them, its own Exif orientation and ICC profile kept.
namespace {

void jpegReaderOverAllowance(int)
{
    static const char text[] = "the reader used up its processor allowance on a flood of segments\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(1);
}

// Some more seconds of processor time for the whole program; past them the
// kernel signals it and the program ends as failed. A reader that walks what
// it kept for every new segment grinds through a flood for minutes: that has
// to fail, not pass slowly.
class JpegReaderCpuAllowance
{
public:
    explicit JpegReaderCpuAllowance(rlim_t seconds)
    {
        ::getrlimit(RLIMIT_CPU, &m_old);
        rusage used{};
        ::getrusage(RUSAGE_SELF, &used);
        rlimit tight = m_old;
        tight.rlim_cur = rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + seconds;
        if (m_old.rlim_max != RLIM_INFINITY)
            tight.rlim_cur = std::min(tight.rlim_cur, m_old.rlim_max);
        m_oldHandler = std::signal(SIGXCPU, jpegReaderOverAllowance);
        ::setrlimit(RLIMIT_CPU, &tight);
    }
    ~JpegReaderCpuAllowance()
    {
        ::setrlimit(RLIMIT_CPU, &m_old);
        std::signal(SIGXCPU, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

} // namespace

TEST_F(JpegReader, MarkerFloodsOpenAsThePhotoWithoutThem)
{
    const cv::Mat pic = quadrants(96, 64);
    const QByteArray adobe = iccResource("Adobe98.icc");
    ASSERT_FALSE(adobe.isEmpty());
    ASSERT_TRUE(writeImage(path("photo.jpg"), pic, [&](OIIO::ImageSpec& s) {
        s.attribute("Orientation", 6);
        s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, adobe.size()), adobe.constData());
    }));
    const QByteArray photo = readBytes(path("photo.jpg"));
    const JpegReadResult plain = jpegRead(path("photo.jpg"));
    ASSERT_EQ(plain.image.size(), cv::Size(64, 96));
    ASSERT_EQ(plain.spec.colorProfile(), QString("Adobe98"));
    const QByteArray progressive = jpegReaderTool("jpegtran", {"-progressive", "-copy", "all"}, photo);
    const QList<JpegPart> scans = jpegPartsOf(progressive, 0xDA);
    ASSERT_GE(scans.size(), 2);

    auto segments = [](int count, const std::function<QByteArray(int)>& one) {
        QByteArray b;
        for (int i = 0; i < count; ++i)
            b += one(i);
        return b;
    };
    auto empty = [](int i) { return QByteArray("\xff") + char(0xE0 + i % 16) + QByteArray("\x00\x02", 2); };
    auto app2 = [](int) { return QByteArray("\xff\xe2\x00\x06" "abcd", 8); };
    auto comment = [](int) { return QByteArray("\xff\xfe\x00\x04" "hi", 6); };
    // A stray byte after each segment, which libjpeg warns about and passes over.
    auto emptyAndStray = [&](int i) { return empty(i) + 'x'; };
    auto beforeScans = [&](const QByteArray& flood) { return photo.left(2) + flood + photo.mid(2); };
    auto betweenScans = [&](const QByteArray& flood) { return inserted(progressive, scans[1].offset, flood); };
    const struct {
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"100000 empty APP segments.jpg", beforeScans(segments(100000, empty))},
        {"60000 APP2 segments.jpg", beforeScans(segments(60000, app2))},
        {"20000 comments.jpg", beforeScans(segments(20000, comment))},
        {"999 empty APP segments.jpg", beforeScans(segments(999, empty))}, // within the bound, read as it is
        {"100000 empty APP segments between scans.jpg", betweenScans(segments(100000, empty))},
        {"100000 APP segments and stray bytes between scans.jpg", betweenScans(segments(100000, emptyAndStray))},
        {"20000 comments between scans.jpg", betweenScans(segments(20000, comment))},
        {"999 empty APP segments between scans.jpg", betweenScans(segments(999, empty))},
        {"600 comments before and 600 between scans.jpg",
         inserted(betweenScans(segments(600, comment)), 2, segments(600, comment))},
    };
    // A fraction of a second each; a reader that walks its kept segments for
    // every new one, or the stream for every warning, needs minutes.
    const JpegReaderCpuAllowance allowance(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(writeBytes(path(c.file), c.bytes));
        const JpegReadResult r = jpegRead(path(c.file));
        ASSERT_EQ(int(r.failure), int(ImageReadFailure::None));
        EXPECT_EQ(cv::norm(r.image, plain.image, cv::NORM_INF), 0.0);
        EXPECT_EQ(r.spec.colorProfile(), plain.spec.colorProfile());
        EXPECT_EQ(ImageIOManager::getImageSize(path(c.file)), QSize(64, 96));
        EXPECT_EQ(ImageIOManager::getImageColorspace(path(c.file)), ImageIOManager::getImageColorspace(path("photo.jpg")));
    }
    // Cut inside a scan's data, a flooded photo is still refused.
    const QByteArray flood = segments(100000, empty);
    const JpegPart largest = *std::max_element(scans.begin() + 1, scans.end(),
                                               [](const JpegPart& a, const JpegPart& b) { return a.size < b.size; });
    const struct {
        const char* file;
        QByteArray bytes;
    } cut[] = {
        {"flooded and cut.jpg", photo.left(2) + flood + photo.left(photo.size() - 40).mid(2)},
        {"flooded between scans and cut.jpg",
         inserted(progressive.left(largest.offset + largest.size / 2), scans[1].offset, flood)},
    };
    for (const auto& c : cut) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(writeBytes(path(c.file), c.bytes));
        EXPECT_EQ(int(jpegRead(path(c.file)).failure), int(ImageReadFailure::Damaged));
    }
}

namespace {

// An old-style JPEG TIFF (compression 6) around a baseline JPEG file of
// width x height 4:4:4 pixels: its interchange header (up to the scan) named
// by JPEGInterchangeFormat, its scan data as the one strip.
QByteArray oldStyleJpegTiff(const QByteArray& jpeg, quint32 width, quint32 height)
{
    const JpegPart scan = jpegPartsOf(jpeg, 0xDA).first();
    const quint32 header = quint32(scan.offset + 2 + ((uchar(jpeg[scan.offset + 2]) << 8) | uchar(jpeg[scan.offset + 3])));
    QByteArray b("II*\0\0\0\0\0", 8);
    b += jpeg;
    const quint32 bitsAt = quint32(b.size());
    b += QByteArray("\x08\0\x08\0\x08\0\0\0", 8);
    const quint32 ifd = quint32(b.size());
    b[4] = char(ifd & 0xff);
    b[5] = char((ifd >> 8) & 0xff);
    b[6] = char((ifd >> 16) & 0xff);
    b[7] = char(ifd >> 24);
    auto put16 = [&b](quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto put32 = [&](quint32 v) { put16(v & 0xffff); put16(v >> 16); };
    const quint32 tags[][4] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, bitsAt}, {259, 3, 1, 6}, {262, 3, 1, 6},
        {273, 4, 1, 8 + header}, {277, 3, 1, 3}, {278, 4, 1, height}, {279, 4, 1, quint32(jpeg.size()) - header},
        {513, 4, 1, 8}, {514, 4, 1, header}, {530, 3, 2, 1 | (1 << 16)},
    };
    put16(sizeof tags / sizeof tags[0]);
    for (const auto& t : tags) {
        put16(t[0]);
        put16(t[1]);
        put32(t[2]);
        put32(t[3]);
    }
    put32(0);
    return b;
}

// The pieces of a classic little-endian TIFF's first directory: their offsets'
// and byte counts' tags.
std::pair<int, int> pieceTags(const QByteArray& tif)
{
    return tiffStripEntry(tif, 273, 0) >= 0 ? std::make_pair(273, 279) : std::make_pair(324, 325);
}

} // namespace

// JPEG-compressed TIFFs, new-style in strips and tiles and old-style: whole
// ones open as the image library decodes them; cut or damaged JPEG data in a
// strip or tile is refused instead of opening with grey or smeared bands.
TEST_F(JpegReader, JpegCompressedTiffsOpenWholeAndAreRefusedDamaged)
{
    const QByteArray photo = readBytes(vltest::photo("rocket.jpg"));
    const cv::Mat pixels = djpegPixels(photo);
    ASSERT_TRUE(writeImage(path("source.tif"), pixels, [](OIIO::ImageSpec& s) { s.attribute("compression", "none"); }));
    // The photo re-encoded without subsampling, for the old-style file's tags.
    const QByteArray fullChroma = jpegReaderTool("cjpeg", {"-sample", "1x1", "-quality", "95"},
                                                 jpegReaderTool("djpeg", {"-pnm"}, photo));
    ASSERT_FALSE(fullChroma.isEmpty());
    const struct {
        const char* file;
        QStringList tiffcp; // empty: old-style
    } layouts[] = {
        {"strips.tif", {"-c", "jpeg", "-r", "16"}},
        {"rgb strips.tif", {"-c", "jpeg:r", "-r", "32"}},
        {"tiles.tif", {"-c", "jpeg", "-t", "-w", "64", "-l", "64"}},
        {"old-style.tif", {}},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.file);
        const QString file = path(l.file);
        if (l.tiffcp.isEmpty())
            ASSERT_TRUE(writeBytes(file, oldStyleJpegTiff(fullChroma, quint32(pixels.cols), quint32(pixels.rows))));
        else
            ASSERT_EQ(QProcess::execute("tiffcp", QStringList(l.tiffcp) << path("source.tif") << file), 0);
        const QByteArray whole = readBytes(file);
        const JpegReadResult r = jpegRead(file);
        ASSERT_EQ(int(r.failure), int(ImageReadFailure::None));
        auto in = OIIO::ImageInput::open(file.toStdString());
        ASSERT_TRUE(in);
        cv::Mat library(in->spec().height, in->spec().width, CV_8UC3);
        ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, library.data));
        EXPECT_EQ(cv::norm(r.image, library, cv::NORM_INF), 0.0);
        EXPECT_LT(cv::norm(r.image, pixels, cv::NORM_L1) / double(pixels.total() * 3), 6.0) << "the photo";

        const auto tags = pieceTags(whole);
        int pieces = 0;
        while (tiffStripEntry(whole, tags.second, pieces) >= 0)
            ++pieces;
        ASSERT_GT(pieces, 0);
        QByteArray halved = whole, damaged = whole;
        for (int i = 0; i < pieces; ++i)
            ASSERT_TRUE(setTiffStripEntry(halved, tags.second, i, quint32(tiffStripEntry(whole, tags.second, i) / 2)));
        const int middle = pieces / 2;
        const qint64 at = tiffStripEntry(whole, tags.first, middle) + tiffStripEntry(whole, tags.second, middle) / 2;
        damaged = flipped(damaged, int(at), 64);
        for (const auto& bad : {std::make_pair("halved", halved), std::make_pair("flipped", damaged)}) {
            SCOPED_TRACE(bad.first);
            const QString badFile = path(QString(bad.first) + " " + l.file);
            ASSERT_TRUE(writeBytes(badFile, bad.second));
            vltest::MessageLog log;
            const JpegReadResult b = jpegRead(badFile);
            EXPECT_TRUE(b.image.empty());
            EXPECT_EQ(int(b.failure), int(ImageReadFailure::Damaged));
            EXPECT_TRUE(ImageIOManager::loadFile(badFile.toStdString()).empty());
            EXPECT_FALSE(log.messages().filter("ERROR!!!").isEmpty());
        }
    }
}

// The check of a JPEG TIFF's strips says whole only when it read and checked
// every one: JPEG data it could not read is no evidence of a whole file.
TEST_F(JpegReader, AJpegTiffWhoseDataCannotBeReadIsNotWhole)
{
    const cv::Mat pixels = quadrants(128, 96);
    ASSERT_TRUE(writeImage(path("source.tif"), pixels, [](OIIO::ImageSpec& s) { s.attribute("compression", "none"); }));
    ASSERT_EQ(QProcess::execute("tiffcp", {"-c", "jpeg", "-r", "16", path("source.tif"), path("strips.tif")}), 0);
    const QByteArray file = QFile::encodeName(path("strips.tif"));
    const int readable = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    const int writeOnly = ::open(file.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(readable, 0);
    ASSERT_GE(writeOnly, 0);
    EXPECT_TRUE(JpegStream::checkTiff(readable, "strips.tif").whole);
    const JpegStream::Verdict unread = JpegStream::checkTiff(writeOnly, "strips.tif");
    EXPECT_FALSE(unread.whole);
    EXPECT_FALSE(unread.unsupported);
    EXPECT_NE(unread.reason.find("could not be read"), std::string::npos) << unread.reason;
    ::close(readable);
    ::close(writeOnly);
}

namespace {

// A CMYK JPEG written by libjpeg from `stored` (8-bit, four samples a pixel,
// as the file stores them: libjpeg writes an Adobe segment, whose readers take
// 0 for full ink), with `icc` in its ICC segments.
QByteArray cmykJpeg(const cv::Mat& stored, const QByteArray& icc)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(stored.cols);
    cinfo.image_height = JDIMENSION(stored.rows);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.constData()), unsigned(icc.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(stored.ptr(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char*>(out), int(size));
    free(out);
    return bytes;
}

// libjpeg's decode of a CMYK JPEG's stored samples, run here on its own.
cv::Mat cmykJpegSamples(const QByteArray& jpeg)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    cv::Mat samples(int(cinfo.output_height), int(cinfo.output_width), CV_8UC4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = samples.ptr(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return samples;
}

struct JpegRow {
    const char* name;
    JpegLayout layout;
    // Empty: opens with libjpeg's pixels; else the refusal names this.
    const char* refusedFor = "";
};

JpegLayout jpegLayout(std::function<void(JpegLayout&)> edit)
{
    JpegLayout l;
    edit(l);
    return l;
}

// libjpeg's samples as the reader hands the photo: RGB as decoded, Adobe's
// inverted inks as each colour's ink times the black's.
cv::Mat jpegExpected(const cv::Mat& samples)
{
    if (samples.channels() == 3)
        return samples;
    cv::Mat rgb(samples.size(), CV_8UC3);
    for (int y = 0; y < samples.rows; ++y)
        for (int x = 0; x < samples.cols; ++x) {
            const cv::Vec4b k = samples.at<cv::Vec4b>(y, x);
            for (int c = 0; c < 3; ++c)
                rgb.at<cv::Vec3b>(y, x)[c] = uchar((k[c] * k[3] + 127) / 255);
        }
    return rgb;
}

} // namespace

// A CMYK JPEG with an embedded CMYK profile opens with the colours Little CMS
// gives for its inks (its Adobe segment's samples, 0 for full ink, turned
// back), in the working space and in sRGB, as a TIFF's and a PSD's do.
TEST_F(JpegReader, InksWithTheirProfileFollowLittleCms)
{
    const QByteArray press = vltest::makeCmykProfile("Test press");
    cv::Mat stored(27, 35, CV_8UC4);
    cv::randu(stored, 0, 256);
    cv::GaussianBlur(stored, stored, cv::Size(5, 5), 0); // a picture JPEG codes near its samples
    const QByteArray jpeg = cmykJpeg(stored, press);
    ASSERT_TRUE(writeBytes(path("cmyk.jpg"), jpeg));
    const cv::Mat decoded = cmykJpegSamples(jpeg);
    std::vector<double> inks;
    for (int y = 0; y < decoded.rows; ++y)
        for (int x = 0; x < decoded.cols * 4; ++x)
            inks.push_back((255 - decoded.ptr<uchar>(y)[x]) / 2.55);
    cmsHPROFILE from = cmsOpenProfileFromMem(press.constData(), cmsUInt32Number(press.size()));
    for (const bool toWorking : {true, false}) {
        SCOPED_TRACE(toWorking ? "working space, 16 bits" : "sRGB, 8 bits");
        const cv::Mat expected = littleCmsPicture(from, TYPE_CMYK_DBL, inks.data(), decoded.size(), toWorking);
        ASSERT_FALSE(expected.empty());
        const StoredRead read = colourPicture(path("cmyk.jpg"), toWorking);
        ASSERT_FALSE(read.image.empty()) << int(read.failure);
        ASSERT_EQ(read.image.type(), expected.type());
        const double worst = cv::norm(read.image, expected, cv::NORM_INF);
        std::printf("lcms\tcmyk jpeg\t%s\tlargest difference %.0f, mean %.2f\n", toWorking ? "working16" : "sRGB8",
                    worst, cv::norm(read.image, expected, cv::NORM_L1) / double(read.image.total() * 3));
        EXPECT_EQ(worst, 0);
    }
    cmsCloseProfile(from);
}

// Every colour declaration of a JPEG decides the picture: the Adobe
// segment's transform (none, YCbCr, YCCK) for three and four components,
// JFIF's YCbCr at every subsampling, progressive or not. A transform libjpeg
// would only guess at, or a precision it lacks, is refused naming it.
TEST_F(JpegReader, ColourDeclarationsAreFollowedLikeLibjpegOrRefused)
{
    const JpegRow rows[] = {
        {"grey", jpegLayout([](JpegLayout& l) { l.components = 1; })},
        {"ycbcr 4:4:4", jpegLayout([](JpegLayout&) {})},
        {"ycbcr 4:2:2", jpegLayout([](JpegLayout& l) { l.hSampling = 2; })},
        {"ycbcr 4:2:0", jpegLayout([](JpegLayout& l) { l.hSampling = 2, l.vSampling = 2; })},
        {"ycbcr 4:4:0", jpegLayout([](JpegLayout& l) { l.vSampling = 2; })},
        {"ycbcr 4:1:1", jpegLayout([](JpegLayout& l) { l.hSampling = 4; })},
        {"ycbcr 4:2:0 progressive", jpegLayout([](JpegLayout& l) { l.hSampling = 2, l.vSampling = 2, l.progressive = true; })},
        {"ycbcr Adobe transform 1", jpegLayout([](JpegLayout& l) { l.adobeMarker = true; })},
        {"rgb Adobe transform 0", jpegLayout([](JpegLayout& l) { l.transformed = false; })},
        {"rgb Adobe transform 0 progressive", jpegLayout([](JpegLayout& l) { l.transformed = false, l.progressive = true; })},
        {"cmyk Adobe transform 0", jpegLayout([](JpegLayout& l) { l.components = 4, l.transformed = false; })},
        {"ycck Adobe transform 2", jpegLayout([](JpegLayout& l) { l.components = 4; })},
        {"ycck 4:2:0 progressive", jpegLayout([](JpegLayout& l) { l.components = 4, l.hSampling = 2, l.vSampling = 2, l.progressive = true; })},
        // Refused in words.
        {"three components, Adobe transform 2",
         jpegLayout([](JpegLayout& l) { l.adobeMarker = true, l.transformInFile = 2; }), "Adobe transform of 2 for 3 components"},
        {"four components, Adobe transform 1",
         jpegLayout([](JpegLayout& l) { l.components = 4, l.transformInFile = 1; }), "Adobe transform of 1 for 4 components"},
        {"three components, Adobe transform 7",
         jpegLayout([](JpegLayout& l) { l.transformed = false, l.transformInFile = 7; }), "Adobe transform of 7 for 3 components"},
        {"12-bit", jpegLayout([](JpegLayout& l) { l.precisionInFile = 12; }), "12-bit"},
        {"12-bit cmyk progressive", jpegLayout([](JpegLayout& l) { l.components = 4, l.progressive = true, l.precisionInFile = 12; }), "12-bit"},
    };
    for (const JpegRow& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = path(QString::fromLatin1(r.name).replace(' ', '_').replace(':', '-') + ".jpg");
        ASSERT_TRUE(writeJpeg(file, r.layout, unsigned(qHash(QString::fromLatin1(r.name)))));
        if (*r.refusedFor) {
            expectRefusedNaming(file, r.refusedFor);
            continue;
        }
        QString why;
        const cv::Mat samples = libjpegSamples(file, &why);
        ASSERT_FALSE(samples.empty()) << why.toStdString();
        const StoredRead got = storedPicture(file, false);
        ASSERT_FALSE(got.image.empty()) << int(got.failure);
        const cv::Mat expected = jpegExpected(samples);
        ASSERT_EQ(got.image.size(), expected.size());
        ASSERT_EQ(got.image.type(), expected.type());
        EXPECT_LE(maxDiff(got.image, expected), 1);
    }
}
