// What the engine found in a document, as the protocol's diagnostics.
//
// The reader's messages keep the engine's text; their place comes from the
// document index, which meets the same messages in the same order (the
// engine keeps a message's line only inside its text). A reference to a
// rule the table does not hold is reported from the index as well.
#pragma once

#include <nlohmann/json.hpp>

#include "document_index.h"
#include "phrase_engine.h"
#include "text_positions.h"

namespace gw_lsp {

namespace severity {
constexpr int kError = 1;
constexpr int kWarning = 2;
constexpr int kInformation = 3;
}  // namespace severity

// The diagnostics array of a publishDiagnostics notification for a text
// that engine has loaded and index was built from.
nlohmann::json MakeDiagnostics(const CPhraseEngine& engine, const CDocumentIndex& index, const CLineMap& lines);

}  // namespace gw_lsp
