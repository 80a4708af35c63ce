/*
 * Captures Qt's messages through a process-wide handler that appends to the innermost living log.
 * The logs form a stack linked by m_outer with g_current at its top, and one mutex covers both the
 * stack and the entries. Logs must be destroyed in reverse order of creation.
 */
#include "core/messagelog.h"
#include <mutex>

namespace vltest {

namespace {
// Guards the current log and every log's entries: messages arrive on any thread.
std::mutex g_mutex;
MessageLog* g_current = nullptr;
}

MessageLog::MessageLog()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    m_outer = g_current;
    g_current = this;
    m_previous = qInstallMessageHandler(&MessageLog::handler);
}

MessageLog::~MessageLog()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    qInstallMessageHandler(m_previous);
    g_current = m_outer;
}

void MessageLog::handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Null when a thread already in the handler waited for the mutex while the outermost log was
    // destroyed; its message is dropped.
    if (g_current)
        g_current->m_entries.append(qMakePair(type, msg));
}

QStringList MessageLog::messages() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    QStringList out;
    for (const auto& e : m_entries)
        out << e.second;
    return out;
}

int MessageLog::count(const QString& text) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const auto& e : m_entries)
        n += e.second.contains(text) ? 1 : 0;
    return n;
}

int MessageLog::count(QtMsgType type) const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const auto& e : m_entries)
        n += e.first == type ? 1 : 0;
    return n;
}

void MessageLog::clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    m_entries.clear();
}

}
