// The scan keeps the reader's states and its order of tests; see the
// reader for why each byte does what it does. It works byte by byte (the
// reader's fast paths are equivalent to its slow one) and pairs every code
// with the offset it came from.
#include "document_index.h"

#include <algorithm>

#include "engine_limits.h"

namespace gw_lsp {

namespace {

// 0 is free as a code because SkipZeros drops zero bytes. A byte 254 in the text has the same code
// as the end of the file; m_bAtEndOfFile tells the two apart.
constexpr int kEndOfLine = 0;
constexpr int kEndOfFile = 254;
constexpr int kStop = 255;

bool IsSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Runs the reader's state machine over one text and fills a CDocumentIndex. Next delivers codes
// with their offsets, and Handle passes each to the handler for the current state. The handlers
// fill two separate collections: a name (keyword, rule name or length digits) through AppendName,
// and the item through AppendItem. ItemEnd closes an item; FinishSections sets the section ranges
// once all keywords are known. An object serves one Run.
class CIndexer {
public:
    CIndexer(std::string_view text, CDocumentIndex& index) : m_text(text), m_index(index) {}
    void Run();

private:
    using Kind = CReaderEvent::Kind;
    enum class LineMode { line, multiline, format };
    struct CCode {
        int m_nCode;
        std::size_t m_nOffset;
    };

    // The character source: the reader's ReadChar over the text.
    CCode ReadChar();
    CCode Next();
    void Unread(CCode code) { m_arrPushed.push_back(code); }
    void SkipZeros();

    void Handle(CCode c);
    void HandleInComment(CCode c);
    void HandleLineEnd(CCode c);
    void HandleTilde(CCode c);
    void HandleEndOfFile(CCode c);
    void HandleCharacter(CCode c);
    void HandleOther(CCode c);
    void CompleteRuleName(CCode c);
    void Keyword(CCode c);
    void ItemEnd(std::int32_t line, std::size_t offset);
    void ReportCounters(std::int32_t line, CTextRange item);

    void AppendItem(unsigned char c, std::size_t offset, bool bSynthetic = false);
    void CommitItem();
    void AppendName(unsigned char c, std::size_t offset);
    void Event(Kind kind, bool bError, std::int32_t line, CTextRange range)
    {
        m_index.m_arrEvents.push_back(CReaderEvent{kind, bError, line, range});
    }
    static CTextRange At(std::size_t offset) { return {offset, offset + 1}; }
    void FinishSections();

    std::string_view m_text;
    CDocumentIndex& m_index;

    // Source state.
    std::size_t m_nNextLine = 0;  // offset where the next line starts
    bool m_bNoMoreLines = false;
    std::size_t m_nPos = 0;       // next byte of the pending line
    std::size_t m_nLineEnd = 0;   // end of the pending line's bytes
    std::int32_t m_nLine = 0;
    std::vector<CCode> m_arrPushed;

    // Reader state.
    LineMode m_mode = LineMode::line;
    bool m_bInComment = false;
    bool m_bInQuote = false;
    bool m_bRuleNamePending = false;
    bool m_bMaxLengthPending = false;
    std::int64_t m_nParens = 0, m_nAngles = 0, m_nSquares = 0, m_nBraces = 0;
    bool m_bAtEndOfFile = false;
    std::string m_strName;
    std::size_t m_nNameBegin = 0;
    bool m_bNameExact = true;
    std::size_t m_nNameLast = 0;
    std::int32_t m_nDefineLine = 0;
    CTextRange m_defineKeyword;
    CTextRange m_maxLengthKeyword;

    // The item text, as far as references need it: expansion's quote
    // flag over it and the reference being collected.
    bool m_bItemEmpty = true;
    std::size_t m_nItemBegin = 0;
    // Separate from m_bInQuote, since a quote inside a reference toggles that flag but not this
    // one.
    bool m_bRefQuote = false;
    std::int64_t m_nRefDepth = 0;
    CReferenceSite m_ref;
    std::size_t m_nRefLast = 0;
    std::vector<CReferenceSite> m_arrItemRefs;

    std::vector<std::size_t> m_arrSectionEnds;  // where {Define} and {Main} keywords begin
};

void CIndexer::SkipZeros()
{
    while (m_nPos < m_nLineEnd && m_text[m_nPos] == '\0')  // the file reader drops them
        ++m_nPos;
}

// Hands out the pending line byte by byte, then a kEndOfLine as it moves to the next line. m_nLine
// is raised before that code is returned, so a line end's handler sees the number of the line that
// follows. "ab\ncd" gives kEndOfLine at 0, a, b, kEndOfLine at 2, c, d, kEndOfFile at 5.
CIndexer::CCode CIndexer::ReadChar()
{
    if (!m_arrPushed.empty()) {
        CCode c = m_arrPushed.back();
        m_arrPushed.pop_back();
        return c;
    }
    SkipZeros();
    if (m_nPos < m_nLineEnd) {
        const std::size_t at = m_nPos++;
        return {static_cast<unsigned char>(m_text[at]), at};
    }
    const std::size_t lineEnd = m_nLineEnd;
    if (m_nLine < INT32_MAX)
        ++m_nLine;
    // A text that ends in LF has no empty line after it: m_nNextLine equals the size, and the end
    // follows at once.
    if (m_bNoMoreLines || m_nNextLine >= m_text.size()) {
        m_bNoMoreLines = true;
        m_nPos = m_nLineEnd = m_text.size();
        return {kEndOfFile, m_text.size()};
    }
    m_nPos = m_nNextLine;
    const std::size_t lf = m_text.find('\n', m_nPos);
    if (lf == std::string_view::npos) {
        m_nLineEnd = m_text.size();
        m_bNoMoreLines = true;
    } else {
        m_nLineEnd = lf > m_nPos && m_text[lf - 1] == '\r' ? lf - 1 : lf;
        m_nNextLine = lf + 1;
    }
    return {kEndOfLine, lineEnd};
}

CIndexer::CCode CIndexer::Next()
{
    // Zeros are skipped first so that fetch is right for a line that ends in zeros. A pushed-back
    // code or a byte 254 does not set m_bAtEndOfFile; only the real end does.
    SkipZeros();
    const bool fetch = m_arrPushed.empty() && m_nPos >= m_nLineEnd;
    CCode c = ReadChar();
    if (fetch && c.m_nCode == kEndOfFile)
        m_bAtEndOfFile = true;
    return c;
}

void CIndexer::Run()
{
    if (Next().m_nCode == kEndOfFile)
        return;
    for (;;) {
        CCode c = Next();
        if (c.m_nCode == kStop)
            break;
        Handle(c);
    }
    FinishSections();
}

// The order of the tests matters: a comment hides quotes and tildes, while line ends, tildes and
// the end of the file are handled inside quotes too. Only after them does an open quote turn the
// rest into plain item text.
void CIndexer::Handle(CCode c)
{
    if (m_bInComment)
        HandleInComment(c);
    else if (c.m_nCode == '"') {
        m_bInQuote = !m_bInQuote;
        AppendItem('"', c.m_nOffset);
    } else if (c.m_nCode == kEndOfLine)
        HandleLineEnd(c);
    else if (c.m_nCode == '~')
        HandleTilde(c);
    else if (c.m_nCode == kEndOfFile)
        HandleEndOfFile(c);
    else if (m_bInQuote)
        AppendItem(static_cast<unsigned char>(c.m_nCode), c.m_nOffset);
    else
        HandleCharacter(c);
}

void CIndexer::HandleInComment(CCode c)
{
    if (c.m_nCode == kEndOfLine || (c.m_nCode == kEndOfFile && m_bAtEndOfFile)) {
        m_bInComment = false;
        Unread(c);
    }
}

void CIndexer::HandleLineEnd(CCode c)
{
    switch (m_mode) {
    case LineMode::line:
        m_bInQuote = false;
        // m_nLine already counts the next line, hence the - 1.
        ItemEnd(m_nLine - 1, c.m_nOffset);
        break;
    case LineMode::multiline: {
        // Only a blank line ends an item here. A single line end adds nothing, so "ab\ncd" becomes
        // "abcd", and the code looked at goes back.
        CCode d = Next();
        if (d.m_nCode == kEndOfLine) {
            m_bInQuote = false;
            ItemEnd(m_nLine - 1, d.m_nOffset);
        } else if (d.m_nCode == kEndOfFile)
            HandleEndOfFile(d);
        else
            Unread(d);
        break;
    }
    case LineMode::format:
        // Both take the offset of the line end and are marked synthetic, which makes a reference
        // across the break inexact.
        AppendItem('\r', c.m_nOffset, true);
        AppendItem('\n', c.m_nOffset, true);
        break;
    }
}

void CIndexer::HandleTilde(CCode c)
{
    // A tilde before a line end vanishes together with it, in each line mode and inside quotes:
    // "ab~\ncd" reads as "abcd". Another tilde is item text, even within a keyword or rule name.
    CCode d = Next();
    if (d.m_nCode == kEndOfLine)
        return;
    Unread(d);
    AppendItem('~', c.m_nOffset);
}

// Ends the last item and pushes kStop, which Run meets next. At the real end m_nLine is one past
// the last line, so 1 is taken off; after a byte 254 it is used as it stands.
void CIndexer::HandleEndOfFile(CCode c)
{
    m_bInQuote = false;
    ItemEnd(m_bAtEndOfFile ? m_nLine - 1 : m_nLine, c.m_nOffset);
    Unread({kStop, c.m_nOffset});
}

void CIndexer::HandleCharacter(CCode c)
{
    const auto ch = static_cast<unsigned char>(c.m_nCode);
    const std::size_t at = c.m_nOffset;
    switch (ch) {
    case '(': ++m_nParens; AppendItem(ch, at); break;
    case '<': ++m_nAngles; AppendItem(ch, at); break;
    case ')':
        // The counter stays negative after the event, so the item's end can report the mismatch
        // again as itemParens.
        if (--m_nParens < 0)
            Event(Kind::closeParen, false, m_nLine, At(at));
        AppendItem(ch, at);
        break;
    case '>':
        if (--m_nAngles < 0)
            Event(Kind::closeAngle, false, m_nLine, At(at));
        AppendItem(ch, at);
        break;
    case '[':
        if (++m_nSquares > 1)
            Event(Kind::openSquare, true, m_nLine, At(at));
        if (m_bRuleNamePending)
            AppendName(ch, at);
        else
            AppendItem(ch, at);
        break;
    case ']':
        if (--m_nSquares < 0)
            Event(Kind::closeSquare, true, m_nLine, At(at));
        else if (m_bRuleNamePending)
            CompleteRuleName(c);
        else
            AppendItem(ch, at);
        break;
    case '{':
        if (++m_nBraces > 1)
            Event(Kind::openBrace, true, m_nLine, At(at));
        AppendName(ch, at);
        break;
    case '}':
        if (--m_nBraces < 0)
            Event(Kind::closeBrace, true, m_nLine, At(at));
        AppendName(ch, at);
        Keyword(c);
        break;
    case '/': m_bInComment = true; break;
    case '|': ItemEnd(m_nLine, at); break;
    default: HandleOther(c); break;
    }
}

// An open keyword comes first, so one can be read while a rule name or a length is pending.
// Between {Define} and its [ the characters that arrive here are dropped, and after {SetMaxLength}
// all but digits are.
void CIndexer::HandleOther(CCode c)
{
    const auto ch = static_cast<unsigned char>(c.m_nCode);
    if (m_nBraces == 1)
        AppendName(ch, c.m_nOffset);
    else if (m_bRuleNamePending) {
        if (m_nSquares == 1)
            AppendName(ch, c.m_nOffset);
    } else if (m_bMaxLengthPending) {
        if (ch >= '0' && ch <= '9')
            AppendName(ch, c.m_nOffset);
    } else
        AppendItem(ch, c.m_nOffset);
}

// The pending flag is cleared before ItemEnd, which would otherwise report missingRuleName and
// leave the text collected before the {Define} uncommitted.
void CIndexer::CompleteRuleName(CCode c)
{
    AppendName(']', c.m_nOffset);
    m_index.m_arrDefines.push_back(CDefineSite{m_strName, m_nDefineLine, m_defineKeyword,
                                               {m_nNameBegin, c.m_nOffset + 1}, m_bNameExact, {}});
    m_bRuleNamePending = false;
    m_strName.clear();
    ItemEnd(m_nLine, c.m_nOffset);
}

void CIndexer::Keyword(CCode c)
{
    const std::string_view word = m_strName;
    const CTextRange range{m_nNameBegin, c.m_nOffset + 1};
    bool main = false;
    if (word == "{Define}") {
        m_bRuleNamePending = true;
        m_nDefineLine = m_nLine;
        m_defineKeyword = range;
        m_arrSectionEnds.push_back(range.m_nBegin);
    } else if (word == "{Main}") {
        main = true;
        m_arrSectionEnds.push_back(range.m_nBegin);
    } else if (word == "{Line}")
        m_mode = LineMode::line;
    else if (word == "{Multiline}")
        m_mode = LineMode::multiline;
    else if (word == "{Format}")
        m_mode = LineMode::format;
    else if (word == "{SetMaxLength}") {
        m_bMaxLengthPending = true;
        m_maxLengthKeyword = range;
    } else
        Event(Kind::unknownKeyword, true, m_nLine, range);
    // Cleared before ItemEnd, which would parse the word as a length while m_bMaxLengthPending is
    // set.
    m_strName.clear();
    if (main)
        ItemEnd(m_nLine, c.m_nOffset);
}

// Handles a missing rule name, a maximum length or the item's text, in that order. In the first
// two cases text collected earlier stays in the item for a later end.
void CIndexer::ItemEnd(std::int32_t line, std::size_t offset)
{
    // Taken before CommitItem empties the item; an empty item gives an empty range at offset.
    const CTextRange item{m_bItemEmpty ? offset : std::min(m_nItemBegin, offset), offset};
    if (m_bRuleNamePending) {
        Event(Kind::missingRuleName, true, line, m_defineKeyword);
        m_bRuleNamePending = false;
    } else if (m_bMaxLengthPending) {
        const std::int64_t length = gw_limits::ParseMaxLength(m_strName);
        const CTextRange range{m_maxLengthKeyword.m_nBegin, std::max(offset, m_maxLengthKeyword.m_nEnd)};
        if (length < 1)
            Event(Kind::illegalMaxLength, true, line, range);
        else if (length < 32)
            Event(Kind::lowMaxLength, false, line, range);
        m_strName.clear();
        m_bMaxLengthPending = false;
    } else if (!m_bItemEmpty) {
        CommitItem();
    }
    if ((m_nParens | m_nAngles | m_nSquares | m_nBraces) != 0)
        ReportCounters(line, item);
}

// item: the range of the text the item held when it ended.
void CIndexer::ReportCounters(std::int32_t line, CTextRange item)
{
    // Reports and clears one counter per item. After "(<" the first end reports the parenthesis,
    // and the angle count of 1 waits for the next end.
    if (m_nParens != 0) {
        Event(Kind::itemParens, false, line, item);
        m_nParens = 0;
    } else if (m_nAngles != 0) {
        Event(Kind::itemAngles, false, line, item);
        m_nAngles = 0;
    } else if (m_nSquares != 0) {
        Event(Kind::itemSquares, false, line, item);
        m_nSquares = 0;
    } else if (m_nBraces != 0) {
        Event(Kind::itemBraces, false, line, item);
        m_nBraces = 0;
    }
}

// Follows expansion's scan of the item text: outside a reference double
// quotes toggle protection; inside one only square brackets count.
void CIndexer::AppendItem(unsigned char c, std::size_t offset, bool bSynthetic)
{
    if (m_bItemEmpty) {
        m_bItemEmpty = false;
        m_nItemBegin = offset;
    }
    if (m_nRefDepth == 0) {
        if (c == '"')
            m_bRefQuote = !m_bRefQuote;
        else if (c == '[' && !m_bRefQuote) {
            m_nRefDepth = 1;
            m_ref = CReferenceSite{"[", m_nLine, {offset, offset + 1}, true};
            m_nRefLast = offset;
        }
        return;
    }
    m_ref.m_strName += static_cast<char>(c);
    // A gap in the offsets means that something between was left out, such as a final tilde, a
    // comment or a zero byte.
    if (bSynthetic || offset != m_nRefLast + 1)
        m_ref.m_bExact = false;
    m_nRefLast = offset;
    // [a[b]] takes the depth through 1, 2, 1 and 0 and gives one reference with the whole text as
    // its name.
    if (c == '[')
        ++m_nRefDepth;
    else if (c == ']' && --m_nRefDepth == 0) {
        m_ref.m_range.m_nEnd = offset + 1;
        m_arrItemRefs.push_back(std::move(m_ref));
    }
}

// The item became an alternative: its references are part of the file.
void CIndexer::CommitItem()
{
    auto& refs = m_index.m_arrReferences;
    refs.insert(refs.end(), std::make_move_iterator(m_arrItemRefs.begin()),
                std::make_move_iterator(m_arrItemRefs.end()));
    m_arrItemRefs.clear();
    m_bItemEmpty = true;
    m_bRefQuote = false;
    // A reference still open at the item's end is dropped: only closed ones reach m_arrItemRefs,
    // and depth 0 keeps it out of the next item.
    m_nRefDepth = 0;
}

// An empty m_strName starts a new name, so clearing it is what resets the begin and the exact
// flag. In "[ab~\ncd]" b stands at 2 and c at 5, so the name [abcd] is not exact.
void CIndexer::AppendName(unsigned char c, std::size_t offset)
{
    if (m_strName.empty()) {
        m_nNameBegin = offset;
        m_bNameExact = true;
    } else if (offset != m_nNameLast + 1)
        m_bNameExact = false;
    m_nNameLast = offset;
    m_strName += static_cast<char>(c);
}

void CIndexer::FinishSections()
{
    auto& defines = m_index.m_arrDefines;
    std::size_t k = 0;
    for (CDefineSite& d : defines) {
        while (k < m_arrSectionEnds.size() && m_arrSectionEnds[k] <= d.m_keyword.m_nBegin)
            ++k;
        std::size_t end = k < m_arrSectionEnds.size() ? m_arrSectionEnds[k] : m_text.size();
        end = std::max(end, d.m_name.m_nEnd);
        // Trims blanks but stops at the name. In "{Define}[a]\nx\n\n{Main}" the next keyword
        // begins at 15 and the two line ends before it go, so the section is 0 to 13.
        while (end > d.m_name.m_nEnd && IsSpace(static_cast<unsigned char>(m_text[end - 1])))
            --end;
        d.m_section = {d.m_keyword.m_nBegin, end};
    }
}

CDocumentIndex CDocumentIndex::Build(std::string_view text)
{
    CDocumentIndex index;
    CIndexer(text, index).Run();
    return index;
}

std::string_view CDocumentIndex::NameAt(std::size_t offset) const
{
    // References are in text order and do not overlap, so only the last one that begins at or
    // before offset can hold it. In "[a][b]" offset 3 touches both and gives [b].
    auto it = std::upper_bound(m_arrReferences.begin(), m_arrReferences.end(), offset,
                               [](std::size_t o, const CReferenceSite& r) { return o < r.m_range.m_nBegin; });
    // The cursor may stand just after the closing bracket.
    if (it != m_arrReferences.begin() && offset <= std::prev(it)->m_range.m_nEnd)
        return std::prev(it)->m_strName;
    for (const CDefineSite& d : m_arrDefines)
        if (d.m_name.m_nBegin <= offset && offset <= d.m_name.m_nEnd)
            return d.m_strName;
    return {};
}

// The pointers lead into the index's own vector, so they hold only while the index lives
// unchanged. A name defined twice gives both sites, in text order.
std::vector<const CDefineSite*> CDocumentIndex::DefinesOf(std::string_view name) const
{
    std::vector<const CDefineSite*> sites;
    for (const CDefineSite& d : m_arrDefines)
        if (d.m_strName == name)
            sites.push_back(&d);
    return sites;
}

std::vector<const CReferenceSite*> CDocumentIndex::ReferencesOf(std::string_view name) const
{
    std::vector<const CReferenceSite*> sites;
    for (const CReferenceSite& r : m_arrReferences)
        if (r.m_strName == name)
            sites.push_back(&r);
    return sites;
}

}  // namespace gw_lsp
