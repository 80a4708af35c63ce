/*
 * Hands out heap memory by kind and keeps one map per kind from block address to size, in a single
 * shared instance. A block is released, resized or measured only when it is found under the kind
 * it was given out with. A handle takes two allocations: its record is in the Handle map but its
 * data is not, so handles are freed through disposeHandle rather than release.
 */
#include "hostmemory.h"
#include <cstdlib>

HostMemory& HostMemory::instance()
{
    static HostMemory memory;
    return memory;
}

void* HostMemory::allocate(Kind kind, size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (block)
        m_blocks[kind][block] = size;
    return block;
}

bool HostMemory::release(Kind kind, void* block)
{
    auto it = m_blocks[kind].find(block);
    if (it == m_blocks[kind].end())
        return false;
    m_blocks[kind].erase(it);
    std::free(block);
    return true;
}

void* HostMemory::reallocate(Kind kind, void* block, size_t size)
{
    auto it = m_blocks[kind].find(block);
    if (it == m_blocks[kind].end())
        return nullptr;
    // A refused realloc leaves the old block valid, so its entry is erased only after success.
    void* moved = std::realloc(block, size ? size : 1);
    if (!moved)
        return nullptr;
    m_blocks[kind].erase(it);
    m_blocks[kind][moved] = size;
    return moved;
}

bool HostMemory::owns(Kind kind, const void* block) const
{
    return m_blocks[kind].count(block) != 0;
}

size_t HostMemory::sizeOf(Kind kind, const void* block) const
{
    auto it = m_blocks[kind].find(block);
    return it == m_blocks[kind].end() ? 0 : it->second;
}

size_t HostMemory::outstanding() const
{
    size_t n = 0;
    for (const auto& m : m_blocks)
        n += m.size();
    return n;
}

void HostMemory::releaseAll()
{
    // Handle data is not in the maps: free it with its record.
    while (!m_blocks[Handle].empty())
        disposeHandle(static_cast<char**>(const_cast<void*>(m_blocks[Handle].begin()->first)));
    // The Handle map is empty by now, so this frees just the blocks of the other kinds.
    for (auto& m : m_blocks) {
        for (const auto& entry : m)
            std::free(const_cast<void*>(entry.first));
        m.clear();
    }
}

char** HostMemory::newHandle(int32_t size)
{
    if (size < 0)
        return nullptr;
    char* data = static_cast<char*>(std::malloc(size ? size_t(size) : 1));
    if (!data)
        return nullptr;
    auto* record = static_cast<HandleRecord*>(allocate(Handle, sizeof(HandleRecord)));
    if (!record) {
        std::free(data);
        return nullptr;
    }
    record->data = data;
    record->size = size;
    // data is the record's first member, so this address equals the map key and isHandle finds it.
    return &record->data;
}

bool HostMemory::disposeHandle(char** handle)
{
    if (!isHandle(handle))
        return false;
    // The data goes first because release frees the record that holds its address.
    std::free(*handle);
    return release(Handle, handle);
}
