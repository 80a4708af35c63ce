#pragma once
#include "pirecords.h"
#include <QByteArray>
#include <memory>
#include <vector>

class QDataStream;

// The read token a filter gets from "open read descriptor" on a handle. It
// refers to the handle's bytes without copying them, so the filter keeps the
// handle allocated and unresized until it closes the token. With a key array,
// each key read marks its first unmarked entry 'null' in a copy that close
// writes back, so the filter learns which of its keys were not found.
// Thread rule: the thread that runs the filter.
class MyDescriptorReader
{
public:
    MyDescriptorReader(PIDescriptorHandle handle, DescriptorKeyIDArray keys);
    ~MyDescriptorReader();
    MyDescriptorReader(const MyDescriptorReader&) = delete;
    MyDescriptorReader& operator=(const MyDescriptorReader&) = delete;

    // The next record's header; false at the end of the data or when the
    // record's value does not fit what is left (its length then reads 0).
    bool readKey(DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags);
    // The first size bytes of the current value; false when it is shorter.
    bool getData(void* destination, size_t size) const;
    // Writes the marked key copy back over the filter's key array.
    void writeBackKeys() const;

private:
    QByteArray m_buffer;
    std::unique_ptr<QDataStream> m_stream;
    DescriptorKeyIDArray m_keys = nullptr;
    std::vector<DescriptorKeyID> m_keyCopy;
    DescriptorKeyID m_currentKey = 0;
    DescriptorTypeID m_currentType = 0;
    int32_t m_currentFlags = 0;
    QByteArray m_value;
    int32_t m_valueLength = 0;
};
