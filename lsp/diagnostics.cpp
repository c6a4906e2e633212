/*
 * Turns the engine's records and the analysis findings into one document's JSON diagnostics and
 * quick fixes. MakeDiagnostics drives a CBuilder, which asks CPlaces for the range of a message
 * tied to a line and falls back to the whole line when the index knows no narrower place. CPlaces
 * hands out events and references through cursors, so records and findings must come in the order
 * in which the index met their causes. Records runs first; Findings rewinds the event cursors
 * before it uses them again.
 */
#include "diagnostics.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "protocol.h"

namespace gw_lsp {

namespace {

using nlohmann::json;
using Kind = CReaderEvent::Kind;

// ORDER FINDING: one code per EFinding, in its order.
constexpr const char* kFindingCodes[] = {
    "file-empty",      "main-empty",      "undefined-reference", "never-finishes", "open-text",
    "stops-expansion", "unreachable",     "merged-define",       "unclosed-quote", "quotes-meet",
    "empty-quotes",    "quoted-bracket",  "long-alternative",    "low-max-length", "keyword",
    "stray-brace",
};
// Sixteen codes fit only while kStrayBrace is the last finding, with the value 15; Finding uses
// the enum value as the index into the table.
static_assert(std::size(kFindingCodes) == static_cast<std::size_t>(EFinding::kStrayBrace) + 1);

// The index's event for a reader's record of this kind, if it has one.
std::optional<Kind> EventKind(EDiagnostic kind)
{
    switch (kind) {
    case EDiagnostic::kCloseParen: return Kind::closeParen;
    case EDiagnostic::kCloseAngle: return Kind::closeAngle;
    case EDiagnostic::kOpenSquare: return Kind::openSquare;
    case EDiagnostic::kCloseSquare: return Kind::closeSquare;
    case EDiagnostic::kOpenBrace: return Kind::openBrace;
    case EDiagnostic::kCloseBrace: return Kind::closeBrace;
    case EDiagnostic::kUnknownKeyword: return Kind::unknownKeyword;
    case EDiagnostic::kMissingRuleName: return Kind::missingRuleName;
    case EDiagnostic::kIllegalMaxLength: return Kind::illegalMaxLength;
    case EDiagnostic::kLowMaxLength: return Kind::lowMaxLength;
    case EDiagnostic::kItemParens: return Kind::itemParens;
    case EDiagnostic::kItemAngles: return Kind::itemAngles;
    case EDiagnostic::kItemSquares: return Kind::itemSquares;
    case EDiagnostic::kItemBraces: return Kind::itemBraces;
    // These have no event in the index, so Records marks the whole line they name.
    case EDiagnostic::kFileError:
    case EDiagnostic::kFileTooLong:
    case EDiagnostic::kOutOfMemory:
    case EDiagnostic::kTooManyAlternatives:
    case EDiagnostic::kGivenText: break;
    }
    return std::nullopt;
}

std::uint64_t Key(Kind kind, std::int32_t line)
{
    return (std::uint64_t{static_cast<unsigned>(kind)} << 32) | static_cast<std::uint32_t>(line);
}

// The places of one document: the reader's lines (LF only, as the engine
// counts them) and what the index knows about each.
class CPlaces {
public:
    // Keeps views of text and index, so both must outlive this object. Events are grouped by kind
    // and line in index order, which lets NextEvent pair the second record of a kind on a line
    // with the second event.
    CPlaces(std::string_view text, const CDocumentIndex& index) : m_text(text), m_index(index)
    {
        m_arrStarts.push_back(0);
        for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
            m_arrStarts.push_back(at + 1);
        for (const CReaderEvent& e : index.Events()) {
            auto& [ranges, next] = m_mapEvents[Key(e.m_kind, e.m_nLine)];
            ranges.push_back(e.m_range);
        }
    }

    // Reader line n (1-based) without its line end; 0 is the text's start.
    CTextRange Line(std::int32_t n) const
    {
        if (n <= 0)
            return {};
        if (static_cast<std::size_t>(n) > m_arrStarts.size())
            return {m_text.size(), m_text.size()};
        const std::size_t begin = m_arrStarts[n - 1];
        std::size_t end = std::min(m_text.size(), m_text.find('\n', begin));
        // Without end > begin, an empty line would look at the byte before it.
        if (end > begin && m_text[end - 1] == '\r')
            --end;
        return {begin, end};
    }

    // The next of the index's events of this kind that names this line;
    // Rewind starts each list again.
    void Rewind()
    {
        for (auto& [key, events] : m_mapEvents)
            events.second = 0;
    }
    std::optional<CTextRange> NextEvent(Kind kind, std::int32_t line)
    {
        auto it = m_mapEvents.find(Key(kind, line));
        if (it == m_mapEvents.end() || it->second.second == it->second.first.size())
            return std::nullopt;
        return it->second.first[it->second.second++];
    }

    // The {Define} of name on line, if the index has it.
    const CDefineSite* Define(std::string_view name, std::int32_t line) const
    {
        // Defines are in line order, which the binary search needs; several can share a line, so
        // names are compared from the first one on.
        const auto& defines = m_index.Defines();
        auto it = std::lower_bound(defines.begin(), defines.end(), line,
                                   [](const CDefineSite& d, std::int32_t l) { return d.m_nLine < l; });
        for (; it != defines.end() && it->m_nLine == line; ++it)
            if (it->m_strName == name)
                return &*it;
        return nullptr;
    }

    // Only the references named by findings are looked up: one pass, and
    // no map of every reference of a large file.
    void WantReferences(const std::unordered_set<std::string_view>& names)
    {
        if (names.empty())
            return;
        // The keys view the index's strings, not those in names, so the map stays usable after the
        // caller's set is gone.
        for (const CReferenceSite& r : m_index.References())
            if (names.count(r.m_strName))
                m_mapReferences[r.m_strName].first.push_back(&r);
    }

    // The first reference to name at or after line that no earlier call
    // took: the analysis names a reference at the line where its
    // alternative starts, and its findings come in line order.
    const CReferenceSite* NextReference(std::string_view name, std::int32_t line)
    {
        auto found = m_mapReferences.find(name);
        if (found == m_mapReferences.end())
            return nullptr;
        auto& [sites, next] = found->second;
        auto it = std::lower_bound(sites.begin() + static_cast<std::ptrdiff_t>(next), sites.end(), line,
                                   [](const CReferenceSite* r, std::int32_t l) { return r->m_nLine < l; });
        if (it == sites.end())
            return nullptr;
        next = static_cast<std::size_t>(it - sites.begin()) + 1;
        return *it;
    }

    std::string_view Text(CTextRange r) const
    {
        // substr throws when it starts past the end, and an inverted range would underflow the
        // length; both are clamped to an empty view.
        const std::size_t begin = std::min(r.m_nBegin, m_text.size());
        return m_text.substr(begin, std::max(r.m_nEnd, begin) - begin);
    }

private:
    std::string_view m_text;
    const CDocumentIndex& m_index;
    std::vector<std::size_t> m_arrStarts;
    std::unordered_map<std::uint64_t, std::pair<std::vector<CTextRange>, std::size_t>> m_mapEvents;
    std::unordered_map<std::string_view, std::pair<std::vector<const CReferenceSite*>, std::size_t>>
        m_mapReferences;
};

json Diagnostic(const CLineMap& lines, CTextRange range, int level, std::string_view code, std::string_view text)
{
    return {{"range", RangeToJson(lines, range)},
            {"severity", level},
            {"source", "gabblewit"},
            {"code", code},
            {"message", text}};
}

// Collects the output for one document. It holds uri, index and lines by reference, and Take moves
// the result out, so Take must be the last call.
class CBuilder {
public:
    CBuilder(const std::string& uri, std::string_view text, const CDocumentIndex& index, const CLineMap& lines)
        : m_uri(uri), m_places(text, index), m_lines(lines)
    {
    }

    void Records(const CPhraseEngine& engine);
    void Findings(const std::vector<CFinding>& findings, std::uint64_t unlisted);
    CDiagnostics Take() { return std::move(m_out); }

private:
    void Finding(const CFinding& f);
    // Copies the last diagnostic pushed into the fix, so the diagnostic it answers must be pushed
    // just before the call.
    void Fix(CTextRange range, std::string_view from, const std::string& to)
    {
        m_out.m_arrFixes.push_back(
            CQuickFix{range, to, "Replace " + std::string(from) + " by " + to, m_out.m_diagnostics.back()});
    }

    const std::string& m_uri;
    CPlaces m_places;
    const CLineMap& m_lines;
    CDiagnostics m_out;
};

void CBuilder::Records(const CPhraseEngine& engine)
{
    for (const CDiagnostic& d : engine.GetDiagnostics()) {
        CTextRange range = m_places.Line(d.m_nLine);
        // Takes one event per record, also for repeated kinds on one line; value_or keeps the
        // whole line once the events run out.
        if (const auto kind = EventKind(d.m_eKind))
            range = m_places.NextEvent(*kind, d.m_nLine).value_or(range);
        m_out.m_diagnostics.push_back(Diagnostic(m_lines, range, d.m_bError ? severity::kError : severity::kWarning,
                                                 "reader", engine.GetText(d)));
    }
    // A count has no line of its own, so its message stands at the start of the text, with an
    // empty range.
    if (engine.GetUnlistedWarnings() != 0)
        m_out.m_diagnostics.push_back(Diagnostic(m_lines, {}, severity::kWarning, "reader",
                                                 gw_diagnostic::FormatUnlisted(false, engine.GetUnlistedWarnings())));
    if (engine.GetUnlistedErrors() != 0)
        m_out.m_diagnostics.push_back(Diagnostic(m_lines, {}, severity::kError, "reader",
                                                 gw_diagnostic::FormatUnlisted(true, engine.GetUnlistedErrors())));
}

void CBuilder::Findings(const std::vector<CFinding>& findings, std::uint64_t unlisted)
{
    std::unordered_set<std::string_view> names;
    for (const CFinding& f : findings)
        if (f.m_eKind == EFinding::kUndefinedReference)
            names.insert(f.m_strSubject);
    m_places.WantReferences(names);
    // Records has already used up events, and the kKeyword and kStrayBrace findings draw on the
    // same unknownKeyword lists; without the rewind they would get whole lines.
    m_places.Rewind();
    for (const CFinding& f : findings)
        Finding(f);
    if (unlisted != 0)
        m_out.m_diagnostics.push_back(Diagnostic(m_lines, {}, severity::kInformation, "analysis",
                                                 std::to_string(unlisted) + " more findings are not listed"));
}

void CBuilder::Finding(const CFinding& f)
{
    CTextRange range = m_places.Line(f.m_nLine);
    const CReferenceSite* reference = nullptr;
    bool keywordExact = false;  // range holds exactly the braces the suggestion replaces
    switch (f.m_eKind) {
    case EFinding::kUndefinedReference:
        reference = m_places.NextReference(f.m_strSubject, f.m_nLine);
        if (reference)
            range = reference->m_range;
        break;
    case EFinding::kNeverFinishes:
    case EFinding::kUnreachable:
    case EFinding::kMergedDefine:
        if (const CDefineSite* d = m_places.Define(f.m_strSubject, f.m_nLine))
            range = d->m_name;
        break;
    case EFinding::kKeyword:
    case EFinding::kStrayBrace:
        // One of these for each unrecognised keyword, in the reader's order.
        if (const auto braces = m_places.NextEvent(Kind::unknownKeyword, f.m_nLine)) {
            // The event can hold more than the subject: in {SetMaxLength}50{Mian} the digits
            // belong to the collected name, so the event covers the 8 bytes 50{Mian}. With the
            // subject {Mian}, 6 bytes, the range begins 2 bytes later, and a fix leaves the digits
            // alone.
            range = *braces;
            const std::string_view read = m_places.Text(range);
            if (!f.m_strSubject.empty() && read.ends_with(f.m_strSubject)) {
                range.m_nBegin = range.m_nEnd - f.m_strSubject.size();
                keywordExact = true;
            }
        }
        break;
    default:
        break;
    }
    const char* code = kFindingCodes[static_cast<std::size_t>(f.m_eKind)];
    json d = Diagnostic(m_lines, range, f.m_eSeverity == ESeverity::kError ? severity::kError : severity::kWarning,
                        code, f.m_strText);
    if (!f.m_strNote.empty()) {
        // With a suggestion, the note is placed at the {Define} of the suggested name, otherwise
        // at that of the subject; if none stands on m_nNoteLine, the whole line is used.
        const std::string_view named = f.m_strSuggestion.empty() ? f.m_strSubject : f.m_strSuggestion;
        const CDefineSite* at = m_places.Define(named, f.m_nNoteLine);
        const CTextRange place = at ? at->m_name : m_places.Line(f.m_nNoteLine);
        d["relatedInformation"] = json::array(
            {{{"location", {{"uri", m_uri}, {"range", RangeToJson(m_lines, place)}}}, {"message", f.m_strNote}}});
    }
    m_out.m_diagnostics.push_back(std::move(d));
    if (f.m_strSuggestion.empty())
        return;
    // A reference that is not one run of bytes, such as one joined over a final tilde, gets no
    // fix: replacing its range would also delete the bytes between its parts.
    if (reference && reference->m_bExact)
        Fix(reference->m_range, f.m_strSubject, f.m_strSuggestion);
    else if (keywordExact)
        Fix(range, f.m_strSubject, f.m_strSuggestion);
}

}  // namespace

CDiagnostics MakeDiagnostics(const std::string& uri, std::string_view text, const CPhraseEngine& engine,
                             const std::vector<CFinding>& findings, std::uint64_t unlisted,
                             const CDocumentIndex& index, const CLineMap& lines)
{
    CBuilder builder(uri, text, index, lines);
    builder.Records(engine);
    builder.Findings(findings, unlisted);
    return builder.Take();
}

}  // namespace gw_lsp
