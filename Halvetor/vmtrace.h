#pragma once
#include <QByteArray>
#include <QVariant>
#include <memory>

class QBuffer;

// The filter host's call trace: one line "name - value\n" per host routine
// entered, kept in memory for a debugger (and for tests through bytes()).
// Bounded: past kMaxBytes the older half is dropped at a line boundary.
// Thread rule: the GUI thread only, like every host routine that writes it.
class VmTrace
{
public:
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

    static VmTrace* instance();
    virtual ~VmTrace();

    void write(const char* name, const QVariant& value);
    void write(const char* text, const void* pointer);
    // Appends an already formatted line (name, " - ", value, "\n").
    void writeLine(const QByteArray& line);

    QByteArray bytes() const;
    void clear();

private:
    VmTrace();
    void trim();
    std::unique_ptr<QBuffer> m_buffer;
    static VmTrace* s_instance;
};

// The common one-line trace entry of a host routine.
inline void vmTrace(const char* name, const QVariant& value)
{
    VmTrace::instance()->write(name, value);
}
