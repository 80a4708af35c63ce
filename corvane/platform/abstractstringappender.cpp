/*
 * Turns a log record into text by way of a format string that is parsed once and then replayed for
 * each record. setFormat() hands the string to parse(), which yields a list of tokens;
 * formattedString() walks that list and appends literal text or a padded field for each token. The
 * string and its tokens change together under a read-write lock, so several threads can format at
 * once while a new format waits its turn. The texts likely to repeat between records (date,
 * function name, thread id) sit in per-thread caches that need no lock.
 */
#include "platform/abstractstringappender.h"
#include "platform/filenames.h"
#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>

const char* const AbstractStringAppender::kDefaultFormat =
    "%{time}{yyyy-MM-ddTHH:mm:ss.zzz} [%{type:-7}] <%{function}> %{message}\n";

namespace {
// A message as the log shows it: the bytes of a file name that are not UTF-8
// as \xHH, never as a character that names another file, whether the message
// holds them as the file-name pair's characters or QDebug's quoting has
// already written those as \uDCHH.
QString shownInLog(const QString& message)
{
    QString text = FileNames::shown(message);
    if (!text.contains(QLatin1String("\\uDC")))
        return text;
    static const QRegularExpression quoted(QStringLiteral("\\\\uDC([89A-F][0-9A-F])"));
    return text.replace(quoted, QStringLiteral("\\x\\1"));
}

// Formatting a date is slow next to writing a line; the text of the current
// second is kept per thread and format.
struct SecondCache
{
    // No timestamp in milliseconds divided by 1000 can reach this value, so the first lookup on a
    // thread always fills the cache.
    qint64 second = std::numeric_limits<qint64>::min();
    QString format;
    QString text;
};
thread_local SecondCache t_secondCache;

QString secondText(qint64 second, const QString& format)
{
    SecondCache& cache = t_secondCache;
    // The format belongs to the key because appenders with different time formats may log from the
    // same thread within one second.
    if (cache.second != second || cache.format != format) {
        cache.second = second;
        cache.format = format;
        cache.text = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(format);
    }
    return cache.text;
}

// "void Class::method(int) const" -> "Class::method". clang spells an
// anonymous namespace "(anonymous namespace)", whose parenthesis would pass for
// the argument list: it is written as GCC writes it, so a log reads the same
// whichever compiler built the program.
QString shortFunctionOf(const char* function)
{
    QString f = QString::fromLatin1(function);
    f.replace(QLatin1String("(anonymous namespace)"), QLatin1String("{anonymous}"));
    const int paren = f.indexOf(QLatin1Char('('));
    // Cutting at the parenthesis comes before the search for the last space, or a space among the
    // arguments or before a trailing const would be taken for the one after the return type.
    if (paren > 0)
        f.truncate(paren);
    const int space = f.lastIndexOf(QLatin1Char(' '));
    if (space >= 0)
        f.remove(0, space + 1);
    // A pointer or reference return type leaves its sign on the name: "char *Class::name" has
    // become "*Class::name" by now.
    while (f.startsWith(QLatin1Char('*')) || f.startsWith(QLatin1Char('&')))
        f.remove(0, 1);
    return f;
}

// The names come from the compiler's string literals, so the last one seen on
// this thread is usually the one asked for again.
QString shortFunction(const char* function)
{
    struct Last
    {
        const char* function = nullptr;
        QString name;
    };
    thread_local Last last;
    if (!function)
        return QString();
    // Compares addresses, not characters, so a pointer passed here must keep naming the same text
    // for as long as the thread runs.
    if (function != last.function) {
        last.function = function;
        last.name = shortFunctionOf(function);
    }
    return last.name;
}

QString threadIdText(quintptr id)
{
    struct Last
    {
        quintptr id = 0;
        QString text;
    };
    thread_local Last last;
    // The empty text marks a cache not yet filled; without that test an id of 0 would match the
    // initial value and give an empty string.
    if (last.text.isEmpty() || last.id != id) {
        last.id = id;
        last.text = QStringLiteral("0x") + QString::number(id, 16);
    }
    return last.text;
}

// A positive width pads on the left, a negative one on the right: "42" in 5 gives three spaces and
// "42", "Info" in -7 gives "Info" and three spaces. A longer value is never cut, and width 0 adds
// nothing.
void appendPadded(QString& out, const QString& value, int width)
{
    if (width > 0 && value.size() < width)
        out += QString(width - value.size(), QLatin1Char(' '));
    out += value;
    if (width < 0 && value.size() < -width)
        out += QString(-width - value.size(), QLatin1Char(' '));
}
}

AbstractStringAppender::AbstractStringAppender()
{
    setFormat(QString::fromLatin1(kDefaultFormat));
}

QString AbstractStringAppender::format() const
{
    QReadLocker lock(&m_formatLock);
    return m_format;
}

void AbstractStringAppender::setFormat(const QString& format)
{
    // Parsed before the lock is taken, so threads that are formatting wait only for the two
    // assignments.
    QVector<Token> tokens = parse(format);
    QWriteLocker lock(&m_formatLock);
    m_format = format;
    m_tokens = std::move(tokens);
}

QVector<AbstractStringAppender::Token> AbstractStringAppender::parse(const QString& format)
{
    static const QList<QPair<QString, Field>> names = {
        {QStringLiteral("time"), Field::Time},         {QStringLiteral("type"), Field::Type},
        {QStringLiteral("function"), Field::Function}, {QStringLiteral("line"), Field::Line},
        {QStringLiteral("file"), Field::File},         {QStringLiteral("category"), Field::Category},
        {QStringLiteral("threadid"), Field::ThreadId}, {QStringLiteral("message"), Field::Message}};
    QVector<Token> tokens;
    QString text;
    // Collected literal text becomes one token; this has to run before a field token is added, or
    // the text would come out after the field.
    auto flushText = [&] {
        if (!text.isEmpty()) {
            Token t;
            t.text = text;
            tokens << t;
            text.clear();
        }
    };
    int i = 0;
    while (i < format.size()) {
        // Matches a backslash followed by the letter n, as typed in a settings text; a real line
        // feed is copied like any other character.
        if (format.midRef(i, 2) == QLatin1String("\\n")) {
            text += QLatin1Char('\n');
            i += 2;
            continue;
        }
        if (format.midRef(i, 2) != QLatin1String("%{")) {
            text += format[i++];
            continue;
        }
        const int close = format.indexOf(QLatin1Char('}'), i + 2);
        // Without a closing brace the rest of the format is literal text, copied as it stands.
        if (close < 0) {
            text += format.midRef(i);
            break;
        }
        const QString inner = format.mid(i + 2, close - i - 2);
        const int colon = inner.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? inner : inner.left(colon);
        Token t;
        bool known = false;
        for (const auto& n : names)
            if (n.first == name) {
                t.field = n.second;
                known = true;
            }
        // An unknown name stays visible in the log, braces included: %{foo} is written as %{foo}.
        if (!known) {
            text += format.midRef(i, close - i + 1);
            i = close + 1;
            continue;
        }
        // toInt() gives 0 for anything that is not a number, which means no padding.
        if (colon >= 0)
            t.width = inner.mid(colon + 1).toInt();
        i = close + 1;
        if (t.field == Field::Time) {
            QString timeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
            if (format.midRef(i, 1) == QLatin1String("{")) {
                const int end = format.indexOf(QLatin1Char('}'), i + 1);
                // If the second brace is never closed, the default time format stands and the "{"
                // is copied as literal text by the next round.
                if (end > 0) {
                    timeFormat = format.mid(i + 1, end - i - 1);
                    i = end + 1;
                }
            }
            // Milliseconds are split off only when they come last and nowhere else, so that the
            // remaining text is constant for a whole second and can be cached: "HH:mm:ss.zzz" is
            // kept as "HH:mm:ss.". Other formats go through QDateTime in full for each record.
            if (timeFormat.endsWith(QLatin1String("zzz")) && timeFormat.count(QLatin1Char('z')) == 3) {
                t.milliseconds = true;
                timeFormat.chop(3);
            }
            t.text = timeFormat;
        }
        flushText();
        tokens << t;
    }
    flushText();
    return tokens;
}

QString AbstractStringAppender::formattedString(const Logger::Record& record) const
{
    QReadLocker lock(&m_formatLock);
    QString out;
    out.reserve(128 + record.message.size());
    for (const Token& t : m_tokens) {
        switch (t.field) {
        case Field::Text:
            out += t.text;
            break;
        case Field::Time: {
            const qint64 ms = record.msecsSinceEpoch;
            // Rounds down for times before 1970 too, where plain division would round towards
            // zero: -1 ms gives second -1 and 999 milliseconds, so the digits below are never
            // negative.
            const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
            QString value;
            if (t.milliseconds) {
                const int millis = int(ms - second * 1000);
                value = secondText(second, t.text);
                // Three digits with leading zeros: 47 is written as 047.
                value += QChar(u'0' + millis / 100);
                value += QChar(u'0' + millis / 10 % 10);
                value += QChar(u'0' + millis % 10);
            } else {
                value = QDateTime::fromMSecsSinceEpoch(ms).toString(t.text);
            }
            appendPadded(out, value, t.width);
            break;
        }
        case Field::Type:
            appendPadded(out, Logger::levelName(record.level), t.width);
            break;
        case Field::Function:
            appendPadded(out, shortFunction(record.function), t.width);
            break;
        case Field::Line:
            appendPadded(out, QString::number(record.line), t.width);
            break;
        case Field::File:
            appendPadded(out, record.file ? QString::fromLocal8Bit(record.file) : QString(), t.width);
            break;
        case Field::Category:
            appendPadded(out, record.category ? QString::fromLatin1(record.category) : QString(), t.width);
            break;
        case Field::ThreadId:
            appendPadded(out, threadIdText(record.threadId), t.width);
            break;
        case Field::Message:
            appendPadded(out, shownInLog(record.message), t.width);
            break;
        }
    }
    return out;
}
