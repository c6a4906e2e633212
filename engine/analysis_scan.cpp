#include "analysis_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "simd.h"

namespace gw_analysis {

namespace {

// Events kept back while a group may yet prove unmatched; a text that
// holds more inside one group is walked twice instead (the first walk
// finds the unmatched brackets, the second needs no taking back).
constexpr std::size_t kMaxHeldEvents = 1 << 16;
// Events given to the sink at once, where none can be taken back: enough
// that a call per batch costs nothing, few enough to be held.
constexpr std::size_t kBatch = 1 << 12;

// The bytes the walk looks at; all others are plain text.
struct CSpecial {
    bool m_b[256] = {};
    constexpr CSpecial()
    {
        for (unsigned char c : {'"', '(', ')', '<', '>', '[', ']'})
            m_b[c] = true;
    }
};
constexpr CSpecial kSpecial;

#if GW_SIMD
// Copies n bytes, fewer than 16, in pieces of fixed size that may overlap:
// a copy of any length would call the library for each short text.
inline void CopyShort(unsigned char* to, const unsigned char* from, std::size_t n)
{
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
        to[0] = from[0];
    }
}
#endif

#if GW_SIMD
// Bit k: byte k of the sixteen at q is one the walk looks at. "(" and ")"
// differ in their lowest bit only, "<" and ">" in the next: each pair is
// one comparison.
inline std::uint64_t Match16(const unsigned char* q)
{
    static_assert(('(' | 1) == ')' && ('<' | 2) == '>', "the pairs the comparisons take");
    const __m128i v = gw_simd::Load(q);
    const __m128i round = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8(')'));
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
    const __m128i square = _mm_or_si128(gw_simd::Equal(v, '['), gw_simd::Equal(v, ']'));
    return gw_simd::Mask(_mm_or_si128(_mm_or_si128(round, angle), _mm_or_si128(square, gw_simd::Equal(v, '"'))));
}
#endif

// Bit k: byte base + k of the n at p is one the walk looks at. The last
// sixteen of a text are loaded together (again in part), and a shorter
// text is copied out whole, so that no read goes past the text.
std::uint64_t WindowBits(const unsigned char* p, std::size_t n, std::size_t base)
{
    if (base >= n)
        return 0;
    std::uint64_t bits = 0;
#if GW_SIMD
    if (n < 16) {
        unsigned char copy[16] = {};  // zero bytes are plain text
        CopyShort(copy, p, n);
        return Match16(copy) >> base;
    }
    for (std::size_t k = 0; k < 64; k += 16) {
        const std::size_t at = base + k;
        if (at + 16 <= n) {
            bits |= Match16(p + at) << k;
        } else {
            if (at < n)
                bits |= Match16(p + n - 16) >> (at + 16 - n) << k;
            break;
        }
    }
#else
    const std::size_t end = std::min(n, base + 64);
    for (std::size_t i = base; i < end; ++i)
        bits |= static_cast<std::uint64_t>(kSpecial.m_b[p[i]]) << (i - base);
#endif
    return bits;
}

// The bits of a whole text of at most 64 bytes: as WindowBits(p, n, 0),
// its pieces of sixteen laid over one another where they overlap, with
// no loop (most texts are short).
std::uint64_t ShortTextBits(const unsigned char* p, std::size_t n)
{
#if GW_SIMD
    if (n < 16)
        return WindowBits(p, n, 0);
    std::uint64_t bits = Match16(p) | Match16(p + n - 16) << (n - 16);
    if (n > 32)
        bits |= Match16(p + 16) << 16;
    if (n > 48)
        bits |= Match16(p + 32) << 32;
    return bits;
#else
    return WindowBits(p, n, 0);
#endif
}

// The bytes of a text that the walk looks at, found 64 at a time: the
// window's bits are made once, and each special byte then costs a bit
// scan, where a search from each one would load its sixteen bytes again.
class CSpecials {
public:
    CSpecials(const unsigned char* p, std::size_t n) : m_p(p), m_n(n) { Load(0); }

    // The first byte at or after i that the walk looks at, or n.
    std::size_t Next(std::size_t i)
    {
        for (;;) {
            if (i >= m_n)
                return m_n;
            if (i - m_nBase < 64) {
                if (const std::uint64_t bits = m_nBits >> (i - m_nBase) << (i - m_nBase))
                    return m_nBase + static_cast<std::size_t>(std::countr_zero(bits));
                i = m_nBase + 64;
                if (i >= m_n)
                    return m_n;
            }
            Load(i);
        }
    }

    // The next special byte after the one Take gave last (the first at
    // the start), or n; for a walk that looks at each of them.
    std::size_t Take()
    {
        while (m_nBits == 0) {
            if (m_nBase + 64 >= m_n)
                return m_n;
            Load(m_nBase + 64);
        }
        const std::size_t at = m_nBase + static_cast<std::size_t>(std::countr_zero(m_nBits));
        m_nBits &= m_nBits - 1;
        return at;
    }

private:
    void Load(std::size_t base)
    {
        m_nBase = base;
        m_nBits = WindowBits(m_p, m_n, base);
    }

    const unsigned char* m_p;
    std::size_t m_n;
    std::size_t m_nBase = 0;
    std::uint64_t m_nBits = 0;  // bit k: byte m_nBase + k
};

// The special bytes of a text of at most 64, all in one word; Take as
// CSpecials's.
struct CWindow {
    std::uint64_t m_nBits;
    std::size_t m_n;

    std::size_t Take()
    {
        if (m_nBits == 0)
            return m_n;
        const std::size_t at = static_cast<std::size_t>(std::countr_zero(m_nBits));
        m_nBits &= m_nBits - 1;
        return at;
    }
};

int OpenKind(unsigned char c)
{
    return c == '(' ? 0 : c == '<' ? 1 : c == '[' ? 2 : -1;
}
int CloseKind(unsigned char c)
{
    return c == ')' ? 0 : c == '>' ? 1 : c == ']' ? 2 : -1;
}

}  // namespace

void CTextScan::Scan(std::string_view text, CEventSink& sink)
{
    m_pSink = &sink;
    m_nDelivered = 0;
    if (!WalkNested(text)) {
        m_arrUnmatched.clear();
        m_bKnown = false;
        Walk(text, false);
        if (m_bOverflow) {
            Walk(text, true);  // notes the unmatched brackets
            m_bKnown = true;
            Walk(text, false);
        }
    }
    m_pSink = nullptr;
}

void CTextScan::Deliver()
{
    if (m_arrEvents.empty())
        return;
    m_pSink->Take(m_arrEvents);
    m_nDelivered += m_arrEvents.size();
    m_nBase += m_arrEvents.size();
    m_arrEvents.clear();
}

namespace {

// Most texts hold no quote, and their brackets nest: ( ) and < > in one
// another, [ ] around plain text only, and every bracket matched. Those
// the full walk would read just so; this walk reads them at a fraction of
// its cost, over their special bytes as TSpecials gives them: ref(at,
// end, top, literal) for each reference, which may give up by returning
// false, and closed() where a group outside every other ends. False for
// any other text; literal then holds nothing certain. nest takes the open
// ( and < past the first 64 (1 for <).
template <class TSpecials, class TNest, class TRef, class TClosed>
bool WalkNestedWith(const unsigned char* p, std::size_t n, TSpecials& specials, TNest& nest, std::uint64_t& literal,
                    TRef ref, TClosed closed)
{
    literal = 0;
    nest.clear();
    std::size_t optional = 0;  // ( ) and < > around the point
    // Which of them is a "<", a bit each from the outermost: the first 64
    // in a word, any deeper in nest.
    std::uint64_t angles = 0;
    for (std::size_t i = 0;;) {
        const std::size_t at = specials.Take();
        if (optional == 0)
            literal += at - i;
        if (at == n)
            break;
        const unsigned char c = p[at];
        if (c == '[') {
            const std::size_t end = specials.Take();
            if (end == n || p[end] != ']' || !ref(at, end, optional == 0, literal))
                return false;
            i = end + 1;
            continue;
        }
        if (c == '(' || c == '<') {
            const bool angle = c == '<';
            if (optional < 64)
                angles |= static_cast<std::uint64_t>(angle) << optional;
            else
                nest.push_back(angle);
            ++optional;
        } else if (c == ')' || c == '>') {
            if (optional == 0)
                return false;
            --optional;
            const bool angle = optional < 64 ? (angles >> optional & 1) != 0 : nest.back() != 0;
            if (angle != (c == '>'))
                return false;
            if (optional < 64)
                angles &= ~(std::uint64_t{1} << optional);
            else
                nest.pop_back();
            if (optional == 0)
                closed();
        } else {
            return false;  // a quote, or a "]" that closes nothing
        }
        i = at + 1;
    }
    return optional == 0;
}

}  // namespace

bool ScanShort(std::string_view text, CShortRefs& refs)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n > 64)
        return false;
    const std::uint64_t bits = ShortTextBits(p, n);
    // The commonest text but plain text: words and one reference.
    if (const std::uint64_t rest = bits & (bits - 1); rest != 0 && (rest & (rest - 1)) == 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(bits));
        const auto end = static_cast<unsigned>(std::countr_zero(rest));
        if (p[at] == '[' && p[end] == ']') {
            refs = CShortRefs{std::uint64_t{1} << at, std::uint64_t{1} << end, std::uint64_t{1} << at, n - (end - at + 1)};
            return true;
        }
    }
    CWindow window{bits, n};
    // Never used: 64 bytes nest 64 deep at most.
    struct CNoNest {
        void clear() {}
        void push_back(bool) {}
        void pop_back() {}
        bool back() const { return false; }
    } nest;
    std::uint64_t opens = 0, closes = 0, top = 0;
    const bool nested = WalkNestedWith(
        p, n, window, nest, refs.m_nLiteral,
        [&](std::size_t at, std::size_t end, bool outside, std::uint64_t) {
            opens |= std::uint64_t{1} << at;
            closes |= std::uint64_t{1} << end;
            top |= static_cast<std::uint64_t>(outside) << at;
            return true;
        },
        [] {});
    refs.m_nOpens = opens;
    refs.m_nCloses = closes;
    refs.m_nTop = top;
    return nested;
}

// A text WalkNestedWith reads gives its events here, those outside every
// group in batches as they come; false, with nothing found, for any other.
bool CTextScan::WalkNested(std::string_view text)
{
    m_arrEvents.clear();
    m_nBase = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint64_t literal = 0;
    auto ref = [&](std::size_t at, std::size_t end, bool top, std::uint64_t before) {
        m_arrEvents.push_back(CEvent{EEvent::kRef, top, at, end, before});
        // Outside every group nothing found so far can change: the full
        // walk, should this one fail, finds the same. Inside one, the
        // full walk holds fewer.
        if (m_arrEvents.size() >= kBatch) {
            if (top)
                Deliver();
            else if (m_arrEvents.size() > kMaxHeldEvents)
                return false;
        }
        return true;
    };
    auto closed = [&] {
        if (m_arrEvents.size() >= kBatch)
            Deliver();
    };
    // A text of one window, as most are, has its bits in a register
    // throughout; a longer one takes them window by window.
    bool nested;
    if (n <= 64) {
        CWindow window{ShortTextBits(p, n), n};
        nested = WalkNestedWith(p, n, window, m_arrNest, literal, ref, closed);
    } else {
        CSpecials specials(p, n);
        nested = WalkNestedWith(p, n, specials, m_arrNest, literal, ref, closed);
    }
    if (!nested)
        return false;
    m_bOpen = false;
    m_nLiteral = literal;
    return true;
}

void CTextScan::Emit(EEvent kind, bool top, std::size_t begin, std::size_t end)
{
    if (m_bFirst || Silent())
        return;
    if (m_nSkip != 0) {
        --m_nSkip;  // delivered by an earlier walk of this text
        ++m_nBase;
    } else {
        m_arrEvents.push_back(CEvent{kind, top, begin, end, m_nLiteral});
    }
    if (!m_bKnown && !m_arrGroups.empty() && Held() > kMaxHeldEvents)
        m_bOverflow = true;
    // Outside every group, or once the unmatched brackets are known,
    // nothing held is taken back.
    else if ((m_bKnown || m_arrGroups.empty()) && !m_bOverflow && m_arrEvents.size() >= kBatch)
        Deliver();
}

void CTextScan::TakeBack(std::size_t mark)
{
    m_arrEvents.resize(mark > m_nBase ? mark - m_nBase : 0);
}

// Expansion's scan, for every level at once: the innermost open group of a
// kind closes first, and a group that closes while others stand open
// inside it leaves those unmatched in its contents.
void CTextScan::Walk(std::string_view text, bool bFirst)
{
    m_bFirst = bFirst;
    m_bOverflow = false;
    m_arrGroups.clear();
    for (auto& k : m_arrKind)
        k.clear();
    m_arrEvents.clear();
    m_nBase = 0;
    m_nSkip = m_nDelivered;
    m_nNextUnmatched = 0;
    m_nDead = 0;
    m_bOpen = false;
    m_bQuote = false;
    m_nQuotes = 0;
    m_nLiteral = 0;
    std::int64_t count[3] = {0, 0, 0};
    std::size_t lastClose = static_cast<std::size_t>(-1);  // the quote that last closed one
    unsigned run = 0;  // quotes in a row at the text's own level
    const std::size_t n = text.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    CSpecials specials(p, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (m_bOverflow && !m_bFirst)
            return;  // Scan walks again
        if (!kSpecial.m_b[p[i]]) {
            const std::size_t to = specials.Next(i + 1);
            if (m_arrGroups.empty())
                m_nLiteral += to - i;
            i = to - 1;
            run = 0;
            continue;
        }
        const unsigned char c = p[i];
        const bool top = m_arrGroups.empty();
        const bool inRef = !top && m_arrGroups.back().m_nKind == 2;
        if (c == '"') {
            ++m_nQuotes;
            if (!inRef) {
                if (!m_bQuote) {
                    if (lastClose + 1 == i && i >= 2 && text[i - 2] != '"' && i + 1 < n && text[i + 1] != '"')
                        Emit(EEvent::kQuotesMeet, top, i);
                    m_bQuote = true;
                    m_nQuoteAt = i;
                } else {
                    m_bQuote = false;
                    lastClose = i;
                }
            }
            if (top && ++run % 2 == 0)
                ++m_nLiteral;  // quote removal keeps one of each pair
            continue;
        }
        run = 0;
        if (const int k = OpenKind(c); k >= 0) {
            ++count[k];
            if (!inRef && !m_bQuote) {
                m_arrGroups.push_back(CGroup{i, count[k] - 1, Held(), m_nQuotes,
                                             (top ? 0u : m_arrGroups.back().m_nOptional) + (k != 2), static_cast<unsigned char>(k),
                                             false, false});
                Open(i, static_cast<unsigned char>(k));
            } else if (top) {
                ++m_nLiteral;
            }
            continue;
        }
        if (const int k = CloseKind(c); k >= 0) {
            --count[k];
            if (!m_arrKind[k].empty() && m_arrGroups[m_arrKind[k].back()].m_nTarget == count[k]) {
                Close(m_arrKind[k].back(), i);
                lastClose = static_cast<std::size_t>(-1);
                continue;
            }
        }
        if (top)
            ++m_nLiteral;
    }
    if (!m_arrGroups.empty()) {
        // Its level ends inside the group: expansion stops at it, or pairs
        // it with a bracket of the text around the reference.
        const CGroup bottom = m_arrGroups.front();
        if (m_bFirst)
            m_arrUnmatched.push_back(bottom.m_nStart);
        if (!bottom.m_bDead)
            TakeBack(bottom.m_nMark);
        m_nDead = 0;
        m_arrGroups.clear();
        Emit(EEvent::kUnmatched, true, bottom.m_nStart);
        m_bOpen = true;
    } else if (m_bQuote) {
        Emit(EEvent::kUnclosedQuote, true, m_nQuoteAt);
        m_bOpen = true;
    }
    if (m_bFirst)
        std::sort(m_arrUnmatched.begin(), m_arrUnmatched.end());
}

// A group has just been pushed at `at`; a dead one (unmatched, known from
// the first walk) says so at once and silences its contents.
void CTextScan::Open(std::size_t at, unsigned char kind)
{
    m_arrKind[kind].push_back(m_arrGroups.size() - 1);
    m_bQuote = false;
    if (!m_bKnown)
        return;
    while (m_nNextUnmatched < m_arrUnmatched.size() && m_arrUnmatched[m_nNextUnmatched] < at)
        ++m_nNextUnmatched;
    if (m_nNextUnmatched < m_arrUnmatched.size() && m_arrUnmatched[m_nNextUnmatched] == at) {
        const bool top = m_arrGroups.size() == 1;
        if (!top)  // the text's own level reports it at the end
            Emit(EEvent::kUnmatched, false, at);
        m_arrGroups.back().m_bDead = true;
        ++m_nDead;
    }
}

void CTextScan::Close(std::size_t gi, std::size_t at)
{
    bool open = false;
    if (gi + 1 < m_arrGroups.size()) {
        // Groups opened in its contents that its end leaves unmatched.
        const CGroup child = m_arrGroups[gi + 1];
        for (std::size_t j = m_arrGroups.size(); j-- > gi + 1;) {
            m_arrKind[m_arrGroups[j].m_nKind].pop_back();
            m_nDead -= m_arrGroups[j].m_bDead;
        }
        m_arrGroups.resize(gi + 1);
        if (m_bFirst)
            m_arrUnmatched.push_back(child.m_nStart);
        if (!child.m_bDead) {
            if (!m_bFirst && !Silent())
                TakeBack(child.m_nMark);
            Emit(EEvent::kUnmatched, false, child.m_nStart);
        }
        open = true;
        m_bQuote = false;
    }
    const CGroup g = m_arrGroups[gi];
    m_arrKind[g.m_nKind].pop_back();
    m_arrGroups.pop_back();
    m_nDead -= g.m_bDead;
    const bool top = m_arrGroups.empty();
    if (g.m_nKind == 2) {
        Emit(EEvent::kRef, g.m_nOptional == 0, g.m_nStart, at);
    } else {
        if ((m_nQuotes - g.m_nQuotes) % 2 == 1) {
            Emit(EEvent::kQuotedBracket, top, at);
            open = true;
        } else if (m_bQuote && !open) {
            Emit(EEvent::kUnclosedQuote, false, m_nQuoteAt);
            open = true;
        }
        if (g.m_bRegionOpen)
            open = true;
        if (open)
            Emit(EEvent::kOpenContents, top, at);
    }
    m_bQuote = false;
    if (open) {
        if (!top)
            m_arrGroups.back().m_bRegionOpen = true;
        else
            m_bOpen = true;
    }
}

}  // namespace gw_analysis
