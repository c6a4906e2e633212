#include "large_block.h"

#include <cstdint>

#include <sys/mman.h>

namespace {

// The huge page of x86-64 and of most arm64 kernels; where it differs, the
// advice still covers what is aligned to it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

bool CLargeBlock::Allocate(std::size_t bytes)
{
    Free();
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return false;
    const std::size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // Mapped with a huge page of slack, so that the block can start on a
    // huge page's boundary; the slack is given back at once.
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + kHugePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // only advice: fine if refused
#endif
    m_pData = reinterpret_cast<char*>(aligned);
    m_nSize = size;
    return true;
}

void CLargeBlock::Free()
{
    if (m_pData)
        ::munmap(m_pData, m_nSize);
    m_pData = nullptr;
    m_nSize = 0;
}
