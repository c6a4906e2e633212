// What the engine and the analysis found in a document, as the protocol's
// diagnostics, and the quick fixes for the suggestions among them.
//
// Each place comes from the engine's records and the findings (a line);
// the document index narrows it to the columns of the reference, the
// {Define} name or the braces where it knows them. A finding's note is
// related information at its own place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis.h"
#include "document_index.h"
#include "phrase_engine.h"
#include "text_positions.h"

namespace gw_lsp {

namespace severity {
constexpr int kError = 1;
constexpr int kWarning = 2;
constexpr int kInformation = 3;
}  // namespace severity

// One edit that does what a diagnostic suggests.
struct CQuickFix {
    CTextRange m_range;
    std::string m_strNewText;
    std::string m_strTitle;
    nlohmann::json m_diagnostic;  // the diagnostic it answers
};

struct CDiagnostics {
    nlohmann::json m_diagnostics = nlohmann::json::array();
    std::vector<CQuickFix> m_arrFixes;
};

// The diagnostics of a text that engine has loaded, index was built from
// and the analysis found findings in (unlisted: those it only counted).
CDiagnostics MakeDiagnostics(const std::string& uri, std::string_view text, const CPhraseEngine& engine,
                             const std::vector<CFinding>& findings, std::uint64_t unlisted,
                             const CDocumentIndex& index, const CLineMap& lines);

}  // namespace gw_lsp
