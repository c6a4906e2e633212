// The traced expansion. It rewrites as GeneratePhrase does, pass by pass
// on the leftmost group outside quotes, but keeps the working text as the
// done text (in front of the resume position, final) and a stack of
// pieces (the rest, front last). A piece views bytes that never change
// while the table keeps its stamp (an alternative, or a constant), so a
// replacement only pops and pushes pieces: a pass costs what it scans,
// and a phrase of a million replacements costs a million small steps.

#include "trace.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <new>

#include "engine_limits.h"

namespace {

constexpr std::string_view kMainReference = "[**MAIN**]";
constexpr std::string_view kReplaceError = "!!Replace Error!!";
constexpr std::string_view kLengthMarker = "!!Maximum length exceeded!!";
constexpr std::string_view kLimitMarker = "!!Expansion limit reached!!";

// Bytes a scan outside groups stops at: a double quote, an opening bracket.
constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> t{};
    t['"'] = t['('] = t['<'] = t['['] = true;
    return t;
}();

char CloserOf(char open)
{
    return open == '(' ? ')' : open == '<' ? '>' : ']';
}

// min(level, 9) * 32767 / 10; in 64 bits, so that no level overflows.
std::int64_t KeepThreshold(int level)
{
    return std::int64_t{std::min(level, 9)} * 32767 / 10;
}

// Removes the double quotes of text in place: each one goes and the byte
// that takes its place is kept unexamined, so a run of k leaves k / 2.
void RemoveQuotes(std::string& text)
{
    std::size_t r = text.find('"');
    if (r == std::string::npos)
        return;
    std::size_t w = r;
    while (r < text.size()) {
        if (text[r] == '"' && ++r == text.size())
            break;
        text[w++] = text[r++];
    }
    text.resize(w);
}

}  // namespace

void CPhraseTracer::Trace(int seed, int level, CTraceObserver& observer, std::string& out)
{
    const std::int64_t maxLength = m_engine.GetMaxLength();
    const std::int64_t budget = gw_limits::ExpansionBudget(maxLength);
    if (!m_engine.IsLoaded()) {
        out += m_engine.ErrorReport();
        observer.OnEnd({ETraceStop::notLoaded, false, 0, maxLength, budget});
        return;
    }
    if (m_engine.GetRules().Stamp() != m_nStamp) {  // other rules: what was found no longer holds
        m_arrSlots.assign(64, CSlot());
        m_nSlotsUsed = 0;
        m_nStamp = m_engine.GetRules().Stamp();
    }
    m_random.Seed(seed == 0 ? static_cast<std::uint32_t>(std::time(nullptr)) : static_cast<std::uint32_t>(seed));
    for (int i = 0; i < 4; ++i)
        m_random.Draw();
    m_nThreshold = KeepThreshold(level);
    m_arrPending.clear();
    m_nPending = 0;
    m_strDone.clear();

    std::uint64_t made = 0;
    ETraceStop stop = ETraceStop::complete;
    bool cut = false;
    try {
        Push(kMainReference.data(), kMainReference.data() + kMainReference.size(), nullptr, nullptr, 0, 0);
        for (;;) {
            const std::size_t total = m_strDone.size() + m_nPending;
            CClosing closing{};
            ETraceStop why = ETraceStop::complete;
            const bool found = FindGroup(closing, why);
            // The length test comes first; the scan after it only tells
            // whether it left groups behind.
            if (static_cast<std::int64_t>(total) >= maxLength) {
                stop = found ? ETraceStop::lengthReached : why;
                break;
            }
            if (!found) {
                stop = why;
                break;
            }
            if (static_cast<std::int64_t>(made) >= budget || total >= gw_limits::kMaxWorkingLength) {
                stop = static_cast<std::int64_t>(made) >= budget ? ETraceStop::expansionLimit
                                                                 : ETraceStop::workingLimit;
                break;
            }
            if (*m_arrPending.back().m_p == '[')
                ReplaceReference(closing, observer);
            else
                ReplaceGroup(closing, observer);
            ++made;
        }
        cut = Finish(stop == ETraceStop::expansionLimit || stop == ETraceStop::workingLimit, out);
    } catch (const std::bad_alloc&) {
        // As GeneratePhrase ends when the machine has no more memory.
        Release();
        out += kLimitMarker;
        stop = ETraceStop::workingLimit;
    }
    observer.OnEnd({stop, cut, made, maxLength, budget});
}

// Moves the text in front of the first group outside quotes to the done
// text. True when that group closes (closing then says where); otherwise
// why says what ended the scan.
bool CPhraseTracer::FindGroup(CClosing& closing, ETraceStop& why)
{
    while (!m_arrPending.empty()) {
        CPiece& top = m_arrPending.back();
        const char* p = top.m_p;
        while (p < top.m_pEnd && !kStops[static_cast<unsigned char>(*p)])
            ++p;
        if (p != top.m_pEnd && *p != '"') {
            MoveToDone(p);
            return FindClosing(closing, why);
        }
        if (p == top.m_pEnd) {
            MoveToDone(p);
            m_arrPending.pop_back();
            continue;
        }
        MoveToDone(p + 1);
        if (!MoveQuoted()) {
            why = ETraceStop::openQuote;
            return false;
        }
    }
    why = ETraceStop::complete;
    return false;
}

// Moves the front piece's bytes up to p to the done text.
void CPhraseTracer::MoveToDone(const char* p)
{
    CPiece& top = m_arrPending.back();
    m_strDone.append(top.m_p, p);
    m_nPending -= static_cast<std::size_t>(p - top.m_p);
    top.m_p = p;
}

// Moves quoted text up to and with its closing quote to the done text;
// false when there is none (then all of it has moved).
bool CPhraseTracer::MoveQuoted()
{
    while (!m_arrPending.empty()) {
        CPiece& top = m_arrPending.back();
        const char* q = std::find(top.m_p, top.m_pEnd, '"');
        if (q != top.m_pEnd) {
            MoveToDone(q + 1);
            return true;
        }
        MoveToDone(q);
        m_arrPending.pop_back();
    }
    return false;
}

// The bracket that closes the group opening at the front, counting only
// brackets of its kind: quotes do not protect inside a group.
bool CPhraseTracer::FindClosing(CClosing& closing, ETraceStop& why)
{
    const CPiece& top = m_arrPending.back();
    const std::size_t last = m_arrPending.size() - 1;
    CSlot& known = SlotFor(top.m_p);
    if (known.m_nLength && known.m_nLength <= static_cast<std::size_t>(top.m_pEnd - top.m_p)) {
        closing = {last, top.m_p + known.m_nLength - 1, known.m_nLength};
        return true;
    }
    const char open = *top.m_p;
    const char close = CloserOf(open);
    std::size_t depth = 0;
    std::size_t length = 0;
    for (std::size_t i = last + 1; i-- > 0;) {
        const CPiece& piece = m_arrPending[i];
        for (const char* q = piece.m_p; q < piece.m_pEnd; ++q) {
            if (*q == close) {
                if (--depth == 0) {
                    closing = {i, q, length + static_cast<std::size_t>(q - piece.m_p) + 1};
                    if (i == last)
                        known.m_nLength = closing.m_nLength;
                    return true;
                }
            } else if (*q == open) {
                ++depth;
            }
        }
        length += static_cast<std::size_t>(piece.m_pEnd - piece.m_p);
    }
    why = ETraceStop::unclosed;
    return false;
}

// Removes n bytes from the front of the pending text.
void CPhraseTracer::Consume(std::size_t n)
{
    m_nPending -= n;
    while (n > 0) {
        CPiece& top = m_arrPending.back();
        const auto size = static_cast<std::size_t>(top.m_pEnd - top.m_p);
        if (size > n) {
            top.m_p += n;
            return;
        }
        n -= size;
        m_arrPending.pop_back();
    }
}

void CPhraseTracer::Push(const char* p, const char* end, const char* base, const CRule* rule,
                         std::size_t alternative, std::uint64_t depth)
{
    if (p == end)
        return;
    m_arrPending.push_back({p, end, base, rule, static_cast<std::uint32_t>(alternative), depth});
    m_nPending += static_cast<std::size_t>(end - p);
}

CTraceSite CPhraseTracer::SiteOf(const CPiece& piece) const
{
    if (!piece.m_pRule)
        return {};
    return {piece.m_pRule, piece.m_nAlternative, static_cast<std::size_t>(piece.m_p - piece.m_pBase), piece.m_p};
}

// Up to `most` bytes of the group at the front, into `into`.
void CPhraseTracer::Gather(const CClosing& closing, std::size_t most, std::string& into) const
{
    into.clear();
    for (std::size_t i = m_arrPending.size(); i-- > closing.m_nPiece && into.size() < most;) {
        const CPiece& piece = m_arrPending[i];
        const char* end = i == closing.m_nPiece ? closing.m_pAt + 1 : piece.m_pEnd;
        into.append(piece.m_p, std::min(static_cast<std::size_t>(end - piece.m_p), most - into.size()));
    }
}

// FindRule(name); for a name that lies whole in one piece (key: its first
// byte) the answer is kept.
const CRule* CPhraseTracer::Lookup(std::string_view name, const char* key)
{
    if (!key)
        return m_engine.FindRule(name);
    CSlot& slot = SlotFor(key);
    if (!slot.m_bLooked) {
        slot.m_pRule = m_engine.FindRule(name);
        slot.m_bLooked = true;
    }
    return slot.m_pRule;
}

// The slot of key, made empty when it has none. Valid until the next call.
CPhraseTracer::CSlot& CPhraseTracer::SlotFor(const char* key)
{
    if (2 * (m_nSlotsUsed + 1) > m_arrSlots.size()) {
        std::vector<CSlot> old(2 * m_arrSlots.size());
        old.swap(m_arrSlots);
        m_nSlotsUsed = 0;
        for (const CSlot& slot : old)
            if (slot.m_pKey)
                Place(slot);
    }
    const std::size_t mask = m_arrSlots.size() - 1;
    for (std::size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
        CSlot& slot = m_arrSlots[i];
        if (slot.m_pKey == key)
            return slot;
        if (!slot.m_pKey) {
            slot.m_pKey = key;
            ++m_nSlotsUsed;
            return slot;
        }
    }
}

std::size_t CPhraseTracer::Hash(const char* key)
{
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

void CPhraseTracer::Place(const CSlot& slot)
{
    const std::size_t mask = m_arrSlots.size() - 1;
    std::size_t i = Hash(slot.m_pKey) & mask;
    while (m_arrSlots[i].m_pKey)
        i = (i + 1) & mask;
    m_arrSlots[i] = slot;
    ++m_nSlotsUsed;
}

void CPhraseTracer::ReplaceReference(const CClosing& closing, CTraceObserver& observer)
{
    const CPiece top = m_arrPending.back();
    std::string_view name;
    const char* key = nullptr;
    if (closing.m_nPiece + 1 == m_arrPending.size()) {
        name = std::string_view(top.m_p, closing.m_nLength);
        key = top.m_p;
    } else {
        Gather(closing, closing.m_nLength, m_strName);
        name = m_strName;
    }
    const CRule* rule = Lookup(name, key);
    const std::size_t count = rule ? rule->GetSize() - 1 : 0;
    std::size_t choice = count == 1 ? 1 : 0;
    int draw = -1;
    if (count >= 2) {
        draw = m_random.Draw();
        choice = static_cast<std::size_t>(draw) % count + 1;
    }
    observer.OnReference({top.m_nDepth, name, rule, choice, count, draw, SiteOf(top)});
    Consume(closing.m_nLength);
    if (!rule) {
        Push(kReplaceError.data(), kReplaceError.data() + kReplaceError.size(), nullptr, nullptr, 0,
             top.m_nDepth + 1);
    } else if (choice) {
        const std::string_view text = rule->View(choice);
        Push(text.data(), text.data() + text.size(), text.data(), rule, choice, top.m_nDepth + 1);
    }
}

void CPhraseTracer::ReplaceGroup(const CClosing& closing, CTraceObserver& observer)
{
    const CPiece top = m_arrPending.back();
    const char kind = *top.m_p;
    const int draw = m_random.Draw();
    const bool kept = draw < m_nThreshold;
    std::string_view text;
    if (observer.WantsText()) {
        Gather(closing, kShownText, m_strName);
        text = m_strName;
    }
    observer.OnGroup({top.m_nDepth, kind, kept, draw, m_nThreshold, text, closing.m_nLength, SiteOf(top)});
    if (!kept) {
        Consume(closing.m_nLength);
        return;
    }
    const std::size_t last = m_arrPending.size() - 1;
    const std::size_t j = closing.m_nPiece;
    if (kind == '(') {
        // The brackets go; the contents stay where they are, one level
        // deeper, with the rest of the closing piece behind them.
        CPiece after = m_arrPending[j];
        after.m_p = closing.m_pAt + 1;
        m_arrPending[j].m_pEnd = closing.m_pAt;
        std::size_t first = j;
        if (after.m_p != after.m_pEnd) {
            m_arrPending.insert(m_arrPending.begin() + static_cast<std::ptrdiff_t>(j), after);
            ++first;
        }
        ++m_arrPending.back().m_p;
        m_nPending -= 2;
        for (std::size_t i = first; i < m_arrPending.size(); ++i)
            m_arrPending[i].m_nDepth = top.m_nDepth + 1;
        return;
    }
    // A copy of the contents goes in front of the unchanged group.
    for (std::size_t i = j; i <= last; ++i) {
        CPiece copy = m_arrPending[i];
        if (i == last)
            ++copy.m_p;
        if (i == j)
            copy.m_pEnd = closing.m_pAt;
        Push(copy.m_p, copy.m_pEnd, copy.m_pBase, copy.m_pRule, copy.m_nAlternative, top.m_nDepth + 1);
    }
}

// The whole working text, finished as FinishPhrase does, appended to out.
// True when it was cut.
bool CPhraseTracer::Finish(bool limited, std::string& out)
{
    for (std::size_t i = m_arrPending.size(); i-- > 0;)
        m_strDone.append(m_arrPending[i].m_p, m_arrPending[i].m_pEnd);
    RemoveQuotes(m_strDone);
    const std::int64_t maxLength = m_engine.GetMaxLength();
    const bool cut = static_cast<std::int64_t>(m_strDone.size()) > maxLength;
    if (cut) {
        const std::int64_t keep = std::max<std::int64_t>(maxLength - static_cast<std::int64_t>(kLengthMarker.size()), 0);
        out.append(m_strDone, 0, static_cast<std::size_t>(keep));
        out += kLengthMarker;
    } else {
        out += m_strDone;
    }
    if (limited)
        out += kLimitMarker;
    if (m_strDone.capacity() > gw_limits::kMaxWorkingLength)
        Release();
    return cut;
}

// Gives back the buffers; a runaway phrase should not keep its memory.
void CPhraseTracer::Release()
{
    std::string().swap(m_strDone);
    std::vector<CPiece>().swap(m_arrPending);
    m_nPending = 0;
}
