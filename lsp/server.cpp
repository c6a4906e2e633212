/*
 * Answers JSON-RPC messages about the phrase documents a client has open. Receive parses, Dispatch
 * sorts: a method with an id goes through Request and gets a result or an error, one without goes
 * through Notification and gets no reply. Opening and changing a document only store its text and
 * mark it changed; Analyse derives the engine's rules, index, line map and quick fixes from it.
 * Idle runs it for changed documents, and so does Analysed, through which the handlers of document
 * requests enter, so that the offsets they use belong to the current text.
 */
#include "server.h"

#include <algorithm>
#include <future>
#include <set>
#include <system_error>

#include "analysis.h"
#include "display_text.h"
#include "protocol.h"

namespace gw_lsp {

namespace {

using nlohmann::json;

// A request that cannot be answered, with the protocol's error for it.
struct CRequestError {
    int m_nCode;
    std::string m_strText;
};

// Without braces, since Completion adds the closing one. The built-ins keep their brackets because
// they are merged with the names from the index, which carry theirs.
constexpr const char* kKeywords[] = {"Define", "Main", "Line", "Multiline", "Format", "SetMaxLength"};
constexpr const char* kBuiltins[] = {"[cr]", "[tab]"};

namespace kind {
// The first two are values of the protocol's CompletionItemKind, the third of its SymbolKind; the
// two tables number separately.
constexpr int kCompletionVariable = 6;
constexpr int kCompletionKeyword = 14;
constexpr int kSymbolFunction = 12;
}  // namespace kind

// A stable hash of a name: the samples of a rule stay the same between
// hovers and between runs.
std::uint32_t NameHash(std::string_view name)
{
    // 32-bit FNV-1a over the name's bytes, wrapping on overflow. std::hash would not promise the
    // same value in another run.
    std::uint32_t h = 2166136261u;
    for (char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// A rule's new name as the user typed it, with or without its brackets;
// empty when it could not stand between brackets as one name.
std::string NewRuleName(std::string name)
{
    // One pair is taken off: "greet" and "[greet]" both end as "[greet]", while "[[greet]]" still
    // holds brackets and is refused below.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (name.empty())
        return {};
    // Unsigned, so that the comparisons with 0x7F, 0xFE and 0xFF work. Other bytes from 0x80 up
    // pass, which lets names in UTF-8 through.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == 0xFE || c == 0xFF || std::string_view("[]{}()<>|/\"~").find(static_cast<char>(c)) != std::string_view::npos)
            return {};
    return "[" + name + "]";
}

}  // namespace

// Replies and diagnostics all leave through send, called on the thread that runs Receive or Idle.
CLspServer::CLspServer(CSend send) : m_send(std::move(send)) {}

void CLspServer::Receive(std::string_view content)
{
    json message = ParseMessage(content);
    // The id cannot be known here, so the error carries null for it.
    if (message.is_discarded()) {
        ReplyError(nullptr, rpc::kParseError, "the message is not JSON");
        return;
    }
    Dispatch(message);
}

void CLspServer::Dispatch(const json& message)
{
    // An array ends here too: batches of messages are not taken apart.
    if (!message.is_object()) {
        ReplyError(nullptr, rpc::kInvalidRequest, "a message is an object");
        return;
    }
    const auto method = message.find("method");
    const auto id = message.find("id");
    if (method == message.end()) {
        if (id == message.end())
            ReplyError(nullptr, rpc::kInvalidRequest, "a message without a method or an id");
        return;  // otherwise the answer to a request of ours: none is sent
    }
    const json requestId = id == message.end() ? json() : *id;
    if (!method->is_string()) {
        if (id != message.end())
            ReplyError(requestId, rpc::kInvalidRequest, "the method is not a string");
        return;
    }
    const std::string name = method->get<std::string>();
    const auto found = message.find("params");
    // With no params a handler sees an empty object, and its first at() throws, which becomes an
    // invalid-parameters error.
    const json params = found == message.end() ? json::object() : *found;
    // The presence of an id decides, not its value: a message with a null id is still answered.
    if (id == message.end()) {
        try {
            Notification(name, params);
        } catch (const std::exception&) {
            // A notification has no answer; a malformed one changes nothing.
        }
        return;
    }
    // The result is complete before Reply is entered, so a handler that throws has sent no reply
    // yet. json::exception derives from std::exception and must be caught before it; CRequestError
    // derives from neither.
    try {
        Reply(requestId, Request(name, params));
    } catch (const CRequestError& e) {
        ReplyError(requestId, e.m_nCode, e.m_strText);
    } catch (const json::exception& e) {
        ReplyError(requestId, rpc::kInvalidParams, e.what());
    } catch (const std::exception& e) {
        ReplyError(requestId, rpc::kInternalError, e.what());
    }
}

json CLspServer::Request(const std::string& method, const json& params)
{
    // Comes before the checks below, which would refuse the first one.
    if (method == "initialize") {
        m_bInitialized = true;
        return Initialize();
    }
    if (!m_bInitialized)
        throw CRequestError{rpc::kServerNotInitialized, "initialize comes first"};
    if (m_bShutdown)
        throw CRequestError{rpc::kInvalidRequest, "the server is shutting down"};
    // Only sets a flag: later requests are refused, and ExitCode turns from 1 to 0. The loop in
    // main ends on the "exit" notification.
    if (method == "shutdown") {
        m_bShutdown = true;
        return nullptr;
    }
    if (method == "textDocument/definition")
        return Definition(params);
    if (method == "textDocument/references")
        return References(params);
    if (method == "textDocument/documentSymbol")
        return Symbols(params);
    if (method == "textDocument/completion")
        return Completion(params);
    if (method == "textDocument/hover")
        return Hover(params);
    if (method == "textDocument/rename")
        return Rename(params);
    if (method == "textDocument/codeAction")
        return CodeActions(params);
    throw CRequestError{rpc::kMethodNotFound, "no such method: " + method};
}

void CLspServer::Notification(const std::string& method, const json& params)
{
    // Comes before the check below, so that a client can end the server before initialize as well
    // as after shutdown.
    if (method == "exit") {
        m_bExited = true;
        return;
    }
    // There is no reply to carry an error, so these are dropped silently.
    if (!m_bInitialized || m_bShutdown)
        return;
    if (method == "textDocument/didOpen")
        DidOpen(params);
    else if (method == "textDocument/didChange")
        DidChange(params);
    else if (method == "textDocument/didClose")
        DidClose(params);
}

void CLspServer::Reply(const json& id, json result)
{
    // A null result is still written as a member, as JSON-RPC asks for one in each successful
    // reply.
    m_send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void CLspServer::ReplyError(const json& id, int code, const std::string& text)
{
    m_send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
}

json CLspServer::Initialize() const
{
    // With change 1 the client is asked to send the full text after an edit. The trigger
    // characters are the two openers Completion looks for, and a provider announced here needs its
    // branch in Request.
    return {{"capabilities",
             {{"positionEncoding", "utf-16"},
              {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentSymbolProvider", true},
              {"hoverProvider", true},
              {"renameProvider", true},
              {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
              {"completionProvider", {{"triggerCharacters", {"[", "{"}}}}}},
            {"serverInfo", {{"name", "gabblewit-lsp"}, {"version", "1.0"}}}};
}

void CLspServer::DidOpen(const json& params)
{
    const json& item = params.at("textDocument");
    // Creates the entry or takes over the one already held for this uri. A new one has no line map
    // until Analyse has run; m_bChanged, true from the start, makes Analysed see to that.
    CDocument& doc = m_documents[item.at("uri").get<std::string>()];
    doc.m_strText = item.at("text").get<std::string>();
    doc.m_nVersion = item.value("version", std::int64_t{0});
    doc.m_bChanged = true;
}

// Full text or, from a client that sends them anyway, ranges.
void CLspServer::DidChange(const json& params)
{
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    auto it = m_documents.find(uri);
    if (it == m_documents.end())
        return;
    CDocument& doc = it->second;
    for (const json& change : params.at("contentChanges")) {
        std::string text = change.at("text").get<std::string>();
        const auto range = change.find("range");
        if (range == change.end()) {
            doc.m_strText = std::move(text);
            continue;
        }
        // Each range refers to the text as the changes before it in the list left it, so the map
        // is built anew here; doc.m_pLines may describe an older text.
        const CLineMap lines(doc.m_strText);
        const std::size_t begin = OffsetOf(lines, range->at("start"));
        // A range that ends before it begins becomes an insertion at begin; without this the
        // unsigned length would wrap.
        const std::size_t end = std::max(begin, OffsetOf(lines, range->at("end")));
        doc.m_strText.replace(begin, end - begin, text);
    }
    doc.m_nVersion = params.at("textDocument").value("version", doc.m_nVersion);
    doc.m_bChanged = true;
}

void CLspServer::DidClose(const json& params)
{
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    // The empty list makes the client take down the diagnostics it still shows. A uri that was not
    // open gets no message.
    if (m_documents.erase(uri))
        m_send({{"jsonrpc", "2.0"},
                {"method", "textDocument/publishDiagnostics"},
                {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
}

void CLspServer::Idle()
{
    // Analyse clears the mark, so calling this again without new changes does no work.
    for (auto& [uri, doc] : m_documents)
        if (doc.m_bChanged)
            Analyse(uri, doc);
}

// The index needs only the text: it is built beside the load and the
// analysis, which take the longer.
void CLspServer::Analyse(const std::string& uri, CDocument& doc)
{
    const std::string& text = doc.m_strText;
    // Declared outside the try block: the destructor of a future from std::async waits for its
    // thread, which would undo the overlap. The same wait keeps text alive for the thread if the
    // load or analysis throws.
    std::future<CDocumentIndex> index;
    try {
        // The thread reads text by reference, so the document's text must not change before
        // index.get() below.
        index = std::async(std::launch::async, [&text] { return CDocumentIndex::Build(text); });
    } catch (const std::system_error&) {
        // No thread to be had: the same work, one after the other.
    }
    doc.m_pEngine->LoadPhraseText(text);
    std::uint64_t unlisted = 0;
    // Needs the engine as just loaded from the same text.
    const std::vector<CFinding> findings = AnalysePhraseFile(*doc.m_pEngine, &unlisted);
    doc.m_pLines = std::make_unique<CLineMap>(text);
    // Not valid means that no thread was started. get() waits for the thread and rethrows what
    // Build threw there.
    doc.m_index = index.valid() ? index.get() : CDocumentIndex::Build(text);
    // An exception before this point leaves the document marked, and the next request about it
    // analyses again.
    doc.m_bChanged = false;
    CDiagnostics found =
        MakeDiagnostics(uri, doc.m_strText, *doc.m_pEngine, findings, unlisted, doc.m_index, *doc.m_pLines);
    // Kept for CodeActions, which offers them with the diagnostics sent here.
    doc.m_arrFixes = std::move(found.m_arrFixes);
    m_send({{"jsonrpc", "2.0"},
            {"method", "textDocument/publishDiagnostics"},
            {"params", {{"uri", uri}, {"version", doc.m_nVersion}, {"diagnostics", std::move(found.m_diagnostics)}}}});
}

CLspServer::CDocument& CLspServer::Analysed(const json& params)
{
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    auto it = m_documents.find(uri);
    if (it == m_documents.end())
        throw CRequestError{rpc::kRequestFailed, "the document is not open: " + uri};
    // Analyse also publishes, so the client gets the new diagnostics before the reply to its
    // request.
    if (it->second.m_bChanged)
        Analyse(uri, it->second);
    return it->second;
}

json CLspServer::Location(const std::string& uri, const CDocument& doc, CTextRange range) const
{
    // Needs the line map, so doc has to come from Analysed.
    return {{"uri", uri}, {"range", RangeToJson(*doc.m_pLines, range)}};
}

json CLspServer::Definition(const json& params)
{
    CDocument& doc = Analysed(params);
    // The const operator[] does not check that a key exists; Analysed has already found both with
    // at(), so it has to run first.
    const std::string uri = params["textDocument"]["uri"];
    const std::string_view name = doc.m_index.NameAt(OffsetOf(*doc.m_pLines, params.at("position")));
    json out = json::array();
    // A list, since a rule can be merged from several defines.
    for (const CDefineSite* d : doc.m_index.DefinesOf(name))
        out.push_back(Location(uri, doc, d->m_name));
    return out;
}

json CLspServer::References(const json& params)
{
    CDocument& doc = Analysed(params);
    const std::string uri = params["textDocument"]["uri"];
    const std::string name(doc.m_index.NameAt(OffsetOf(*doc.m_pLines, params.at("position"))));
    json out = json::array();
    // The cursor is on no rule name: an empty list, not an error.
    if (name.empty())
        return out;
    // A request without a context counts as one that does not want the declarations.
    if (params.value("context", json::object()).value("includeDeclaration", false))
        for (const CDefineSite* d : doc.m_index.DefinesOf(name))
            out.push_back(Location(uri, doc, d->m_name));
    for (const CReferenceSite* r : doc.m_index.ReferencesOf(name))
        out.push_back(Location(uri, doc, r->m_range));
    return out;
}

json CLspServer::Symbols(const json& params)
{
    CDocument& doc = Analysed(params);
    json out = json::array();
    for (const CDefineSite& d : doc.m_index.Defines()) {
        const CRule* rule = doc.m_pEngine->FindRule(d.m_strName);
        // A size of 4 reads "3 alternatives", a size of 2 "1 alternative". The size has to be at
        // least 1, or the subtraction would wrap; a name the engine does not know shows 0.
        const std::size_t count = rule ? rule->GetSize() - 1 : 0;
        // One symbol for each define, so a merged rule appears several times with the same count.
        // The protocol wants selectionRange to lie within range.
        out.push_back({{"name", DisplayText(d.m_strName)},
                       {"detail", std::to_string(count) + (count == 1 ? " alternative" : " alternatives")},
                       {"kind", kind::kSymbolFunction},
                       {"range", RangeToJson(*doc.m_pLines, d.m_section)},
                       {"selectionRange", RangeToJson(*doc.m_pLines, d.m_name)}});
    }
    return out;
}

// Rule names after an open "[", keywords after an open "{", on the
// cursor's line; each completes its closing bracket unless one follows.
json CLspServer::Completion(const json& params)
{
    CDocument& doc = Analysed(params);
    const std::string& text = doc.m_strText;
    const std::size_t cursor = OffsetOf(*doc.m_pLines, params.at("position"));
    std::size_t open = cursor;
    // Goes back to just after the nearest delimiter. In "{Line}[gr" with the cursor at 9, open
    // stops at 7, as text[6] is "[".
    while (open > 0 && std::string_view("[]{}|\n\r\"/").find(text[open - 1]) == std::string_view::npos)
        --open;
    json items = json::array();
    // open == 0 is tested first, since there is no text[open - 1] then. Any other delimiter means
    // that the cursor is not inside an open bracket.
    if (open == 0 || (text[open - 1] != '[' && text[open - 1] != '{'))
        return items;
    const bool rule = text[open - 1] == '[';
    const char close = rule ? ']' : '}';
    const bool closed = cursor < text.size() && text[cursor] == close;
    // Covers what has been typed after the opener, so that accepting an item replaces it. Names
    // are not filtered by it here.
    const json range = RangeToJson(*doc.m_pLines, CTextRange{open, cursor});
    auto add = [&](const std::string& label, int itemKind) {
        items.push_back({{"label", label},
                         {"kind", itemKind},
                         {"textEdit", {{"range", range}, {"newText", closed ? label : label + close}}}});
    };
    if (!rule) {
        for (const char* k : kKeywords)
            add(k, kind::kCompletionKeyword);
        return items;
    }
    // The set sorts the names and offers a rule with several defines, or one named like a
    // built-in, once.
    std::set<std::string> names(std::begin(kBuiltins), std::end(kBuiltins));
    for (const CDefineSite& d : doc.m_index.Defines())
        names.insert(d.m_strName);
    // The opening bracket is already in the text, so "[cr]" is offered as "cr". The size test
    // keeps n.size() - 2 from wrapping.
    for (const std::string& n : names)
        if (n.size() >= 2)
            add(n.substr(1, n.size() - 2), kind::kCompletionVariable);
    return items;
}

json CLspServer::Hover(const json& params)
{
    CDocument& doc = Analysed(params);
    const std::size_t at = OffsetOf(*doc.m_pLines, params.at("position"));
    const std::string name(doc.m_index.NameAt(at));
    // A null result tells the client that there is nothing to show.
    if (name.empty())
        return nullptr;
    CPhraseEngine& engine = *doc.m_pEngine;
    const CRule* rule = engine.FindRule(name);
    std::string text = "**" + DisplayText(name) + "**";
    if (!rule) {
        text += ": no rule of this name; expansion puts \"!!Replace Error!!\" in its place";
    } else {
        const std::size_t count = rule->GetSize() - 1;
        text += ": " + std::to_string(count) + (count == 1 ? " alternative" : " alternatives");
        // A rule the engine knows but the text does not define is reported as built in.
        const auto defines = doc.m_index.DefinesOf(name);
        if (defines.empty()) {
            text += ", built in";
        } else {
            text += defines.size() == 1 ? ", defined on line " : ", defined (merged) on lines ";
            for (std::size_t i = 0; i < defines.size(); ++i)
                text += (i ? ", " : "") + std::to_string(defines[i]->m_nLine);
        }
        // Phrases of the whole file: each seed remakes its phrase alone
        // with the tool's --phrase-seed.
        text += "\n\nPhrases at level " + std::to_string(kSampleLevel) + " (`gabblewit-cli --phrase-seed SEED -l " +
                std::to_string(kSampleLevel) + "`):\n";
        // Keeps the seeds positive and within int: the lowest is 1, the highest 999999999 + 1 + 2
        // = 1000000002.
        const std::uint32_t base = NameHash(name) % 1000000000u;
        for (int k = 0; k < kSampleCount; ++k) {
            const int seed = static_cast<int>(base) + 1 + k;
            // Four spaces after a blank line make a Markdown code block, so characters in a phrase
            // are not taken as markup.
            text += "\n    " + std::to_string(seed) + "  " + DisplayText(engine.GeneratePhrase(seed, kSampleLevel));
        }
    }
    // The reference under the cursor, its end included: in "[a][a]" position 3 belongs to the
    // first. On a define's own name no reference may match, and the range is then empty at the
    // cursor.
    const CTextRange range = [&] {
        for (const CReferenceSite* r : doc.m_index.ReferencesOf(name))
            if (r->m_range.m_nBegin <= at && at <= r->m_range.m_nEnd)
                return r->m_range;
        return CTextRange{at, at};
    }();
    return {{"contents", {{"kind", "markdown"}, {"value", text}}}, {"range", RangeToJson(*doc.m_pLines, range)}};
}

json CLspServer::Rename(const json& params)
{
    CDocument& doc = Analysed(params);
    const std::string uri = params["textDocument"]["uri"];
    const std::string name(doc.m_index.NameAt(OffsetOf(*doc.m_pLines, params.at("position"))));
    const std::string newName = NewRuleName(params.at("newName").get<std::string>());
    if (name.empty())
        throw CRequestError{rpc::kRequestFailed, "no rule name here"};
    if (newName.empty())
        throw CRequestError{rpc::kInvalidParams, "a rule name holds no brackets, braces, quotes, \"|\", \"/\", \"~\" "
                                                 "or line breaks"};
    const auto defines = doc.m_index.DefinesOf(name);
    // A built-in or undefined name has no define here that could be renamed along with its
    // references.
    if (defines.empty())
        throw CRequestError{rpc::kRequestFailed, name + " has no {Define} in this file"};
    // All or nothing: a throw in either loop drops the edits collected so far, so the client never
    // gets part of a rename.
    json edits = json::array();
    for (const CDefineSite* d : defines) {
        if (!d->m_bExact)
            throw CRequestError{rpc::kRequestFailed, "a {Define} of " + name + " is split over lines"};
        edits.push_back({{"range", RangeToJson(*doc.m_pLines, d->m_name)}, {"newText", newName}});
    }
    for (const CReferenceSite* r : doc.m_index.ReferencesOf(name)) {
        if (!r->m_bExact)
            throw CRequestError{rpc::kRequestFailed, "a reference to " + name + " is split over lines"};
        edits.push_back({{"range", RangeToJson(*doc.m_pLines, r->m_range)}, {"newText", newName}});
    }
    // A list of pairs that begin with a string becomes an object, so the edits are keyed by the
    // document's uri.
    return {{"changes", {{uri, edits}}}};
}

// The quick fixes whose edits touch the range asked about.
json CLspServer::CodeActions(const json& params)
{
    CDocument& doc = Analysed(params);
    const std::string uri = params["textDocument"]["uri"];
    const json& range = params.at("range");
    const std::size_t begin = OffsetOf(*doc.m_pLines, range.at("start"));
    const std::size_t end = std::max(begin, OffsetOf(*doc.m_pLines, range.at("end")));
    json out = json::array();
    for (const CQuickFix& fix : doc.m_arrFixes) {
        // Both ends count as touching: a fix over 10 to 14 is offered with the cursor at 14, but
        // not at 15.
        if (fix.m_range.m_nBegin > end || fix.m_range.m_nEnd < begin)
            continue;
        // The offsets fit this line map because the same Analyse made both.
        const json edit = {{"range", RangeToJson(*doc.m_pLines, fix.m_range)}, {"newText", fix.m_strNewText}};
        out.push_back({{"title", fix.m_strTitle},
                       {"kind", "quickfix"},
                       {"isPreferred", true},
                       {"diagnostics", json::array({fix.m_diagnostic})},
                       {"edit", {{"changes", {{uri, json::array({edit})}}}}}});
    }
    return out;
}

}  // namespace gw_lsp
