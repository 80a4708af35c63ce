#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>

// The resources of a filter module, read from its file without loading it:
// a Windows module's .rsrc directory, or the sections of a native module
// named ".rsrc.<type>.<id>" (for example ".rsrc.PIPL.16000"). Every offset and
// count is checked against the file; an entry that does not fit is skipped.
struct ModuleResource
{
    QString type;     // as stored, compared without case
    bool hasId = true;
    quint32 id = 0;   // an integer name
    QString name;     // a text name when hasId is false
    QByteArray data;
};

class ModuleResources
{
public:
    enum class Format { Unknown, PE, ELF };

    // Reads the file's resources; false when it is not a module of either
    // format or its headers do not fit the file.
    bool read(const QString& path);
    bool readBytes(const QByteArray& file);

    Format format() const { return m_format; }
    const QVector<ModuleResource>& all() const { return m_resources; }
    // The resources of one type (compared without case), in file order.
    QVector<const ModuleResource*> ofType(const QString& type) const;
    const ModuleResource* find(const QString& type, quint32 id) const;

    // Module files larger than this are not read.
    static constexpr qint64 kMaxFileBytes = 256ll * 1024 * 1024;

private:
    bool readPE(const QByteArray& file);
    bool readELF(const QByteArray& file);
    Format m_format = Format::Unknown;
    QVector<ModuleResource> m_resources;
};
