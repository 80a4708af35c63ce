/*
 * Checks the layout of log lines, the routing of records by two thresholds, the rolling of
 * numbered day files and the passing of records between threads. The fixture tests call a worker
 * directly on the test thread and read its files back from a temporary folder, finding them by the
 * name pattern that logFile rebuilds. The last test moves a worker to a thread of its own and
 * reaches it through a queued signal, so it has to drain that queue and stop the thread before it
 * reads the files.
 */
#include "core/messagelog.h"
#include "corvane/tslogger.h"

#include <QStringList>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace {

QString today() { return QDateTime::currentDateTime().toString("yyyy-MM-dd"); }

// The number is padded with zeros to three digits, so number 1 of "core" gives a name ending in
// "-core_001.txt".
QString logFile(const QString& dir, const QString& name, int number)
{
    return dir + QDir::separator() + today() + "-" + name + "_" + QString("%1").arg(number, 3, 10, QChar('0')) +
           ".txt";
}

// Text that ends in a line end splits into one empty string too many, which is dropped so that the
// list's size is the number of lines. A file that cannot be opened gives an empty list, so a
// missing file reads as zero lines.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TEST(TSLoggerFormat, LineLayout)
{
    struct Case
    {
        TSLogger::LogLevel level;
        int line;
        const char* expected;
    };
    // The bracketed level is right-aligned to 10 characters and the line number to 5. A longer
    // number widens its field instead of being cut, as 123456 shows.
    const Case cases[] = {
        {TSLogger::Warning, 42, " [WARNING] 12:00:01.250   save    42   disk full"},
        {TSLogger::Debug, 7, "   [DEBUG] 12:00:01.250   save     7   disk full"},
        {TSLogger::Error, 12345, "   [ERROR] 12:00:01.250   save 12345   disk full"},
        {TSLogger::Critical, 123456, "[CRITICAL] 12:00:01.250   save 123456   disk full"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoggerWorker::formatLine(c.level, "disk full", "12:00:01.250", "save", c.line), QString(c.expected));
}

class LoggerFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on without
        // its folder.
        ASSERT_TRUE(dir.isValid());
        worker.setFolder(dir.path());
        worker.setLogName("core");
        worker.setConsoleThreshold(5);
        worker.setFileThreshold(1);
    }
    QString file(int number) const { return logFile(dir.path(), "core", number); }
    int fileCount() const { return QDir(dir.path()).entryList(QDir::Files).size(); }

    QTemporaryDir dir;
    LoggerWorker worker;
};

TEST_F(LoggerFiles, WritesTheDaysFileInTheLineFormat)
{
    worker.logWarning("disk full", "12:00:01.250", "save", 42);
    worker.logDebug("second", "12:00:02.000", "load", 123456);
    EXPECT_EQ(readLines(file(1)), QStringList({" [WARNING] 12:00:01.250   save    42   disk full",
                                               "   [DEBUG] 12:00:02.000   load 123456   second"}));
}

TEST_F(LoggerFiles, EmptyFolderMeansTheWorkingDirectory)
{
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    worker.setFolder(QString());
    worker.logError("boom", "t", "f", 1);
    // The current directory belongs to the whole process, so it is put back before the check,
    // which reads by full path.
    QDir::setCurrent(old);
    EXPECT_EQ(readLines(logFile(dir.path(), "core", 1)), QStringList({"   [ERROR] t   f     1   boom"}));
}

TEST_F(LoggerFiles, ThresholdsRouteRecords)
{
    struct Case
    {
        int console, file;
        bool toConsole, toFile;
    };
    // The bound is inclusive: a Warning passes a threshold of 2 and is held back by 3.
    const Case cases[] = {{3, 1, false, true}, {1, 5, true, false}, {2, 2, true, true}, {5, 5, false, false}};
    // The file is kept between the cases, so its size is compared with a running total: 1, 1, 2,
    // 2.
    int written = 0;
    for (const Case& c : cases) {
        worker.setConsoleThreshold(c.console);
        worker.setFileThreshold(c.file);
        vltest::MessageLog capture;
        worker.logWarning("w", "t", "f", 1);
        if (c.toFile)
            ++written;
        EXPECT_EQ(capture.messages().size(), c.toConsole ? 1 : 0) << c.console << "/" << c.file;
        if (c.toConsole && !capture.messages().isEmpty()) {
            EXPECT_EQ(capture.messages()[0], " [WARNING] t   f     1   w");
        }
        EXPECT_EQ(readLines(file(1)).size(), written) << c.console << "/" << c.file;
    }
}

TEST_F(LoggerFiles, UnknownLevelsWriteNothing)
{
    // With both thresholds at 0 the routing holds nothing back, so the silence must come from the
    // unknown level itself. The Critical record at the end shows that the same setup does write.
    worker.setConsoleThreshold(0);
    worker.setFileThreshold(0);
    vltest::MessageLog capture;
    worker.onLogReceived("x", "t", "f", 1, TSLogger::LogLevel(0));
    worker.onLogReceived("x", "t", "f", 1, TSLogger::LogLevel(5));
    EXPECT_EQ(fileCount(), 0);
    EXPECT_TRUE(capture.messages().isEmpty());
    worker.onLogReceived("x", "t", "f", 1, TSLogger::Critical);
    EXPECT_EQ(readLines(file(1)).size(), 1);
}

TEST_F(LoggerFiles, RollsToTheNextNumberWhenFull)
{
    // Each line is 40 bytes with its line end; 100 bytes hold three lines
    // (a file below the limit takes one more).
    worker.setMaxFileSize(100);
    const QString msg = QString(3, 'x');
    for (int i = 0; i < 7; ++i)
        worker.logDebug(msg, "12:00:00.000", "f", i);
    ASSERT_EQ(LoggerWorker::formatLine(TSLogger::Debug, msg, "12:00:00.000", "f", 0).size() + 1, 40);
    // Two lines make 80 bytes, still below 100, so a third goes in and the file ends at 120. Seven
    // records therefore split into 3, 3 and 1.
    EXPECT_EQ(readLines(file(1)).size(), 3);
    EXPECT_EQ(readLines(file(2)).size(), 3);
    EXPECT_EQ(readLines(file(3)).size(), 1);
    EXPECT_EQ(fileCount(), 3);
    // A file that has room again (the limit rose) takes the next line first.
    worker.setMaxFileSize(1000);
    worker.logDebug("again", "t", "f", 0);
    EXPECT_EQ(readLines(file(1)).size(), 4);
}

TEST_F(LoggerFiles, NonPositiveSizeLimitMeansNoLimit)
{
    for (qint64 limit : {qint64(0), qint64(-5)}) {
        worker.setMaxFileSize(limit);
        for (int i = 0; i < 5; ++i)
            worker.logDebug("line", "t", "f", i);
    }
    EXPECT_EQ(readLines(file(1)).size(), 10);
    EXPECT_EQ(fileCount(), 1);
}

TEST_F(LoggerFiles, UnwritableFolderDropsTheLine)
{
    worker.setFolder(dir.path() + "/missing/folder");
    worker.logCritical("lost", "t", "f", 1);
    EXPECT_EQ(fileCount(), 0);
}

TEST(TSLoggerThreads, RecordsFromTwoThreadsReachTheWorkerThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSLogger logger;
    EXPECT_GT(TSLogger::logLevelMetaTypeId(), 0);
    EXPECT_EQ(QMetaType::type("TSLogger::LogLevel"), TSLogger::logLevelMetaTypeId());

    QThread thread;
    auto* worker = new LoggerWorker;
    worker->setFolder(dir.path());
    worker->setLogName("mt");
    worker->setConsoleThreshold(5);
    // A line here takes at least 29 bytes, so the 300 records need 8700 or more and cannot fit in
    // one file.
    worker->setMaxFileSize(2000);
    worker->moveToThread(&thread);
    // The worker has no parent, as moveToThread requires, and is deleted through the finished
    // signal, so it must not be deleted by hand.
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(&logger, &TSLogger::logReceived, worker, &LoggerWorker::onLogReceived, Qt::QueuedConnection);
    thread.start();

    const int perThread = 150;
    auto emitter = [&](const QString& who) {
        for (int i = 0; i < perThread; ++i)
            emit logger.logReceived(QString("%1-%2").arg(who).arg(i), "t", who, i, TSLogger::Warning);
    };
    std::thread a(emitter, QString("a")), b(emitter, QString("b"));
    a.join();
    b.join();
    // Queued calls are handled in order: once this one ran, every record has.
    QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();

    // The line count finds lost records and the set finds doubled ones, so both must come to 300.
    QSet<QString> seen;
    int lines = 0;
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_GT(files.size(), 1) << "the limit must make the log roll";
    for (int n = 1; n <= files.size(); ++n) {
        EXPECT_TRUE(files.contains(QFileInfo(logFile(dir.path(), "mt", n)).fileName())) << n;
        for (const QString& line : readLines(logFile(dir.path(), "mt", n))) {
            ++lines;
            ASSERT_TRUE(line.startsWith(" [WARNING] t   ")) << line.toStdString();
            seen.insert(line.section("   ", -1));
        }
    }
    EXPECT_EQ(lines, 2 * perThread);
    EXPECT_EQ(seen.size(), 2 * perThread);
}

}
