/*
 * Asks Linux for the machine's total and available memory, each by a preferred source first and by
 * sysconf() page counts if that fails. The caller's value is written only when the result is true.
 */
#include "platform/systemmemory.h"
#include <QtCore/QFile>
#include <QtCore/QByteArray>
#include <sys/sysinfo.h>
#include <unistd.h>

bool SystemMemory::totalPhysicalBytes(quint64* bytes)
{
    struct sysinfo info {};
    // totalram counts units of mem_unit bytes. Both factors are widened first, so the product does
    // not overflow where long has 32 bits.
    if (sysinfo(&info) == 0 && info.totalram > 0) {
        *bytes = quint64(info.totalram) * quint64(info.mem_unit ? info.mem_unit : 1);
        return true;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        *bytes = quint64(pages) * quint64(pageSize);
        return true;
    }
    return false;
}

bool SystemMemory::availablePhysicalBytes(quint64* bytes)
{
    // Free pages alone undercount: the page cache is given back on demand, and
    // the kernel's MemAvailable already accounts for that.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = meminfo.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (!line.startsWith("MemAvailable:"))
                continue;
            const QList<QByteArray> parts = line.simplified().split(' ');
            bool ok = false;
            // The value is the second field and is in kB: 2048 becomes 2097152 bytes. An
            // unparsable number leads on to the page count below.
            const quint64 kb = parts.size() >= 2 ? parts.at(1).toULongLong(&ok) : 0;
            if (ok) {
                *bytes = kb * 1024;
                return true;
            }
        }
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        *bytes = quint64(pages) * quint64(pageSize);
        return true;
    }
    return false;
}
