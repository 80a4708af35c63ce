#pragma once
#include "corvane_global.h"
#include <QtCore/QObject>
#include <QtCore/QString>

// Front of the core library's own text logger: announces log records, which a
// LoggerWorker (usually on a thread of its own) writes out.
class CORVANE_EXPORT TSLogger : public QObject
{
    Q_OBJECT
public:
    enum LogLevel { Debug = 1, Warning = 2, Error = 3, Critical = 4 };
    Q_ENUM(LogLevel)

    explicit TSLogger(QObject* parent = nullptr);

    // Registers LogLevel as "TSLogger::LogLevel" once, so records can cross
    // threads through queued connections; returns the metatype id.
    static int logLevelMetaTypeId();

signals:
    void finished();
    void logReceived(QString message, QString timeStamp, QString functionName, int lineNumber,
                     TSLogger::LogLevel level);
};

// Formats each record as one line, echoes it to the Qt message log and appends
// it to one text file per day and log name, rolling to a new numbered file
// when the current one has reached the size limit.
class CORVANE_EXPORT LoggerWorker : public QObject
{
    Q_OBJECT
public:
    explicit LoggerWorker(QObject* parent = nullptr);

    // A file of this size or larger takes no more lines; 0 or less: no limit.
    qint64 maxFileSize() const { return m_maxFileSize; }
    void setMaxFileSize(qint64 bytes) { m_maxFileSize = bytes; }
    // Empty: the current working directory.
    QString folder() const { return m_folder; }
    void setFolder(const QString& folder) { m_folder = folder; }
    QString logName() const { return m_logName; }
    void setLogName(const QString& name) { m_logName = name; }
    // Records of this level and above reach the Qt message log / the file.
    int consoleThreshold() const { return m_consoleThreshold; }
    void setConsoleThreshold(int level) { m_consoleThreshold = level; }
    int fileThreshold() const { return m_fileThreshold; }
    void setFileThreshold(int level) { m_fileThreshold = level; }

    void logDebug(const QString& message, const QString& timeStamp, const QString& functionName,
                  const int lineNumber);
    void logWarning(const QString& message, const QString& timeStamp, const QString& functionName,
                    const int lineNumber);
    void logError(const QString& message, const QString& timeStamp, const QString& functionName,
                  const int lineNumber);
    void logCritical(const QString& message, const QString& timeStamp, const QString& functionName,
                     const int lineNumber);

    // The line as written, tag and padding included.
    static QString formatLine(TSLogger::LogLevel level, const QString& message, const QString& timeStamp,
                              const QString& functionName, int lineNumber);

public slots:
    void onLogReceived(QString logReceived, QString timeStamp, QString functionName, int lineNumber,
                       TSLogger::LogLevel level);

private:
    void log(TSLogger::LogLevel level, const QString& message, const QString& timeStamp,
             const QString& functionName, int lineNumber);
    void appendToFile(const QString& line);

    qint64 m_maxFileSize = 10 * 1024 * 1024;
    QString m_folder;
    QString m_logName = QStringLiteral("corvane");
    int m_consoleThreshold = TSLogger::Warning;
    int m_fileThreshold = TSLogger::Debug;
};
