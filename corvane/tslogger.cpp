/*
 * Turns log records into aligned text lines for the Qt message log and a text file.
 * onLogReceived() hands a record to one of four level methods; these meet again in log(), where
 * each target has its own threshold. appendToFile() then looks for the day's first file with room.
 * No file is held open between records, so a new folder, name, limit or date takes effect with the
 * next line.
 */
#include "tslogger.h"
#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMetaType>
#include <QtCore/QTextStream>

TSLogger::TSLogger(QObject* parent) : QObject(parent)
{
    logLevelMetaTypeId();
}

int TSLogger::logLevelMetaTypeId()
{
    // A static local is initialised once even if several threads arrive together.
    static const int id = qRegisterMetaType<TSLogger::LogLevel>("TSLogger::LogLevel");
    return id;
}

LoggerWorker::LoggerWorker(QObject* parent) : QObject(parent)
{
    TSLogger::logLevelMetaTypeId();
}

QString LoggerWorker::formatLine(TSLogger::LogLevel level, const QString& message, const QString& timeStamp,
                                 const QString& functionName, int lineNumber)
{
    // Equal widths keep the time stamps of all levels in one column.
    static const char* const tags[] = {"   [DEBUG] ", " [WARNING] ", "   [ERROR] ", "[CRITICAL] "};
    // A level outside 1..4 is clamped to keep the index within tags[]: 9 gives index 3 and the
    // CRITICAL tag.
    const int index = qBound(1, int(level), 4) - 1;
    return QLatin1String(tags[index]) + timeStamp + QLatin1String("   ") + functionName + QLatin1Char(' ') +
           QStringLiteral("%1").arg(lineNumber, 5) + QLatin1String("   ") + message;
}

void LoggerWorker::onLogReceived(QString logReceived, QString timeStamp, QString functionName, int lineNumber,
                                 TSLogger::LogLevel level)
{
    switch (level) {
    case TSLogger::Debug:
        logDebug(logReceived, timeStamp, functionName, lineNumber);
        break;
    case TSLogger::Warning:
        logWarning(logReceived, timeStamp, functionName, lineNumber);
        break;
    case TSLogger::Error:
        logError(logReceived, timeStamp, functionName, lineNumber);
        break;
    case TSLogger::Critical:
        logCritical(logReceived, timeStamp, functionName, lineNumber);
        break;
    // A level outside the enum is dropped here, although formatLine() would clamp it.
    default:
        break;
    }
}

void LoggerWorker::logDebug(const QString& message, const QString& timeStamp, const QString& functionName,
                            const int lineNumber)
{
    log(TSLogger::Debug, message, timeStamp, functionName, lineNumber);
}

void LoggerWorker::logWarning(const QString& message, const QString& timeStamp, const QString& functionName,
                              const int lineNumber)
{
    log(TSLogger::Warning, message, timeStamp, functionName, lineNumber);
}

void LoggerWorker::logError(const QString& message, const QString& timeStamp, const QString& functionName,
                            const int lineNumber)
{
    log(TSLogger::Error, message, timeStamp, functionName, lineNumber);
}

void LoggerWorker::logCritical(const QString& message, const QString& timeStamp, const QString& functionName,
                               const int lineNumber)
{
    log(TSLogger::Critical, message, timeStamp, functionName, lineNumber);
}

void LoggerWorker::log(TSLogger::LogLevel level, const QString& message, const QString& timeStamp,
                       const QString& functionName, int lineNumber)
{
    // The thresholds are independent. With the header's defaults, Warning for the console and
    // Debug for the file, a Debug record goes to the file alone.
    if (m_consoleThreshold <= level) {
        const QString line = formatLine(level, message, timeStamp, functionName, lineNumber);
        // Error and Critical both go to qCritical(); qFatal() would end the program.
        if (level == TSLogger::Debug)
            qDebug().noquote() << line;
        else if (level == TSLogger::Warning)
            qWarning().noquote() << line;
        else
            qCritical().noquote() << line;
    }
    if (m_fileThreshold <= level)
        appendToFile(formatLine(level, message, timeStamp, functionName, lineNumber));
}

void LoggerWorker::appendToFile(const QString& line)
{
    const QString dir = m_folder.isEmpty() ? QDir::currentPath() : m_folder;
    const QString prefix = dir + QDir::separator() + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")) +
                           QLatin1Char('-') + m_logName + QLatin1Char('_');
    // Without a positive limit every file has room, so the walk ends at the
    // first one instead of creating files without end.
    const bool limited = m_maxFileSize > 0;
    // Numbers are padded to three digits, so names end in _001.txt, _002.txt and so on. The walk
    // starts at 1 for each line and passes over full files.
    for (int number = 1;; ++number) {
        QFile file(prefix + QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0')) + QStringLiteral(".txt"));
        const QIODevice::OpenMode mode =
            file.exists() ? (QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)
                          : (QIODevice::WriteOnly | QIODevice::Text);
        // A failed open ends the walk and the line is not written; going on could loop forever in
        // an unwritable folder.
        if (!file.open(mode))
            return;
        // The size is tested before writing, so the last line may carry a file past the limit:
        // with a limit of 100 bytes, a file of 99 still takes a line of 50.
        if (!limited || file.size() < m_maxFileSize) {
            QTextStream out(&file);
            out << line << '\n';
            out.flush();
            file.close();
            return;
        }
        file.close();
    }
}
