// Phrase expansion: a rewriting loop over one working text, from
// "[**MAIN**]" until no group is left or the text is long enough. Most
// phrases are made by the compiled expander (compiled_expander.h) with
// the same draws and bytes; this loop makes those it leaves.
//
// Each pass rescans from the start of the group it replaced last, and
// nothing in front of that position ever changes again. So the working
// text is kept in two parts: the part in front of it is final (the done
// text), and the part from it on (the pending text) sits at the back of a
// buffer with its free room in front, where each replacement is written.
// A pass then costs what it scans and writes, not the length of the whole
// text, and every draw and every byte come out as a rebuild of the whole
// text in every pass would make them.
//
// What a pass would only pass over goes to the done text at once: the
// front of an alternative up to its first opening bracket (most
// alternatives have none) never enters the pending text. What the passes
// will meet in an alternative, as far as its own bytes decide it (plain
// runs and the groups between them, CSegment), is worked out once and
// kept, with the rules its references name, while the rule table is
// unchanged (CRuleTable::Stamp); marks in the pending text say where such
// known stretches begin, so that most passes neither scan nor look up.
//
// A long rest of an alternative is not written into the pending text at
// all but viewed in the rule's storage: a group that a replacement opens
// and such a rest closes (the rule's text and the text behind it joined)
// is then measured and dropped without a copy of the rest, and what the
// passes meet behind the join is worked out once for the rest (CReplacement
// keeps it), so that a pass costs what it would cost without the join.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_expander.h"
#include "engine_limits.h"
#include "expansion_text.h"
#include "fast_paths.h"
#include "phrase_engine.h"
#include "random.h"
#include "simd.h"

namespace {

using namespace gw_expansion;

// The scans below may read up to kScanSlack bytes past the end of the
// text they are given: the scratch buffers keep that many zeros there.
constexpr std::size_t kScanSlack = 16;

// ---------------------------------------------------------------------
// Scanning


// Position of the first of the bytes at or after i in a padded text, or n.
// The first bytes go one at a time: they were mostly written a moment ago
// in pieces, and a wide load across such writes waits for all of them.
template <char A, char B = A, char C = A, char D = A>
std::size_t FindAny(const char* p, std::size_t i, std::size_t n)
{
#if GW_SIMD
    for (const std::size_t near = std::min(n, i + 16); i < near; ++i)
        if (p[i] == A || p[i] == B || p[i] == C || p[i] == D)
            return i;
    for (; i < n; i += 16)
        if (unsigned bits = gw_simd::MatchMask<A, B, C, D>(p + i))
            return std::min(i + std::size_t{gw_simd::LowestBit(bits)}, n);
    return n;
#else
    while (i < n && p[i] != A && p[i] != B && p[i] != C && p[i] != D)
        ++i;
    return i;
#endif
}

// Position of the first opening bracket outside double quotes in a padded
// text, or n. The scan starts with the quote flag off, as every pass does.
std::size_t FindOpening(const char* p, std::size_t n)
{
    for (std::size_t i = 0;;) {
        i = FindAny<'"', '(', '<', '['>(p, i, n);
        if (i == n || p[i] != '"')
            return i;
        i = FindAny<'"'>(p, i + 1, n);
        if (i == n)
            return n;
        ++i;
    }
}

// Position of the bracket that closes the group opened at p[0] in a padded
// text, counting only brackets of its own kind (quotes do not protect
// inside a group), or n when it is never closed.
template <char Open, char Close>
std::size_t FindClosingOf(const char* p, std::size_t n)
{
    std::size_t depth = 1;
#if GW_SIMD
    std::size_t i = 1;
    for (const std::size_t near = std::min<std::size_t>(n, 17); i < near; ++i) {  // as in FindAny
        if (p[i] == Close) {
            if (--depth == 0)
                return i;
        } else if (p[i] == Open) {
            ++depth;
        }
    }
    for (; i < n; i += 16) {
        for (unsigned bits = gw_simd::MatchMask<Open, Close>(p + i); bits; bits &= bits - 1) {
            const std::size_t k = i + std::size_t{gw_simd::LowestBit(bits)};
            if (k >= n)
                return n;
            if (p[k] == Open)
                ++depth;
            else if (--depth == 0)
                return k;
        }
    }
#else
    for (std::size_t i = 1; i < n; ++i) {
        if (p[i] == Close) {
            if (--depth == 0)
                return i;
        } else if (p[i] == Open) {
            ++depth;
        }
    }
#endif
    return n;
}

std::size_t FindClosing(const char* p, std::size_t n)
{
    switch (p[0]) {
    case '(': return FindClosingOf<'(', ')'>(p, n);
    case '<': return FindClosingOf<'<', '>'>(p, n);
    default: return FindClosingOf<'[', ']'>(p, n);
    }
}

// A byte buffer with kScanSlack zeros behind its capacity.
struct CPaddedBuffer {
    std::unique_ptr<char[]> m_p;
    std::size_t m_nCapacity = 0;

    // A buffer of at least `capacity` bytes holding the `keep` bytes at
    // `from` of the old one at `to`. Throws std::bad_alloc, leaving the
    // old one as it was.
    void Reallocate(std::size_t capacity, std::size_t from, std::size_t keep, std::size_t to)
    {
        auto p = std::make_unique_for_overwrite<char[]>(capacity + kScanSlack);
        std::memset(p.get() + capacity, 0, kScanSlack);
        if (keep)
            std::memcpy(p.get() + to, m_p.get() + from, keep);
        m_p = std::move(p);
        m_nCapacity = capacity;
    }
    void Release()
    {
        m_p.reset();
        m_nCapacity = 0;
    }
    bool Oversized() const { return m_nCapacity > gw_limits::kKeptScratch; }
};

// ---------------------------------------------------------------------
// The two parts of the working text

// Where a group of one kind that is open in front of a text closes in
// it: the bracket that closes it when it is open k deep is m_arrAt[k - 1];
// when it is open deeper, the text leaves it open m_nOpened deeper than
// it was, less m_arrAt.size().
struct CClosings {
    std::vector<std::size_t> m_arrAt;
    std::size_t m_nOpened = 0;
    bool m_bKnown = false;  // worked out (for a segment's kept ones)
};

// With a limit, only the first `limit` closings are found, and m_nOpened
// is not known.
CClosings ClosingsOf(std::string_view text, char open, std::size_t limit = SIZE_MAX)
{
    const char close = open == '(' ? ')' : open == '<' ? '>' : ']';
    CClosings closings;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == close) {
            if (closings.m_nOpened == 0) {
                closings.m_arrAt.push_back(i);
                if (closings.m_arrAt.size() == limit)
                    break;
            } else {
                --closings.m_nOpened;
            }
        } else if (text[i] == open) {
            ++closings.m_nOpened;
        }
    }
    closings.m_bKnown = true;
    return closings;
}

// One step of what a pass meets in a text, as far as the text alone
// decides it: a plain run, then a group of m_nGroup bytes that closes
// within the text; m_nGroup 0 ends what is known (the text ends, or a
// quote or a group opens there and does not close within it).
struct CSegment {
    static constexpr std::size_t kUnresolved = SIZE_MAX;

    CSegment(std::size_t plain, std::size_t group, std::size_t quoteFree)
        : m_nPlain(plain), m_nGroup(group), m_nQuoteFree(quoteFree)
    {
    }

    // For an optional or repeatable group, the segments of its contents,
    // worked out when it is first kept (from its contents, given again).
    const CSegment* Inner(std::string_view contents) const;

    // Where a group of kind `open` that is open in front of this
    // segment's text (given again: from its start to the end of the text
    // its list is of) closes in it, when it is open at most kKeptClosings
    // deep (m_nOpened not known); worked out at the first join. Every
    // segment may keep them, so they are few.
    static constexpr std::size_t kKeptClosings = 4;
    const CClosings* ClosingsBehind(std::string_view text, char open) const;

    std::size_t m_nPlain;
    std::size_t m_nGroup;
    // Bytes of the plain run in front of its first double quote (all of
    // it without one): a pass that starts within them meets the rest of
    // the run and then this segment's group, as one from its start does.
    std::size_t m_nQuoteFree;
    // For a reference group: the rule cache's entry for its name, once
    // looked up (segments live in that cache, for one table stamp).
    mutable std::size_t m_nRule = kUnresolved;
    mutable std::unique_ptr<std::vector<CSegment>> m_pInner;
    mutable std::unique_ptr<CClosings[]> m_pClosings;  // one per kind: ( < [

private:
    [[gnu::noinline]] const CClosings* KeepClosings(std::string_view text, char open, std::size_t kind) const;
};

std::vector<CSegment> SegmentsOf(std::string_view text)
{
    std::vector<CSegment> segments;
    for (std::size_t at = 0;;) {
        const std::size_t plain = PlainPrefix(text.substr(at));
        const std::size_t group = GroupLength(text.substr(at + plain));
        segments.emplace_back(plain, group, std::min(text.substr(at, plain).find('"'), plain));
        if (group == 0)
            return segments;
        at += plain + group;
    }
}

const CSegment* CSegment::Inner(std::string_view contents) const
{
    if (!m_pInner)
        m_pInner = std::make_unique<std::vector<CSegment>>(SegmentsOf(contents));
    return m_pInner->data();
}

inline const CClosings* CSegment::ClosingsBehind(std::string_view text, char open) const
{
    const std::size_t kind = open == '(' ? 0 : open == '<' ? 1 : 2;
    if (m_pClosings && m_pClosings[kind].m_bKnown)
        return &m_pClosings[kind];
    return KeepClosings(text, open, kind);
}

const CClosings* CSegment::KeepClosings(std::string_view text, char open, std::size_t kind) const
{
    if (!m_pClosings)
        m_pClosings = std::make_unique<CClosings[]>(3);
    m_pClosings[kind] = ClosingsOf(text, open, kKeptClosings);
    return &m_pClosings[kind];
}

// An alternative as a reference is replaced by it: its text and its
// segments. The first plain run goes straight to the done text.
struct CReplacement {
    std::string_view m_text;
    std::vector<CSegment> m_arrSegments;

    explicit CReplacement(std::string_view text = {}) : m_text(text), m_arrSegments(SegmentsOf(text)) {}

    // For the part [offset, end) of the text, where a pass comes to it
    // only through a group or quote opened in front of it: the segments
    // from there, and where a group open in front of there closes. Worked
    // out once for each of a few parts; null past them.
    [[gnu::noinline]] const CSegment* SegmentsFrom(std::size_t offset, std::size_t end) const
    {
        CSuffix* suffix = SuffixAt(offset, end, 0);
        if (suffix && !suffix->m_pSegments)
            suffix->m_pSegments =
                std::make_unique<std::vector<CSegment>>(SegmentsOf(m_text.substr(offset, end - offset)));
        return suffix ? suffix->m_pSegments->data() : nullptr;
    }
    [[gnu::noinline]] const CClosings* ClosingsFrom(std::size_t offset, std::size_t end, char open) const
    {
        CSuffix* suffix = SuffixAt(offset, end, open);
        if (suffix && !suffix->m_pClosings)
            suffix->m_pClosings = std::make_unique<CClosings>(ClosingsOf(m_text.substr(offset, end - offset), open));
        return suffix ? suffix->m_pClosings.get() : nullptr;
    }

private:
    // Each costs up to some times the text's length: a text keeps only
    // a few, at the offsets that joins reach first.
    static constexpr std::size_t kMaxSuffixes = 4;

    struct CSuffix {
        std::size_t m_nOffset;
        std::size_t m_nEnd;
        char m_cOpen;  // 0: the segments
        std::unique_ptr<std::vector<CSegment>> m_pSegments;
        std::unique_ptr<CClosings> m_pClosings;
    };

    CSuffix* SuffixAt(std::size_t offset, std::size_t end, char open) const
    {
        for (CSuffix& suffix : m_arrSuffixes)
            if (suffix.m_nOffset == offset && suffix.m_nEnd == end && suffix.m_cOpen == open)
                return &suffix;
        if (m_arrSuffixes.size() >= kMaxSuffixes)
            return nullptr;
        return &m_arrSuffixes.emplace_back(CSuffix{offset, end, open, nullptr, nullptr});
    }

    mutable std::vector<CSuffix> m_arrSuffixes;
};

// The finished front of the working text.
class CDoneText {
public:
    char* Data() { return m_buffer.m_p.get(); }
    std::size_t Size() const { return m_nLength; }
    void Clear() { m_nLength = 0; }

    void Append(const char* p, std::size_t n)
    {
        if (n > m_buffer.m_nCapacity - m_nLength)
            Grow(n);
        CopyBytes(m_buffer.m_p.get() + m_nLength, p, n);
        m_nLength += n;
    }
    void Release()
    {
        m_buffer.Release();
        m_nLength = 0;
    }
    void Trim()
    {
        if (m_buffer.Oversized())
            Release();
    }

private:
    // Apart from Append, which runs several times a pass.
    [[gnu::noinline]] void Grow(std::size_t n)
    {
        m_buffer.Reallocate(std::max<std::size_t>(2 * (m_nLength + n), 512), 0, m_nLength, 0);
    }

    CPaddedBuffer m_buffer;
    std::size_t m_nLength = 0;
};

// Views shorter than this are written out instead: a view costs some
// tens of bytes, and writing a short text costs less than keeping it.
constexpr std::size_t kMinView = 64;

// ScanAcross: the scan stopped where a view may know what follows.
constexpr std::size_t kSeeAgain = SIZE_MAX;

// The working text from the resume position on, kept at the back of its
// buffer, so that writing a replacement in front of what follows it moves
// nothing.
//
// A long rest of an alternative, or the long contents of a group kept
// from one, is not written: it is a view of the rule's storage, standing
// between the buffer's bytes where it was put (CView::m_nAt), so that a
// pass which drops it, or a group that a replacement opens and it closes,
// costs no copy of it. Size() and
// Data() are the buffer's bytes; the text in front of the first view
// (FrontRun) is the working text's.
class CPendingText {
public:
    struct CView {
        const CReplacement* m_pBase;
        std::size_t m_nOffset;       // it holds the base's text from here
        std::size_t m_nEnd;          // to here
        std::size_t m_nAt;           // Size() when it stands in front
        const CSegment* m_pSegment;  // what the passes meet in it, if known
        std::size_t m_nSkip;         // bytes of that segment's plain run gone already
        bool m_bLookUp;              // not known yet: the base may know it
        bool m_bGroup;               // it is one group, of the segment m_pSegment

        std::string_view Text() const { return {m_pBase->m_text.data() + m_nOffset, m_nEnd - m_nOffset}; }
    };

    const char* Data() const { return m_buffer.m_p.get() + m_nBegin; }
    std::size_t Size() const { return m_buffer.m_nCapacity - m_nBegin; }
    std::size_t Length() const { return Size() + m_nViewBytes; }

    bool HasViews() const { return !m_arrViews.empty(); }
    bool ViewInFront() const { return HasViews() && m_arrViews.back().m_nAt == Size(); }
    // Bytes of the buffer in front of the first view.
    std::size_t FrontRun() const { return Size() - (HasViews() ? m_arrViews.back().m_nAt : 0); }
    const CView& FrontView() const { return m_arrViews.back(); }
    char Front() const { return ViewInFront() ? FrontView().Text()[0] : Data()[0]; }

    void Clear()
    {
        m_nBegin = m_buffer.m_nCapacity;
        m_arrMarks.clear();
        m_arrViews.clear();
        m_nViewBytes = 0;
    }
    void Drop(std::size_t n)
    {
        if (n == 0)
            return;
        while (HasViews() && n) {
            if (ViewInFront()) {
                const std::size_t k = std::min(n, FrontView().Text().size());
                SkipInView(k);
                n -= k;
            } else {
                const std::size_t k = std::min(n, FrontRun());
                DropBytes(k);
                n -= k;
            }
        }
        DropBytes(n);
    }

    // The part [offset, end) of base's text, with its segments from
    // `segment` on (null: not known), in front: a view if it is long,
    // written otherwise.
    void PrependPart(const CReplacement& base, std::size_t offset, std::size_t end, const CSegment* segment)
    {
        if (segment && KnowsNothing(segment))
            segment = nullptr;
        if (end - offset >= kMinView)
            return PushView(base, offset, end, segment, false);
        Prepend({base.m_text.data() + offset, end - offset});
        if (segment)
            Mark(segment, 0);
    }
    // The same for a part that is one group, of the segment `site`: when
    // it comes to the front, it is that group.
    void PrependGroup(const CReplacement& base, std::size_t offset, std::size_t end, const CSegment* site)
    {
        if (end - offset >= kMinView)
            return PushView(base, offset, end, site, true);
        Prepend({base.m_text.data() + offset, end - offset});
    }

    // What the passes meet in the view in front, if it is known (not for
    // a view that is one group).
    const CSegment* FrontSegment()
    {
        CView& v = m_arrViews.back();
        if (v.m_bLookUp) {
            v.m_bLookUp = false;
            v.m_pSegment = v.m_pBase->SegmentsFrom(v.m_nOffset, v.m_nEnd);
            if (v.m_pSegment && KnowsNothing(v.m_pSegment))
                v.m_pSegment = nullptr;
        }
        return v.m_pSegment;
    }

    // Takes n bytes off the view in front; what is met in the rest is
    // `next` (null: not known; lookUp: the base may know).
    void AdvanceView(std::size_t n, const CSegment* next, bool lookUp)
    {
        CView& v = m_arrViews.back();
        v.m_nOffset += n;
        m_nViewBytes -= n;
        v.m_pSegment = next && !KnowsNothing(next) ? next : nullptr;
        v.m_nSkip = 0;
        v.m_bLookUp = lookUp;
        v.m_bGroup = false;
        if (v.Text().size() < kMinView)
            WriteOutFrontView();
    }

private:
    // Takes n bytes off the view in front. Within the quote-free front of
    // the plain run it is at, what the passes meet there stays known: a
    // group that a replacement opens and the view closes most often ends
    // there.
    void SkipInView(std::size_t n)
    {
        CView& v = m_arrViews.back();
        if (!v.m_pSegment || v.m_bGroup || v.m_nSkip + n > v.m_pSegment->m_nQuoteFree ||
            v.Text().size() - n < kMinView)
            return AdvanceView(n, nullptr, true);
        v.m_nOffset += n;
        v.m_nSkip += n;
        m_nViewBytes -= n;
    }

    // Apart from their callers, which run once a pass or more.
    // By value: a view built by the caller would be a stack object of its
    // frame, guarded and spilled there.
    [[gnu::noinline]] void PushView(const CReplacement& base, std::size_t offset, std::size_t end,
                                    const CSegment* segment, bool group)
    {
        m_arrViews.push_back({&base, offset, end, Size(), segment, 0, false, group});
        m_nViewBytes += end - offset;
    }
    // The view in front, short now, is written out (with a mark for what
    // is known of it), or goes when it is empty.
    [[gnu::noinline]] void WriteOutFrontView()
    {
        CView& v = m_arrViews.back();
        if (v.Text().empty()) {
            m_arrViews.pop_back();
            return;
        }
        const CSegment* segment = FrontSegment();  // for the mark
        const std::string_view text = v.Text();
        m_nViewBytes -= text.size();
        m_arrViews.pop_back();
        Prepend(text);
        if (segment)
            Mark(segment, 0);
    }

public:
    // Writes out what views hold of the first n bytes, so that they lie
    // in the buffer from Data() on.
    void Contiguous(std::size_t n)
    {
        while (HasViews() && FrontRun() < n) {
            CView& v = m_arrViews.back();
            const std::string_view text = v.Text();
            std::size_t k = std::min(n - FrontRun(), text.size());
            if (text.size() - k < kMinView)
                k = text.size();
            Insert(FrontRun(), text.substr(0, k));
            v.m_nOffset += k;
            m_nViewBytes -= k;
            v.m_pSegment = nullptr;
            v.m_nSkip = 0;
            v.m_bLookUp = true;
            v.m_bGroup = false;
            if (k == text.size())
                m_arrViews.pop_back();
        }
    }

    // Calls f(bytes, count, view) on the text's runs, front first (view:
    // the view a run is, or null), until it returns true.
    template <class F>
    void ForEachRun(F f) const
    {
        const char* back = m_buffer.m_p.get() + m_buffer.m_nCapacity;  // Size() x is at back - x
        std::size_t at = Size();
        for (std::size_t i = m_arrViews.size(); i-- > 0;) {
            const CView& v = m_arrViews[i];
            if (at > v.m_nAt && f(back - at, at - v.m_nAt, nullptr))
                return;
            if (f(v.Text().data(), v.Text().size(), &v))
                return;
            at = v.m_nAt;
        }
        if (at)
            f(back - at, at, nullptr);
    }

    // Marks that the text from `ahead` bytes behind the front on is known
    // to begin with the segments from `segment` on, for when the front
    // gets there. A mark holds while the bytes behind the front stay as
    // they are; the operations below keep the marks true.
    // A mark on a segment that ends what is known at once is not kept: it
    // knows nothing, and an alternative that ends in a group would
    // otherwise leave one such mark per replacement.
    void Mark(const CSegment* segment, std::size_t ahead)
    {
        if (!KnowsNothing(segment))
            m_arrMarks.push_back({segment, Size() - ahead});
    }

    // The segment the front is at, if it is known; the mark moves on past
    // its group, or goes when it has no group.
    const CSegment* TakeKnown()
    {
        if (m_arrMarks.empty() || m_arrMarks.back().m_nAt != Size() || ViewInFront())
            return nullptr;
        CMark& mark = m_arrMarks.back();
        const CSegment* segment = mark.m_pSegment;
        if (segment->m_nGroup == 0 || KnowsNothing(segment + 1)) {
            m_arrMarks.pop_back();
        } else {
            ++mark.m_pSegment;
            mark.m_nAt -= segment->m_nPlain + segment->m_nGroup;
        }
        return segment;
    }

    // Writes text in front; text must not lie in this buffer.
    void Prepend(std::string_view text)
    {
        MakeRoom(text.size());
        m_nBegin -= text.size();
        CopyBytes(m_buffer.m_p.get() + m_nBegin, text.data(), text.size());
    }

    // Writes in front a copy of the n bytes that start at offset.
    void PrependOwn(std::size_t offset, std::size_t n)
    {
        MakeRoom(n);
        char* front = m_buffer.m_p.get() + m_nBegin;
        std::memmove(front - n, front + offset, n);
        m_nBegin -= n;
    }

    // Removes the byte in front and the one at offset, keeping the bytes
    // between them.
    void RemoveFrontAnd(std::size_t offset)
    {
        // Marks up to the second byte go: what they know may run over it.
        // Those behind it, the oldest, keep their bytes.
        while (!m_arrMarks.empty() && m_arrMarks.back().m_nAt >= Size() - offset)
            m_arrMarks.pop_back();
        char* front = m_buffer.m_p.get() + m_nBegin;
        std::memmove(front + 2, front + 1, offset - 1);
        m_nBegin += 2;
    }

    void Release()
    {
        m_buffer.Release();
        m_nBegin = 0;
        m_arrMarks.clear();
        m_arrViews.clear();
        m_nViewBytes = 0;
    }
    void Trim()
    {
        if (m_buffer.Oversized())
            Release();
        if (m_arrMarks.capacity() * sizeof(CMark) > gw_limits::kKeptScratch)
            std::vector<CMark>().swap(m_arrMarks);
        if (m_arrViews.capacity() * sizeof(CView) > gw_limits::kKeptScratch)
            std::vector<CView>().swap(m_arrViews);
    }

private:
    static bool KnowsNothing(const CSegment* segment) { return segment->m_nPlain == 0 && segment->m_nGroup == 0; }

    void DropBytes(std::size_t n)
    {
        m_nBegin += n;
        while (!m_arrMarks.empty() && m_arrMarks.back().m_nAt > Size())
            m_arrMarks.pop_back();  // the front has passed them
    }

    // Writes text behind the first `run` bytes, which move to the front.
    void Insert(std::size_t run, std::string_view text)
    {
        const std::size_t n = text.size();
        MakeRoom(n);
        char* front = m_buffer.m_p.get() + m_nBegin;
        std::memmove(front - n, front, run);
        std::memcpy(front - n + run, text.data(), n);
        const std::size_t below = Size() - run;
        m_nBegin -= n;
        for (std::size_t i = m_arrMarks.size(); i-- > 0 && m_arrMarks[i].m_nAt > below;)
            m_arrMarks[i].m_nAt += n;  // marks in the moved bytes move with them
    }

    void MakeRoom(std::size_t n)
    {
        if (n > m_nBegin)
            Grow(n);
    }
    // Room for n more bytes in front, and as many again as it holds: each
    // move of the text pays for at least its own length of inserts.
    [[gnu::noinline]] void Grow(std::size_t n)
    {
        const std::size_t size = Size();
        const std::size_t capacity = std::max<std::size_t>(2 * (size + n), 256);
        m_buffer.Reallocate(capacity, m_nBegin, size, capacity - size);
        m_nBegin = capacity - size;
    }

    struct CMark {
        const CSegment* m_pSegment;
        std::size_t m_nAt;  // Size() when the front is at the segment
    };

    CPaddedBuffer m_buffer;
    std::size_t m_nBegin = 0;  // the text runs from here to the capacity
    std::vector<CMark> m_arrMarks;  // oldest first; m_nAt never falls from one to the next
    std::vector<CView> m_arrViews;  // oldest first, as the marks
    std::size_t m_nViewBytes = 0;
};

// ---------------------------------------------------------------------
// Rules as expansion uses them

// What expansion needs of one rule, worked out once per table stamp: its
// alternatives prepared, and their count with a multiplier that takes a
// draw modulo it. The texts view the rule's storage, which stays where it
// is while the rule gains no alternative (IsFresh checks that).
struct CRuleInfo {
    const CRule* m_pRule = nullptr;  // null: no rule of that name
    std::size_t m_nCount = 0;
    std::uint64_t m_nInverse = 0;    // ceil(2^32 / count)
    std::vector<CReplacement> m_arrAlternatives;

    bool IsFresh() const { return !m_pRule || m_pRule->GetSize() - 1 == m_nCount; }

    void Build(const CRule* rule)
    {
        m_pRule = rule;
        m_arrAlternatives.clear();
        if (!rule)
            return;
        m_nCount = rule->GetSize() - 1;
        m_nInverse = m_nCount ? ((std::uint64_t{1} << 32) + m_nCount - 1) / m_nCount : 0;
        for (std::size_t k = 1; k <= m_nCount; ++k)
            m_arrAlternatives.emplace_back(rule->View(k));
    }

    // Index of the alternative a draw picks: (d mod count), with d below
    // 32768 (exact: d / count then errs by less than 2^-17).
    std::size_t Pick(int draw) const
    {
        const auto d = static_cast<std::uint64_t>(draw);
        if (m_nCount > 0x7FFF)
            return d;
        const std::uint64_t q = (d * m_nInverse) >> 32;
        return static_cast<std::size_t>(d - q * m_nCount);
    }
};

// The rules that references named, while the rule table keeps one stamp.
// The table's own index gives a rule; this one gives its prepared form
// (CRuleInfo), one per rule however many sites name it. It is reached on
// a site's first use and for references the passes scan for; a site
// keeps its entry after that.
class CRuleCache {
public:
    // The rule FindRule gives for name, and its entry; null only for a
    // name the cache does not keep (then the caller asks FindRule). An
    // entry, and the texts and segments in it, stay valid for the stamp.
    const CRuleInfo* Find(const CPhraseEngine& engine, std::string_view name, std::size_t& entry)
    {
        Sync(engine);
        if (name.empty() || name.size() > gw_limits::kCachedNameBytes)
            return nullptr;
        const CSlot key = MakeKey(name);
        const std::size_t mask = m_arrSlots.size() - 1;
        for (std::size_t i = key.m_nHash & mask;; i = (i + 1) & mask) {
            CSlot& slot = m_arrSlots[i];
            if (slot.m_nLength == 0)
                break;
            if (slot.m_nLength == key.m_nLength && slot.m_nA == key.m_nA && slot.m_nB == key.m_nB &&
                (name.size() <= 16 || std::string_view(m_strKeys).substr(slot.m_nOffset, name.size()) == name)) {
                if (m_arrInfos[slot.m_nInfo].IsFresh()) {
                    entry = slot.m_nInfo;
                    return &m_arrInfos[entry];
                }
                // The rule gained alternatives: a new entry, the old one
                // kept, since segments of it may be in use.
                if (!AddInfo(m_arrInfos[slot.m_nInfo].m_pRule))
                    return nullptr;
                entry = slot.m_nInfo = m_arrInfos.size() - 1;
                return &m_arrInfos[entry];
            }
        }
        if (name.size() > 16 && m_strKeys.size() + name.size() > gw_limits::kCachedNameBytes)
            return nullptr;
        if (!AddInfo(engine.FindRule(name)))
            return nullptr;
        entry = m_arrInfos.size() - 1;
        Insert(key, name, entry);
        return &m_arrInfos[entry];
    }

    // Forgets everything when the engine's table is not the one cached.
    void Sync(const CPhraseEngine& engine)
    {
        if (engine.GetRules().Stamp() != m_nStamp)
            Reset(engine.GetRules().Stamp());
    }

    // Where "[**MAIN**]", with which every phrase starts, keeps its entry.
    const CSegment* MainSite() const { return &m_main; }

    // The entry Find gave, if its rule has not changed since.
    const CRuleInfo* At(std::size_t entry) const
    {
        const CRuleInfo& info = m_arrInfos[entry];
        return info.IsFresh() ? &info : nullptr;
    }

private:

    // Two words that, with the length, hold every byte of a name of up to
    // 16 bytes; longer names also keep their bytes in m_strKeys.
    struct CSlot {
        std::uint64_t m_nA = 0, m_nB = 0;
        std::uint32_t m_nLength = 0;  // 0: free
        std::uint32_t m_nHash = 0;
        std::size_t m_nOffset = 0;
        std::size_t m_nInfo = 0;
    };

    bool AddInfo(const CRule* rule)
    {
        if (m_arrInfos.size() >= gw_limits::kCachedRules)
            return false;
        // Built aside, so that running out of memory halfway leaves no
        // entry that claims alternatives it does not have.
        CRuleInfo info;
        info.Build(rule);
        m_arrInfos.push_back(std::move(info));
        return true;
    }

    static CSlot MakeKey(std::string_view name)
    {
        const char* p = name.data();
        const std::size_t n = name.size();
        CSlot key;
        if (n >= 8) {
            std::memcpy(&key.m_nA, p, 8);
            std::memcpy(&key.m_nB, p + n - 8, 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            key.m_nA = a;
            key.m_nB = b;
        } else {
            key.m_nA = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
                       static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
                       static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
        }
        std::uint64_t h = (key.m_nA * 0x9E3779B97F4A7C15u) ^ (key.m_nB * 0xC2B2AE3D27D4EB4Fu) ^ n;
        for (std::size_t i = 8; i + 8 < n; i += 8) {  // the middle of a long name
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15u;
        }
        key.m_nHash = static_cast<std::uint32_t>((h ^ (h >> 29)) >> 16);
        key.m_nLength = static_cast<std::uint32_t>(n);
        return key;
    }

    void Reset(std::uint64_t stamp)
    {
        m_main.m_nRule = CSegment::kUnresolved;
        m_arrSlots.assign(64, CSlot());
        m_arrInfos.clear();
        m_strKeys.clear();
        m_nStamp = stamp;
    }

    void Insert(CSlot key, std::string_view name, std::size_t info)
    {
        if (2 * (m_arrInfos.size() + 1) > m_arrSlots.size())  // at most half full: names <= entries
            Rehash(2 * m_arrSlots.size());
        if (name.size() > 16) {
            key.m_nOffset = m_strKeys.size();
            m_strKeys.append(name);
        }
        key.m_nInfo = info;
        Place(key);
    }

    void Place(const CSlot& slot)
    {
        const std::size_t mask = m_arrSlots.size() - 1;
        std::size_t i = slot.m_nHash & mask;
        while (m_arrSlots[i].m_nLength != 0)
            i = (i + 1) & mask;
        m_arrSlots[i] = slot;
    }

    void Rehash(std::size_t size)
    {
        std::vector<CSlot> old(size);
        old.swap(m_arrSlots);
        for (const CSlot& slot : old)
            if (slot.m_nLength != 0)
                Place(slot);
    }

    std::uint64_t m_nStamp = 0;  // no table has stamp 0
    CSegment m_main{0, kMainReference.size(), 0};
    std::vector<CSlot> m_arrSlots;
    std::vector<CRuleInfo> m_arrInfos;
    std::string m_strKeys;
};

// The scratch one expansion works in; kept between calls (and per thread)
// only so that a phrase costs no allocations but its result.
struct CScratch {
    CDoneText m_done;
    CPendingText m_pending;
    CRuleCache m_rules;
};

thread_local CScratch t_scratch;

// min(level, 9) * 32767 / 10; in 64 bits, so that no level overflows.
std::int64_t KeepThreshold(int level)
{
    return std::int64_t{std::min(level, 9)} * 32767 / 10;
}

// What four draws do to the generator's state, as one congruence.
struct CAffine {
    std::uint32_t m_nMultiplier;
    std::uint32_t m_nIncrement;
};
constexpr CAffine FourDraws()
{
    CAffine a{1, 0};
    for (int i = 0; i < 4; ++i)
        a = {a.m_nMultiplier * CRandom::kMultiplier, a.m_nIncrement * CRandom::kMultiplier + CRandom::kIncrement};
    return a;
}
constexpr CAffine kFourDraws = FourDraws();

}  // namespace

// ---------------------------------------------------------------------
// The expansion

// One call of GeneratePhrase after the seeding and the four discarded
// draws. It draws from its own copy of the process-wide generator, which
// nothing else draws from meanwhile, and leaves the copy there at the
// end: the same draws, without a call each.
class CPhraseExpander {
public:
    CPhraseExpander(CPhraseEngine& engine, std::int64_t threshold, CRandom random)
        : m_engine(engine), m_nThreshold(threshold), m_random(random)
    {
    }
    ~CPhraseExpander() { GwProcessRandom() = m_random; }
    CPhraseExpander(const CPhraseExpander&) = delete;
    CPhraseExpander& operator=(const CPhraseExpander&) = delete;

    void Run(std::string& out);

    // The alternative that replaces a rule reference; draws when the rule
    // has two alternatives or more. Views the rule's own storage; for a
    // name the cache does not keep, it is made in `uncached`.
    static const CReplacement& Substitute(const CPhraseEngine& engine, CRuleCache& rules,
                                          std::string_view reference, CRandom& random,
                                          std::optional<CReplacement>& uncached, const CSegment* site = nullptr);

private:
    [[gnu::noinline]] static const CReplacement& SubstituteByName(const CPhraseEngine& engine, CRuleCache& rules,
                                                                  std::string_view reference, CRandom& random,
                                                                  std::optional<CReplacement>& uncached,
                                                                  const CSegment* site);
    bool Keep() { return m_random.Draw() < m_nThreshold; }
    std::size_t Replace(const char* unwritten, const CReplacement* base, std::size_t groupLength,
                        const CSegment* site);
    std::size_t FindAmongViews(const CSegment*& site);
    std::size_t TakeFromView(const CSegment*& site);
    std::size_t ScanAcross();
    std::size_t ClosingIntoView(char open);
    [[gnu::noinline]] std::size_t ClosingAcross(char open);
    void MoveToDone(std::size_t n);
    void MarkContents(const CSegment* site, std::size_t length);
    std::size_t ReplaceReference(std::string_view reference, std::size_t inPending, const CSegment* site);
    void Finish(bool limited, std::string& out);
    void EndOutOfMemory(std::string& out) noexcept;

    CPhraseEngine& m_engine;
    const std::int64_t m_nThreshold;
    CRandom m_random;
    CDoneText& m_done = t_scratch.m_done;
    CPendingText& m_pending = t_scratch.m_pending;
    CRuleCache& m_rules = t_scratch.m_rules;
    // Length of the complete group known to stand at the front of the
    // pending text, found while writing it there; 0: not known. When
    // m_pKnownText is set, the group is not written there but stands in
    // front of it, at m_pKnownText in a rule's storage.
    std::size_t m_nKnownGroup = 0;
    const CSegment* m_pKnownSite = nullptr;  // the segment it is the group of, if any
    const char* m_pKnownText = nullptr;
    const CReplacement* m_pKnownBase = nullptr;  // whose text m_pKnownText is in, if it lasts
    std::optional<CReplacement> m_uncached;  // made only when needed
};

const CReplacement& ErrorReplacement()
{
    static const CReplacement s_error(kReplaceError);
    return s_error;
}

const CReplacement& EmptyReplacement()
{
    static const CReplacement s_empty;
    return s_empty;
}

// The alternative a draw picks of a cached rule.
const CReplacement& Choose(const CRuleInfo& info, CRandom& random)
{
    if (!info.m_pRule)
        return ErrorReplacement();
    if (info.m_nCount == 0)
        return EmptyReplacement();
    return info.m_arrAlternatives[info.m_nCount == 1 ? 0 : info.Pick(random.Draw())];
}

// The segment `site`, when given, is where the reference came from: it
// keeps the rule's cache entry, so that a name is looked up only once.
inline const CReplacement& CPhraseExpander::Substitute(const CPhraseEngine& engine, CRuleCache& rules,
                                                       std::string_view reference, CRandom& random,
                                                       std::optional<CReplacement>& uncached, const CSegment* site)
{
    if (site && site->m_nRule != CSegment::kUnresolved)
        if (const CRuleInfo* info = rules.At(site->m_nRule))
            return Choose(*info, random);
    return SubstituteByName(engine, rules, reference, random, uncached, site);
}

// The same, looking the name up.
const CReplacement& CPhraseExpander::SubstituteByName(const CPhraseEngine& engine, CRuleCache& rules,
                                                      std::string_view reference, CRandom& random,
                                                      std::optional<CReplacement>& uncached, const CSegment* site)
{
    std::size_t entry = CSegment::kUnresolved;
    if (const CRuleInfo* info = rules.Find(engine, reference, entry)) {
        if (site)
            site->m_nRule = entry;
        return Choose(*info, random);
    }
    const CRule* rule = engine.FindRule(reference);
    if (!rule)
        return ErrorReplacement();
    const std::size_t n = rule->GetSize() - 1;
    if (n == 0)
        return EmptyReplacement();
    const std::size_t k = n == 1 ? 0 : static_cast<std::size_t>(random.Draw()) % n;
    return uncached.emplace(rule->View(k + 1));
}

// Appends the phrase to out.
void CPhraseExpander::Run(std::string& out)
{
    const std::int64_t maxLength = m_engine.m_nMaxLength;
    const std::int64_t budget = gw_limits::ExpansionBudget(maxLength);
    bool limited = false;
    try {
        m_done.Clear();
        m_pending.Clear();
        m_rules.Sync(m_engine);  // every entry a site keeps is of this table
        // The first pass, on "[**MAIN**]" alone, without writing it down.
        if (static_cast<std::int64_t>(kMainReference.size()) >= maxLength) {
            m_done.Append(kMainReference.data(), kMainReference.size());
            return Finish(false, out);
        }
        // The working text's length, kept as the replacements change it.
        std::size_t length = ReplaceReference(kMainReference, 0, m_rules.MainSite());
        std::int64_t made = 1;
        for (;;) {
            if (static_cast<std::int64_t>(length) >= maxLength)
                break;
            std::size_t groupLength = m_nKnownGroup;
            const CSegment* site = m_pKnownSite;
            if (groupLength == 0) {
                const char* p = m_pending.Data();
                if ((site = m_pending.TakeKnown()) != nullptr) {
                    m_done.Append(p, site->m_nPlain);
                    m_pending.Drop(site->m_nPlain);
                    groupLength = site->m_nGroup;
                }
                if (groupLength == 0)
                    site = nullptr;  // what follows is scanned for
            }
            if (groupLength == 0 && m_pending.HasViews()) {
                groupLength = FindAmongViews(site);
                if (groupLength == 0)
                    break;
            }
            if (groupLength == 0) {
                const char* p = m_pending.Data();
                const std::size_t n = m_pending.Size();
                const std::size_t start = FindOpening(p, n);
                m_done.Append(p, start);  // plain text in front of the group is final
                m_pending.Drop(start);
                if (start == n)
                    break;
                const std::size_t end = FindClosing(p + start, n - start);
                if (end == n - start)
                    break;
                groupLength = end + 1;
            }
            if (made >= budget || length >= gw_limits::kMaxWorkingLength) {
                limited = true;
                break;
            }
            const char* unwritten = m_pKnownText;
            const CReplacement* base = m_pKnownBase;
            m_nKnownGroup = 0;
            m_pKnownSite = nullptr;
            m_pKnownText = nullptr;
            m_pKnownBase = nullptr;
            length = length - groupLength + Replace(unwritten, base, groupLength, site);
            ++made;
        }
        if (m_pKnownText)
            m_done.Append(m_pKnownText, m_nKnownGroup);
        MoveToDone(m_pending.Length());
        return Finish(limited, out);
    } catch (const std::bad_alloc&) {
        return EndOutOfMemory(out);
    }
}

// Replaces the group of groupLength bytes in front of the pending text:
// the one at `unwritten` when given (it is not in the pending text; in
// the text of `base`, if that lasts), or else the one at the pending
// text's front. Long contents kept from a lasting text become views.
// Returns the length of the text that takes the group's place.
std::size_t CPhraseExpander::Replace(const char* unwritten, const CReplacement* base, std::size_t groupLength,
                                     const CSegment* site)
{
    const std::size_t inPending = unwritten ? 0 : groupLength;
    const char open = unwritten ? *unwritten : m_pending.Front();
    if (open != '[' && !Keep()) {
        m_pending.Drop(inPending);  // without writing out what views hold of it
        return 0;
    }
    m_pending.Contiguous(inPending);
    const char* p = unwritten ? unwritten : m_pending.Data();
    switch (open) {
    case '[':
        return ReplaceReference({p, groupLength}, inPending, site);
    case '(':  // kept
        if (base && site && groupLength - 2 >= kMinView) {
            const auto at = static_cast<std::size_t>(p - base->m_text.data());
            m_pending.PrependPart(*base, at + 1, at + groupLength - 1, site->Inner({p + 1, groupLength - 2}));
            return groupLength - 2;
        }
        if (unwritten)
            m_pending.Prepend({p + 1, groupLength - 2});
        else
            m_pending.RemoveFrontAnd(groupLength - 1);
        MarkContents(site, groupLength - 2);
        return groupLength - 2;
    default:  // '<': kept, the contents go in front of the unchanged group
        if (base && site && groupLength - 2 >= kMinView) {
            const auto at = static_cast<std::size_t>(p - base->m_text.data());
            m_pending.PrependGroup(*base, at, at + groupLength, site);
            m_pending.PrependPart(*base, at + 1, at + groupLength - 1, site->Inner({p + 1, groupLength - 2}));
            return 2 * groupLength - 2;
        }
        if (unwritten) {
            m_pending.Prepend({p, groupLength});
            m_pending.Prepend({p + 1, groupLength - 2});
        } else {
            m_pending.PrependOwn(1, groupLength - 2);
        }
        MarkContents(site, groupLength - 2);
        return 2 * groupLength - 2;
    }
}

// With views in the pending text: the group the pass finds, as the scan
// in Run finds it, the text in front of it moved to the done text. Its
// length, or 0 when the pass finds none; a group that a view knows is
// taken out of it (m_pKnownText).
std::size_t CPhraseExpander::FindAmongViews(const CSegment*& site)
{
    for (;;) {
        if (m_pending.ViewInFront()) {
            const std::size_t before = m_pending.Length();
            if (const std::size_t length = TakeFromView(site))
                return length;
            if (m_pending.Length() != before)
                continue;  // its plain run went; what follows is met anew
            const char c = m_pending.Front();
            if (c == '(' || c == '<' || c == '[')
                return ClosingAcross(c);
        } else if (m_pending.HasViews()) {
            // The bytes in front of the views, as Run scans them.
            const char* p = m_pending.Data();
            const std::size_t n = m_pending.FrontRun();
            const std::size_t start = FindAny<'"', '(', '<', '['>(p, 0, n);
            if (start == n) {
                m_done.Append(p, n);
                m_pending.Drop(n);
                continue;
            }
            if (p[start] != '"') {
                m_done.Append(p, start);
                m_pending.Drop(start);
                const std::size_t end = FindClosing(p + start, n - start);
                if (end < n - start)
                    return end + 1;
                if (const std::size_t length = ClosingIntoView(p[start]))
                    return length;
                return ClosingAcross(p[start]);
            }
        } else {
            const char* p = m_pending.Data();
            const std::size_t n = m_pending.Size();
            const std::size_t start = FindOpening(p, n);
            m_done.Append(p, start);
            m_pending.Drop(start);
            if (start == n)
                return 0;
            const std::size_t end = FindClosing(p + start, n - start);
            return end == n - start ? 0 : end + 1;
        }
        site = nullptr;
        const std::size_t length = ScanAcross();
        if (length != kSeeAgain)
            return length;
    }
}

// The view in front, where what the passes meet in it is known: its plain
// run goes to the done text, and the group behind it, if it closes within
// the view, is taken out to stand in front of the pending text unwritten,
// as a reference's first group does. The group's length, or 0.
std::size_t CPhraseExpander::TakeFromView(const CSegment*& site)
{
    const CPendingText::CView& v = m_pending.FrontView();
    const char* p = v.Text().data();
    if (v.m_bGroup) {
        m_pKnownText = p;
        m_nKnownGroup = v.Text().size();
        m_pKnownSite = site = v.m_pSegment;
        m_pKnownBase = v.m_pBase;
        m_pending.AdvanceView(m_nKnownGroup, nullptr, false);
        return m_nKnownGroup;
    }
    const CSegment* segment = m_pending.FrontSegment();
    if (!segment)
        return 0;
    const std::size_t plain = segment->m_nPlain - v.m_nSkip;
    m_done.Append(p, plain);
    if (segment->m_nGroup == 0) {
        m_pending.AdvanceView(plain, nullptr, false);
        return 0;
    }
    m_pKnownText = p + plain;
    m_nKnownGroup = segment->m_nGroup;
    m_pKnownSite = segment;
    m_pKnownBase = v.m_pBase;
    site = segment;
    m_pending.AdvanceView(plain + segment->m_nGroup, segment + 1, false);
    return segment->m_nGroup;
}

// One pass's scan from the front across the buffer's runs and the views,
// byte by byte, moving the text in front of the group to the done text:
// the group's length, or 0 when none closes. When the scan comes into a
// view with the quote flag off (after a quote that closes in it, or at
// its start), it stops there with kSeeAgain, so that what the view knows
// is used.
std::size_t CPhraseExpander::ScanAcross()
{
    std::size_t at = 0;
    std::size_t stop = 0;
    bool quoted = false;
    char open = 0;
    m_pending.ForEachRun([&](const char* p, std::size_t n, const CPendingText::CView* view) {
        const bool isView = view != nullptr;
        if (isView && at > 0 && !quoted) {
            stop = at;
            return true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (quoted) {
                if (c == '"') {
                    quoted = false;
                    if (isView) {
                        stop = at + i + 1;
                        return true;
                    }
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(' || c == '<' || c == '[') {
                stop = at + i;
                open = c;
                return true;
            }
        }
        at += n;
        stop = at;
        return false;
    });
    MoveToDone(stop);
    if (!open)
        return m_pending.Length() ? kSeeAgain : 0;
    return ClosingAcross(open);
}

// The length of the group that opens in the buffer's front run, does not
// close there and closes in the view behind it, or 0 when that view does
// not tell. Apart from ClosingAcross: most often the run is short and the
// view closes the group.
std::size_t CPhraseExpander::ClosingIntoView(char open)
{
    const char close = open == '(' ? ')' : open == '<' ? '>' : ']';
    const char* p = m_pending.Data();
    const std::size_t n = m_pending.FrontRun();
    std::size_t depth = 1;
    for (std::size_t i = 1; i < n; ++i) {
        if (p[i] == open)
            ++depth;
        else if (p[i] == close)
            --depth;  // never to 0: the run does not close it
    }
    const CPendingText::CView& v = m_pending.FrontView();
    const CClosings* closings = v.m_pSegment && !v.m_bGroup && v.m_nSkip == 0
                                    ? v.m_pSegment->ClosingsBehind(v.Text(), open)
                                    : v.m_pBase->ClosingsFrom(v.m_nOffset, v.m_nEnd, open);
    if (closings && depth <= closings->m_arrAt.size())
        return n + closings->m_arrAt[depth - 1] + 1;
    return 0;
}

// The length of the group that opens at the front, counting only brackets
// of its kind, or 0 when it does not close; a view tells where a group
// open in front of it closes without a scan of it.
std::size_t CPhraseExpander::ClosingAcross(char open)
{
    const char close = open == '(' ? ')' : open == '<' ? '>' : ']';
    std::size_t depth = 0;
    std::size_t length = 0;
    std::size_t at = 0;
    m_pending.ForEachRun([&](const char* p, std::size_t n, const CPendingText::CView* view) {
        std::size_t i = 0;
        if (at == 0) {
            depth = 1;  // p[0] opens the group
            i = 1;
        }
        if (view && i < n) {
            if (const CClosings* closings = view->m_pBase->ClosingsFrom(view->m_nOffset + i, view->m_nEnd, open)) {
                if (depth <= closings->m_arrAt.size()) {
                    length = at + i + closings->m_arrAt[depth - 1] + 1;
                    return true;
                }
                depth = depth - closings->m_arrAt.size() + closings->m_nOpened;
                at += n;
                return false;
            }
        }
        for (; i < n; ++i) {
            if (p[i] == close) {
                if (--depth == 0) {
                    length = at + i + 1;
                    return true;
                }
            } else if (p[i] == open) {
                ++depth;
            }
        }
        at += n;
        return false;
    });
    return length;
}

// Moves the first n bytes of the pending text to the done text.
void CPhraseExpander::MoveToDone(std::size_t n)
{
    if (n == 0)
        return;
    std::size_t left = n;
    m_pending.ForEachRun([&](const char* p, std::size_t k, const CPendingText::CView*) {
        k = std::min(k, left);
        m_done.Append(p, k);
        left -= k;
        return left == 0;
    });
    m_pending.Drop(n);
}

// The contents of a kept group from a known segment now stand at the
// front: what the passes will meet in them is known as well.
void CPhraseExpander::MarkContents(const CSegment* site, std::size_t length)
{
    if (site && length)
        m_pending.Mark(site->Inner({m_pending.Data(), length}), 0);
}

// Replaces a reference, which stands at the front of the pending text
// when inPending (its length) is not 0; returns its replacement's length.
std::size_t CPhraseExpander::ReplaceReference(std::string_view reference, std::size_t inPending,
                                              const CSegment* site)
{
    const CReplacement& r = Substitute(m_engine, m_rules, reference, m_random, m_uncached, site);
    m_pending.Drop(inPending);
    const CSegment& first = r.m_arrSegments[0];
    m_done.Append(r.m_text.data(), first.m_nPlain);
    const bool lasting = !(m_uncached && &r == &*m_uncached);
    if (first.m_nGroup == 0) {
        if (lasting)
            m_pending.PrependPart(r, first.m_nPlain, r.m_text.size(), nullptr);
        else
            m_pending.Prepend(r.m_text.substr(first.m_nPlain));
        return r.m_text.size();
    }
    // The next pass replaces the alternative's first group: it stays in
    // the rule's storage, so that a rule which refers to itself at once
    // writes nothing, however long its name. The segments behind it are
    // known, except those made up for an uncached name, which last only
    // until the next.
    if (lasting) {
        m_pending.PrependPart(r, first.m_nPlain + first.m_nGroup, r.m_text.size(), &first + 1);
    } else {
        m_pending.Prepend(r.m_text.substr(first.m_nPlain + first.m_nGroup));
    }
    m_pKnownText = r.m_text.data() + first.m_nPlain;
    m_nKnownGroup = first.m_nGroup;
    m_pKnownSite = lasting ? &first : nullptr;
    m_pKnownBase = lasting ? &r : nullptr;
    return r.m_text.size();
}

// The done text, which now holds the whole working text, as the phrase.
void CPhraseExpander::Finish(bool limited, std::string& out)
{
    char* p = m_done.Data();
    std::size_t n = m_done.Size();
    const void* quote = n ? std::memchr(p, '"', n) : nullptr;
    if (quote)
        n = RemoveQuotes(p, static_cast<std::size_t>(static_cast<const char*>(quote) - p), n);
    const bool cut = static_cast<std::int64_t>(n) > m_engine.m_nMaxLength;
    if (cut)
        n = CutLength(m_engine.m_nMaxLength);
    out.reserve(out.size() + n + (cut ? kLengthMarker.size() : 0) + (limited ? kLimitMarker.size() : 0));
    out.append(p, n);
    if (cut)
        out += kLengthMarker;
    if (limited)
        out += kLimitMarker;
    m_done.Trim();
    m_pending.Trim();
}

// The machine gave no more memory: the phrase is the limit marker, as
// an expansion cut short by its limits ends; the text made so far is let
// go to have the memory for it.
void CPhraseExpander::EndOutOfMemory(std::string& out) noexcept
{
    m_done.Release();
    m_pending.Release();
    try {
        out += kLimitMarker;
    } catch (const std::bad_alloc&) {
        // not even the marker fits: the phrase stays as it was
    }
}

namespace {

// Apart from the entries, so that the compiled path does not pay for
// the loop's frame.
[[gnu::noinline]] void AppendByLoop(CPhraseEngine& engine, std::int64_t threshold, CRandom random, std::string& out)
{
    ++gw_compiled::PathCounts().m_nLoop;
    CPhraseExpander(engine, threshold, random).Run(out);
}

// The phrases of AppendPhrase are written here first: its string is
// sized to its room.
thread_local std::string t_phrase;

// The generator's state after the seeding and the four discarded draws,
// which are one step of their composed congruence.
std::uint32_t StartState(int seed)
{
    const std::uint32_t start = seed == 0 ? static_cast<std::uint32_t>(std::time(nullptr))
                                          : static_cast<std::uint32_t>(seed);
    return start * kFourDraws.m_nMultiplier + kFourDraws.m_nIncrement;
}

}  // namespace

std::string CPhraseEngine::GeneratePhrase(int seed, int level)
{
    std::string phrase;
    AppendPhrase(seed, level, phrase);
    return phrase;
}

// The draws go to a copy of the process-wide generator, put back when
// the phrase is done.
void CPhraseEngine::AppendPhrase(int seed, int level, std::string& out)
{
    if (!m_bLoaded) {
        try {
            out += ErrorReport();
        } catch (const std::bad_alloc&) {
            // no memory for the report: no phrase either
        }
        return;
    }
    const std::uint32_t state = StartState(seed);
    const std::int64_t threshold = KeepThreshold(level);
    if (!gw_fast_paths::g_bExpansionLoopOnly) {
        std::string& phrase = t_phrase;
        const gw_compiled::CWritten written = gw_compiled::WritePhrase(*this, threshold, state, phrase, 0);
        if (written.m_nEnd != gw_compiled::kLeftToLoop) {
            bool appended = true;
            try {
                out.append(phrase, 0, written.m_nEnd);
                GwProcessRandom().Seed(written.m_nState);
            } catch (const std::bad_alloc&) {
                appended = false;  // the loop's phrase, which ends as memory runs out
            }
            if (phrase.size() > gw_limits::kKeptScratch)
                phrase = std::string();
            if (appended)
                return;
        }
    }
    AppendByLoop(*this, threshold, CRandom(state), out);
}

namespace {

// The loop's phrase, or the error report, copied into the buffer: apart
// from WritePhrase, which then keeps a small frame.
[[gnu::noinline]] std::size_t WriteByCopy(CPhraseEngine& engine, int seed, int level, std::string& buffer,
                                          std::size_t at)
{
    std::string phrase;
    engine.AppendPhrase(seed, level, phrase);
    try {
        if (buffer.size() < at + phrase.size())
            buffer.resize(at + phrase.size());
    } catch (const std::bad_alloc&) {
        return at;  // no room for the phrase: none
    }
    phrase.copy(buffer.data() + at, phrase.size());
    return at + phrase.size();
}

}  // namespace

std::size_t CPhraseEngine::WritePhrase(int seed, int level, std::string& buffer, std::size_t at)
{
    if (m_bLoaded && !gw_fast_paths::g_bExpansionLoopOnly) {
        const gw_compiled::CWritten written =
            gw_compiled::WritePhrase(*this, KeepThreshold(level), StartState(seed), buffer, at);
        if (written.m_nEnd != gw_compiled::kLeftToLoop) {
            GwProcessRandom().Seed(written.m_nState);
            return written.m_nEnd;
        }
    }
    return WriteByCopy(*this, seed, level, buffer, at);
}

void CPhraseEngine::SubstituteRule(std::string& reference)
{
    std::optional<CReplacement> uncached;
    reference = std::string(
        CPhraseExpander::Substitute(*this, t_scratch.m_rules, reference, GwProcessRandom(), uncached).m_text);
}

void CPhraseEngine::FinishPhrase(std::string& text)
{
    const std::size_t first = text.find('"');
    if (first != std::string::npos)
        text.resize(RemoveQuotes(text.data(), first, text.size()));
    if (static_cast<std::int64_t>(text.size()) > m_nMaxLength) {
        text.resize(CutLength(m_nMaxLength));
        text += kLengthMarker;
    }
}
