// One text as expansion will scan it, walked once with explicit stacks:
// its references, its groups' contents scanned again as expansion scans
// them in place, and the places where the text stops being certain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gw_analysis {

enum class EEvent : unsigned char {
    kRef,            // a reference, looked up whole as text[m_nBegin, m_nEnd]
    kUnclosedQuote,  // a quote at m_nBegin that its level never closes
    kUnmatched,      // an opening bracket at m_nBegin without its match in its level
    kQuotesMeet,     // a quoted text ends where the next begins, at m_nBegin
    kQuotedBracket,  // the group's closing bracket at m_nBegin stands between quotes
    kOpenContents,   // a group (ending at m_nBegin) whose contents may leave a quote open or a bracket unmatched
};

struct CEvent {
    EEvent m_eKind;
    bool m_bTop;                // kRef: outside every ( ) and < >; others: at the text's own level
    std::size_t m_nBegin;
    std::size_t m_nEnd;         // kRef: its closing bracket
    std::uint64_t m_nLiteral;   // characters of the text's own level that stay in the phrase, before this point
};

// Takes a scan's events in the order expansion meets them, a batch at a
// time: a text of a million references never has them all held at once.
class CEventSink {
public:
    virtual void Take(std::span<const CEvent> events) = 0;

protected:
    ~CEventSink() = default;
};

// The references of a short text that nests simply, as most texts do:
// no quote, ( ) and < > in one another, [ ] around plain text only, every
// bracket matched. Bit k of m_nOpens (m_nCloses) marks byte k as the "["
// ("]") of one; m_nTop marks those outside every ( ) and < >.
struct CShortRefs {
    std::uint64_t m_nOpens;
    std::uint64_t m_nCloses;
    std::uint64_t m_nTop;
    std::uint64_t m_nLiteral;  // as CTextScan::Literal()
};

// What Scan finds of a text of at most 64 bytes that nests simply, made
// with no events; false for any other text, which Scan must read.
bool ScanShort(std::string_view text, CShortRefs& refs);

class CTextScan {
public:
    // Scans text; what it finds is given to sink as it goes, in batches,
    // where a long text's events can no longer be taken back, and the rest
    // is in Events() when it returns. Each event once, in order.
    void Scan(std::string_view text, CEventSink& sink);

    const std::vector<CEvent>& Events() const { return m_arrEvents; }

    // The expansion of this text may leave a quote open or a bracket
    // unmatched for the text around it.
    bool Open() const { return m_bOpen; }
    // Characters of the text's own level that stay in the phrase, as far
    // as they are certain (to the first unmatched bracket).
    std::uint64_t Literal() const { return m_nLiteral; }

private:
    struct CGroup {
        std::size_t m_nStart;
        std::int64_t m_nTarget;   // the kind's count at which it closes
        std::size_t m_nMark;      // events of the walk before it, delivered ones included
        std::uint64_t m_nQuotes;  // quotes before it
        std::uint32_t m_nOptional;  // ( ) and < > around its contents, itself included
        unsigned char m_nKind;    // 0 ( ), 1 < >, 2 [ ]
        bool m_bRegionOpen;       // its contents hold something open
        bool m_bDead;             // found unmatched by the first walk
    };

    bool WalkNested(std::string_view text);
    void Walk(std::string_view text, bool bFirst);
    void Open(std::size_t at, unsigned char kind);
    void Close(std::size_t gi, std::size_t at);
    void Emit(EEvent kind, bool top, std::size_t begin, std::size_t end = 0);
    // The events held so far go to the sink; only where none of them can
    // be taken back.
    void Deliver();
    std::size_t Held() const { return m_nBase + m_arrEvents.size(); }
    // Drops the events of the walk from mark on; those are never delivered.
    void TakeBack(std::size_t mark);
    bool Silent() const { return m_nDead != 0; }

    std::vector<CGroup> m_arrGroups;
    std::vector<std::size_t> m_arrKind[3];  // the open groups of each kind, innermost last
    std::vector<CEvent> m_arrEvents;  // the walk's since the last delivery
    CEventSink* m_pSink = nullptr;
    std::size_t m_nDelivered = 0;  // by this scan: a walk made again passes over them
    std::size_t m_nSkip = 0;       // of those, the ones the walk has yet to pass
    std::size_t m_nBase = 0;       // events of the walk not in m_arrEvents
    std::vector<unsigned char> m_arrNest;  // WalkNested's open ( and < past the first 64: 1 for <
    std::vector<std::size_t> m_arrUnmatched;  // from the first walk, when there is one
    std::size_t m_nNextUnmatched = 0;
    std::size_t m_nDead = 0;
    bool m_bFirst = false;   // the walk that only notes unmatched brackets
    bool m_bKnown = false;   // m_arrUnmatched holds them all
    bool m_bOverflow = false;
    bool m_bOpen = false;
    bool m_bQuote = false;
    std::size_t m_nQuoteAt = 0;
    std::uint64_t m_nQuotes = 0;
    std::uint64_t m_nLiteral = 0;
};

}  // namespace gw_analysis
