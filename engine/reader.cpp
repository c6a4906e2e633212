// The phrase file reader: a state machine over the codes of ReadChar.
//
// Codes: 1-253 a character of the pending line, 0 a line was fetched (the
// one before it has ended), 254 the end of the file (or that byte in a
// line), 255 stop (or that byte in a line). Every finished item becomes
// an alternative of the current rule; every irregularity one message.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>


#include "engine_limits.h"
#include "fast_paths.h"
#include "phrase_engine.h"
#include "reader_scan.h"
#include "simd.h"

#if GW_SIMD
#include <immintrin.h>
#endif

namespace {

constexpr unsigned char kEndOfLine = 0;
constexpr unsigned char kEndOfFile = 254;
constexpr unsigned char kStop = 255;
// What TakeKeyword takes at once when a rule's name follows.
constexpr std::string_view kDefine = "{Define}[";


// Byte classes. kText bytes have no meaning of their own outside quotes
// and comments; kQuoteText bytes none inside quotes.
enum : unsigned char {
    kText = 1,       // appended as it stands when no keyword or name is collected
    kQuoteText = 2,  // appended as it stands in quote
    // Not a class of the table: kText in lines that hold no zero byte and
    // end at their line feed (TakeLines).
    kLineText = 4,
};

struct CByteClasses {
    unsigned char m_class[256];

    constexpr CByteClasses() : m_class()
    {
        for (int c = 0; c < 256; ++c)
            m_class[c] = kText | kQuoteText;
        // A line feed stands in no line, only behind the lines that
        // TakeLines scans where they lie (kLineText).
        for (unsigned char c : {kEndOfLine, kEndOfFile, kStop, (unsigned char)'\n',
                                (unsigned char)'"', (unsigned char)'~'})
            m_class[c] = 0;
        for (unsigned char c : std::string_view("()<>[]{}/|"))
            m_class[c] = kQuoteText;
    }
};
constexpr CByteClasses kClasses;

#if GW_SIMD
// The bytes that end a run of text in a line and elsewhere alike, 16 of
// them: " / ( ) < > 254 255 and [ ] { } | ~.
inline __m128i CommonStops(__m128i v)
{
    auto is = gw_simd::Equal;
    __m128i m = _mm_or_si128(is(v, '"'), is(v, '/'));
    m = _mm_or_si128(m, is(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))), '('));  // ( )
    m = _mm_or_si128(m, is(_mm_or_si128(v, _mm_set1_epi8(0x02)), '>'));  // < >
    m = _mm_or_si128(m, is(_mm_or_si128(v, _mm_set1_epi8(0x01)), 0xFF));  // 254 255
    // [ ] { } | ~ and \ ^ fold onto 0x7B to 0x7E with bit 5 set; of these
    // \ and ^ alone are even with bit 5 clear, and text.
    const __m128i folded = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x7B));
    const __m128i folds = _mm_cmpeq_epi8(_mm_min_epu8(folded, _mm_set1_epi8(3)), folded);
    const __m128i text = is(_mm_and_si128(v, _mm_set1_epi8(0x21)), 0);
    return _mm_or_si128(m, _mm_andnot_si128(text, folds));
}

// Bit k set when p[k] ends a run of kText bytes (k in 0 to 15).
inline unsigned TextStops(const unsigned char* p)
{
    const __m128i v = gw_simd::Load(p);
    return gw_simd::Mask(_mm_or_si128(CommonStops(v), gw_simd::Equal(v, 0)));
}

// TextStops for lines, where no byte is zero and each ends at its line
// feed; with kReturns, carriage returns too: gw_reader_scan::FindStops'
// bytes, 16 of them.
template <bool kReturns>
inline unsigned LineTextStops(const unsigned char* p)
{
    const __m128i v = gw_simd::Load(p);
    __m128i m = _mm_or_si128(CommonStops(v), gw_simd::Equal(v, '\n'));
    if (kReturns)
        m = _mm_or_si128(m, gw_simd::Equal(v, '\r'));
    return gw_simd::Mask(m);
}

// Bit k set when p[k] ends a run of kQuoteText bytes.
inline unsigned QuoteTextStops(const unsigned char* p)
{
    const __m128i v = gw_simd::Load(p);
    auto is = gw_simd::Equal;
    __m128i m = _mm_or_si128(is(v, 0), is(v, '"'));
    m = _mm_or_si128(m, is(v, '~'));
    m = _mm_or_si128(m, is(_mm_or_si128(v, _mm_set1_epi8(0x01)), 0xFF));  // 254 255
    return gw_simd::Mask(m);
}
#endif

// What a stop of TakeLines' scan is, as the index of its case: one jump
// from a dense table for each stop, where the bytes themselves, spread
// over the code page, make a tree of tests.
enum : unsigned char {
    kStopOther, kStopBar, kStopLineFeed, kStopCarriageReturn, kStopQuote, kStopBrace,
    kStopOpenParen, kStopCloseParen, kStopOpenAngle, kStopCloseAngle, kStopOpenSquare, kStopCloseSquare,
    kStopLast = kStopCloseSquare,
};

struct CStopKinds {
    unsigned char m_kind[256];

    constexpr CStopKinds() : m_kind()
    {
        auto set = [this](char c, unsigned char kind) { m_kind[static_cast<unsigned char>(c)] = kind; };
        set('|', kStopBar);
        set('\n', kStopLineFeed);
        set('\r', kStopCarriageReturn);
        set('"', kStopQuote);
        set('{', kStopBrace);
        set('(', kStopOpenParen);
        set(')', kStopCloseParen);
        set('<', kStopOpenAngle);
        set('>', kStopCloseAngle);
        set('[', kStopOpenSquare);
        set(']', kStopCloseSquare);
    }
};
constexpr CStopKinds kStopKinds;

// The stops of a run of whole lines (see gw_reader_scan::FindStops) as
// words of bits, found a chunk of words at a time: the first chunk small,
// since a run is often left after a line or two, the next ones larger.
// The run must end at a line feed, which its reader stops at, and
// CStdioFile::kLinesPadding bytes behind it must be readable.
class CStopWords {
public:
    CStopWords(const unsigned char* p, std::size_t size) : m_p(p), m_nSize(size) {}

    // The word at `at`, a word's first byte of the last Find, or the one
    // 64 bytes after its last word.
    std::uint64_t At(std::size_t at)
    {
        const std::size_t i = (at - m_nBase) / kWordBytes;
        return i < m_nWords ? m_masks[i] : Find(at);
    }

    // The stops from `at` on: *pWord becomes the first byte of their word
    // (at, or less when at is in the words found already).
    std::uint64_t From(std::size_t at, std::size_t* pWord)
    {
        const std::size_t offset = at - m_nBase;
        if (offset >= m_nWords * kWordBytes) {
            *pWord = at;
            return Find(at);
        }
        *pWord = at - offset % kWordBytes;
        return m_masks[offset / kWordBytes] & (~std::uint64_t{0} << (offset % kWordBytes));
    }

    // The words from at on, as many as the chunk holds; the first.
    [[gnu::noinline]] std::uint64_t Find(std::size_t at)
    {
        // Up to the run's end: its line feed is in the last word, so that a
        // reader that stops there never asks for more.
        const std::size_t left = (m_nSize - std::min(at, m_nSize - 1) + kWordBytes - 1) / kWordBytes;
        m_nWords = std::min(left, m_nChunk);
        m_nChunk = std::min(2 * m_nChunk, kMaxWords);
        m_nBase = at;
        gw_reader_scan::g_pfnFindStops.load(std::memory_order_relaxed)(m_p + at, m_nWords, m_masks);
        return m_masks[0];
    }

private:
    static constexpr std::size_t kWordBytes = gw_reader_scan::kWordBytes;
    static constexpr std::size_t kMaxWords = 32;

    const unsigned char* m_p;
    std::size_t m_nSize;
    std::size_t m_nBase = 0;   // the first word's first byte
    std::size_t m_nWords = 0;  // found, from m_nBase on
    std::size_t m_nChunk = 1;  // words the next Find finds
    std::uint64_t m_masks[kMaxWords];
};

// The stops of a CStopWords in turn. Only the word being handed out is
// here, so that the cursor can live in registers while its words lie in
// memory.
class CLineStops {
public:
    explicit CLineStops(CStopWords& words) : m_words(words), m_bits(words.Find(0)) {}

    std::size_t Next()
    {
        while (m_bits == 0) {
            m_nAt += gw_reader_scan::kWordBytes;
            m_bits = m_words.At(m_nAt);
        }
        const std::size_t k = m_nAt + static_cast<unsigned>(std::countr_zero(m_bits));
        m_bits &= m_bits - 1;
        return k;
    }

    // From here on, the stops at or after at.
    void SkipTo(std::size_t at) { m_bits = m_words.From(at, &m_nAt); }

private:
    CStopWords& m_words;
    std::size_t m_nAt = 0;  // the first byte of the word of m_bits
    std::uint64_t m_bits;   // its stops not handed out
};

// The stops of runs of kClass bytes, the positions of the bytes that lack
// the class bit, from at on in turn: a block of 16 bytes is tested at
// once and its stops handed out one by one. The line's terminating zero
// has no class bit, and the file pads every line (see
// CStdioFile::ReadLine), so a 16-byte load at any position up to it is
// safe; so it is up to the last line feed of CStdioFile::PeekLines.
template <unsigned char kClass>
class CStops {
public:
    CStops(const unsigned char* p, std::size_t at) : m_p(p), m_nAt(at)
    {
#if GW_SIMD
        m_bits = Test();
#endif
    }

    std::size_t Next()
    {
#if GW_SIMD
        while (m_bits == 0) {
            m_nAt += 16;
            m_bits = Test();
        }
        const std::size_t k = m_nAt + std::size_t{gw_simd::LowestBit(m_bits)};
        m_bits &= m_bits - 1;
        return k;
#else
        constexpr unsigned char kBit = kClass == kLineText ? static_cast<unsigned char>(kText) : kClass;
        while (kClasses.m_class[m_p[m_nAt]] & kBit)
            ++m_nAt;
        return m_nAt++;
#endif
    }

private:
    const unsigned char* m_p;
    std::size_t m_nAt;  // the block's first byte; or the next byte to test
#if GW_SIMD
    unsigned Test() const
    {
        if constexpr (kClass == kQuoteText)
            return QuoteTextStops(m_p + m_nAt);
        else if constexpr (kClass == kLineText)
            return LineTextStops<false>(m_p + m_nAt);
        else
            return TextStops(m_p + m_nAt);
    }
    unsigned m_bits;  // the block's stops not yet handed out
#endif
};

// The first position at or after i whose byte lacks the class bit.
template <unsigned char kClass>
std::size_t SkipClass(const unsigned char* p, std::size_t i)
{
    return CStops<kClass>(p, i).Next();
}

bool IsSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');  // atoi's white space
}


}  // namespace

// ---------------------------------------------------------------------
// The scan of whole lines

namespace {

// The bytes of gw_reader_scan::FindStops.
struct CLineStopBytes {
    bool m_bStop[256];

    constexpr CLineStopBytes() : m_bStop()
    {
        for (unsigned char c : std::string_view("\n\r\"/()<>[]{|}~\xFE\xFF"))
            m_bStop[c] = true;
    }
};
constexpr CLineStopBytes kLineStopBytes;

// At the first scan: the widest form this processor has.
void FindStopsFirst(const unsigned char* p, std::size_t words, std::uint64_t* masks)
{
    gw_reader_scan::FindStops form = gw_reader_scan::FindStopsBytewise;
#if GW_SIMD
    form = gw_simd::HasAvx2() ? gw_reader_scan::FindStopsAvx2 : gw_reader_scan::FindStopsSse2;
#endif
    gw_reader_scan::g_pfnFindStops.store(form, std::memory_order_relaxed);
    form(p, words, masks);
}

}  // namespace

std::atomic<gw_reader_scan::FindStops> gw_reader_scan::g_pfnFindStops{FindStopsFirst};

void gw_reader_scan::FindStopsBytewise(const unsigned char* p, std::size_t words, std::uint64_t* masks)
{
    for (std::size_t w = 0; w < words; ++w, p += kWordBytes) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < kWordBytes; ++i)
            bits |= std::uint64_t{kLineStopBytes.m_bStop[p[i]]} << i;
        masks[w] = bits;
    }
}

#if GW_SIMD
void gw_reader_scan::FindStopsSse2(const unsigned char* p, std::size_t words, std::uint64_t* masks)
{
    for (std::size_t w = 0; w < words; ++w, p += kWordBytes) {
        masks[w] = std::uint64_t{LineTextStops<true>(p)} | std::uint64_t{LineTextStops<true>(p + 16)} << 16 |
                   std::uint64_t{LineTextStops<true>(p + 32)} << 32 | std::uint64_t{LineTextStops<true>(p + 48)} << 48;
    }
}

// Each byte is looked up by its two halves: a stop's high half and low
// half share a bit, so that the two lookups have one in common.
//   high 0: \n \r   2: " ( ) /   3: < >   5: [ ]   7: { | } ~   F: 254 255
[[gnu::target("avx2")]] void gw_reader_scan::FindStopsAvx2(const unsigned char* p, std::size_t words,
                                                         std::uint64_t* masks)
{
    //                                     0  1  2  3  4  5  6  7  8  9  A   B   C   D   E   F
    const __m256i low = _mm256_setr_epi8(0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 1, 24, 20, 25, 52, 34,
                                         0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 1, 24, 20, 25, 52, 34);
    const __m256i high = _mm256_setr_epi8(1, 0, 2, 4, 0, 8, 0, 16, 0, 0, 0, 0, 0, 0, 0, 32,
                                          1, 0, 2, 4, 0, 8, 0, 16, 0, 0, 0, 0, 0, 0, 0, 32);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t w = 0; w < words; ++w, p += kWordBytes) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i ca = _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(a, nibble)),
                                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(a, 4), nibble)));
        const __m256i cb = _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(b, nibble)),
                                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble)));
        const auto none_a = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ca, zero)));
        const auto none_b = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(cb, zero)));
        masks[w] = ~(std::uint64_t{none_b} << 32 | none_a);
    }
}
#endif

// atoi's reading (leading white space, a sign, digits up to the first
// other byte), but values beyond 32 bits are clamped, not undefined.
std::int32_t gw_limits::ParseMaxLength(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::int64_t value = 0;  // magnitude, stops growing past the clamp
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (value <= gw_limits::kMaxLengthCeiling + 1)
            value = value * 10 + (s[i] - '0');
    }
    if (negative)
        value = -value;
    if (value > gw_limits::kMaxLengthCeiling)
        return static_cast<std::int32_t>(gw_limits::kMaxLengthCeiling);
    if (value < gw_limits::kMaxLengthFloor)
        return static_cast<std::int32_t>(gw_limits::kMaxLengthFloor);
    return static_cast<std::int32_t>(value);
}

class CPhraseReader {
public:
    explicit CPhraseReader(CPhraseEngine& engine) : m_engine(engine) {}

    bool Load(const std::string& path);
    bool Load(std::FILE* stream);
    bool Load(std::string_view text);
    bool EndOutOfMemory() noexcept;
    static bool Fetch(CPhraseEngine& engine);

private:
    bool ReadOpened();
    enum class LineMode { line, multiline, format };

    void Reset();
    void AppendBuiltins();
    void DiscardPartialLoad();
    void ReleaseLongLine();
    bool ReadAll();
    void CloseFile(bool bReport);

    unsigned char Next();
    bool TakeRun();
    bool TakeNameRun();
    std::size_t TakeText(std::string_view* pTail = nullptr);
    void EndLineInRun(std::string_view tail);
    // TakeLines' calls that its loop would pay for in registers were they
    // inlined there.
    [[gnu::noinline]] void EndFirstLine(std::string_view tail) { EndLineInRun(tail); }
    [[gnu::noinline]] void ResumeAt(const char* line, std::size_t pos);
    [[noreturn, gnu::noinline]] static void ThrowTooManyAlternatives(std::int32_t itemLine);
    void TakeLines(std::string_view lines, std::string_view tail);
    [[gnu::always_inline]] void AppendItem(std::string_view text)
    {
        if (!text.empty())  // as most often, before a keyword
            AppendText(text);
    }
    void AppendText(std::string_view text);
    void EndItemInRun(std::string_view text, std::int32_t line);
    void EndItemInRunSlowly(std::string_view text, std::int32_t line);
    template <unsigned char kClass>
    [[gnu::noinline]] bool TakeKeyword(std::string_view line, std::size_t from, std::size_t& at);
    template <bool kPadded>
    void TakeDefine(std::string_view line, std::size_t from, std::size_t at, std::size_t close);
    [[gnu::noinline]] void TakeDefineSlowly(std::string_view line, std::size_t from, std::size_t at, std::size_t close)
    {
        TakeDefine<true>(line, from, at, close);
    }
    std::size_t TakeTextRun(std::string_view line, std::size_t& from, std::size_t i);
    bool TakeQuietly(unsigned char c);
    void Handle(unsigned char c);
    void HandleInComment(unsigned char c);
    void HandleLineEnd();
    void HandleTilde();
    void HandleEndOfFile();
    void HandleCharacter(unsigned char c);
    void HandleCloseGroup(std::int64_t& count, EDiagnostic warning, unsigned char c);
    void HandleOpenSquare();
    void HandleCloseSquare();
    void HandleOpenBrace();
    void HandleCloseBrace();
    void HandleOther(unsigned char c);
    void CompleteRuleName();
    void MakeCurrent(std::string_view name);
    void DefineMade();
    void Keyword();
    void EndLineItem(std::int32_t line);
    // A vertical bar outside quotes and comments, or what stands for one.
    // Most that a line end or a {Define} brings find nothing to do.
    void ItemEnd(std::int32_t line)
    {
        if (m_bRuleNamePending || m_bMaxLengthPending || !m_strItem.empty() ||
            (m_nParens | m_nAngles | m_nSquares | m_nBraces) != 0)
            EndItem(line);
    }
    void EndItem(std::int32_t line);
    void CountAlternative(std::int32_t itemLine);
    void ReportCounters(std::int32_t line);

    // No keyword, rule name or digits are being collected: outside quotes
    // a byte without a meaning of its own is item text.
    bool IsPlain() const { return m_nBraces != 1 && !m_bRuleNamePending && !m_bMaxLengthPending; }

    void Note(EDiagnostic kind, std::int32_t line) { m_engine.AddDiagnostic(kind, line); }
    std::int32_t Line() const { return m_engine.m_nLine; }

    CPhraseEngine& m_engine;
    std::string m_strItem;  // item text
    std::string m_strName;  // name buffer: keyword, rule name or digits
    LineMode m_mode = LineMode::line;
    bool m_bInComment = false;
    bool m_bInQuote = false;
    bool m_bRuleNamePending = false;
    bool m_bMaxLengthPending = false;
    // 64 bits: a file of more than 2^31 brackets must not overflow them.
    std::int64_t m_nParens = 0;
    std::int64_t m_nAngles = 0;
    std::int64_t m_nSquares = 0;
    std::int64_t m_nBraces = 0;
    CRule* m_pCurrent = nullptr;
    bool m_bAtEndOfFile = false;  // a fetch has found no further line
    std::int32_t m_nItemLine = 0;    // the line the item text began on
    std::int32_t m_nDefineLine = 0;  // the line of the {Define} whose rule name comes
    std::size_t m_nAlternatives = 0;  // this load's, to the bound
    const std::size_t m_nMaxAlternatives =
        std::min(gw_limits::kMaxAlternatives, gw_limits::g_nMaxAlternativesForTests);
    struct CTooManyAlternatives {     // ends the load at that bound
        std::int32_t m_nLine;         // where the item past it began
    };
};

bool CPhraseReader::Load(const std::string& path)
{
    Reset();
    CFileException error;  // cause 0, OS error -1 until the open fills it in
    if (!m_engine.m_file.Open(path, CStdioFile::modeRead | CStdioFile::typeText, &error)) {
        m_engine.ReportFileError(error);
        m_engine.m_bLoaded = false;
        return false;
    }
    return ReadOpened();
}

bool CPhraseReader::Load(std::FILE* stream)
{
    Reset();
    m_engine.m_file.OpenStream(stream);
    return ReadOpened();
}

bool CPhraseReader::Load(std::string_view text)
{
    Reset();
    m_engine.m_file.OpenText(text);
    return ReadOpened();
}

// The rest of a load once the file is open.
bool CPhraseReader::ReadOpened()
{
    // Room for as many rules as a file of this length may well hold (see
    // engine_limits.h), so that the table's lists and index need not grow,
    // and for their texts, which a large file's table then keeps together.
    const std::uint64_t length = m_engine.m_file.GetLength();  // at most CStdioFile::kMaxFileBytes
    const std::uint64_t rules = length / gw_limits::kBytesPerReservedRule;
    const std::uint64_t indexed = length / gw_limits::kBytesPerIndexedRule;
    m_engine.m_arrRules.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(rules, gw_limits::kMaxReservedRules)),
                                static_cast<std::size_t>(std::min<std::uint64_t>(indexed, gw_limits::kMaxIndexedRules)),
                                static_cast<std::size_t>(length * gw_limits::kTableBytesPerFileByte));
    bool read;
    try {
        read = ReadAll();
    } catch (const CFileException& e) {
        CloseFile(false);
        m_engine.ReportFileError(e);
        m_engine.m_bLoaded = false;
        // What was read of a file that failed is no part of any load: kept,
        // its rules would be found and extended by the next file's.
        DiscardPartialLoad();
        return false;
    } catch (const CTooManyAlternatives& e) {
        // As a failed read: what was read is no part of any load, and is
        // let go before the error line is made.
        const std::int32_t line = e.m_nLine;
        CloseFile(false);
        m_engine.m_bLoaded = false;
        DiscardPartialLoad();
        m_engine.AddDiagnostic(EDiagnostic::kTooManyAlternatives, line);
        return false;
    }
    CloseFile(true);
    ReleaseLongLine();
    m_engine.m_bLoaded = read;
    return read;
}

void CPhraseReader::Reset()
{
    CPhraseEngine& e = m_engine;
    e.m_nLine = 0;
    e.m_strPending = {};
    e.m_nPendingPos = 0;
    e.m_strPushed.clear();
    e.ClearWarnings();
    e.ClearErrors();
    if (e.m_bLoaded)
        e.ClearRules();
    AppendBuiltins();
}

void CPhraseReader::AppendBuiltins()
{
    CPhraseEngine& e = m_engine;
    e.m_arrRules.Append("[**MAIN**]");
    e.m_arrRules.Append("[cr]")->Add("\r\n");
    e.m_arrRules.Append("[tab]")->Add("\t");
    m_pCurrent = e.FindRule("[**MAIN**]");
    e.m_nMaxLength = gw_limits::kDefaultMaxLength;
}

// Leaves the engine as a failed open does: this load's built-in rules and
// the default maximum length.
void CPhraseReader::DiscardPartialLoad()
{
    m_engine.ClearRules();
    AppendBuiltins();
    ReleaseLongLine();
}

// The rest of the last line is never read again; a long one would only
// hold its memory until the next load.
void CPhraseReader::ReleaseLongLine()
{
    if (m_engine.m_strLongLine.capacity() > gw_limits::kKeptLineCapacity) {
        std::string().swap(m_engine.m_strLongLine);
        m_engine.m_strPending = {};
        m_engine.m_nPendingPos = 0;
    }
}

// False when the file holds no line at all.
bool CPhraseReader::ReadAll()
{
    if (Next() == kEndOfFile)
        return false;
    for (;;) {
        if (TakeRun())
            continue;
        // An item's line is that of its first byte: noted where the item
        // text stops being empty (here, or where TakeRun appends).
        const bool fresh = m_strItem.empty();
        unsigned char c = Next();
        if (c == kStop)
            return true;
        const std::int32_t line = c == kEndOfLine ? Line() - 1 : Line();  // a line end ends the line before
        Handle(c);
        if (fresh && !m_strItem.empty())
            m_nItemLine = line;
    }
}

// A failure while closing is reported unless a read failure, which is
// the one to report, came first.
void CPhraseReader::CloseFile(bool bReport)
{
    try {
        m_engine.m_file.Close();
    } catch (const CFileException& e) {
        if (bReport)
            m_engine.ReportFileError(e);
    }
}

// ReadChar, noting when a 254 is the end of the file rather than a byte.
unsigned char CPhraseReader::Next()
{
    const CPhraseEngine& e = m_engine;
    bool fetch = e.m_strPushed.empty() && e.m_nPendingPos >= e.m_strPending.size();
    unsigned char c = m_engine.ReadChar();
    if (fetch && c == kEndOfFile)
        m_bAtEndOfFile = true;
    return c;
}

// The fast path: appends or skips a run of bytes of the pending line at
// once where handling them one by one would do just that: plain text,
// quotes opened and closed, and the brackets whose count changes without
// a message. True when it took at least one byte.
bool gw_fast_paths::g_bReaderByteByByte = false;
std::size_t gw_limits::g_nMaxAlternativesForTests = gw_limits::kMaxAlternatives;

bool CPhraseReader::TakeRun()
{
    CPhraseEngine& e = m_engine;
    if (!e.m_strPushed.empty() || gw_fast_paths::g_bReaderByteByByte)
        return false;
    const std::string_view line = e.m_strPending;
    const std::size_t begin = e.m_nPendingPos;
    if (begin == line.size())
        return false;  // the line end comes next
    if (m_bInComment) {
        const std::size_t stop = line.find(static_cast<char>(kStop), begin);  // all else is dropped
        e.m_nPendingPos = stop == std::string::npos ? line.size() : stop;
        return e.m_nPendingPos > begin;
    }
    if (!m_bInQuote && !IsPlain())
        return TakeNameRun();
    // While all of a line is item text, in Line mode its end ends the item:
    // taken here as Handle would take it, and so on with the next line.
    // The last item of a line is stored from where it lies when the fetch
    // of the next line leaves it there.
    for (bool took = false;; took = true) {
        std::string_view tail;  // an item that began on the line and runs to its end
        if (TakeText(&tail) != e.m_strPending.size() || m_mode != LineMode::line) {
            AppendItem(tail);
            return took || e.m_nPendingPos > begin;
        }
        if (const std::string_view lines = e.m_file.PeekLines(); !lines.empty()) {
            TakeLines(lines, tail);
            return true;
        }
        if (!tail.empty() && !e.m_file.KeepsLastLine()) {
            AppendItem(tail);
            tail = {};
        }
        if (!Fetch(e)) {
            m_bAtEndOfFile = true;
            HandleEndOfFile();  // no tail: the next line was not in the buffer
            return true;
        }
        EndLineInRun(tail);
        if (!IsPlain())
            return true;
    }
}

// The line end after a line of TakeRun's once the next line is there:
// tail, the item's text on the line not yet appended, is stored from
// where it lies.
inline void CPhraseReader::EndLineInRun(std::string_view tail)
{
    if (tail.empty()) {
        EndLineItem(Line() - 1);
    } else {
        m_bInQuote = false;  // as EndLineItem
        EndItemInRun(tail, Line() - 1);
    }
}

// TakeRun in Line mode across lines, from the line end after the pending
// line on (tail as for EndLineInRun): the lines that lie whole in the
// file's buffer (lines, see CStdioFile::PeekLines) are taken where they
// lie, each line end as a fetch and Handle would take it, with no fetch
// and no scan of its own for each. They are taken while all is item text,
// bars and whole keywords, as TakeText takes them; the line that holds
// the first byte that needs more, or the last of lines, then becomes the
// pending line, taken up to that byte or to its end.
// What TakeLines reads past the end of lines: the rest of a word of stops,
// and the bytes that the copy of a short alternative and the hash of a
// rule's name take with them.
static_assert(CStdioFile::kLinesPadding >= gw_reader_scan::kWordBytes &&
              CStdioFile::kLinesPadding >= CRuleArena::kReadPast);

void CPhraseReader::TakeLines(std::string_view lines, std::string_view tail)
{
    CPhraseEngine& e = m_engine;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(lines.data());
    auto piece = [&](std::size_t begin, std::size_t end) {  // a part of lines; no bounds to check
        return std::string_view(lines.data() + begin, end - begin);
    };
    std::size_t start = 0;  // the line being taken
    std::size_t from = 0;   // its item text not yet appended or stored
    auto resume = [&](std::size_t at) { ResumeAt(lines.data() + start, at - start); };
    // The line end before a line of lines, as a fetch of it would have it.
    std::int32_t line = e.m_nLine;
    auto nextLine = [&] {
        line += line < gw_limits::kMaxLineNumber;
        e.m_nLine = line;
    };
    nextLine();
    EndFirstLine(tail);
    if (!IsPlain())
        return resume(0);
    // Then all stays plain: a line end, a bar, a bracket or a {Define}[name]
    // takes nothing from it, and what else could is not taken here. So no
    // rule name or maximum length is pending while the loop runs, and no
    // quote is open (a line end closes one, and what leaves one open ends
    // the loop).
    // quiet: the item text is empty and the four counters are 0, as they
    // mostly are, so that an item end has only its text to store; false
    // also when that is not known, until the next item end finds out.
    auto isQuiet = [this] { return m_strItem.empty() && (m_nParens | m_nAngles | m_nSquares | m_nBraces) == 0; };
    bool quiet = isQuiet();
    // An item end, text the item's bytes on the line not yet stored: as
    // EndItemInRun, with nothing pending.
    auto itemEnd = [&](std::size_t begin, std::size_t end, std::int32_t itemLine) __attribute__((always_inline)) {
        if (quiet) {
            if (end > begin) {
                CountAlternative(itemLine);
                m_pCurrent->AddPadded(piece(begin, end), itemLine);
            }
            return;
        }
        if (end > begin)
            EndItemInRunSlowly(piece(begin, end), itemLine);
        else if (!isQuiet())
            EndItem(itemLine);
        quiet = isQuiet();
    };
    CStopWords words(p, lines.size());
    CLineStops stops(words);
    // An opening bracket, "(" or "<", at k: most often closed at the next
    // stop, which then takes no jump of its own, as the pair leaves the
    // count as it was where the closing bracket meets a count above 0.
    // True when k has become a stop not yet handled.
    auto openGroup = [&](std::int64_t& count, unsigned char close, std::size_t& k) __attribute__((always_inline)) {
        if (count >= 0) {
            k = stops.Next();
            if (p[k] == close)
                return false;
            ++count;
            quiet = false;
            return true;
        }
        ++count;
        quiet = false;
        return false;
    };
    for (;;) {
        std::size_t k = stops.Next();
        std::size_t end;
    dispatch:  // k: a stop not yet handled
        // As TakeTextRun and TakeQuietly, in one switch: each stop costs
        // one jump, and stops come every few bytes.
        switch (kStopKinds.m_kind[p[k]]) {
        case kStopBar:
            itemEnd(from, k, line);
            from = k + 1;
            continue;
        case kStopOpenParen:
            if (openGroup(m_nParens, ')', k))
                goto dispatch;
            continue;
        case kStopOpenAngle:
            if (openGroup(m_nAngles, '>', k))
                goto dispatch;
            continue;
        case kStopOpenSquare:  // as openGroup, where a count above 1 is an error
            if (m_nSquares == 0) {
                k = stops.Next();
                if (p[k] == ']')
                    continue;
                m_nSquares = 1;
                quiet = false;
                goto dispatch;
            }
            if (m_nSquares < 1) {
                ++m_nSquares;
                quiet = false;
                continue;
            }
            break;
        case kStopCloseParen:
            if (m_nParens > 0) {
                --m_nParens;
                quiet = false;
                continue;
            }
            break;
        case kStopCloseAngle:
            if (m_nAngles > 0) {
                --m_nAngles;
                quiet = false;
                continue;
            }
            break;
        case kStopCloseSquare:
            if (m_nSquares > 0) {
                --m_nSquares;
                quiet = false;
                continue;
            }
            break;
        case kStopQuote:  // to the closing quote, or the line end that closes it
            do
                k = stops.Next();
            while (kClasses.m_class[p[k]] & kQuoteText);  // a carriage return too
            if (p[k] == '"')
                continue;
            if (p[k] != '\n') {
                m_bInQuote = true;
                break;
            }
            end = k > start && p[k - 1] == '\r' ? k - 1 : k;  // the quote's line end closes it
            goto lineEnd;
        case kStopCarriageReturn:  // text, unless it stands before a line feed
            if (p[k + 1] != '\n')
                continue;
            end = k;
            k = stops.Next();  // the line feed
            goto lineEnd;
        case kStopLineFeed:
            end = k;
        lineEnd:  // k: the line feed; end: the line's end, before a carriage return
            if (k + 1 == lines.size()) {  // the last line: pending, taken to its end
                k = end;
                break;
            }
            nextLine();
            itemEnd(from, end, line - 1);
            start = from = k + 1;
            continue;
        case kStopBrace:
            if (!m_strName.empty() || (!quiet && m_nBraces != 0))
                break;
            // Most often a {Define}[name], whose "}", "[" and "]" are this
            // scan's next stops: the name's end is found with them.
            if ((quiet || m_nSquares == 0) && std::memcmp(p + k, kDefine.data(), kDefine.size()) == 0) {
                stops.Next();  // the "}"
                stops.Next();  // the "["
                const std::size_t close = stops.Next();
                if (p[close] == ']') {
                    if (quiet && from == k) {
                        // Its item end finds nothing to do.
                        const std::size_t name = k + kDefine.size() - 1;
                        m_pCurrent = e.m_arrRules.FindOrAppendPadded(piece(name, close + 1), line);
                        e.m_arrRules.NoteDefine(m_pCurrent, line);  // as DefineMade, nothing being pending
                        from = close + 1;
                        // Most often the line ends here, and takes no jump of its own.
                        k = stops.Next();
                        if (k != from || p[k] != '\n')
                            goto dispatch;
                        end = k;
                        goto lineEnd;
                    } else {
                        TakeDefineSlowly(lines, from, k, close);
                        quiet = isQuiet();
                    }
                    from = close + 1;
                    continue;
                }
            }
            if (std::size_t to = k; TakeKeyword<kLineText>(lines, from, to)) {
                from = to;
                stops.SkipTo(to);
                quiet = isQuiet();
                if (m_mode == LineMode::line && IsPlain())
                    continue;
                k = to;
            }
            break;
        case kStopOther:
            break;
        default:
            __builtin_unreachable();  // no kind past kStopLast: no test of the range before the jump
        }
        AppendItem(piece(from, k));
        return resume(k);
    }
}

// The item text from the pending position on, outside or inside quotes,
// with the bars and whole keywords met on the way; the pending position
// goes past it. Returns that position. What is taken after the last of
// them is appended to the item, or, when the item is empty and pTail is
// given, left in *pTail for the caller. Called from TakeRun's loop only,
// once a line, and inlined there: a call costs as much as a short line.
[[gnu::always_inline]] inline std::size_t CPhraseReader::TakeText(std::string_view* pTail)
{
    CPhraseEngine& e = m_engine;
    const std::string_view line = e.m_strPending;
    // Outside quotes a byte is item text only while no keyword, rule
    // name or digits are being collected.
    bool plain = IsPlain();
    // The string's terminating zero (class 0, no quiet byte) ends every
    // run, so the loops need no further test of the length.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data());
    std::size_t from = e.m_nPendingPos;  // the item text taken and not yet appended
    std::size_t end = from;
    for (;;) {
        if (m_bInQuote) {
            end = SkipClass<kQuoteText>(p, end);
            if (p[end] != '"')
                break;
            m_bInQuote = false;
            ++end;
            if (!plain)
                break;
            continue;
        }
        end = TakeTextRun(line, from, end);
        if (m_bInQuote)
            continue;
        // A brace that opens a whole keyword, which often stops a run, is
        // taken here too.
        if (p[end] == '{' && m_nBraces == 0 && m_strName.empty() && TakeKeyword<kText>(line, from, end)) {
            from = end;
            plain = IsPlain();
            if (!plain)
                break;
        } else {
            break;
        }
    }
    const std::string_view tail = line.substr(from, end - from);
    if (pTail && m_strItem.empty())
        *pTail = tail;
    else
        AppendItem(tail);
    e.m_nPendingPos = end;
    return end;
}

// TakeRun while a keyword, a rule name or digits are being collected:
// bytes without a meaning of their own go to the name buffer or nowhere,
// as HandleOther would take them one by one.
bool CPhraseReader::TakeNameRun()
{
    CPhraseEngine& e = m_engine;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(e.m_strPending.data());
    std::size_t begin = e.m_nPendingPos;
    if (!(kClasses.m_class[p[begin]] & kText))
        return false;  // a bracket next: no run to scan for
    std::size_t end = SkipClass<kText>(p, begin);
    const char* run = reinterpret_cast<const char*>(p) + begin;
    if (m_nBraces == 1 || (m_bRuleNamePending && m_nSquares == 1))
        m_strName.append(run, end - begin);
    else if (!m_bRuleNamePending) {  // the digits after {SetMaxLength}
        for (const char* c = run; c != run + (end - begin); ++c)
            if (*c >= '0' && *c <= '9')
                m_strName += *c;
    }
    e.m_nPendingPos = end;
    return end > begin;
}

// Text of the line for the item, whose line is this one if it had none.
void CPhraseReader::AppendText(std::string_view text)
{
    if (m_strItem.empty())
        m_nItemLine = Line();
    m_strItem.append(text);
}

// An item end that TakeRun meets with nothing being collected, text the
// item's bytes on the line not yet appended (which began there when the
// item text is empty): they are stored straight from the line.
inline void CPhraseReader::EndItemInRun(std::string_view text, std::int32_t line)
{
    // Most often: an item that lies whole on the line, and no counter
    // left to report; stored here, inlined in the run's loop.
    if (m_strItem.empty() && !text.empty() && (m_nParens | m_nAngles | m_nSquares | m_nBraces) == 0) {
        CountAlternative(line);
        m_pCurrent->Add(text, line);
        return;
    }
    EndItemInRunSlowly(text, line);
}

void CPhraseReader::EndItemInRunSlowly(std::string_view text, std::int32_t line)
{
    if (!m_strItem.empty()) {
        m_strItem.append(text);
        ItemEnd(line);
        return;
    }
    if (!text.empty()) {
        CountAlternative(line);
        m_pCurrent->Add(text, line);
    }
    if ((m_nParens | m_nAngles | m_nSquares | m_nBraces) != 0)
        ReportCounters(line);
}

// At a brace that opens with no keyword under way (brace count 0, name
// buffer empty): a keyword closed on this line, or a {Define} and the
// bracketed name after it, is handled at once, as the bytes one by one
// would be: the counts go up and down again without a message. Text of
// the item before the brace, line[from, at), goes first. False, and
// nothing taken, when the keyword does not close here; else at is moved
// past what was taken. kClass: the runs of line (see CStops).
template <unsigned char kClass>
bool CPhraseReader::TakeKeyword(std::string_view line, std::size_t from, std::size_t& at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data());
    // Compared in place: the line's zero and padding stand behind it, so
    // that these bytes can be read even where the line ends sooner.
    if (m_nSquares == 0 && std::memcmp(p + at, kDefine.data(), kDefine.size()) == 0) {
        const std::size_t name = at + kDefine.size() - 1;  // its "["
        const std::size_t close = SkipClass<kClass>(p, name + 1);
        if (p[close] == ']') {  // the rule's name needs no name buffer
            TakeDefine<kClass == kLineText>(line, from, at, close);
            at = close + 1;
            return true;
        }
    }
    const std::size_t close = SkipClass<kClass>(p, at + 1);
    if (p[close] != '}')
        return false;
    AppendItem(line.substr(from, at - from));
    m_strName.assign(line.substr(at, close + 1 - at));
    Keyword();
    at = close + 1;
    return true;
}

// TakeKeyword's {Define}[name] at `at`, whose "]" is at close. kPadded:
// line lies in the file's buffer and holds no zero byte.
template <bool kPadded>
[[gnu::always_inline]] inline void CPhraseReader::TakeDefine(std::string_view line, std::size_t from, std::size_t at,
                                                             std::size_t close)
{
    AppendItem(std::string_view(line.data() + from, at - from));
    m_nDefineLine = Line();
    const std::size_t name = at + kDefine.size() - 1;
    const std::string_view ruleName(line.data() + name, close + 1 - name);
    m_pCurrent = kPadded ? m_engine.m_arrRules.FindOrAppendPadded(ruleName, m_nDefineLine)
                         : m_engine.m_arrRules.FindOrAppend(ruleName, m_nDefineLine);
    DefineMade();
    ItemEnd(Line());
}

// A double quote, or a bracket whose count changes without a message, is
// item text outside quotes as well: it is counted (or opens the quote)
// here and stays in the run. False for any other byte.
inline bool CPhraseReader::TakeQuietly(unsigned char c)
{
    switch (c) {
    case '"': m_bInQuote = true; return true;
    case '(': ++m_nParens; return true;
    case '<': ++m_nAngles; return true;
    case ')': return m_nParens > 0 && --m_nParens >= 0;
    case '>': return m_nAngles > 0 && --m_nAngles >= 0;
    case '[': return m_nSquares < 1 && ++m_nSquares <= 1;
    case ']': return m_nSquares > 0 && --m_nSquares >= 0;
    default: return false;
    }
}

// Outside quotes, while no keyword, rule name or digits are being
// collected: takes text and quiet bytes (see TakeQuietly) of the line from
// i on, and bars, which end the item begun at from (from then follows the
// bar). Returns the position of the first byte it cannot take, or the one
// after a double quote, which it takes and stops at.
inline std::size_t CPhraseReader::TakeTextRun(std::string_view line, std::size_t& from, std::size_t i)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data());
    // True when the byte at k, which is no text, ends the run; else it is taken.
    auto stops = [&](std::size_t k) {
        const unsigned char c = p[k];
        if (c == '|') {
            EndItemInRun(line.substr(from, k - from), Line());
            from = k + 1;
            return false;
        }
        return !TakeQuietly(c);  // the line's zero at the latest, which TakeQuietly refuses
    };
    for (CStops<kText> cursor(p, i);;) {
        const std::size_t k = cursor.Next();
        if (stops(k))
            return k;
        if (p[k] == '"')
            return k + 1;
    }
}

// One code, by the first rule that matches.
void CPhraseReader::Handle(unsigned char c)
{
    if (m_bInComment)
        HandleInComment(c);
    else if (c == '"') {
        m_bInQuote = !m_bInQuote;
        m_strItem += '"';
    } else if (c == kEndOfLine)
        HandleLineEnd();
    else if (c == '~')
        HandleTilde();
    else if (c == kEndOfFile)
        HandleEndOfFile();
    else if (m_bInQuote)
        m_strItem += static_cast<char>(c);
    else
        HandleCharacter(c);
}

// A line end or the end of the file ends a comment and is then handled as
// usual; a byte 254 of the line is dropped with the rest.
void CPhraseReader::HandleInComment(unsigned char c)
{
    if (c == kEndOfLine || (c == kEndOfFile && m_bAtEndOfFile)) {
        m_bInComment = false;
        m_engine.UnreadChar(c);
    }
}

void CPhraseReader::HandleLineEnd()
{
    switch (m_mode) {
    case LineMode::line:
        EndLineItem(Line() - 1);
        break;
    case LineMode::multiline: {
        unsigned char d = Next();
        if (d == kEndOfLine)
            EndLineItem(Line() - 1);  // the empty line
        else if (d == kEndOfFile)
            HandleEndOfFile();
        else
            m_engine.UnreadChar(d);
        break;
    }
    case LineMode::format:
        m_strItem += "\r\n";
        break;
    }
}

// An item end for a line that has ended; its messages name that line.
// Handled at once: a bar pushed back here would be the very next code.
void CPhraseReader::EndLineItem(std::int32_t line)
{
    m_bInQuote = false;
    ItemEnd(line);
}

// A tilde before a line end joins the lines; any other tilde is text.
void CPhraseReader::HandleTilde()
{
    unsigned char d = Next();
    if (d == kEndOfLine)
        return;
    m_engine.UnreadChar(d);
    m_strItem += '~';
}

// An item end, then the stop code.
void CPhraseReader::HandleEndOfFile()
{
    EndLineItem(m_bAtEndOfFile ? Line() - 1  // the file's last line
                               : Line());    // a byte 254 in line Line()
    m_engine.UnreadChar(kStop);
}

void CPhraseReader::HandleCharacter(unsigned char c)
{
    switch (c) {
    case '(': ++m_nParens; m_strItem += '('; break;
    case '<': ++m_nAngles; m_strItem += '<'; break;
    case ')': HandleCloseGroup(m_nParens, EDiagnostic::kCloseParen, c); break;
    case '>': HandleCloseGroup(m_nAngles, EDiagnostic::kCloseAngle, c); break;
    case '[': HandleOpenSquare(); break;
    case ']': HandleCloseSquare(); break;
    case '{': HandleOpenBrace(); break;
    case '}': HandleCloseBrace(); break;
    case '/': m_bInComment = true; break;
    case '|': ItemEnd(Line()); break;
    default: HandleOther(c); break;
    }
}

// ")" or ">": stays in the text, paired or not.
void CPhraseReader::HandleCloseGroup(std::int64_t& count, EDiagnostic warning,
                                     unsigned char c)
{
    if (--count < 0)
        Note(warning, Line());
    m_strItem += static_cast<char>(c);
}

void CPhraseReader::HandleOpenSquare()
{
    if (++m_nSquares > 1)
        Note(EDiagnostic::kOpenSquare, Line());
    (m_bRuleNamePending ? m_strName : m_strItem) += '[';
}

void CPhraseReader::HandleCloseSquare()
{
    if (--m_nSquares < 0)
        Note(EDiagnostic::kCloseSquare, Line());  // and dropped
    else if (m_bRuleNamePending)
        CompleteRuleName();
    else
        m_strItem += ']';
}

void CPhraseReader::HandleOpenBrace()
{
    if (++m_nBraces > 1)
        Note(EDiagnostic::kOpenBrace, Line());
    m_strName += '{';
}

void CPhraseReader::HandleCloseBrace()
{
    if (--m_nBraces < 0)
        Note(EDiagnostic::kCloseBrace, Line());
    m_strName += '}';
    Keyword();
}

void CPhraseReader::HandleOther(unsigned char c)
{
    if (m_nBraces == 1)
        m_strName += static_cast<char>(c);
    else if (m_bRuleNamePending) {
        if (m_nSquares == 1)
            m_strName += static_cast<char>(c);
    } else if (m_bMaxLengthPending) {
        if (c >= '0' && c <= '9')
            m_strName += static_cast<char>(c);
    } else
        m_strItem += static_cast<char>(c);
}

void CPhraseReader::CompleteRuleName()
{
    m_strName += ']';
    MakeCurrent(m_strName);
    m_strName.clear();
    ItemEnd(Line());  // what a pushed-back bar would do next
}

// The rule of that name, made if there is none, becomes the current rule:
// the end of a {Define}.
void CPhraseReader::MakeCurrent(std::string_view name)
{
    m_pCurrent = m_engine.m_arrRules.FindOrAppend(name, m_nDefineLine);
    DefineMade();
}

// The {Define} of m_nDefineLine has made m_pCurrent current.
[[gnu::always_inline]] inline void CPhraseReader::DefineMade()
{
    m_engine.m_arrRules.NoteDefine(m_pCurrent, m_nDefineLine);
    m_bRuleNamePending = false;
}

void CPhraseReader::Keyword()
{
    std::string_view word = m_strName;
    bool main = false;
    if (word == "{Define}") {
        m_bRuleNamePending = true;
        m_nDefineLine = Line();
    }
    else if (word == "{Main}") {
        m_pCurrent = m_engine.FindRule("[**MAIN**]");
        main = true;
    } else if (word == "{Line}")
        m_mode = LineMode::line;
    else if (word == "{Multiline}")
        m_mode = LineMode::multiline;
    else if (word == "{Format}")
        m_mode = LineMode::format;
    else if (word == "{SetMaxLength}")
        m_bMaxLengthPending = true;
    else
        m_engine.AddDiagnostic(EDiagnostic::kUnknownKeyword, Line(), 0, word);  // named by --check
    m_strName.clear();
    if (main)
        ItemEnd(Line());  // after the buffer is emptied, as a pushed-back bar would be
}

// ItemEnd where there is something to do.
void CPhraseReader::EndItem(std::int32_t line)
{
    if (m_bRuleNamePending) {
        Note(EDiagnostic::kMissingRuleName, line);
        m_bRuleNamePending = false;
    } else if (m_bMaxLengthPending) {
        std::int32_t length = gw_limits::ParseMaxLength(m_strName);
        m_engine.m_nMaxLength = length;
        if (length < 1)
            Note(EDiagnostic::kIllegalMaxLength, line);
        else if (length < 32)
            Note(EDiagnostic::kLowMaxLength, line);
        m_strName.clear();
        m_bMaxLengthPending = false;
    } else if (!m_strItem.empty()) {
        CountAlternative(m_nItemLine);
        m_pCurrent->AddTaking(m_strItem, m_nItemLine);
    }
    if ((m_nParens | m_nAngles | m_nSquares | m_nBraces) != 0)  // mostly all 0
        ReportCounters(line);
}

// One alternative more for this load; past the bound the load ends, named
// by the line of the item that would have gone past it.
void CPhraseReader::CountAlternative(std::int32_t itemLine)
{
    if (++m_nAlternatives > m_nMaxAlternatives)
        ThrowTooManyAlternatives(itemLine);
}

void CPhraseReader::ThrowTooManyAlternatives(std::int32_t itemLine)
{
    throw CTooManyAlternatives{itemLine};
}

// The line of PeekLines() at line becomes the pending line, taken up to pos.
void CPhraseReader::ResumeAt(const char* line, std::size_t pos)
{
    m_engine.m_file.ReadLineAt(line, m_engine.m_strPending);
    m_engine.m_nPendingPos = pos;
}

// Only the first counter that is not 0 is reported and reset.
void CPhraseReader::ReportCounters(std::int32_t line)
{
    if (m_nParens != 0) {
        Note(EDiagnostic::kItemParens, line);
        m_nParens = 0;
    } else if (m_nAngles != 0) {
        Note(EDiagnostic::kItemAngles, line);
        m_nAngles = 0;
    } else if (m_nSquares != 0) {
        Note(EDiagnostic::kItemSquares, line);
        m_nSquares = 0;
    } else if (m_nBraces != 0) {
        Note(EDiagnostic::kItemBraces, line);
        m_nBraces = 0;
    }
}

namespace {

// One load by the reader, which never lets an exception out: memory that
// runs out ends the load as a failed read does.
template <class Source>
bool LoadCatching(CPhraseEngine& engine, const Source& source)
{
    CPhraseReader reader(engine);
    try {
        return reader.Load(source);
    } catch (const std::bad_alloc&) {
        return reader.EndOutOfMemory();
    } catch (const std::length_error&) {  // a container that would outgrow the address space
        return reader.EndOutOfMemory();
    }
}

}  // namespace

bool CPhraseEngine::LoadPhraseFile(const std::string& path)
{
    return LoadCatching(*this, path);
}

bool CPhraseEngine::LoadPhraseStream(std::FILE* stream)
{
    return LoadCatching(*this, stream);
}

bool CPhraseEngine::LoadPhraseText(std::string_view text)
{
    return LoadCatching(*this, text);
}

// The machine gave no more memory: the load ends as a failed read does.
// What it read is let go first, to have the memory for the error line;
// should even that fail, the messages go too, and at last the built-in
// rules, so that what is left is always whole.
bool CPhraseReader::EndOutOfMemory() noexcept
{
    CPhraseEngine& e = m_engine;
    CloseFile(false);
    e.m_bLoaded = false;
    const std::int32_t line = e.m_nLine;
    e.m_strPending = {};
    std::string().swap(e.m_strLongLine);
    e.m_nPendingPos = 0;
    std::string().swap(e.m_strPushed);
    for (int attempt = 0; attempt < 2; ++attempt) {
        e.ClearRules();
        try {
            AppendBuiltins();
            m_engine.AddDiagnostic(EDiagnostic::kOutOfMemory, line);
            return false;
        } catch (const std::bad_alloc&) {
            e.ClearWarnings();
            e.ClearErrors();
        }
    }
    e.ClearRules();
    e.m_nMaxLength = gw_limits::kDefaultMaxLength;
    return false;
}

unsigned char CPhraseEngine::ReadChar()
{
    if (!m_strPushed.empty()) {
        unsigned char c = static_cast<unsigned char>(m_strPushed.back());
        m_strPushed.pop_back();
        return c;
    }
    if (m_nPendingPos < m_strPending.size())
        return static_cast<unsigned char>(m_strPending[m_nPendingPos++]);
    return CPhraseReader::Fetch(*this) ? kEndOfLine : kEndOfFile;
}

// The pending line is used up: the next line of the file becomes it, and
// the line number counts the fetch. False at the end of the file.
bool CPhraseReader::Fetch(CPhraseEngine& e)
{
    if (e.m_nLine < gw_limits::kMaxLineNumber)
        ++e.m_nLine;
    e.m_nPendingPos = 0;
    return e.m_file.ReadLine(e.m_strPending, e.m_strLongLine);
}

void CPhraseEngine::UnreadChar(unsigned char c)
{
    m_strPushed.push_back(static_cast<char>(c));
}
