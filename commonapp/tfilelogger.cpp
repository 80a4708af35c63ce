/*
 * Builds one set of three file appenders at the first switch-on and keeps it, with the message
 * handler found then, in a single state that static and instance methods share. Switching off
 * detaches the appenders from the logger without deleting them, so a later switch-on registers the
 * same objects and makes no new names. A non-null main marks the set as built, and disableLogging
 * and logFiles test it before touching the rest.
 */
#include "commonapp/tfilelogger.h"
#include "corvane/platform/logger.h"
#include "corvane/platform/rollingfileappender.h"
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace {
struct LoggingState
{
    RollingFileAppender* main = nullptr;
    RollingFileAppender* qml = nullptr;
    RollingFileAppender* network = nullptr;
    QtMessageHandler previousHandler = nullptr;
    // Kept apart from main, which stays set after logging is switched off.
    bool on = false;
};

// Kept until the process ends: messages may still arrive from other threads
// while the program shuts down.
LoggingState& state()
{
    static LoggingState* s = new LoggingState;
    return *s;
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

const char* const kMainFormat =
    "%{time}{yyyy-MM-ddTHH:mm:ss.zzz} [%{type:-7}] <%{function} line #: %{line}> Thread ID: %{threadid} %{message}\n";
}

TFileLogger::TFileLogger(QObject* parent) : QObject(parent) {}

QString TFileLogger::makeLogFileName(const QString& kind)
{
    const QString folder =
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)) + QStringLiteral("/Logs/");
    // Also the data folder itself: a first start may not have made it yet.
    QDir().mkpath(folder);
    // Local time, with seconds not padded: kind "-Main" at 09:05:07 on 1 March 2024 gives
    // "2024-03-01-09-05-7-Main.vmlog".
    return folder + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-s")) + kind
           + QStringLiteral(".vmlog");
}

void TFileLogger::enableLogging()
{
    LoggingState& s = state();
    if (!s.main) {
        // Stays inside the first-time branch: run again while logging is on, it would save our own
        // handler as the previous one, and disableLogging would put that back.
        s.previousHandler = qInstallMessageHandler(&dropMessage);
        s.main = new RollingFileAppender(QString());
        s.qml = new RollingFileAppender(QString());
        s.network = new RollingFileAppender(QString());
        s.main->setFileName(makeLogFileName(QStringLiteral("-Main")));
        s.qml->setFileName(makeLogFileName(QStringLiteral("-QML")));
        s.network->setFileName(makeLogFileName(QStringLiteral("-Network")));
        s.main->setDetailsLevel(0);
        s.main->setFormat(QString::fromLatin1(kMainFormat));
        s.main->setLogFilesLimit(30);
        s.main->setDatePattern(RollingFileAppender::MonthlyRollover);
    }
    Logger* logger = cuteLoggerInstance();
    logger->registerAppender(s.main);
    logger->registerCategoryAppender(QStringLiteral("qml"), s.qml);
    logger->registerCategoryAppender(QStringLiteral("qt.network.ssl"), s.network);
    s.on = true;
}

void TFileLogger::disableLogging()
{
    LoggingState& s = state();
    // Before the first switch-on previousHandler is null, and installing null would make Qt fall
    // back to its default handler, losing any other one in place.
    if (!s.main)
        return;
    qInstallMessageHandler(s.previousHandler);
    Logger* logger = cuteLoggerInstance();
    logger->removeAppender(s.main);
    logger->removeAppender(s.qml);
    logger->removeAppender(s.network);
    s.on = false;
}

bool TFileLogger::isLogging()
{
    return state().on;
}

QStringList TFileLogger::logFiles()
{
    const LoggingState& s = state();
    if (!s.main)
        return {};
    return {s.main->fileName(), s.qml->fileName(), s.network->fileName()};
}
