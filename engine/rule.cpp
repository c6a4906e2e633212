// The out-of-line parts of a table's storage and of a rule.
#include "rule.h"

#include <bit>
#include <cstdlib>
#include <new>
#include <stdexcept>

// ---------------------------------------------------------------------
// CRuleArena

void* CRuleArena::AllocateSlow(std::size_t n, std::size_t align)
{
    if (n + align > kChunkSize / 4) {
        // A piece of its own; the current chunk goes on being filled.
        m_arrPieces.emplace_back(std::make_unique_for_overwrite<char[]>(n + align));
        auto at = reinterpret_cast<std::uintptr_t>(m_arrPieces.back().get());
        return reinterpret_cast<void*>((at + (align - 1)) & ~(align - 1));
    }
    if (m_nChunksUsed == m_arrChunks.size())
        m_arrChunks.emplace_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
    m_pNext = m_arrChunks[m_nChunksUsed++].get();
    m_pEnd = m_pNext + kChunkSize;
    return Allocate(n, align);
}

const char* CRuleArena::LongRecord(char* at, const char* text, std::size_t size, std::int32_t line)
{
    char* record = at + kLineBytes;
    std::memcpy(at, &line, kLineBytes);
    record[0] = static_cast<char>(kLongRecord);
    std::memcpy(record + 1, &size, sizeof size);
    std::memcpy(record + 1 + sizeof size, &text, sizeof text);
    return record;
}

const char* CRuleArena::StoreLong(std::string_view text, std::int32_t line)
{
    return StoreAt(static_cast<char*>(Allocate(RecordBytes(text), 1)), text, line);
}

// StoreAt for a long text: a copy of it elsewhere in the arena.
const char* CRuleArena::StoreLongAt(char* at, std::string_view text, std::int32_t line)
{
    char* copy = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return LongRecord(at, copy, text.size(), line);
}

const char* CRuleArena::TakeLong(std::string& text, std::int32_t line)
{
    m_arrTaken.emplace_back(std::move(text));  // a heap buffer moves with its string
    text.clear();
    const std::string& kept = m_arrTaken.back();
    return LongRecord(static_cast<char*>(Allocate(kLineBytes + 1 + kLongBytes, 1)), kept.data(), kept.size(), line);
}

void CRuleArena::FreeArray(const char** array, unsigned k)
{
    array[0] = reinterpret_cast<const char*>(m_pFree[k]);
    m_pFree[k] = array;
}

void CRuleArena::Clear()
{
    // The chunks this filling used are kept for the next, which then
    // need not wait for fresh memory; the rest go.
    m_arrChunks.resize(m_nChunksUsed);
    m_nChunksUsed = 0;
    m_arrPieces.clear();
    m_arrTaken.clear();
    m_pNext = m_pEnd = nullptr;
    m_bBlockInUse = false;
    m_bHeapArrays = false;
    for (auto& head : m_pFree)
        head = nullptr;
}

void* CRuleArena::AllocateList(std::size_t bytes, std::size_t align)
{
    // A large list goes to the heap, whose pages cost only where it is
    // filled: its room is a generous guess, and a block's huge page is
    // all resident once touched.
    if (bytes <= kListInBlockUpTo && m_bBlockInUse && InBlock(m_pNext)) {
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m_pNext) + (align - 1)) & ~(align - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(m_pEnd);
        if (at <= end && bytes <= end - at) {
            m_pNext = reinterpret_cast<char*>(at + bytes);
            return reinterpret_cast<void*>(at);
        }
    }
    return ::operator new(bytes);  // at most 16-byte alignment is asked for
}

void CRuleArena::Reserve(std::size_t bytes)
{
    if (bytes < kBlockFrom || bytes > kBlockUpTo || m_bBlockInUse)
        return;
    if (m_block.Size() < bytes && !m_block.Allocate(bytes))
        return;
    // The rest of the current chunk is given up: what stands there stays.
    m_pNext = m_block.Data();
    m_pEnd = m_pNext + m_block.Size();
    m_bBlockInUse = true;
}

// ---------------------------------------------------------------------
// CRule

CRule::~CRule()
{
    if (m_nCount > (std::size_t{1} << CRuleArena::kMaxPooledClass))
        std::free(m_pAlternatives);
}

void CRule::Grow()
{
    const std::size_t capacity = std::size_t{m_nCount} * 2;  // full at kFirstCapacity or more
    if (capacity > UINT32_MAX)
        throw std::length_error("too many alternatives");
    const auto k = static_cast<unsigned>(std::countr_zero(capacity));
    const char** grown;
    if (k <= CRuleArena::kMaxPooledClass) {
        grown = m_arena.AllocateArray(k);
        std::memcpy(grown, m_pAlternatives, m_nCount * sizeof *grown);
        m_arena.FreeArray(m_pAlternatives, k - 1);
    } else if (k == CRuleArena::kMaxPooledClass + 1) {
        grown = static_cast<const char**>(std::malloc(capacity * sizeof *grown));
        if (!grown)
            throw std::bad_alloc();
        m_arena.NoteHeapArray();
        std::memcpy(grown, m_pAlternatives, m_nCount * sizeof *grown);
        m_arena.FreeArray(m_pAlternatives, k - 1);
    } else {
        // realloc may move a large array without copying it
        grown = static_cast<const char**>(std::realloc(m_pAlternatives, capacity * sizeof *grown));
        if (!grown)
            throw std::bad_alloc();
    }
    m_pAlternatives = grown;
}
