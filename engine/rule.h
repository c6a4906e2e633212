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

// Append-only storage for one table's rules and texts, given up all at
// once by Clear. Small pieces share chunks; a large text gets a block of its
// own, or keeps the buffer of the string it came in.
class CRuleArena {
public:
    CRuleArena() = default;
    CRuleArena(const CRuleArena&) = delete;
    CRuleArena& operator=(const CRuleArena&) = delete;

    // n bytes aligned to align (a power of two, at most 16).
    void* Allocate(std::size_t n, std::size_t align)
    {
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(m_pNext) + (align - 1)) & ~(align - 1);
        if (!m_pNext || at + n > reinterpret_cast<std::uintptr_t>(m_pEnd))
            return AllocateSlow(n, align);
        m_pNext = reinterpret_cast<char*>(at + n);
        return reinterpret_cast<void*>(at);
    }

    // A text record (see View) holding a copy of text and the line it
    // came from, kept as its distance from base where that is short (see
    // Line): an alternative's line is mostly just after its rule's.
    const char* Store(std::string_view text, std::int32_t line, std::int32_t base)
    {
        const std::uint32_t distance = Distance(line, base);
        if (text.size() >= kLongRecord || distance >= kFarLine)
            return StoreSlowly(text, line, base);
        char* at = static_cast<char*>(Allocate(2 + text.size(), 1));
        at[0] = static_cast<char>(distance);
        return PutShort(at + 1, text);
    }

    // A text record for text, which it leaves empty: a large text keeps
    // its buffer, which the arena takes over.
    const char* Take(std::string& text, std::int32_t line, std::int32_t base)
    {
        if (text.size() >= kTakeOver)
            return TakeLong(text, line, base);
        const char* record = Store(text, line, base);
        text.clear();
        return record;
    }

    // The line of a record that Store or Take made with that base: a byte
    // in front of the record, the distance from base (0 to 254), or 255
    // and the whole line in front of that.
    static std::int32_t Line(const char* record, std::int32_t base)
    {
        const auto distance = static_cast<unsigned char>(record[-1]);
        if (distance != kFarLine)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + distance);
        return LineAt(record - 1);
    }

    // Bytes of a record with its whole line in front, for StoreAt.
    static std::size_t RecordBytes(std::string_view text)
    {
        return kLineBytes + 1 + (text.size() >= kLongRecord ? kLongBytes : text.size());
    }

    // Store with the whole line (LineAt reads it) into room the caller has
    // (RecordBytes(text) bytes at at), so that a record can share an
    // allocation with what it belongs to.
    const char* StoreAt(char* at, std::string_view text, std::int32_t line)
    {
        std::memcpy(at, &line, kLineBytes);
        if (text.size() >= kLongRecord)
            return StoreLongAt(at + kLineBytes, text);
        return PutShort(at + kLineBytes, text);
    }

    // The line of a record that StoreAt made.
    static std::int32_t LineAt(const char* record)
    {
        std::int32_t line;
        std::memcpy(&line, record - kLineBytes, kLineBytes);
        return line;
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

    // Arrays of 2^k record pointers, k up to kMaxPooledClass, are pooled:
    // a rule that outgrows one hands it back for the next rule to use.
    static constexpr unsigned kMaxPooledClass = 8;
    const char** AllocateArray(unsigned k);
    void FreeArray(const char** array, unsigned k);

    // Ends the life of all that Allocate, Store and Take gave.
    void Clear();

    // StoreAt's line stands this many bytes in front of its record.
    static constexpr std::size_t kLineBytes = sizeof(std::int32_t);

private:
    static constexpr unsigned char kLongRecord = 255;
    static constexpr unsigned char kFarLine = 255;
    static constexpr std::size_t kLongBytes = sizeof(std::size_t) + sizeof(const char*);  // after the 255
    static constexpr std::size_t kChunkSize = 64 * 1024;  // pieces above a quarter: their own
    static constexpr std::size_t kTakeOver = 64 * 1024; // larger strings: their buffer is kept

    void* AllocateSlow(std::size_t n, std::size_t align);
    // line - base modulo 2^32, which base + distance gives back exactly.
    static std::uint32_t Distance(std::int32_t line, std::int32_t base)
    {
        return static_cast<std::uint32_t>(line) - static_cast<std::uint32_t>(base);
    }
    // A short text's record at record: its length byte and the text.
    static const char* PutShort(char* record, std::string_view text)
    {
        record[0] = static_cast<char>(text.size());
        if (!text.empty())  // an empty view's data may be null
            std::memcpy(record + 1, text.data(), text.size());
        return record;
    }
    // Room for a record of Store with its line's bytes put in front; the
    // record goes at the pointer returned.
    char* AllocateWithLine(std::size_t recordBytes, std::int32_t line, std::int32_t base);
    const char* StoreSlowly(std::string_view text, std::int32_t line, std::int32_t base);
    const char* StoreLongAt(char* record, std::string_view text);
    const char* TakeLong(std::string& text, std::int32_t line, std::int32_t base);
    static const char* LongRecord(char* record, const char* text, std::size_t size);

    char* m_pNext = nullptr;
    char* m_pEnd = nullptr;
    std::vector<std::unique_ptr<char[]>> m_arrChunks;  // kChunkSize each; reused after Clear
    std::size_t m_nChunksUsed = 0;
    std::vector<std::unique_ptr<char[]>> m_arrPieces;  // the pieces of their own
    std::vector<std::string> m_arrTaken;
    const char** m_pFree[kMaxPooledClass + 1] = {};  // each freed array holds the next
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
        return i == 0 ? NameLine() : CRuleArena::Line(m_pAlternatives[i - 1], NameLine());
    }

    void Add(std::string_view alternative, std::int32_t line = 0) { Push(m_arena.Store(alternative, line, NameLine())); }

    // Adds alternative and leaves it empty; a large one is not copied.
    void AddTaking(std::string& alternative, std::int32_t line = 0)
    {
        Push(m_arena.Take(alternative, line, NameLine()));
    }

private:
    friend class CRuleTable;

    // In Bytes(name) of the arena's room at at, the name's record behind
    // the rule: a pointer to it would cost every rule 8 bytes.
    static CRule* Make(void* at, std::string_view name, CRuleArena& arena, std::int32_t line)
    {
        CRule* rule = new (at) CRule(arena);
        arena.StoreAt(reinterpret_cast<char*>(rule + 1), name, line);
        return rule;
    }
    static std::size_t Bytes(std::string_view name) { return sizeof(CRule) + CRuleArena::RecordBytes(name); }

    explicit CRule(CRuleArena& arena) : m_arena(arena) {}
    const char* NameRecord() const { return reinterpret_cast<const char*>(this + 1) + CRuleArena::kLineBytes; }
    // The base of the alternatives' lines.
    std::int32_t NameLine() const { return CRuleArena::LineAt(NameRecord()); }
    ~CRule();

    void Push(const char* record)
    {
        // Full when the count is 0, or a power of two from kFirstCapacity on.
        if ((m_nCount & (m_nCount - 1)) == 0 && m_nCount - 1 >= kFirstCapacity / 2)
            Grow();
        m_pAlternatives[m_nCount++] = record;
    }
    void Grow();  // doubles the capacity
    // Most rules hold a few alternatives: their first array holds as many,
    // which saves growing it twice.
    static constexpr std::size_t kFirstCapacity = 4;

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
