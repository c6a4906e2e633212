// One block of memory for a table of a megabyte or more, which the system
// may back with huge pages: a fresh page costs about as much to fault in
// whether it is 4 KiB or 2 MiB, so a table that fills some hundreds of
// small pages is loaded faster in one or two large ones.
#pragma once

#include <cstddef>

class CLargeBlock {
public:
    CLargeBlock() = default;
    ~CLargeBlock() { Free(); }
    CLargeBlock(const CLargeBlock&) = delete;
    CLargeBlock& operator=(const CLargeBlock&) = delete;

    // Replaces the block with one of at least bytes; false, and no block,
    // when the system gives none. Never throws.
    bool Allocate(std::size_t bytes);
    void Free();

    char* Data() const { return m_pData; }
    std::size_t Size() const { return m_nSize; }

private:
    char* m_pData = nullptr;
    std::size_t m_nSize = 0;
};
