/*
 * Parses a scripting descriptor record by record over the handle's own bytes. The constructor sets
 * up the buffer, a copy of the key list and a stream; readKey moves the stream one record on and
 * loads m_value; getData copies from that value, so it serves the record read last. writeBackKeys
 * hands the marked list back.
 */
#include "mydescriptorreader.h"
#include "mydescriptorwriter.h"
#include "vmtrace.h"
#include <QDataStream>
#include <cstring>

MyDescriptorReader::MyDescriptorReader(PIDescriptorHandle handle, DescriptorKeyIDArray keys) : m_keys(keys)
{
    const HandleProcs* procs = descriptorHandleProcs();
    if (procs && handle) {
        const int32_t size = procs->getSizeProc(handle);
        PIPtr data = procs->lockProc(handle, false);
        if (data && size > 0)
            m_buffer = QByteArray::fromRawData(data, size);
        if (data)
            procs->unlockProc(handle);
        else
            vmTrace("Could not lock handle", QVariant(QString()));
    }
    if (keys) {
        size_t n = 0;
        while (keys[n])
            ++n;
        // The terminating 0 is copied too: keys {a, b, 0} give n = 2 and three entries, so the
        // list written back is still terminated.
        m_keyCopy.assign(keys, keys + n + 1);
    }
    m_stream.reset(new QDataStream(m_buffer));
}

MyDescriptorReader::~MyDescriptorReader() = default;

bool MyDescriptorReader::readKey(DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags)
{
    qint32 k = 0, t = 0, f = 0, length = 0;
    *m_stream >> k >> t >> f >> length;
    m_currentKey = DescriptorKeyID(k);
    m_currentType = DescriptorTypeID(t);
    m_currentFlags = f;
    m_valueLength = length;
    if (m_stream->atEnd()) {
        m_value.clear();
        return false;
    }
    // A length beyond what is left is refused before anything is allocated
    // for it: the record cannot be complete.
    const qint64 left = m_buffer.size() - m_stream->device()->pos();
    // With 20 bytes in all and a 16-byte header read, left is 4: a length of 4 passes and 5 is
    // refused.
    if (length < 0 || length > left) {
        m_valueLength = 0;
        m_value.clear();
        return false;
    }
    m_value = QByteArray(length, '\0');
    if (m_stream->readRawData(m_value.data(), length) != length) {
        m_valueLength = 0;
        m_value.clear();
        return false;
    }
    if (key)
        *key = m_currentKey;
    if (type)
        *type = m_currentType;
    if (flags)
        *flags = m_currentFlags;
    // Stops short of the terminator and marks one entry per record, so a key listed twice needs
    // two records before both entries are marked.
    for (size_t i = 0; i + 1 < m_keyCopy.size(); ++i) {
        if (m_keyCopy[i] == m_currentKey) {
            m_keyCopy[i] = piFourCC('n', 'u', 'l', 'l');
            break;
        }
    }
    return true;
}

bool MyDescriptorReader::getData(void* destination, size_t size) const
{
    if (size > size_t(m_value.size()))
        return false;
    std::memcpy(destination, m_value.constData(), size);
    return true;
}

void MyDescriptorReader::writeBackKeys() const
{
    if (m_keys && !m_keyCopy.empty())
        std::memcpy(m_keys, m_keyCopy.data(), m_keyCopy.size() * sizeof(DescriptorKeyID));
}
