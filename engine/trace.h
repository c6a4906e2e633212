// Expansion step by step: the phrase GeneratePhrase makes, byte for byte
// and draw for draw, with every replacement reported to an observer as it
// is made (for tools that explain a phrase or measure how much of a
// grammar comes out).
//
// The steps come in the order expansion makes them. Since it always
// replaces the leftmost group, that order walks the phrase's derivation
// from its root: a step's depth is the depth of the step whose text held
// its group, plus one ("[**MAIN**]" itself is depth 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "phrase_engine.h"
#include "random.h"

// Where a group's opening bracket stands: alternative m_nAlternative
// (1 to n) of m_pRule, m_nOffset bytes in. m_pRule is null for a group
// outside the file's own text (the starting "[**MAIN**]").
struct CTraceSite {
    const CRule* m_pRule = nullptr;
    std::size_t m_nAlternative = 0;
    std::size_t m_nOffset = 0;
    const char* m_pAt = nullptr;  // the bracket itself, in the rule's storage
};

// A rule reference replaced.
struct CTraceReference {
    std::uint64_t m_nDepth;
    std::string_view m_strName;  // the whole reference, brackets included
    const CRule* m_pRule;        // null: no such rule ("!!Replace Error!!")
    std::size_t m_nChoice;       // the alternative taken, 1 to m_nCount; 0 for none
    std::size_t m_nCount;        // the rule's alternatives
    int m_nDraw;                 // -1: no draw (fewer than two alternatives)
    CTraceSite m_site;
};

// An optional group "(...)" kept or dropped, or a repeatable group
// "<...>" repeated or ended.
struct CTraceGroup {
    std::uint64_t m_nDepth;
    char m_cKind;  // '(' or '<'
    bool m_bKept;  // kept, or repeated once more
    int m_nDraw;
    std::int64_t m_nThreshold;  // kept when the draw is below it
    // The group's text, brackets included, cut to kShownText bytes; only
    // for an observer that WantsText.
    std::string_view m_strText;
    std::size_t m_nLength;  // the group's whole length
    CTraceSite m_site;
};

enum class ETraceStop {
    complete,        // no group was left
    openQuote,       // a double quote without its partner protected the rest
    unclosed,        // an opening bracket without its closing bracket stopped it
    lengthReached,   // the working text reached the maximum length, groups left
    expansionLimit,  // the budget of replacements was spent
    workingLimit,    // the working text reached its bound
    notLoaded,       // no file loaded: the phrase is the error report
};

struct CTraceEnd {
    ETraceStop m_eStop;
    bool m_bCut;              // the phrase was cut and ends with "!!Maximum length exceeded!!"
    std::uint64_t m_nSteps;   // replacements made
    std::int64_t m_nMaxLength;
    std::int64_t m_nBudget;   // replacements allowed
};

// Receives the steps. Every call is optional; the views in a step last
// only for the call.
class CTraceObserver {
public:
    virtual ~CTraceObserver() = default;
    virtual void OnReference(const CTraceReference&) {}
    virtual void OnGroup(const CTraceGroup&) {}
    virtual void OnEnd(const CTraceEnd&) {}
    // Whether groups should carry their text: gathering it costs a copy.
    virtual bool WantsText() const { return false; }
};

// Traces phrases of one engine. Keeps its buffers and the rules it has
// looked up between phrases, so tracing many costs few allocations. Draws
// from a generator of its own: the process-wide one is left alone, so
// that tracers on several threads may share an engine that nothing loads
// meanwhile.
class CPhraseTracer {
public:
    static constexpr std::size_t kShownText = 64;

    explicit CPhraseTracer(const CPhraseEngine& engine) : m_engine(engine) {}
    CPhraseTracer(const CPhraseTracer&) = delete;
    CPhraseTracer& operator=(const CPhraseTracer&) = delete;

    // Appends the phrase of GeneratePhrase(seed, level) to out.
    void Trace(int seed, int level, CTraceObserver& observer, std::string& out);

private:
    // A stretch of the pending text: bytes of an alternative (or of a
    // constant text), all at one depth of the derivation.
    struct CPiece {
        const char* m_p;
        const char* m_pEnd;
        const char* m_pBase;   // where that alternative's text begins
        const CRule* m_pRule;  // whose alternative m_nAlternative the bytes lie in; null: none
        std::uint32_t m_nAlternative;
        std::uint64_t m_nDepth;
    };
    // The bracket that closes the group at the front: in m_arrPending's
    // piece m_nPiece, at m_pAt.
    struct CClosing {
        std::size_t m_nPiece;
        const char* m_pAt;
        std::size_t m_nLength;  // the whole group's
    };
    struct CSlot {
        const char* m_pKey = nullptr;
        std::size_t m_nLength = 0;  // of the group opening there, when it closes in its piece; 0: not known
        const CRule* m_pRule = nullptr;
        bool m_bLooked = false;     // m_pRule is what FindRule gave for it
    };

    bool FindGroup(CClosing& closing, ETraceStop& why);
    void MoveToDone(const char* p);
    bool MoveQuoted();
    bool FindClosing(CClosing& closing, ETraceStop& why);
    void Consume(std::size_t n);
    void Push(const char* p, const char* end, const char* base, const CRule* rule, std::size_t alternative,
              std::uint64_t depth);
    void ReplaceReference(const CClosing& closing, CTraceObserver& observer);
    void ReplaceGroup(const CClosing& closing, CTraceObserver& observer);
    void Gather(const CClosing& closing, std::size_t most, std::string& into) const;
    const CRule* Lookup(std::string_view name, const char* key);
    CSlot& SlotFor(const char* key);
    static std::size_t Hash(const char* key);
    void Place(const CSlot& slot);
    CTraceSite SiteOf(const CPiece& piece) const;
    bool Finish(bool limited, std::string& out);
    void Release();

    const CPhraseEngine& m_engine;
    std::vector<CPiece> m_arrPending;  // the front of the working text last
    std::size_t m_nPending = 0;         // bytes in m_arrPending
    std::string m_strDone;              // the working text in front of the resume position
    std::string m_strName;              // scratch for a name or text that spans pieces
    std::int64_t m_nThreshold = 0;
    CRandom m_random;
    // What is known of the groups that lie whole in one piece, by the
    // address of their opening bracket (their length, the rule a reference
    // names): the bytes there never change while the table keeps its stamp.
    std::vector<CSlot> m_arrSlots;
    std::size_t m_nSlotsUsed = 0;
    std::uint64_t m_nStamp = 0;
};
