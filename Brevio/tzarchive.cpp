/*
 * Reads and writes password-protected ZIP entries, leaving the container format to minizip while
 * the cipher, deflate and CRC work happens here. Both readFirstEntry overloads open an archive,
 * from disk or through the memory callbacks, and hand it to readFirst, which checks the declared
 * sizes, pulls the raw bytes, decrypts, tests the password byte, inflates and compares the CRC, in
 * that order. Writing mirrors this: CRC, deflate, random header, encryption, raw output. Cipher
 * keys live for one encrypt or decrypt call, so an entry's header and body must pass through
 * together.
 */
#include "tzarchive.h"
#include "corvane/checkedsize.h"
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const int CRYPT_HEADER = 12;

// The three-key stream of the traditional ZIP cipher.
class CipherKeys
{
public:
    explicit CipherKeys(const QByteArray& password)
    {
        for (const char c : password)
            update(uchar(c));
    }
    // Leaves the keys as they are, so update must follow for each byte. With the starting keys t
    // is 0x7890 | 2 = 0x7892, t * (t ^ 1) is 952740822, and its bits 8 to 15 give 0xAB. As t stays
    // below 65536, the product fits 32 bits.
    uchar streamByte() const
    {
        const quint32 t = (m_k[2] & 0xffff) | 2;
        return uchar(((t * (t ^ 1)) >> 8) & 0xff);
    }
    // Takes the plain byte in both directions. The order matters: the second key uses the low byte
    // of the new first key, and the third uses the top byte of the new second key. The
    // multiplication relies on unsigned wrap modulo 2^32.
    void update(uchar plain)
    {
        m_k[0] = crcStep(m_k[0], plain);
        m_k[1] = (m_k[1] + (m_k[0] & 0xff)) * 134775813u + 1;
        m_k[2] = crcStep(m_k[2], uchar(m_k[1] >> 24));
    }

private:
    static quint32 crcStep(quint32 crc, uchar b)
    {
        static const z_crc_t* table = get_crc_table();
        return (crc >> 8) ^ quint32(table[(crc ^ b) & 0xff]);
    }
    quint32 m_k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

struct UnzCloser
{
    void operator()(void* z) const { unzClose(z); }
};

TzArchive::ReadResult failed(TzArchive::Step step, int code, const QString& reason)
{
    TzArchive::ReadResult r;
    r.step = step;
    r.code = code;
    r.reason = reason;
    return r;
}

// Raw deflate of the whole buffer, or an empty array on failure.
QByteArray deflateRaw(const QByteArray& data)
{
    z_stream s{};
    // Negative window bits give bare deflate data without the zlib header and trailer, the form a
    // ZIP entry holds.
    if (deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound needs the initialised stream and gives the worst-case size, so one deflate call
    // with Z_FINISH can end the stream. Even empty input yields a few bytes, so an empty result
    // means failure.
    QByteArray out(int(deflateBound(&s, uLong(data.size()))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    const int rc = deflate(&s, Z_FINISH);
    const uLong produced = s.total_out;
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        return QByteArray();
    out.resize(int(produced));
    return out;
}

// Inflates raw deflate data to exactly size bytes; false when the stream is
// corrupt, ends early or holds more than size bytes.
bool inflateRawExact(const char* in, qint64 inSize, qint64 size, QByteArray& out)
{
    out = QByteArray(int(size), Qt::Uninitialized);
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return false;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    s.avail_in = uInt(inSize);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(size);
    int rc = inflate(&s, Z_FINISH);
    // Both tests are needed: for a size of 100, a stream of 60 bytes does end but total_out is 60,
    // while one of 140 bytes fills the buffer without reaching Z_STREAM_END.
    const bool whole = rc == Z_STREAM_END && qint64(s.total_out) == size;
    inflateEnd(&s);
    return whole;
}

// An archive already in memory, read through minizip's file functions: the
// caller holds the bytes anyway, so the walk costs no second read of the file.
struct MemoryFile
{
    // Borrowed, so the array must outlive the minizip handle.
    const QByteArray* bytes;
    // Never passes the array's size: memorySeek refuses to go there and memoryRead stops at the
    // end.
    quint64 at;
};

voidpf ZCALLBACK memoryOpen(voidpf opaque, const void*, int mode)
{
    // The MemoryFile itself serves as the stream, so nothing is allocated and memoryClose has
    // nothing to free.
    return (mode & ZLIB_FILEFUNC_MODE_WRITE) ? nullptr : opaque;
}

uLong ZCALLBACK memoryRead(voidpf, voidpf stream, void* buf, uLong size)
{
    MemoryFile& f = *static_cast<MemoryFile*>(stream);
    const quint64 total = quint64(f.bytes->size());
    // A read across the end is shortened: with 100 bytes, position 90 and size 20, n is 10, and
    // the next read returns 0.
    const quint64 n = f.at < total ? std::min<quint64>(size, total - f.at) : 0;
    std::memcpy(buf, f.bytes->constData() + f.at, size_t(n));
    f.at += n;
    return uLong(n);
}

uLong ZCALLBACK memoryWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream)
{
    return static_cast<MemoryFile*>(stream)->at;
}

long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    MemoryFile& f = *static_cast<MemoryFile*>(stream);
    const quint64 total = quint64(f.bytes->size());
    quint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = f.at;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = total;
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Testing offset first keeps total - offset from wrapping. With 100 bytes, base 60 and offset
    // 50, 60 > 50 refuses the seek; landing exactly on the end is allowed. Offsets are unsigned,
    // so from the end only 0 passes.
    if (offset > total || base > total - offset)
        return -1;
    f.at = base + offset;
    return 0;
}

int ZCALLBACK memoryClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK memoryError(voidpf, voidpf)
{
    return 0;
}

zlib_filefunc64_def memoryFunctions(MemoryFile* file)
{
    zlib_filefunc64_def io{};
    io.zopen64_file = memoryOpen;
    io.zread_file = memoryRead;
    io.zwrite_file = memoryWrite;
    io.ztell64_file = memoryTell;
    io.zseek64_file = memorySeek;
    io.zclose_file = memoryClose;
    io.zerror_file = memoryError;
    io.opaque = file;
    return io;
}

} // namespace

void TzArchive::encrypt(const QByteArray& password, QByteArray& buffer)
{
    CipherKeys keys(password);
    for (char& c : buffer) {
        const uchar plain = uchar(c);
        c = char(plain ^ keys.streamByte());
        keys.update(plain);
    }
}

void TzArchive::decrypt(const QByteArray& password, QByteArray& buffer)
{
    CipherKeys keys(password);
    for (char& c : buffer) {
        const uchar plain = uchar(c) ^ keys.streamByte();
        c = char(plain);
        // The keys advance on the decrypted byte, just as encrypt advances them on the byte before
        // encryption; feeding in the cipher byte would lose the stream after the first byte.
        keys.update(plain);
    }
}

TzArchive::ReadResult TzArchive::readFirstEntry(const QString& path, const QByteArray& password, qint64 maxEntrySize)
{
    // The path in the file system's own encoding, so any folder name works.
    std::unique_ptr<void, UnzCloser> zip(unzOpen64(QFile::encodeName(path).constData()));
    return readFirst(zip.get(), password, maxEntrySize);
}

TzArchive::ReadResult TzArchive::readFirstEntry(const QByteArray& archive, const QByteArray& password,
                                                qint64 maxEntrySize)
{
    // Declared before zip, so it is destroyed after it: the handle keeps a pointer to this object
    // until it is closed.
    MemoryFile file{&archive, 0};
    zlib_filefunc64_def io = memoryFunctions(&file);
    std::unique_ptr<void, UnzCloser> zip(archive.isEmpty() ? nullptr : unzOpen2_64("archive in memory", &io));
    return readFirst(zip.get(), password, maxEntrySize);
}

TzArchive::ReadResult TzArchive::readFirst(void* zip, const QByteArray& password, qint64 maxEntrySize)
{
    if (!zip)
        return failed(OpenArchive, -1, QStringLiteral("not a readable ZIP archive"));
    unzFile z = zip;
    int rc = unzGoToFirstFile(z);
    if (rc != UNZ_OK)
        return failed(FirstEntry, rc, QStringLiteral("no entry"));
    unz_file_info64 info{};
    char name[256] = {};
    rc = unzGetCurrentFileInfo64(z, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK)
        return failed(EntryInfo, rc, QStringLiteral("unreadable entry record"));

    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return failed(OpenEntry, UNZ_BADZIPFILE,
                      QStringLiteral("unsupported compression method %1").arg(info.compression_method));
    const bool encrypted = (info.flag & 1) != 0;
    const qint64 header = encrypted ? CRYPT_HEADER : 0;
    // The sizes come from the archive: taken as they are only when they fit.
    const qint64 size = info.uncompressed_size <= quint64(INT64_MAX) ? qint64(info.uncompressed_size) : -1;
    // A value above INT64_MAX becomes -1, which the check below refuses, since size must be
    // positive and packed at least header.
    const qint64 packed = info.compressed_size <= quint64(INT64_MAX) ? qint64(info.compressed_size) : -1;
    // Deflate never grows data by more than a few bytes per 16 KB block.
    qint64 maxPacked = 0;
    if (!vlsize::add<qint64>(maxEntrySize, maxEntrySize / 1000 + 1024 + header, &maxPacked))
        maxPacked = INT64_MAX;
    // Runs before the entry's buffers are allocated. An empty entry is refused too, and a stored
    // one must match exactly: 100 bytes under encryption need packed to be 112.
    if (size <= 0 || size > maxEntrySize || packed < header || packed > maxPacked
        || (info.compression_method == 0 && packed - header != size))
        return failed(ReadEntry, -1,
                      QStringLiteral("declared sizes %1 (packed %2) refused, limit %3").arg(size).arg(packed).arg(maxEntrySize));

    int method = 0;
    int level = 0;
    // The last argument asks for raw mode: the bytes arrive still compressed and encrypted, cipher
    // header included, and minizip checks no CRC.
    rc = unzOpenCurrentFile2(z, &method, &level, 1);
    if (rc != UNZ_OK)
        return failed(OpenEntry, rc, QStringLiteral("entry cannot be opened"));
    QByteArray raw(int(packed), Qt::Uninitialized);
    qint64 got = 0;
    while (got < packed) {
        // Capping a request at 1 GiB keeps the count within the int that minizip returns. Zero or
        // a negative result ends the loop, and the comparison after it reports the shortfall.
        const int n = unzReadCurrentFile(z, raw.data() + got, unsigned(std::min<qint64>(packed - got, 1 << 30)));
        if (n <= 0)
            break;
        got += n;
    }
    unzCloseCurrentFile(z);
    if (got != packed)
        return failed(ReadEntry, -1, QStringLiteral("entry cut short: %1 of %2 bytes").arg(got).arg(packed));

    if (encrypted) {
        decrypt(password, raw);
        // The header's last byte repeats the CRC's high byte, or the time's
        // high byte when the sizes and CRC follow the data (flag bit 3).
        const uchar check = (info.flag & 8) ? uchar((info.dosDate >> 8) & 0xff) : uchar(info.crc >> 24);
        // One byte lets about 1 in 256 wrong passwords through, so inflating and the CRC below
        // still have to confirm the data.
        if (uchar(raw.at(CRYPT_HEADER - 1)) != check)
            return failed(OpenEntry, -1, QStringLiteral("wrong password"));
    }
    const char* body = raw.constData() + header;
    const qint64 bodySize = packed - header;
    ReadResult r;
    if (info.compression_method == 0) {
        r.data = QByteArray(body, int(bodySize));
    } else if (!inflateRawExact(body, bodySize, size, r.data)) {
        return failed(ReadEntry, -1, QStringLiteral("data does not inflate to its declared %1 bytes").arg(size));
    }
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(r.data.constData()), uInt(r.data.size()));
    if (crc != info.crc)
        return failed(ReadEntry, -1, QStringLiteral("CRC mismatch (wrong password or damaged data)"));
    r.step = Done;
    r.code = 0;
    r.entryName = QString::fromUtf8(name);
    return r;
}

QString TzArchive::write(const QString& path, const QByteArray& password,
                         const QList<QPair<QString, QByteArray>>& entries, bool deflate)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return QStringLiteral("cannot create %1").arg(path);
    QString error;
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& entry : entries) {
        const QByteArray& data = entry.second;
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
        QByteArray body = deflate ? deflateRaw(data) : data;
        if (deflate && body.isEmpty() && !data.isEmpty()) {
            error = QStringLiteral("cannot compress %1").arg(entry.first);
            break;
        }
        if (!password.isEmpty()) {
            QByteArray header(CRYPT_HEADER, Qt::Uninitialized);
            for (int i = 0; i < CRYPT_HEADER - 1; ++i)
                header[i] = char(QRandomGenerator::global()->bounded(256));
            // Matches the check byte readFirst expects when flag bit 3 is clear: a CRC of
            // 0xA1B2C3D4 gives 0xA1. The header must be in place before encrypt runs, because its
            // bytes advance the keys for the body.
            header[CRYPT_HEADER - 1] = char(crc >> 24);
            body.prepend(header);
            encrypt(password, body);
        }
        zip_fileinfo zi{};
        zi.tmz_date.tm_year = uInt(now.date().year());
        zi.tmz_date.tm_mon = uInt(now.date().month() - 1);
        zi.tmz_date.tm_mday = uInt(now.date().day());
        zi.tmz_date.tm_hour = uInt(now.time().hour());
        zi.tmz_date.tm_min = uInt(now.time().minute());
        zi.tmz_date.tm_sec = uInt(now.time().second());
        // Raw mode: minizip writes our bytes and records the sizes and CRC we
        // give; flag bit 0 marks the entry encrypted.
        int rc = zipOpenNewFileInZip4_64(zf, entry.first.toUtf8().constData(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                         deflate ? Z_DEFLATED : 0, 9, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr,
                                         0, 0, password.isEmpty() ? 0 : 1, 0);
        if (rc == ZIP_OK && !body.isEmpty())
            rc = zipWriteInFileInZip(zf, body.constData(), unsigned(body.size()));
        // The raw close takes the uncompressed size and CRC from here, as minizip saw only the
        // packed bytes.
        if (rc == ZIP_OK)
            rc = zipCloseFileInZipRaw64(zf, ZPOS64_T(data.size()), crc);
        if (rc != ZIP_OK) {
            error = QStringLiteral("cannot write entry %1 (%2)").arg(entry.first).arg(rc);
            break;
        }
    }
    // Runs after a failure too, as it also releases the handle; an earlier error is kept over one
    // from closing.
    if (zipClose(zf, nullptr) != ZIP_OK && error.isEmpty())
        error = QStringLiteral("cannot finish %1").arg(path);
    return error;
}
