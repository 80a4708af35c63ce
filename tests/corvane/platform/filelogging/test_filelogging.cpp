// The rolling file appender behind the program's file logging, driven through
// Qt's message log as the program drives it: line format, detail level,
// categories, monthly rolling and the file limit on a set clock, and lines of
// several threads arriving whole.
#include "corvane/platform/logger.h"
#include "corvane/platform/rollingfileappender.h"
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// The category names must match those given to registerCategory letter for letter, as they decide
// which appender gets a record.
Q_LOGGING_CATEGORY(lcTestQml, "qml")
Q_LOGGING_CATEGORY(lcTestSsl, "qt.network.ssl")

namespace {

// The type is padded to seven places on the right, so [Debug  ] and [Warning] line up.
const char* const kMainFormat =
    "%{time}{yyyy-MM-ddTHH:mm:ss.zzz} [%{type:-7}] <%{function} line #: %{line}> Thread ID: %{threadid} %{message}\n";

// Reads a log back line by line. The line end that closes the last record would yield an empty
// last entry, so one such entry is dropped. A file that cannot be opened gives an empty list, just
// like an empty file.
QStringList lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// The moment is taken in local time, as the expected lines show it. Without a time of day it is
// noon, well away from any change of date.
qint64 msAt(int year, int month, int day, int h = 12, int m = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

// Registers appenders with the process logger for one test and takes them
// out again, with the system clock and Qt's handler back afterwards.
class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Qt returns the current handler only when another is installed, so it is taken out for a
        // moment and put straight back.
        previous = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(previous);
    }
    void TearDown() override
    {
        for (AbstractAppender* a : registered)
            cuteLoggerInstance()->removeAppender(a);
        // A test's clock may refer to a local variable of that test, so it must not stay
        // installed. An empty function brings the system time back.
        Logger::setClock({});
        qInstallMessageHandler(previous);
    }
    // For appenders that take records of all categories; registerCategory limits one to a single
    // category.
    void registerAll(AbstractAppender* a)
    {
        cuteLoggerInstance()->registerAppender(a);
        registered << a;
    }
    void registerCategory(const QString& category, AbstractAppender* a)
    {
        cuteLoggerInstance()->registerCategoryAppender(category, a);
        registered << a;
    }

    QTemporaryDir dir;
    QtMessageHandler previous = nullptr;
    QList<AbstractAppender*> registered;
};

// As qWarning() logs where the message context is compiled in.
void emitMainLine()
{
    // File, line and function are passed by hand, so they are present even in a build where
    // qWarning() leaves them out.
    QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).warning() << "disk almost full";
}

TEST_F(LoggingTest, MainLineCarriesTimeLevelFunctionLineAndThread)
{
    RollingFileAppender main(dir.filePath(QStringLiteral("run-Main.vmlog")));
    // Level 0 lets debug records through, which the second line needs.
    main.setDetailsLevel(0);
    main.setFormat(QString::fromLatin1(kMainFormat));
    registerAll(&main);
    Logger::setClock([] { return msAt(2026, 3, 7, 9, 5, 3, 42); });
    emitMainLine();
    qDebug().noquote() << "\u00fcber \u65e5\u672c";
    const QStringList got = lines(main.fileName());
    // Stops here if a line is missing, as the checks below index into the list.
    ASSERT_EQ(got.size(), 2);
    const QRegularExpression line(QStringLiteral(
        "^2026-03-07T09:05:03\\.042 \\[Warning\\] <\\{anonymous\\}::emitMainLine line #: \\d+> Thread ID: 0x[0-9a-f]+ "
        "disk almost full$"));
    EXPECT_TRUE(line.match(got[0]).hasMatch()) << got[0].toStdString();
    EXPECT_TRUE(got[1].startsWith(QStringLiteral("2026-03-07T09:05:03.042 [Debug  ] <"))) << got[1].toStdString();
    EXPECT_TRUE(got[1].endsWith(QStringLiteral("\u00fcber \u65e5\u672c"))) << got[1].toStdString();
}

// A file name's bytes that are not UTF-8 (held as U+DC80..U+DCFF) are written
// as \xHH whether the message is quoted or not; U+FFFD and other text stay.
TEST_F(LoggingTest, BytesOfANameThatAreNotUtf8AreWrittenEscaped)
{
    RollingFileAppender main(dir.filePath(QStringLiteral("run-Main.vmlog")));
    main.setFormat(QStringLiteral("%{message}\n"));
    registerAll(&main);
    // The byte 0xE9 is held as 0xDC00 + 0xE9 = U+DCE9 and must come out as \xE9.
    const QString latin1 = QStringLiteral("/p/caf") + QChar(0xDCE9) + QStringLiteral(".jpg");
    const QString replaced = QStringLiteral("/p/caf\uFFFD.jpg");
    qInfo().noquote() << "opened" << latin1 << replaced;
    // Without noquote QDebug adds quotes and writes the lone surrogate as an escape of its own.
    // The log must show \xE9 here too.
    qInfo() << "opened" << latin1;
    // A character beyond U+FFFF is held as two surrogates, and the second may fall into the range
    // used for raw bytes. Only one standing alone may be escaped. Typed text that merely looks
    // like an escape stays as well.
    qInfo().noquote() << "a pair stays" << QString::fromUtf8("\xf0\x9f\x93\xb7") << "\\uDC41";
    const QStringList got = lines(main.fileName());
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0], QStringLiteral("opened /p/caf\\xE9.jpg /p/caf\uFFFD.jpg"));
    EXPECT_EQ(got[1], QStringLiteral("opened \"/p/caf\\xE9.jpg\""));
    EXPECT_EQ(got[2], QString::fromUtf8("a pair stays \xf0\x9f\x93\xb7 \\uDC41"));
}

// Four records go to four appenders: one takes all, one only warnings and worse, and two a single
// category each. They get 4, 3, 1 and 1 lines.
TEST_F(LoggingTest, DetailLevelAndCategoriesPickTheirRecords)
{
    RollingFileAppender all(dir.filePath(QStringLiteral("x-Main.vmlog")));
    RollingFileAppender warnings(dir.filePath(QStringLiteral("x-Warn.vmlog")));
    RollingFileAppender qml(dir.filePath(QStringLiteral("x-QML.vmlog")));
    RollingFileAppender ssl(dir.filePath(QStringLiteral("x-Network.vmlog")));
    all.setDetailsLevel(0);
    warnings.setDetailsLevel(Logger::Warning);
    // The format ends in a backslash and an n, two characters that the appender must turn into a
    // line end. A width of 5 pads but never cuts, so Warning keeps its seven letters.
    for (auto* a : {&all, &warnings, &qml, &ssl})
        a->setFormat(QStringLiteral("%{category}|%{type:5}|%{message}\\n"));
    registerAll(&all);
    registerAll(&warnings);
    registerCategory(QStringLiteral("qml"), &qml);
    registerCategory(QStringLiteral("qt.network.ssl"), &ssl);
    qDebug() << "plain";
    qCWarning(lcTestQml) << "from the interface";
    qCWarning(lcTestSsl) << "handshake";
    qCritical() << "broken";
    // qCritical() is logged under the name Error.
    EXPECT_EQ(lines(all.fileName()), (QStringList{"default|Debug|plain", "qml|Warning|from the interface",
                                                  "qt.network.ssl|Warning|handshake", "default|Error|broken"}));
    EXPECT_EQ(lines(warnings.fileName()), (QStringList{"qml|Warning|from the interface",
                                                       "qt.network.ssl|Warning|handshake", "default|Error|broken"}));
    EXPECT_EQ(lines(qml.fileName()), QStringList{"qml|Warning|from the interface"});
    EXPECT_EQ(lines(ssl.fileName()), QStringList{"qt.network.ssl|Warning|handshake"});

    // Removed appenders take nothing more; registered again they continue.
    cuteLoggerInstance()->removeAppender(&qml);
    qCWarning(lcTestQml) << "unheard";
    // Called directly and not through the fixture's helper, as the appender is already on the
    // fixture's list.
    cuteLoggerInstance()->registerCategoryAppender(QStringLiteral("qml"), &qml);
    qCWarning(lcTestQml) << "heard";
    // The first record and "heard" make two; "unheard" fell into the gap.
    EXPECT_EQ(lines(qml.fileName()).size(), 2);
    EXPECT_EQ(lines(qml.fileName()).last(), QStringLiteral("qml|Warning|heard"));
}

TEST_F(LoggingTest, MonthlyRollKeepsThirtyOfItsOwnFiles)
{
    const QString base = dir.filePath(QStringLiteral("2026-01-15-10-20-7-Main.vmlog"));
    // Files of others in the same folder, some named much like ours.
    const QStringList foreign = {QStringLiteral("2026-01-15-10-20-7-QML.vmlog"),
                                 QStringLiteral("2025-12-01-08-00-1-Main.vmlog"),
                                 QStringLiteral("2026-01-15-10-20-7-Main_notes.vmlog"),
                                 QStringLiteral("2026-01-15-10-20-7-Main_2020-01.txt"),
                                 QStringLiteral("2026-01-15-10-20-7-Main.vmlog.bak")};
    // The files exist before the appender starts, so they are there each time it clears out old
    // ones.
    for (const QString& f : foreign) {
        QFile file(dir.filePath(f));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    RollingFileAppender main(base);
    main.setFormat(QStringLiteral("%{time}{yyyy-MM-dd} %{message}\\n"));
    main.setLogFilesLimit(30);
    main.setDatePattern(RollingFileAppender::MonthlyRollover);
    registerAll(&main);

    qint64 now = msAt(2026, 1, 15, 10, 20, 7);
    // The clock holds a reference, so assigning to now moves the time for the next record.
    Logger::setClock([&now] { return now; });
    qDebug().noquote() << "start";
    // The last millisecond of January still goes to the first file and the first of February to a
    // new one. The first file bears no month in its name; later ones get _yyyy-MM before the
    // suffix.
    now = msAt(2026, 1, 31, 23, 59, 59, 999);
    qDebug().noquote() << "still January";
    now = msAt(2026, 2, 1, 0, 0, 0);
    qDebug().noquote() << "February";
    now = msAt(2026, 2, 20);
    qDebug().noquote() << "February again";
    EXPECT_EQ(lines(base), (QStringList{"2026-01-15 start", "2026-01-31 still January"}));
    const QString february = dir.filePath(QStringLiteral("2026-01-15-10-20-7-Main_2026-02.vmlog"));
    EXPECT_EQ(lines(february), (QStringList{"2026-02-01 February", "2026-02-20 February again"}));

    // 34 more months: 36 files made, the 30 newest stay.
    for (int i = 1; i <= 34; ++i) {
        // Steps from March 2026 (i = 1) to December 2028 (i = 34), one record and so one new file
        // a month.
        const QDate month = QDate(2026, 2, 10).addMonths(i);
        now = QDateTime(month, QTime(8, 0)).toMSecsSinceEpoch();
        qDebug().noquote() << "month" << i;
    }
    // Listed from oldest to newest. Of the 36 files the six oldest, January to June 2026, are
    // gone, so the list begins with July 2026.
    const QStringList own = main.ownFiles();
    ASSERT_EQ(own.size(), 30);
    EXPECT_EQ(QFileInfo(own.first()).fileName(), QStringLiteral("2026-01-15-10-20-7-Main_2026-07.vmlog"));
    EXPECT_EQ(QFileInfo(own.last()).fileName(), QStringLiteral("2026-01-15-10-20-7-Main_2028-12.vmlog"));
    // The file without a month in its name is the oldest and must be removed like the others.
    EXPECT_FALSE(QFileInfo::exists(base));
    EXPECT_EQ(lines(own.last()), QStringList{"2028-12-10 month 34"});
    for (const QString& f : foreign)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(f))) << f.toStdString();
    // The 30 kept and the 5 foreign files are all there is, so nothing else was left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 30 + foreign.size());

    // A clock set back writes on into the current file.
    now = msAt(2027, 5, 1);
    qDebug().noquote() << "back in time";
    EXPECT_EQ(lines(own.last()).last(), QStringLiteral("2027-05-01 back in time"));
}

TEST_F(LoggingTest, FourThreadsWriteWholeLines)
{
    RollingFileAppender main(dir.filePath(QStringLiteral("threads-Main.vmlog")));
    main.setDetailsLevel(0);
    main.setFormat(QString::fromLatin1(kMainFormat));
    main.setDatePattern(RollingFileAppender::MonthlyRollover);
    registerAll(&main);
    constexpr int kThreads = 4;
    constexpr int kLines = 3000;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &ready] {
            ++ready;
            // Holds each thread until all four run, so that their writes really overlap.
            while (ready < kThreads) {
            }
            // Length and letter depend on the thread: 40 times a, 53 times b, 66 times c and 79
            // times d. A line pieced together from two threads would not fit its worker number.
            const QString pad(40 + 13 * t, QLatin1Char('a' + t));
            for (int i = 0; i < kLines; ++i)
                qInfo().noquote() << QStringLiteral("worker %1 line %2 %3 end").arg(t).arg(i).arg(pad);
        });
    for (auto& th : threads)
        th.join();
    const QStringList got = lines(main.fileName());
    // 4 x 3000 = 12000 lines; a lost or split one changes the count.
    ASSERT_EQ(got.size(), kThreads * kLines);
    const QRegularExpression whole(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[Info   \\] <[^>]* line #: \\d+> Thread ID: 0x[0-9a-f]+ "
        "worker (\\d) line (\\d+) ([a-d]+) end$"));
    // The line number expected next from each thread. It grows with each match, so a gap, a repeat
    // or a swap shows at once.
    std::vector<int> next(kThreads, 0);
    for (const QString& l : got) {
        const auto m = whole.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const int t = m.captured(1).toInt();
        // Each thread's lines arrive in its own order, none lost or torn.
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
        // Checks the padding against the worker number in the same line.
        EXPECT_EQ(m.captured(3), QString(40 + 13 * t, QLatin1Char('a' + t)));
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines);
}

TEST_F(LoggingTest, UnopenableFileLeavesTheOthersWriting)
{
    // The folder does not exist and the appender does not create it, so the file can never be
    // opened.
    RollingFileAppender lost(dir.filePath(QStringLiteral("no/such/folder/x-Main.vmlog")));
    RollingFileAppender kept(dir.filePath(QStringLiteral("kept-Main.vmlog")));
    kept.setFormat(QStringLiteral("%{message}\\n"));
    // Registered ahead of the good one, so its failure must not keep a record from those after it.
    registerAll(&lost);
    registerAll(&kept);
    qDebug() << "one";
    qDebug() << "two";
    EXPECT_EQ(lines(kept.fileName()), (QStringList{"one", "two"}));
    EXPECT_FALSE(QFileInfo::exists(lost.fileName()));
}

TEST(LogFormat, PlaceholdersAndWidths)
{
    struct Case
    {
        const char* format;
        const char* expected;
    };
    // A negative width pads on the right and a positive one on the left: 42 in five places is "
    // 42". An unknown placeholder, one without its closing brace and a lone percent sign stay as
    // they are.
    const Case cases[] = {
        {"%{type:-7}|", "Error  |"},
        {"%{type:7}|", "  Error|"},
        {"%{line:5}|%{file}", "   42|src/a.cpp"},
        {"<%{function}>", "<Ns::Klass::method>"},
        {"%{time}{hh:mm} %{message}", "09:05 hello"},
        {"%{unknown} %{message", "%{unknown} %{message"},
        {"100%{category}", "100net"},
    };
    Logger::Record r;
    r.msecsSinceEpoch = msAt(2026, 3, 7, 9, 5, 3, 42);
    r.level = Logger::Error;
    r.file = "src/a.cpp";
    r.line = 42;
    // The log keeps only the qualified name: return type, parameters and the trailing const are
    // dropped.
    r.function = "const QString& Ns::Klass::method(int, const char*) const";
    r.category = "net";
    r.message = QStringLiteral("hello");
    for (const Case& c : cases) {
        // Formatting needs no file, so the appender is made without a name.
        RollingFileAppender a;
        a.setFormat(QString::fromLatin1(c.format));
        EXPECT_EQ(a.formattedString(r), QString::fromUtf8(c.expected)) << c.format;
    }
}

// GCC and clang spell a function's signature differently; the log names it one way.
TEST(LogFormat, FunctionNameIsTheSameFromEitherCompiler)
{
    // The first two rows are one function as each compiler spells it and must give the same text.
    // In the last the star touches the name and has to go with the return type.
    const std::pair<const char*, const char*> cases[] = {
        {"void {anonymous}::emitMainLine()", "{anonymous}::emitMainLine"},
        {"void (anonymous namespace)::emitMainLine()", "{anonymous}::emitMainLine"},
        {"int Ns::(anonymous namespace)::Klass::count(const QString &) const", "Ns::{anonymous}::Klass::count"},
        {"QImage *Ns::make(int)", "Ns::make"},
    };
    RollingFileAppender a;
    a.setFormat(QStringLiteral("%{function}"));
    // One record serves all rows; only its function changes.
    Logger::Record r;
    for (const auto& [function, expected] : cases) {
        r.function = function;
        EXPECT_EQ(a.formattedString(r), QString::fromLatin1(expected)) << function;
    }
}

}
