/*
 * Passes a record to append only when its level reaches the appender's threshold.
 */
#include "platform/abstractappender.h"

AbstractAppender::AbstractAppender() = default;
AbstractAppender::~AbstractAppender() = default;

void AbstractAppender::write(const Logger::Record& record)
{
    if (record.level >= m_detailsLevel.load(std::memory_order_relaxed))
        append(record);
}
