#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <ostream>
#include "core/qstringprint.h"


namespace halvtest {

// A PiPL resource as a module carries it: a leading word, version, count and
// the properties back to back (keys as 32-bit little-endian values).
class PiPLBuilder
{
public:
    PiPLBuilder& version(uint32_t v) { m_version = v; return *this; }
    PiPLBuilder& raw(uint32_t key, const QByteArray& data);
    // A zero-padded C string of padTo bytes (0: the text and its terminator, padded to 4).
    PiPLBuilder& cstring(uint32_t key, const QByteArray& text, int padTo = 0);
    // A length-prefixed string.
    PiPLBuilder& pascal(uint32_t key, const QByteArray& text);
    PiPLBuilder& mode(uint16_t mask);
    PiPLBuilder& hasTerminology(uint16_t aeteId, int length = 16);
    // A complete filter: entry, name, category and the mode mask.
    static PiPLBuilder filter(const QByteArray& entry, const QByteArray& name, const QByteArray& category,
                              uint16_t mask = 0x1000);
    QByteArray bytes() const;
    QByteArray bytesWithCount(uint32_t count) const;

private:
    uint32_t m_version = 0;
    int m_count = 0;
    QByteArray m_props;
};

// An 'aete' resource whose first suite has the description text.
QByteArray aeteWithDescription(const QByteArray& suiteName, const QByteArray& description);

struct Resource
{
    QByteArray type;
    uint16_t id = 0;
    QByteArray name; // a text name instead of the id (PE only)
    QByteArray data;
};

// Runs a program; its standard error goes into error. True when it exited 0.
bool runTool(const QString& program, const QStringList& args, QString* error = nullptr);

// A Windows resource file (.res) holding the resources, and its reading.
QByteArray writeRes(const QVector<Resource>& resources);
QVector<Resource> readRes(const QByteArray& res);

// A Windows module holding only the resources, made by windres and ld.
bool makePeModule(const QString& path, const QVector<Resource>& resources, QString* error = nullptr);
// What windres reads out of a module, as resources.
bool dumpPeModule(const QString& path, QVector<Resource>& resources, QString* error = nullptr);
// A copy of a native module with the resources added as ".rsrc.<type>.<id>" sections.
bool makeElfModule(const QString& path, const QString& base, const QVector<Resource>& resources,
                   QString* error = nullptr);

// The built native test modules.
QString testFiltersModule();
QString markerModule();

}
