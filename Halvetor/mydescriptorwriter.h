#pragma once
#include "pirecords.h"
#include <QByteArray>
#include <memory>

class QDataStream;

// The write token a filter gets from "open write descriptor": the records put
// so far, each a big-endian header {key, type, flags 0, value length} and the
// value's bytes as they lie in memory, with no header or count around them.
// Thread rule: the thread that runs the filter.
class MyDescriptorWriter
{
public:
    MyDescriptorWriter();
    ~MyDescriptorWriter();
    MyDescriptorWriter(const MyDescriptorWriter&) = delete;
    MyDescriptorWriter& operator=(const MyDescriptorWriter&) = delete;

    // Appends one record; true when all length value bytes went in.
    bool write(DescriptorKeyID key, DescriptorTypeID type, const void* value, int32_t length);
    // A new handle of the run's handle procedures holding the records (a
    // handle of 0 bytes when none were put), or null when none can be made.
    PIHandle handleForData() const;
    const QByteArray& bytes() const { return m_buffer; }

private:
    QByteArray m_buffer;
    std::unique_ptr<QDataStream> m_stream;
};

// The handle procedures of the run in progress, or null when no handler is
// active.
const HandleProcs* descriptorHandleProcs();
