/*
 * Writes log records to a file and moves on to a new file once a record's own time stamp reaches
 * the end of the current period. append() drives it: it notices a file name set from outside,
 * works out the period's edge, rolls over when needed, writes, and then prunes the oldest files of
 * the series. The settings, both file names and the edge are guarded by one mutex, and the private
 * helpers read them without locking, so their callers must hold it.
 */
#include "platform/rollingfileappender.h"
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

RollingFileAppender::RollingFileAppender(const QString& fileName) : FileAppender(fileName) {}

RollingFileAppender::DatePattern RollingFileAppender::datePattern() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pattern;
}

void RollingFileAppender::setDatePattern(DatePattern pattern)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pattern = pattern;
    // Zero makes the next append() work out the edge from its own record, so the current file
    // carries on until the new pattern's first edge.
    m_nextRollover = 0;
}

int RollingFileAppender::logFilesLimit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

void RollingFileAppender::setLogFilesLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative limit becomes 0, no limit. Lowering it deletes nothing here; files go at the next
    // rollover.
    m_limit = qMax(0, limit);
}

QDateTime RollingFileAppender::periodStart(const QDateTime& t) const
{
    const QDate d = t.date();
    const QTime tm = t.time();
    switch (m_pattern) {
    case MinutelyRollover: return QDateTime(d, QTime(tm.hour(), tm.minute()));
    case HourlyRollover: return QDateTime(d, QTime(tm.hour(), 0));
    case HalfDailyRollover: return QDateTime(d, QTime(tm.hour() < 12 ? 0 : 12, 0));
    case DailyRollover: return QDateTime(d, QTime(0, 0));
    // dayOfWeek() is 1 for Monday, so a Thursday (4) goes back 3 days and a Sunday (7) goes back
    // 6.
    case WeeklyRollover: return QDateTime(d.addDays(1 - d.dayOfWeek()), QTime(0, 0));
    case MonthlyRollover: return QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0));
    }
    return QDateTime(d, QTime(0, 0));
}

// Expects a value from periodStart(). Periods of half a day or longer are built from calendar
// dates, not seconds, so they end at local noon or midnight even on a day with a clock change.
QDateTime RollingFileAppender::nextPeriodStart(const QDateTime& start) const
{
    switch (m_pattern) {
    case MinutelyRollover: return start.addSecs(60);
    case HourlyRollover: return start.addSecs(3600);
    case HalfDailyRollover: return start.time().hour() < 12 ? QDateTime(start.date(), QTime(12, 0))
                                                            : QDateTime(start.date().addDays(1), QTime(0, 0));
    case DailyRollover: return QDateTime(start.date().addDays(1), QTime(0, 0));
    case WeeklyRollover: return QDateTime(start.date().addDays(7), QTime(0, 0));
    case MonthlyRollover: return QDateTime(start.date().addMonths(1), QTime(0, 0));
    }
    return start.addDays(1);
}

QString RollingFileAppender::periodTag(const QDateTime& start) const
{
    switch (m_pattern) {
    case MinutelyRollover: return start.toString(QStringLiteral("yyyy-MM-dd-hh-mm"));
    case HourlyRollover: return start.toString(QStringLiteral("yyyy-MM-dd-hh"));
    // The hour tells the two halves of a day apart: 2027-01-05-00 and 2027-01-05-12.
    case HalfDailyRollover: return start.toString(QStringLiteral("yyyy-MM-dd-hh"));
    case DailyRollover:
    case WeeklyRollover: return start.toString(QStringLiteral("yyyy-MM-dd"));
    case MonthlyRollover: return start.toString(QStringLiteral("yyyy-MM"));
    }
    return QString();
}

namespace {
// "dir/x-Main.vmlog" -> ("dir/x-Main", ".vmlog").
QPair<QString, QString> splitName(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.completeSuffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return {path.left(path.size() - suffix.size()), suffix};
}
}

QStringList RollingFileAppender::ownFiles() const
{
    // The mutex is not recursive: code that already holds it must call ownFilesLocked() instead.
    std::lock_guard<std::mutex> lock(m_mutex);
    return ownFilesLocked();
}

QStringList RollingFileAppender::ownFilesLocked() const
{
    if (m_baseName.isEmpty())
        return {};
    const QFileInfo base(m_baseName);
    const QPair<QString, QString> parts = splitName(base.fileName());
    const QRegularExpression periodName(QLatin1Char('^') + QRegularExpression::escape(parts.first)
                                        + QStringLiteral("_\\d{4}-\\d{2}(-\\d{2}(-\\d{2}(-\\d{2})?)?)?")
                                        + QRegularExpression::escape(parts.second) + QLatin1Char('$'));
    const QDir dir = base.absoluteDir();
    QStringList periods;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (periodName.match(name).hasMatch())
            periods << dir.filePath(name);
    // The fields are zero-padded, so within one pattern the order of names is the order of time.
    // The first file has no period in its name and is put in front afterwards.
    periods.sort();
    if (base.exists())
        periods.prepend(base.absoluteFilePath());
    return periods;
}

void RollingFileAppender::removeOldFilesLocked()
{
    if (m_limit <= 0)
        return;
    QStringList files = ownFilesLocked();
    const QString current = QFileInfo(m_currentName).absoluteFilePath();
    while (files.size() > m_limit) {
        const QString oldest = files.takeFirst();
        if (oldest != current)
            QFile::remove(oldest);
    }
}

void RollingFileAppender::append(const Logger::Record& record)
{
    // Formatted before locking, so other threads do not wait for it.
    const QByteArray text = formattedString(record).toUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fileNameLocked() != m_currentName) {
        // A new name from outside starts a new series.
        m_baseName = fileNameLocked();
        m_currentName = m_baseName;
        m_nextRollover = 0;
    }
    if (m_currentName.isEmpty())
        return;
    // Local time is dear to compute; it is needed only at the period's edges.
    if (m_nextRollover == 0) {
        m_nextRollover =
            nextPeriodStart(periodStart(QDateTime::fromMSecsSinceEpoch(record.msecsSinceEpoch))).toMSecsSinceEpoch();
    } else if (record.msecsSinceEpoch >= m_nextRollover) {
        // The period is the record's own, so quiet periods get no file: with daily rolling, a
        // record of the 3rd after one of the 1st opens the file of the 3rd.
        const QDateTime start = periodStart(QDateTime::fromMSecsSinceEpoch(record.msecsSinceEpoch));
        m_nextRollover = nextPeriodStart(start).toMSecsSinceEpoch();
        const QPair<QString, QString> parts = splitName(m_baseName);
        m_currentName = parts.first + QLatin1Char('_') + periodTag(start) + parts.second;
        // Keeps the base class's name equal to m_currentName; otherwise the next append() would
        // take the rolled name for one set from outside and start a new series.
        setFileNameLocked(m_currentName);
        writeLocked(text);
        removeOldFilesLocked();
        return;
    }
    writeLocked(text);
}
