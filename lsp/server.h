// The language server's state and its answer to each message. It never
// reads or writes a file: every document is the text the client sent.
//
// Receive handles one message's content; Idle, called when no further
// message is waiting, analyses the documents that changed since and
// publishes their diagnostics, so that a burst of changes costs one
// analysis of the latest text. A request about a changed document
// analyses it first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics.h"
#include "document_index.h"
#include "phrase_engine.h"
#include "text_positions.h"

namespace gw_lsp {

class CLspServer {
public:
    using CSend = std::function<void(const nlohmann::json&)>;
    explicit CLspServer(CSend send);

    void Receive(std::string_view content);
    void Idle();

    bool HasExited() const { return m_bExited; }
    int ExitCode() const { return m_bShutdown ? 0 : 1; }

    // The level and count of the samples a hover shows.
    static constexpr int kSampleLevel = 5;
    static constexpr int kSampleCount = 3;

private:
    struct CDocument {
        std::string m_strText;
        std::int64_t m_nVersion = 0;
        bool m_bChanged = true;
        std::unique_ptr<CPhraseEngine> m_pEngine = std::make_unique<CPhraseEngine>();
        CDocumentIndex m_index;
        std::unique_ptr<CLineMap> m_pLines;
        std::vector<CQuickFix> m_arrFixes;  // for the diagnostics last published
    };

    void Dispatch(const nlohmann::json& message);
    nlohmann::json Request(const std::string& method, const nlohmann::json& params);
    void Notification(const std::string& method, const nlohmann::json& params);
    void Reply(const nlohmann::json& id, nlohmann::json result);
    void ReplyError(const nlohmann::json& id, int code, const std::string& text);

    void DidOpen(const nlohmann::json& params);
    void DidChange(const nlohmann::json& params);
    void DidClose(const nlohmann::json& params);
    nlohmann::json Initialize() const;
    nlohmann::json Definition(const nlohmann::json& params);
    nlohmann::json References(const nlohmann::json& params);
    nlohmann::json Symbols(const nlohmann::json& params);
    nlohmann::json Completion(const nlohmann::json& params);
    nlohmann::json Hover(const nlohmann::json& params);
    nlohmann::json Rename(const nlohmann::json& params);
    nlohmann::json CodeActions(const nlohmann::json& params);

    // The document a request names, analysed; throws when it is not open.
    CDocument& Analysed(const nlohmann::json& params);
    void Analyse(const std::string& uri, CDocument& doc);
    nlohmann::json Location(const std::string& uri, const CDocument& doc, CTextRange range) const;

    CSend m_send;
    std::map<std::string, CDocument> m_documents;
    bool m_bInitialized = false;
    bool m_bShutdown = false;
    bool m_bExited = false;
};

}  // namespace gw_lsp
