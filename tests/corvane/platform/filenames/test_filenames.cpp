// The file-name pair: names of any bytes decode to text that encodes back to
// the same bytes, valid UTF-8 decodes as Qt's UTF-8 does, and bytes that are
// not UTF-8 are shown escaped. Installed as the locale's codec, Qt's own file
// roads (QFile, QDir's listing, QTextDecoder's pieces) keep the bytes too.
#include "corvane/platform/filenames.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextCodec>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct NameCase
{
    const char* what;
    QByteArray bytes;
    // How the user is shown the name (UTF-8).
    const char* shown;
    bool validUtf8;
};

// Qt's UTF-8 drops a byte-order mark that begins a name, which then names no
// file; the pair keeps it.
QString asQtWouldKeepIt(const QByteArray& utf8)
{
    return utf8.startsWith("\xef\xbb\xbf") ? QChar(0xFEFF) + QString::fromUtf8(utf8.mid(3)) : QString::fromUtf8(utf8);
}

const QList<NameCase>& names()
{
    static const QList<NameCase> cases{
        {"ASCII", "photo-01.jpg", "photo-01.jpg", true},
        {"two-byte UTF-8", "caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg", true},
        {"three-byte UTF-8", "\xe6\x9d\xb1\xe4\xba\xac.png", "\xe6\x9d\xb1\xe4\xba\xac.png", true},
        {"four-byte UTF-8", "\xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf.tif", "\xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf.tif", true},
        {"U+FFFD itself", "caf\xef\xbf\xbd.jpg", "caf\xef\xbf\xbd.jpg", true},
        {"a byte-order mark first", "\xef\xbb\xbfname.jpg", "\xef\xbb\xbfname.jpg", true},
        {"Latin-1 byte", "caf\xe9.jpg", "caf\\xE9.jpg", false},
        {"lone high bytes", "\x80x\xbf\xff\xfe", "\\x80x\\xBF\\xFF\\xFE", false},
        {"overlong slash", "a\xc0\xaf" "b", "a\\xC0\\xAFb", false},
        {"overlong three-byte NUL", "\xe0\x80\x80.jpg", "\\xE0\\x80\\x80.jpg", false},
        {"overlong four-byte", "\xf0\x82\x82\xac", "\\xF0\\x82\\x82\\xAC", false},
        {"encoded high surrogate", "\xed\xa0\x80.jpg", "\\xED\\xA0\\x80.jpg", false},
        {"encoded escape surrogate", "\xed\xb3\xa9.jpg", "\\xED\\xB3\\xA9.jpg", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", false},
        {"cut sequence before ASCII", "\xe6\x9d.jpg", "\\xE6\\x9D.jpg", false},
        {"cut sequence at the end", "x\xf0\x9f\x93", "x\\xF0\\x9F\\x93", false},
        {"valid after invalid", "\xe9\xc3\xa9\xe9", "\\xE9\xc3\xa9\\xE9", false},
        {"only invalid bytes", "\xe9\xff\x80", "\\xE9\\xFF\\x80", false},
    };
    return cases;
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

TEST(FileNames, EveryNameEncodesBackToItsBytesAndValidUtf8DecodesAsQtDoes)
{
    for (const NameCase& c : names()) {
        SCOPED_TRACE(c.what);
        const QString text = FileNames::decode(c.bytes);
        EXPECT_EQ(hex(FileNames::encode(text)), hex(c.bytes));
        EXPECT_EQ(FileNames::shown(text), asQtWouldKeepIt(c.shown));
        if (c.validUtf8) {
            EXPECT_EQ(text, asQtWouldKeepIt(c.bytes));
            EXPECT_EQ(hex(FileNames::encode(text)), hex(text.toUtf8()));
        } else {
            EXPECT_NE(text, QString::fromUtf8(c.bytes)) << "the name would be turned into a valid one";
        }
    }
}

TEST(FileNames, NamesThatDifferInBytesDifferInText)
{
    QStringList seen;
    for (const NameCase& c : names()) {
        const QString text = FileNames::decode(c.bytes);
        EXPECT_FALSE(seen.contains(text)) << c.what;
        seen << text;
    }
    EXPECT_NE(FileNames::decode("caf\xe9.jpg"), FileNames::decode("caf\xef\xbf\xbd.jpg"));
}

// Text the decoder never makes (a surrogate alone that stands for no byte)
// is no byte of a name: '?' as in Qt's UTF-8.
TEST(FileNames, ASurrogateThatStandsForNoByteBecomesAQuestionMark)
{
    const QString highAlone = QString("a") + QChar(0xD800) + "b";
    const QString lowBelowEscapes = QString("a") + QChar(0xDC41);
    EXPECT_EQ(FileNames::encode(highAlone), QByteArray("a?b"));
    EXPECT_EQ(FileNames::encode(lowBelowEscapes), QByteArray("a?"));
    EXPECT_EQ(FileNames::shown(highAlone), highAlone);
}

class InstalledCodec : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(FileNames::install()); }
};

TEST_F(InstalledCodec, QtsOwnConversionsAreThePair)
{
    EXPECT_TRUE(FileNames::install()) << "a second install keeps the codec";
    for (const NameCase& c : names()) {
        SCOPED_TRACE(c.what);
        const QString text = QFile::decodeName(c.bytes);
        EXPECT_EQ(text, FileNames::decode(c.bytes));
        EXPECT_EQ(hex(QFile::encodeName(text)), hex(c.bytes));
        EXPECT_EQ(hex(text.toLocal8Bit()), hex(c.bytes));
    }
}

// A stream decoded in pieces (QTextDecoder, as QTextStream and QProcess read)
// gives the same text wherever the pieces are cut, a cut sequence included.
TEST_F(InstalledCodec, PiecesDecodeAsTheWhole)
{
    QByteArray all;
    for (const NameCase& c : names())
        all += c.bytes + '\n';
    const QString whole = FileNames::decode(all);
    for (int cut = 1; cut < all.size(); ++cut) {
        std::unique_ptr<QTextDecoder> decoder(QTextCodec::codecForLocale()->makeDecoder());
        QString text = decoder->toUnicode(all.left(cut));
        text += decoder->toUnicode(all.mid(cut));
        ASSERT_EQ(text, whole) << "cut at " << cut;
        std::unique_ptr<QTextEncoder> encoder(QTextCodec::codecForLocale()->makeEncoder());
        QByteArray bytes = encoder->fromUnicode(whole.left(cut));
        bytes += encoder->fromUnicode(whole.mid(cut));
        ASSERT_EQ(hex(bytes), hex(all)) << "cut at " << cut;
    }
}

// Two files side by side, one named by a Latin-1 byte and one by U+FFFD:
// the folder lists both, and each name opens its own file.
TEST_F(InstalledCodec, EachNameOpensItsOwnFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    QStringList expected;
    for (const NameCase& c : names()) {
        const QByteArray path = folder + '/' + c.bytes;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << c.what;
        ASSERT_EQ(::write(fd, c.what, qstrlen(c.what)), ssize_t(qstrlen(c.what)));
        ::close(fd);
        expected << FileNames::decode(c.bytes);
    }
    QStringList listed = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    for (const NameCase& c : names()) {
        QFile f(dir.path() + '/' + FileNames::decode(c.bytes));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(f.readAll(), QByteArray(c.what));
    }
}

} // namespace
