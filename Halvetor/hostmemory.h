#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

// Every block and handle the host hands to a filter, by kind, so that one the
// host did not hand out is recognised (and ignored) and so that whatever a
// filter kept is freed when its run is cleaned up.
// Thread rule: the GUI thread only (filters run there).
class HostMemory
{
public:
    enum Kind { RecordBuffer, SPBlock, SuiteBuffer, Handle, KindCount };

    static HostMemory& instance();

    // malloc'ed blocks; null when the heap refuses. Zero bytes give a block too.
    void* allocate(Kind kind, size_t size);
    // False (and nothing freed) for a block of another kind or none handed out.
    bool release(Kind kind, void* block);
    // Null for a block not handed out (it stays as it was) or when the heap refuses.
    void* reallocate(Kind kind, void* block, size_t size);
    bool owns(Kind kind, const void* block) const;
    size_t sizeOf(Kind kind, const void* block) const;

    size_t outstanding() const;
    size_t outstanding(Kind kind) const { return m_blocks[kind].size(); }
    // Frees every block of every kind.
    void releaseAll();

    // Handles are a 16-byte record {data address, 64-bit size}: dereferencing
    // one gives its data.
    struct HandleRecord
    {
        char* data;
        int64_t size;
    };
    char** newHandle(int32_t size);
    bool disposeHandle(char** handle);
    bool isHandle(char** handle) const { return handle && owns(Handle, handle); }

private:
    std::map<const void*, size_t> m_blocks[KindCount];
};
