// A rule: its bracketed name (element 0) and its alternatives (elements
// 1 to n). Names and alternatives live in the table's arena, so a file of
// many short rules costs little more than its own size and no allocation
// of its own per rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "large_block.h"
#include "short_copy.h"

// memcpy for the texts of short records, mostly a few words, up to 32
// bytes with no call.
inline void CopyShort(char* to, const char* from, std::size_t n)
{
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n > 16) {
        gw_copy::TwoWords<std::uint64_t>(to, from, 16);
        gw_copy::TwoWords<std::uint64_t>(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        gw_copy::TwoWords<std::uint64_t>(to, from, n);
    } else if (n >= 4) {
        gw_copy::TwoWords<std::uint32_t>(to, from, n);
    } else if (n > 0) {
        gw_copy::Tiny(to, from, n);
    }
}

// Append-only storage for one table's rules and texts, given up all at
// once by Clear. Small pieces share chunks; a large text gets a block of its
// own, or keeps the buffer of the string it came in.
class CRuleArena {
public:
    CRuleArena() = default;
    CRuleArena(const CRuleArena&) = delete;
    CRuleArena& operator=(const CRuleArena&) = delete;

    // n bytes (1 or more) aligned to align (a power of two, at most 16).
    void* Allocate(std::size_t n, std::size_t align)
    {
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m_pNext) + (align - 1)) & ~(align - 1);
        if (at + n > reinterpret_cast<std::uintptr_t>(m_pEnd))  // also while there is no chunk: both are null
            return AllocateSlow(n, align);
        m_pNext = reinterpret_cast<char*>(at + n);
        return reinterpret_cast<void*>(at);
    }

    // A text record (see View) holding a copy of text and the line it
    // came from (0: none).
    const char* Store(std::string_view text, std::int32_t line = 0)
    {
        if (text.size() >= kLongRecord)
            return StoreLong(text, line);
        return StoreShort(static_cast<char*>(Allocate(kLineBytes + 1 + text.size(), 1)), text, line);
    }

    // Store for a text with kReadPast bytes readable past its end (a line
    // in the file's buffer): a short one is copied as one block of that
    // many bytes, which the free room past the record takes.
    static constexpr std::size_t kReadPast = 32;
    const char* StorePadded(std::string_view text, std::int32_t line)
    {
        char* at = m_pNext;
        if (text.size() > kReadPast || m_pEnd - at < static_cast<std::ptrdiff_t>(kLineBytes + 1 + kReadPast))
            return StoreSlowly(text, line);
        m_pNext = at + kLineBytes + 1 + text.size();
        return StoreShortPadded(at, text, line);
    }
    // Into kLineBytes + 1 + kReadPast bytes at at, for a text of at most
    // kReadPast bytes with as many readable past its end.
    static const char* StoreShortPadded(char* at, std::string_view text, std::int32_t line)
    {
        std::memcpy(at, &line, kLineBytes);
        at[kLineBytes] = static_cast<char>(text.size());
        std::memcpy(at + kLineBytes + 1, text.data(), kReadPast);
        return at + kLineBytes;
    }

    // Bytes of text's record, for StoreAt.
    static std::size_t RecordBytes(std::string_view text)
    {
        return kLineBytes + 1 + (text.size() >= kLongRecord ? kLongBytes : text.size());
    }

    // Store into room the caller has (RecordBytes(text) bytes at at), so
    // that a record can share an allocation with what it belongs to.
    const char* StoreAt(char* at, std::string_view text, std::int32_t line)
    {
        if (text.size() >= kLongRecord)
            return StoreLongAt(at, text, line);
        return StoreShort(at, text, line);
    }

    // A text record for text, which it leaves empty: a large text keeps
    // its buffer, which the arena takes over.
    const char* Take(std::string& text, std::int32_t line = 0)
    {
        if (text.size() >= kTakeOver)
            return TakeLong(text, line);
        const char* record = Store(text, line);
        text.clear();
        return record;
    }

    // The text a record holds: a length byte below 255 and the text after
    // it, or 255, the length and a pointer to the text.
    static std::string_view View(const char* record)
    {
        const auto length = static_cast<unsigned char>(*record);
        if (length != kLongRecord)
            return std::string_view(record + 1, length);
        std::size_t size;
        const char* text;
        std::memcpy(&size, record + 1, sizeof size);
        std::memcpy(&text, record + 1 + sizeof size, sizeof text);
        return std::string_view(text, size);
    }

    // The line a record was stored with; it stands in front of the record,
    // so that a text's view costs nothing for it.
    static std::int32_t Line(const char* record)
    {
        std::int32_t line;
        std::memcpy(&line, record - kLineBytes, kLineBytes);
        return line;
    }

    // Arrays of 2^k record pointers, k up to kMaxPooledClass, are pooled:
    // a rule that outgrows one hands it back for the next rule to use.
    static constexpr unsigned kMaxPooledClass = 8;
    const char** AllocateArray(unsigned k)
    {
        if (const char** array = PooledArray(k))
            return array;
        return static_cast<const char**>(Allocate(sizeof(const char*) << k, alignof(const char*)));
    }
    // One from the pool, or null.
    const char** PooledArray(unsigned k)
    {
        const char** array = m_pFree[k];
        if (array)
            m_pFree[k] = reinterpret_cast<const char**>(const_cast<char*>(array[0]));
        return array;
    }
    void FreeArray(const char** array, unsigned k);

    // Arrays larger than the pool's live on the heap, each rule's own, and
    // its destructor frees them: whether a rule has made one since Clear.
    void NoteHeapArray() { m_bHeapArrays = true; }
    bool HasHeapArrays() const { return m_bHeapArrays; }

    // Ends the life of all that Allocate, Store and Take gave.
    void Clear();

    // Room for about bytes more in one block (see large_block.h), for a
    // table whose size can be told before it is filled; smaller tables,
    // and a block that is refused, go on in chunks.
    void Reserve(std::size_t bytes);

    // Storage for the table's lists (CListAllocator): from the block while
    // it has room, else from the heap. What lies in the block is given up
    // with it: a list there must be let go before Clear.
    void* AllocateList(std::size_t bytes, std::size_t align);
    void FreeList(void* list) noexcept
    {
        if (!InBlock(list))
            ::operator delete(list);
    }
    bool InBlock(const void* p) const noexcept
    {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto begin = reinterpret_cast<std::uintptr_t>(m_block.Data());
        return at - begin < m_block.Size();  // a null block holds nothing
    }

    // A record's line stands this many bytes in front of it.
    static constexpr std::size_t kLineBytes = sizeof(std::int32_t);

private:
    static constexpr unsigned char kLongRecord = 255;
    static constexpr std::size_t kLongBytes = sizeof(std::size_t) + sizeof(const char*);  // after the 255
    static constexpr std::size_t kChunkSize = 64 * 1024;  // pieces above a quarter: their own
    static constexpr std::size_t kTakeOver = 64 * 1024; // larger strings: their buffer is kept
    // Below this, chunks cost fewer faults than a huge page's worth of
    // zeroing; above the other bound a table is let grow in chunks, as
    // one block of that size would mostly be address space held in vain.
    static constexpr std::size_t kBlockFrom = std::size_t{1} << 20;
    static constexpr std::size_t kBlockUpTo = std::size_t{256} << 20;
    static constexpr std::size_t kListInBlockUpTo = std::size_t{1} << 20;

    void* AllocateSlow(std::size_t n, std::size_t align);
    [[gnu::noinline]] const char* StoreSlowly(std::string_view text, std::int32_t line) { return Store(text, line); }
    static const char* StoreShort(char* at, std::string_view text, std::int32_t line)
    {
        char* record = at + kLineBytes;
        std::memcpy(at, &line, kLineBytes);
        record[0] = static_cast<char>(text.size());
        CopyShort(record + 1, text.data(), text.size());  // an empty view's data may be null: not read
        return record;
    }
    const char* StoreLong(std::string_view text, std::int32_t line);
    const char* StoreLongAt(char* at, std::string_view text, std::int32_t line);
    const char* TakeLong(std::string& text, std::int32_t line);
    static const char* LongRecord(char* at, const char* text, std::size_t size, std::int32_t line);

    char* m_pNext = nullptr;
    char* m_pEnd = nullptr;
    std::vector<std::unique_ptr<char[]>> m_arrChunks;  // kChunkSize each; reused after Clear
    std::size_t m_nChunksUsed = 0;
    std::vector<std::unique_ptr<char[]>> m_arrPieces;  // the pieces of their own
    std::vector<std::string> m_arrTaken;
    CLargeBlock m_block;  // kept through Clear, like the chunks
    bool m_bBlockInUse = false;
    bool m_bHeapArrays = false;
    const char** m_pFree[kMaxPooledClass + 1] = {};  // each freed array holds the next
};

// A std allocator over CRuleArena::AllocateList, for the table's lists.
template <class T>
class CListAllocator {
public:
    using value_type = T;
    explicit CListAllocator(CRuleArena& arena) noexcept : m_pArena(&arena) {}
    template <class U>
    CListAllocator(const CListAllocator<U>& other) noexcept : m_pArena(other.m_pArena) {}

    T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(m_pArena->AllocateList(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { m_pArena->FreeList(p); }
    // A list made or grown without a value leaves its elements as they
    // come, as new T does: the index's slots are read only where a tag
    // says they are set, and need no zeros.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    bool operator==(const CListAllocator& other) const noexcept { return m_pArena == other.m_pArena; }

    CRuleArena* m_pArena;
};

class CRule {
public:
    CRule(const CRule&) = delete;
    CRule& operator=(const CRule&) = delete;

    // Element count: the name plus the alternatives, so always 1 or more.
    std::size_t GetSize() const { return m_nCount + 1; }

    // Element i (0 = name) as a copy; callers keep i below GetSize().
    std::string GetAt(std::size_t i) const { return std::string(View(i)); }

    // Element i without a copy; valid until the table is cleared.
    std::string_view View(std::size_t i) const
    {
        return CRuleArena::View(i == 0 ? NameRecord() : m_pAlternatives[i - 1]);
    }

    std::string_view Name() const { return CRuleArena::View(NameRecord()); }

    // Asks for element i's text to be brought into the cache, for a walk
    // over many alternatives: a rule given its alternatives by many
    // {Define}s has them all over the arena. i from 1 to GetSize() - 1.
    void Prefetch(std::size_t i) const
    {
#if defined(__GNUC__)
        __builtin_prefetch(m_pAlternatives[i - 1]);
#else
        (void)i;
#endif
    }

    // The line of the phrase file element i came from: for an alternative
    // the line its item started on, for the name (i = 0) the line of the
    // {Define} that created the rule; 0 for the built-in rules' own.
    std::int32_t GetLine(std::size_t i) const
    {
        return CRuleArena::Line(i == 0 ? NameRecord() : m_pAlternatives[i - 1]);
    }

    void Add(std::string_view alternative, std::int32_t line = 0) { Push(m_arena.Store(alternative, line)); }

    // Add for an alternative with CRuleArena::kReadPast readable bytes
    // past its end.
    void AddPadded(std::string_view alternative, std::int32_t line) { Push(m_arena.StorePadded(alternative, line)); }

    // Adds alternative and leaves it empty; a large one is not copied.
    void AddTaking(std::string& alternative, std::int32_t line = 0) { Push(m_arena.Take(alternative, line)); }

private:
    friend class CRuleTable;

    // Most rules hold a few alternatives: their first array holds as many,
    // which saves growing it twice, and is given them at once. It comes
    // from the pool, where the first array of a rule that grew went, or
    // else behind the rule and its name.
    static constexpr std::size_t kFirstCapacity = 4;
    static constexpr unsigned kFirstClass = 2;  // log2(kFirstCapacity)

    // A new rule in the arena, with the name's record behind it (a pointer
    // to it would cost every rule 8 bytes): one piece of the arena for it
    // all. kPadded: CRuleArena::kReadPast bytes past the name can be read.
    template <bool kPadded>
    static CRule* Make(CRuleArena& arena, std::string_view name, std::int32_t line, std::uint32_t hash)
    {
        const char** pooled = arena.PooledArray(kFirstClass);
        const std::size_t bytes = sizeof(CRule) + CRuleArena::RecordBytes(name);
        const std::size_t arrayAt = (bytes + alignof(const char*) - 1) & ~(alignof(const char*) - 1);
        char* at = static_cast<char*>(
            arena.Allocate(pooled ? bytes : arrayAt + kFirstCapacity * sizeof(const char*), alignof(CRule)));
        CRule* rule = new (at) CRule(arena, pooled ? pooled : reinterpret_cast<const char**>(at + arrayAt), hash);
        char* record = reinterpret_cast<char*>(rule + 1);
        // A short name is copied as kReadPast bytes, the most of which the
        // first array behind it takes before it is filled.
        static_assert(CRuleArena::kReadPast <= kFirstCapacity * sizeof(const char*));
        if (kPadded && !pooled && name.size() <= CRuleArena::kReadPast)
            CRuleArena::StoreShortPadded(record, name, line);
        else
            arena.StoreAt(record, name, line);
        return rule;
    }

    CRule(CRuleArena& arena, const char** alternatives, std::uint32_t hash)
        : m_arena(arena), m_pAlternatives(alternatives), m_nHash(hash)
    {
    }
    const char* NameRecord() const { return reinterpret_cast<const char*>(this + 1) + CRuleArena::kLineBytes; }
    ~CRule();

    void Push(const char* record)
    {
        // Full when the count is a power of two from kFirstCapacity on.
        if (m_nCount >= kFirstCapacity && (m_nCount & (m_nCount - 1)) == 0)
            Grow();
        m_pAlternatives[m_nCount++] = record;
    }
    void Grow();  // doubles the capacity

    CRuleArena& m_arena;
    // Records of the alternatives; the capacity is the count rounded up to
    // a power of two, kFirstCapacity at least. Up to 2^kMaxPooledClass in
    // the arena, beyond on the heap.
    const char** m_pAlternatives = nullptr;
    // 32 bits each, so that the name's hash, which the table's index
    // needs only when it grows, costs the rule no room: Grow stops the
    // count at 2^31, far beyond what a load keeps.
    std::uint32_t m_nCount = 0;
    std::uint32_t m_nHash = 0;  // set by the table
};
