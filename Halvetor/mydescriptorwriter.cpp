/*
 * Collects descriptor records in a byte array through a stream, then copies them into a handle
 * made by the active run's procedures. Records are appended in call order, and handleForData
 * leaves the buffer as it was.
 */
#include "mydescriptorwriter.h"
#include "filterrun.h"
#include <QDataStream>
#include <cstring>

const HandleProcs* descriptorHandleProcs()
{
    FilterRun* run = FilterRun::active();
    return run ? &run->handleProcs() : nullptr;
}

MyDescriptorWriter::MyDescriptorWriter()
    : m_stream(new QDataStream(&m_buffer, QIODevice::ReadWrite))
{
}

MyDescriptorWriter::~MyDescriptorWriter() = default;

bool MyDescriptorWriter::write(DescriptorKeyID key, DescriptorTypeID type, const void* value, int32_t length)
{
    *m_stream << qint32(key) << qint32(type) << qint32(0) << qint32(length);
    // A record of length 0 is complete once its 16-byte header is in, so value is not touched
    // then.
    if (length <= 0)
        return length == 0;
    return m_stream->writeRawData(static_cast<const char*>(value), length) == length;
}

PIHandle MyDescriptorWriter::handleForData() const
{
    const HandleProcs* procs = descriptorHandleProcs();
    if (!procs)
        return nullptr;
    PIHandle handle = procs->newProc(int32_t(m_buffer.size()));
    if (!handle)
        return nullptr;
    PIPtr data = procs->lockProc(handle, false);
    if (!data) {
        // Nobody else knows the new handle yet, so it has to be disposed here or it would leak.
        procs->disposeProc(handle);
        return nullptr;
    }
    std::memcpy(data, m_buffer.constData(), size_t(m_buffer.size()));
    procs->unlockProc(handle);
    return handle;
}
