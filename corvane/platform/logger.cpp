/*
 * Collects Qt's messages and direct write() calls into records and hands each one to the
 * registered appenders. Registering an appender installs messageHandler(), which forwards to
 * write() on the single instance; write() stamps the record, then passes it first to the general
 * appenders and then to those of its category. Appender lists are read under a shared lock and
 * changed under an exclusive one, while the replaceable clock has a mutex of its own.
 */
#include "platform/logger.h"
#include "platform/abstractappender.h"
#include <QtCore/QDateTime>
#include <QtCore/QThread>
#include <atomic>
#include <mutex>

namespace {
std::mutex g_clockMutex;
std::function<qint64()> g_clock;
std::atomic<bool> g_clockSet{false};
}

Logger::Logger() = default;
Logger::~Logger() = default;

// The language runs a local static's initialiser once, even when several threads make the first
// call together.
Logger* cuteLoggerInstance()
{
    // Never destroyed: threads may still log while the process's statics go.
    static Logger* instance = new Logger;
    return instance;
}

void Logger::takeOverMessageLog()
{
    // Whoever replaced the handler since (for example a switch-off that put
    // back the program's own) loses it again once an appender is registered.
    qInstallMessageHandler(&Logger::messageHandler);
}

// Registering twice has no further effect on the list. The logger does not delete its appenders:
// the owner removes one before destroying it.
void Logger::registerAppender(AbstractAppender* appender)
{
    {
        QWriteLocker lock(&m_lock);
        if (!m_appenders.contains(appender))
            m_appenders.append(appender);
    }
    takeOverMessageLog();
}

void Logger::registerCategoryAppender(const QString& category, AbstractAppender* appender)
{
    {
        QWriteLocker lock(&m_lock);
        // Latin-1 bytes, so that the key compares equal to the plain category string that write()
        // receives.
        const QByteArray name = category.toLatin1();
        if (!m_categoryAppenders.contains(name, appender))
            m_categoryAppenders.insert(name, appender);
    }
    takeOverMessageLog();
}

// The write lock waits for records being written, so once this returns the logger no longer calls
// the appender. For the same reason it must not be called from within an appender's write.
void Logger::removeAppender(AbstractAppender* appender)
{
    QWriteLocker lock(&m_lock);
    m_appenders.removeAll(appender);
    for (auto it = m_categoryAppenders.begin(); it != m_categoryAppenders.end();) {
        if (it.value() == appender)
            it = m_categoryAppenders.erase(it);
        else
            ++it;
    }
}

void Logger::write(LogLevel level, const char* file, int line, const char* function, const char* category,
                   const QString& message)
{
    // Filled once, before the lock, so that all appenders see the same time and thread id.
    Record record;
    record.msecsSinceEpoch = now();
    record.level = level;
    record.file = file;
    record.line = line;
    record.function = function;
    record.category = category;
    record.threadId = quintptr(QThread::currentThreadId());
    record.message = message;
    QReadLocker lock(&m_lock);
    for (AbstractAppender* appender : qAsConst(m_appenders))
        appender->write(record);
    if (category && !m_categoryAppenders.isEmpty()) {
        // Wraps the characters without copying them; the key lives no longer than this loop. An
        // appender registered both generally and for the category receives the record twice.
        const QByteArray name = QByteArray::fromRawData(category, int(qstrlen(category)));
        for (auto it = m_categoryAppenders.constFind(name); it != m_categoryAppenders.constEnd() && it.key() == name;
             ++it)
            it.value()->write(record);
    }
}

// An empty function brings back the system time.
void Logger::setClock(std::function<qint64()> clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
    g_clockSet = bool(g_clock);
}

qint64 Logger::now()
{
    // The flag spares the usual case the mutex. The clock is tested again under the lock because
    // it may have been cleared in between, and it runs with the lock held, so it must not log or
    // call setClock() itself.
    if (g_clockSet) {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_clock)
            return g_clock();
    }
    return QDateTime::currentMSecsSinceEpoch();
}

Logger::LogLevel Logger::levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return Debug;
    case QtInfoMsg: return Info;
    case QtWarningMsg: return Warning;
    case QtCriticalMsg: return Error;
    case QtFatalMsg: return Fatal;
    }
    // Reached only by a value outside the enumeration.
    return Debug;
}

QString Logger::levelName(LogLevel level)
{
    switch (level) {
    case Trace: return QStringLiteral("Trace");
    case Debug: return QStringLiteral("Debug");
    case Info: return QStringLiteral("Info");
    case Warning: return QStringLiteral("Warning");
    case Error: return QStringLiteral("Error");
    case Fatal: return QStringLiteral("Fatal");
    }
    return QString();
}

// Qt passes null for file, function and category where the build records no context; the text
// formatter and the category lookup both allow for that.
void Logger::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    cuteLoggerInstance()->write(levelOf(type), context.file, context.line, context.function, context.category,
                                message);
}
