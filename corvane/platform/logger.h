#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMultiHash>
#include <QtCore/QReadWriteLock>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <functional>

class AbstractAppender;

// The process's log router: once an appender is registered it takes over Qt's
// message log, so every qDebug/qWarning/... of every thread and the QML console
// reach the registered appenders. Appenders registered for all messages get
// every record; category appenders get the records of their logging category.
// Registering and removing are safe while other threads log.
class CORVANE_EXPORT Logger
{
public:
    enum LogLevel { Trace = 0, Debug, Info, Warning, Error, Fatal };

    // One log record as the appenders see it.
    struct Record
    {
        qint64 msecsSinceEpoch = 0;
        LogLevel level = Debug;
        const char* file = nullptr;
        int line = 0;
        const char* function = nullptr;
        const char* category = nullptr;
        quintptr threadId = 0;
        QString message;
    };

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void registerAppender(AbstractAppender* appender);
    void registerCategoryAppender(const QString& category, AbstractAppender* appender);
    // Takes the appender out of every list it is in; it is not deleted.
    void removeAppender(AbstractAppender* appender);

    // Hands one record to the appenders that take it (stamped with the clock
    // and the calling thread).
    void write(LogLevel level, const char* file, int line, const char* function, const char* category,
               const QString& message);

    // The time records are stamped with, in milliseconds since the epoch; tests
    // set their own. An empty function restores the system clock.
    static void setClock(std::function<qint64()> clock);
    static qint64 now();

    static LogLevel levelOf(QtMsgType type);
    static QString levelName(LogLevel level);

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void takeOverMessageLog();

    QReadWriteLock m_lock;
    QList<AbstractAppender*> m_appenders;
    QMultiHash<QByteArray, AbstractAppender*> m_categoryAppenders;
};

// The process-wide logger, made on first use.
CORVANE_EXPORT Logger* cuteLoggerInstance();
