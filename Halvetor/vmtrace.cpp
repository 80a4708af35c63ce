/*
 * Keeps the trace in one QBuffer, created on first use. Both write forms build a line and pass it
 * to writeLine, which appends at the end and trims once the size passes the limit. trim and clear
 * change the byte array behind the buffer directly, so each resets the position afterwards.
 */
#include "vmtrace.h"
#include <QBuffer>
#include <cstdio>

VmTrace* VmTrace::s_instance = nullptr;

VmTrace::VmTrace() : m_buffer(new QBuffer())
{
    m_buffer->open(QIODevice::ReadWrite);
}

VmTrace::~VmTrace()
{
    if (s_instance == this)
        s_instance = nullptr;
}

VmTrace* VmTrace::instance()
{
    if (!s_instance)
        s_instance = new VmTrace();
    return s_instance;
}

void VmTrace::writeLine(const QByteArray& line)
{
    m_buffer->seek(m_buffer->size());
    m_buffer->write(line);
    if (m_buffer->size() > kMaxBytes)
        trim();
}

void VmTrace::write(const char* name, const QVariant& value)
{
    QByteArray line(name ? name : "");
    line += " - ";
    line += value.toByteArray();
    line += '\n';
    writeLine(line);
}

void VmTrace::write(const char* text, const void* pointer)
{
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%p", pointer);
    QByteArray line(text ? text : "");
    line += " - ";
    line += formatted;
    line += '\n';
    writeLine(line);
}

void VmTrace::trim()
{
    // A long run keeps its most recent calls: the newest half survives,
    // starting at a whole line.
    QByteArray& data = m_buffer->buffer();
    // Just past 8 MiB, the cut starts about 4 MiB in and moves to just after the next newline;
    // with none found, everything is dropped.
    int cut = data.size() - int(kMaxBytes / 2);
    const int eol = data.indexOf('\n', cut);
    cut = eol < 0 ? data.size() : eol + 1;
    data.remove(0, cut);
    m_buffer->seek(data.size());
}

QByteArray VmTrace::bytes() const
{
    return m_buffer->data();
}

void VmTrace::clear()
{
    m_buffer->buffer().clear();
    m_buffer->seek(0);
}
