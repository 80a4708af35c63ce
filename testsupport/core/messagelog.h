#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace vltest {

// Collects every Qt message logged while it lives, from any thread, and lets
// none through to stderr. Logs nest: the innermost one collects, and the one
// before it is back in place when it goes. Create and destroy on one thread.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList messages() const;
    // Messages containing text.
    int count(const QString& text) const;
    bool contains(const QString& text) const { return count(text) > 0; }
    // Messages of one type (QtWarningMsg, ...).
    int count(QtMsgType type) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg);

    QList<QPair<QtMsgType, QString>> m_entries;
    MessageLog* m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
};

}
