#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

// Model archives: ZIP files whose entries carry the ZIP format's traditional
// (PKWARE) password encryption. Debian's minizip is built without that cipher,
// so minizip only walks the archive and moves raw entry bytes; the cipher,
// inflating and the CRC check are done here. Reading trusts nothing of the
// file: sizes are capped before anything is allocated, and the data must
// inflate to exactly the declared size with the declared CRC.
// Threads: no shared state; any thread.
class TzArchive
{
public:
    // The step of reading that failed, in the order reading takes them.
    enum Step
    {
        Done = 0,
        OpenArchive,  // the file is no ZIP archive or cannot be opened
        FirstEntry,   // the archive has no entry
        EntryInfo,    // the entry's record cannot be read
        OpenEntry,    // unsupported method, or the password does not fit
        ReadEntry     // the data is cut short, too large, corrupt or fails its CRC
    };

    struct ReadResult
    {
        Step step = OpenArchive;
        int code = 0;    // minizip's result code where minizip failed, else -1
        QString reason;  // what went wrong, for the log
        QString entryName;
        QByteArray data; // the first entry's content; empty unless step is Done
    };

    // Entries larger than this (declared, uncompressed) are refused unread.
    static const qint64 DEFAULT_MAX_ENTRY_SIZE = 512ll * 1024 * 1024;

    // The first entry of the central directory, decrypted with password when
    // it is encrypted (an unencrypted entry is read as it is).
    static ReadResult readFirstEntry(const QString& path, const QByteArray& password,
                                     qint64 maxEntrySize = DEFAULT_MAX_ENTRY_SIZE);
    // The same for an archive's bytes already in memory (nothing is read from disk).
    static ReadResult readFirstEntry(const QByteArray& archive, const QByteArray& password,
                                     qint64 maxEntrySize = DEFAULT_MAX_ENTRY_SIZE);

    // Writes a new archive holding the entries in order, each encrypted with
    // password (none when empty), deflated or stored. Empty on success, else
    // the error text.
    static QString write(const QString& path, const QByteArray& password,
                         const QList<QPair<QString, QByteArray>>& entries, bool deflate = true);

    // The password the model archives are made with: a build setting shared
    // by the plug-in and the build's model generator.
    static QByteArray modelPassword();

    // The traditional cipher over a buffer in place (keys from the password);
    // the 12-byte header is part of the buffer.
    static void encrypt(const QByteArray& password, QByteArray& buffer);
    static void decrypt(const QByteArray& password, QByteArray& buffer);

private:
    // The first entry of an archive minizip has opened (null: it could not).
    static ReadResult readFirst(void* zip, const QByteArray& password, qint64 maxEntrySize);
};
