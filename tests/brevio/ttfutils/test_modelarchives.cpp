// Model archives as the runner meets them: suffixes, several entries, wrong
// passwords (also one that passes the cipher's check byte), damaged and
// oversized files, folder names outside Latin-1, and archives exchanged with
// Info-ZIP's zip and unzip; the list of every archive the build shipped.
#include "core/messagelog.h"
#include "modelfixture.h"
#include "Brevio/ttfutils.h"
#include "Brevio/tzarchive.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Where the first entry's raw data starts in a ZIP file, after its local
// header; -1 when the file does not start with one.
int firstEntryStart(const QByteArray& zip)
{
    const uchar* p = reinterpret_cast<const uchar*>(zip.constData());
    if (zip.size() < 30 || qFromLittleEndian<quint32>(p) != 0x04034b50u)
        return -1;
    return 30 + qFromLittleEndian<quint16>(p + 26) + qFromLittleEndian<quint16>(p + 28);
}

// The first entry's raw data in a ZIP file.
QByteArray firstEntryData(const QByteArray& zip, int length)
{
    const int start = firstEntryStart(zip);
    return start < 0 ? QByteArray() : zip.mid(start, length);
}

// The output of a loaded runner tells which graph it holds.
bool holdsChannelGraph(TtfUtils& runner)
{
    runner.setRange(0.f, 1.f);
    const cv::Mat out = runner.proc(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.1, 0.2, 0.3)));
    return !out.empty() && std::abs(out.at<cv::Vec3w>(0, 0)[0] - 0.3 * 65535) < 2;
}

int run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

using Archives = ModelFixture;

TEST_F(Archives, SuffixIsCheckedWithoutRegardToCaseBeforeOpening)
{
    const QString good = archive("model.tz", {"channels"});
    struct Case
    {
        const char* name;
        bool loads;
    };
    for (const Case& c : {Case{"upper.TZ", true}, Case{"mixed.tZ", true}, Case{"x.tz.bak", false},
                          Case{"model.zip", false}, Case{"modeltz", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::copy(good, cachePath(c.name)));
        vltest::MessageLog log;
        TtfUtils runner;
        EXPECT_EQ(runner.setup(cachePath(c.name)), c.loads);
        EXPECT_EQ(runner.isLoaded(), c.loads);
        EXPECT_EQ(log.contains("It is not zipped file"), !c.loads);
        EXPECT_EQ(log.count(QtWarningMsg), c.loads ? 0 : 1);
    }
}

TEST_F(Archives, OnlyTheFirstEntryIsLoaded)
{
    TtfUtils runner;
    ASSERT_TRUE(runner.setup(archive("a.tz", {"channels", "gain"})));
    EXPECT_TRUE(holdsChannelGraph(runner));
    // A second set-up discards the first model.
    ASSERT_TRUE(runner.setup(archive("b.tz", {"gain", "channels"})));
    EXPECT_FALSE(holdsChannelGraph(runner));
}

// A network made before is taken up again only from an archive of the same
// bytes (not from one a byte apart), and never by two runners at once.
TEST_F(Archives, NetworksAreTakenUpAgainOnlyFromTheSameArchive)
{
    const QString path = archive("switch.tz", {"channels"});
    const cv::Mat image(3, 5, CV_32FC3, cv::Scalar(0.1, 0.5, 0.9));
    cv::Mat first;
    {
        TtfUtils runner;
        ASSERT_TRUE(runner.setup(path));
        EXPECT_TRUE(holdsChannelGraph(runner));
        first = runner.proc(image);
    }
    // An archive one byte apart, of the same size, is not taken for the kept
    // one: it is read, and the byte (the first of the entry's encrypted data,
    // after the 12-byte header) spoils it.
    QByteArray apart = readAll(path);
    const int start = firstEntryStart(apart);
    ASSERT_GT(start, 0);
    ASSERT_LT(start + 12, apart.size());
    apart[start + 12] = char(apart[start + 12] ^ 0x01);
    writeAll(cachePath("apart.tz"), apart);
    {
        vltest::MessageLog log;
        TtfUtils runner;
        EXPECT_FALSE(runner.setup(cachePath("apart.tz")));
        EXPECT_EQ(log.count(QtWarningMsg), 1) << log.messages().join('\n').toStdString();
    }

    // Two runners of the same archive at once, each with a network of its own.
    TtfUtils a, b;
    ASSERT_TRUE(a.setup(path));
    ASSERT_TRUE(b.setup(path));
    a.setRange(0.f, 1.f);
    b.setRange(0.f, 1.f);
    const cv::Mat fromA = a.proc(image), fromB = b.proc(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.3, 0.3, 0.3)));
    ASSERT_FALSE(fromA.empty());
    EXPECT_EQ(cv::norm(fromA, first, cv::NORM_INF), 0.0);
    EXPECT_EQ(b.proc(image).size(), image.size());
    EXPECT_EQ(cv::norm(a.proc(image), first, cv::NORM_INF), 0.0);
    a.clear();
    b.clear();

    // The same path holding another graph now: that graph is loaded.
    QFile::remove(path);
    ASSERT_EQ(archive("switch.tz", {"gain"}), path);
    TtfUtils runner;
    ASSERT_TRUE(runner.setup(path));
    EXPECT_FALSE(holdsChannelGraph(runner));
}

TEST_F(Archives, WrongPasswordLeavesTheRunnerUnloadedUntilAGoodArchive)
{
    QByteArray wrong = TzArchive::modelPassword();
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    const QString bad = archive("bad.tz", {"channels"}, wrong);
    const QString good = archive("good.tz", {"channels"});
    vltest::MessageLog log;
    TtfUtils runner;
    EXPECT_FALSE(runner.setup(bad));
    EXPECT_FALSE(runner.isLoaded());
    EXPECT_EQ(log.count(QtWarningMsg), 1);
    EXPECT_TRUE(runner.setup(good));
    EXPECT_TRUE(holdsChannelGraph(runner));
    // A failed set-up also drops a model loaded before.
    EXPECT_FALSE(runner.setup(bad));
    EXPECT_FALSE(runner.isLoaded());
}

// One in 256 wrong passwords passes the check byte; the data must still fail.
TEST_F(Archives, WrongPasswordPassingTheCheckByteFails)
{
    const QByteArray right = TzArchive::modelPassword();
    const QByteArray plain = graph("channels");
    const quint32 crc = qFromLittleEndian<quint32>(
        reinterpret_cast<const uchar*>(readAll(archive("probe.tz", {"channels"})).constData()) + 14);
    QString found;
    for (int i = 0; i < 4000 && found.isEmpty(); ++i) {
        const QByteArray wrong = QByteArray::number(i).toHex().leftJustified(32, 'f');
        const QString path = cachePath(QString("try%1.tz").arg(i));
        ASSERT_TRUE(TzArchive::write(path, wrong, {{"g.pb", plain}}).isEmpty());
        QByteArray header = firstEntryData(readAll(path), 12);
        ASSERT_EQ(header.size(), 12);
        TzArchive::decrypt(right, header);
        if (uchar(header.at(11)) == uchar(crc >> 24))
            found = path;
        else
            QFile::remove(path);
    }
    ASSERT_FALSE(found.isEmpty()) << "no wrong password with a matching check byte in 4000 tries";

    const TzArchive::ReadResult r = TzArchive::readFirstEntry(found, right);
    EXPECT_EQ(r.step, TzArchive::ReadEntry) << r.reason.toStdString();
    EXPECT_TRUE(r.data.isEmpty());
    vltest::MessageLog log;
    TtfUtils runner;
    EXPECT_FALSE(runner.setup(found));
    EXPECT_FALSE(runner.isLoaded());
    EXPECT_TRUE(log.contains("unzReadCurrentFile")) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(runner.setup(archive("good.tz", {"channels"})));
}

TEST_F(Archives, DamagedAndOversizedArchivesAreRefused)
{
    const QByteArray good = readAll(archive("good.tz", {"enhance"}));
    ASSERT_GT(good.size(), 1000);
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // The central directory's record of the first entry: declared size at +24.
    QByteArray huge = good;
    const int central = huge.indexOf(QByteArray::fromHex("504b0102"));
    ASSERT_GT(central, 0);
    qToLittleEndian<quint32>(0xfffffff0u, reinterpret_cast<uchar*>(huge.data()) + central + 24);
    QByteArray flipped = good;
    flipped[good.size() / 3] = char(flipped[good.size() / 3] ^ 0x40);
    const Case cases[] = {
        {"empty.tz", QByteArray()},
        {"half.tz", good.left(good.size() / 2)},
        {"noend.tz", good.left(good.size() - 10)},
        {"garbage.tz", QByteArray(5000, 'x')},
        {"huge.tz", huge},
        {"flipped.tz", flipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(cachePath(c.name), c.bytes);
        vltest::MessageLog log;
        TtfUtils runner;
        EXPECT_FALSE(runner.setup(cachePath(c.name)));
        EXPECT_FALSE(runner.isLoaded());
        EXPECT_EQ(log.count(QtWarningMsg), 1) << log.messages().join('\n').toStdString();
    }
    // The archive's bytes read in memory tell what its file tells, step, code and reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TzArchive::ReadResult file = TzArchive::readFirstEntry(cachePath(c.name), TzArchive::modelPassword());
        const TzArchive::ReadResult bytes = TzArchive::readFirstEntry(c.bytes, TzArchive::modelPassword());
        EXPECT_NE(file.step, TzArchive::Done);
        EXPECT_EQ(bytes.step, file.step);
        EXPECT_EQ(bytes.code, file.code);
        EXPECT_EQ(bytes.reason, file.reason);
    }
    const TzArchive::ReadResult fromBytes = TzArchive::readFirstEntry(good, TzArchive::modelPassword());
    ASSERT_EQ(fromBytes.step, TzArchive::Done) << fromBytes.reason.toStdString();
    EXPECT_EQ(fromBytes.data, graph("enhance"));
    EXPECT_EQ(fromBytes.entryName, TzArchive::readFirstEntry(cachePath("good.tz"), TzArchive::modelPassword()).entryName);
    const TzArchive::ReadResult r = TzArchive::readFirstEntry(cachePath("huge.tz"), TzArchive::modelPassword());
    EXPECT_EQ(r.step, TzArchive::ReadEntry);
    EXPECT_TRUE(r.reason.contains("refused")) << r.reason.toStdString();
    // The cap applies to the declared size, whatever the file holds.
    EXPECT_EQ(TzArchive::readFirstEntry(cachePath("good.tz"), TzArchive::modelPassword(), 100).step,
              TzArchive::ReadEntry);
    vltest::MessageLog log;
    TtfUtils runner;
    EXPECT_FALSE(runner.setup(cachePath("missing.tz")));
    EXPECT_TRUE(log.contains("can not be open"));
}

TEST_F(Archives, ModelFolderOutsideLatin1)
{
    const QString folder = cachePath(QString::fromUtf8("模型 Μοντέλα"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/Lumetra_HR.tz";
    ASSERT_TRUE(QFile::copy(archive("m.tz", {"channels"}), path));
    TtfUtils runner;
    EXPECT_TRUE(runner.setup(path));
    EXPECT_TRUE(holdsChannelGraph(runner));
}

// Archives go both ways between us and Info-ZIP.
TEST_F(Archives, ExchangeWithInfoZip)
{
    const QString password = QString::fromLatin1(TzArchive::modelPassword());
    const QString dir = m_cache.path();
    for (const bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        const QString ours = cachePath(deflate ? "ours_d.tz" : "ours_s.tz");
        ASSERT_TRUE(TzArchive::write(ours, TzArchive::modelPassword(), {{"channels.pb", graph("channels")}}, deflate)
                        .isEmpty());
        EXPECT_EQ(run("unzip", {"-tq", "-P", password, ours}, dir), 0);
        EXPECT_NE(run("unzip", {"-tq", "-P", "0123456789abcdef0123456789abcdef", ours}, dir), 0);
    }

    writeAll(cachePath("channels.pb"), graph("channels"));
    writeAll(cachePath("gain.pb"), graph("gain"));
    for (const char* level : {"-9", "-0"}) {
        SCOPED_TRACE(level);
        const QString theirs = cachePath(QString("theirs%1.tz").arg(level));
        ASSERT_EQ(run("zip", {"-q", level, "-P", password, theirs, "channels.pb", "gain.pb"}, dir), 0);
        TtfUtils runner;
        EXPECT_TRUE(runner.setup(theirs));
        EXPECT_TRUE(holdsChannelGraph(runner));
    }
    // Written to a pipe, zip puts the sizes after the data (flag bit 3) and
    // the check byte becomes the time's high byte.
    QProcess zip;
    zip.setWorkingDirectory(dir);
    zip.setStandardOutputFile(cachePath("streamed.tz"));
    zip.start("zip", {"-q", "-P", password, "-", "channels.pb"});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);
    TtfUtils runner;
    EXPECT_TRUE(runner.setup(cachePath("streamed.tz")));
    EXPECT_TRUE(holdsChannelGraph(runner));
}

namespace {

// The generator's list beside its archives, as name -> "size sha256" lines.
QMap<QString, QStringList> shippedList(const QString& path)
{
    QMap<QString, QStringList> list;
    const QJsonObject o = QJsonDocument::fromJson(readAll(path)).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        for (const QJsonValue& entry : it.value().toArray())
            list[it.key()] << QString::number(entry.toObject().value("size").toDouble(-1), 'f', 0) + " "
                                  + entry.toObject().value("sha256").toString();
    return list;
}

QString digestLine(const QString& path)
{
    const QByteArray bytes = readAll(path);
    return QString::number(bytes.size()) + " "
           + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Each run of the generator makes archives of new bytes (the cipher's header
// is random, the entries carry the time), so the build lists every archive it
// shipped under each name: this generation's, the one still in the output
// folder from before, and through the history the build tree keeps, the
// generations before a clean emptied the output folder. The build's own
// models folder lists its archives.
TEST_F(Archives, TheGeneratorListsEveryArchiveTheBuildShipped)
{
    const QStringList names = {"Lumetra_HR.tz", "Lumetra_HDR.tz"};
    const QMap<QString, QStringList> built = shippedList(builtModel("shipped-models.json"));
    for (const QString& name : names)
        EXPECT_TRUE(built.value(name).contains(digestLine(builtModel(name)))) << name.toStdString();

    const QString out = cachePath("models"), history = cachePath("history.json");
    QMap<QString, QStringList> generations;
    for (int generation = 0; generation < 3; ++generation) {
        SCOPED_TRACE(generation);
        if (generation == 2)
            ASSERT_TRUE(QDir(out).removeRecursively());  // a clean of the build's outputs
        ASSERT_EQ(run(QStringLiteral(BREVIO_MODELGEN), {out, history}, m_cache.path()), 0);
        const QMap<QString, QStringList> list = shippedList(out + "/shipped-models.json");
        for (const QString& name : names) {
            generations[name] << digestLine(out + "/" + name);
            EXPECT_EQ(generations[name].count(generations[name].last()), 1) << "a generation repeated bytes";
            QStringList listed = list.value(name);
            QStringList expected = generations[name];
            listed.sort();
            expected.sort();
            EXPECT_EQ(listed, expected) << name.toStdString();
        }
    }
}
