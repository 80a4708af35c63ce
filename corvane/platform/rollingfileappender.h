#pragma once
#include "platform/fileappender.h"
#include <QtCore/QDateTime>

// A file appender that continues in a new file when the period of its date
// pattern is over, and keeps at most a number of its own files.
//
// The first file is the one named; a record of a later period goes to a file
// named like it with the period before the suffix ("x-Main.vmlog" is continued
// in "x-Main_2027-01.vmlog" for monthly rolling). Only these names count as the
// appender's files: the limit never touches anything else in the folder.
class CORVANE_EXPORT RollingFileAppender : public FileAppender
{
public:
    enum DatePattern { MinutelyRollover = 0, HourlyRollover, HalfDailyRollover, DailyRollover, WeeklyRollover,
                       MonthlyRollover };

    explicit RollingFileAppender(const QString& fileName = QString());

    DatePattern datePattern() const;
    void setDatePattern(DatePattern pattern);
    // 0: no limit.
    int logFilesLimit() const;
    void setLogFilesLimit(int limit);

    // The appender's own files in its folder, oldest first (its first file,
    // then the periods in order).
    QStringList ownFiles() const;

protected:
    void append(const Logger::Record& record) override;

private:
    QDateTime periodStart(const QDateTime& t) const;
    QDateTime nextPeriodStart(const QDateTime& start) const;
    QString periodTag(const QDateTime& start) const;
    QStringList ownFilesLocked() const;
    void removeOldFilesLocked();

    DatePattern m_pattern = DailyRollover;
    int m_limit = 0;
    QString m_baseName; // the first file, as named
    QString m_currentName; // the file records go to now
    qint64 m_nextRollover = 0; // 0: not known until the first record
};
