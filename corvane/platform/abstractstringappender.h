#pragma once
#include "platform/abstractappender.h"
#include <QtCore/QReadWriteLock>
#include <QtCore/QString>
#include <QtCore/QVector>

// An appender that turns records into text by a format string. Placeholders:
// %{time} or %{time}{<QDateTime format>} (local time), %{type} (level name),
// %{function}, %{line}, %{file}, %{category}, %{threadid}, %{message}; any of
// them may carry a field width, %{type:-7} left-aligned in seven characters,
// %{line:5} right-aligned. Other text is copied, "\n" stands for a line feed.
class CORVANE_EXPORT AbstractStringAppender : public AbstractAppender
{
public:
    static const char* const kDefaultFormat;

    AbstractStringAppender();

    QString format() const;
    void setFormat(const QString& format);

    // The record as this appender writes it.
    QString formattedString(const Logger::Record& record) const;

private:
    enum class Field { Text, Time, Type, Function, Line, File, Category, ThreadId, Message };
    struct Token
    {
        Field field = Field::Text;
        QString text; // literal text, or the time format without a trailing "zzz"
        bool milliseconds = false; // the time format ends in "zzz"
        int width = 0; // negative: left-aligned
    };
    static QVector<Token> parse(const QString& format);

    mutable QReadWriteLock m_formatLock;
    QString m_format;
    QVector<Token> m_tokens;
};
