#include "diagnostics.h"

#include "protocol.h"

namespace gw_lsp {

namespace {

using nlohmann::json;

json Diagnostic(const json& range, int severity, std::string_view code, std::string_view text)
{
    return {{"range", range}, {"severity", severity}, {"source", "gabblewit"}, {"code", code}, {"message", text}};
}

// The engine's messages of one severity beside the index's events of it.
// Should the two ever disagree on their number, a message without its
// place is shown at the top rather than lost.
void AddReaderMessages(const CStringList& messages, bool bError, const CDocumentIndex& index,
                       const CLineMap& lines, json& out)
{
    std::vector<const CReaderEvent*> events;
    for (const CReaderEvent& e : index.Events())
        if (e.m_bError == bError)
            events.push_back(&e);
    const bool paired = events.size() == messages.size();
    const int level = bError ? severity::kError : severity::kWarning;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const CTextRange range = paired ? events[i]->m_range : CTextRange{};
        out.push_back(Diagnostic(RangeToJson(lines, range), level, "reader", messages[i]));
    }
}

}  // namespace

json MakeDiagnostics(const CPhraseEngine& engine, const CDocumentIndex& index, const CLineMap& lines)
{
    json out = json::array();
    AddReaderMessages(engine.GetErrors(), true, index, lines, out);
    AddReaderMessages(engine.GetWarnings(), false, index, lines, out);
    for (const CReferenceSite& r : index.References()) {
        if (!engine.FindRule(r.m_strName))
            out.push_back(Diagnostic(RangeToJson(lines, r.m_range), severity::kError, "undefined-reference",
                                     "no rule is named " + r.m_strName +
                                         ": expansion puts \"!!Replace Error!!\" in its place"));
    }
    return out;
}

}  // namespace gw_lsp
