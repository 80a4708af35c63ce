#pragma once
#include "corvane_global.h"
#include "platform/logger.h"
#include <atomic>

// Something that records log records: a file, a stream. Records below the
// appender's detail level are passed over.
class CORVANE_EXPORT AbstractAppender
{
public:
    AbstractAppender();
    virtual ~AbstractAppender();
    AbstractAppender(const AbstractAppender&) = delete;
    AbstractAppender& operator=(const AbstractAppender&) = delete;

    Logger::LogLevel detailsLevel() const { return m_detailsLevel.load(); }
    void setDetailsLevel(Logger::LogLevel level) { m_detailsLevel = level; }
    void setDetailsLevel(int level) { m_detailsLevel = Logger::LogLevel(level); }

    // Called from any thread.
    void write(const Logger::Record& record);

protected:
    // Called from any thread; an appender guards its own state.
    virtual void append(const Logger::Record& record) = 0;

private:
    std::atomic<Logger::LogLevel> m_detailsLevel{Logger::Debug};
};
