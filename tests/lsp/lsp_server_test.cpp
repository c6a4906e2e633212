// The language server in process: each case feeds messages to the server
// and reads what it sends back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "engine_limits.h"
#include "phrase_engine.h"
#include "protocol.h"
#include "server.h"

namespace {

using nlohmann::json;
using gw_lsp::CLspServer;

// Runs the language server without a process or pipes: the fixture hands it JSON text through
// Receive and keeps what it sends in m_sent. Requests are answered at once and matched by id,
// while diagnostics wait for Idle, so a test calls Start, Open and Idle before it reads Published.
// The framing tests at the end leave the server out and call the reading and writing functions
// directly on strings and streams.
const char* const kUri = "file:///tmp/animals.phr";

// Plays the client's side of the protocol. Request and Notify build the JSON-RPC envelope, At
// builds the parameters most requests share, and Where turns a range into a short text that makes
// expected values readable.
class LspServer : public ::testing::Test {
protected:
    // Each outgoing message is framed, stripped of its header at the blank line and parsed again,
    // so the tests see what a client would read from the wire and not the server's own object.
    LspServer() : m_server([this](const json& m) { m_sent.push_back(json::parse(gw_lsp::FrameMessage(m).substr(
                                                        gw_lsp::FrameMessage(m).find("\r\n\r\n") + 4))); })
    {
    }

    void Send(const json& message) { m_server.Receive(message.dump()); }
    // Empties m_sent first, so diagnostics collected before a request are gone after it; read
    // Published before asking anything. Other messages sent during the request stay in m_sent.
    json Request(const std::string& method, json params)
    {
        m_sent.clear();
        Send({{"jsonrpc", "2.0"}, {"id", ++m_nId}, {"method", method}, {"params", std::move(params)}});
        for (const json& m : m_sent)
            if (m.contains("id") && m["id"] == m_nId)
                return m;
        // ADD_FAILURE, because the ASSERT macros cannot be used in a function that returns a
        // value. The caller goes on with a null JSON value.
        ADD_FAILURE() << "no answer to " << method;
        return {};
    }
    void Notify(const std::string& method, json params)
    {
        Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }
    void Start() { Request("initialize", {{"capabilities", json::object()}}); Notify("initialized", json::object()); }
    void Open(const std::string& text)
    {
        Notify("textDocument/didOpen", {{"textDocument", {{"uri", kUri}, {"languageId", "phrase"}, {"version", 1}, {"text", text}}}});
    }
    // Gives the parameters of the diagnostics messages since m_sent was last emptied, in sending
    // order. Answers carry no method, so the empty default passes over them.
    std::vector<json> Published()
    {
        std::vector<json> out;
        for (const json& m : m_sent)
            if (m.value("method", "") == "textDocument/publishDiagnostics")
                out.push_back(m["params"]);
        return out;
    }
    // Both numbers count from 0, as the protocol has it, while the engine's messages count lines
    // from 1.
    json At(int line, int character)
    {
        return {{"textDocument", {{"uri", kUri}}}, {"position", {{"line", line}, {"character", character}}}};
    }
    // Gives "line:character-line:character", for example "1:8-1:16"; the end is exclusive.
    static std::string Where(const json& range)
    {
        return std::to_string(range["start"]["line"].get<int>()) + ":" + std::to_string(range["start"]["character"].get<int>()) +
               "-" + std::to_string(range["end"]["line"].get<int>()) + ":" + std::to_string(range["end"]["character"].get<int>());
    }

    // Declared before m_server so that it is built first and destroyed last: the server's callback
    // writes into it.
    std::vector<json> m_sent;
    CLspServer m_server;
    int m_nId = 0;
};

const std::string kAnimals =
    "The [animal] says [sound].\n"   // 0
    "{Define}[animal]\n"             // 1
    "cat|dog\n"                      // 2
    "{Define}[sound]\n"              // 3
    "meow|[animl] {Defne}\n"         // 4
    "{Define}[animal]\n"             // 5
    "cow\n";                         // 6

TEST_F(LspServer, LifecycleAndTheProtocolsErrors)
{
    // Comes before initialize on purpose: a request is then refused with its own error code, even
    // one that would fail for another reason later.
    EXPECT_EQ(Request("textDocument/hover", At(0, 0))["error"]["code"], gw_lsp::rpc::kServerNotInitialized);
    const json init = Request("initialize", json::object());
    // In the protocol, 1 means that the client sends the whole text with each change.
    EXPECT_EQ(init["result"]["capabilities"]["textDocumentSync"]["change"], 1);
    EXPECT_EQ(init["result"]["capabilities"]["positionEncoding"], "utf-16");
    EXPECT_EQ(Request("no/such", json::object())["error"]["code"], gw_lsp::rpc::kMethodNotFound);
    EXPECT_EQ(Request("textDocument/hover", {{"textDocument", 5}})["error"]["code"],
              gw_lsp::rpc::kInvalidParams);
    EXPECT_EQ(Request("textDocument/hover", At(0, 0))["error"]["code"], gw_lsp::rpc::kRequestFailed);  // not open

    struct Case { std::string content; int code; };
    // Text that is not JSON is a parse error; JSON that is not a proper request, such as an array
    // of numbers or a numeric method, is an invalid request. The third content gives its length so
    // that its zero byte is kept.
    for (const Case& c : std::vector<Case>{{"{not json", gw_lsp::rpc::kParseError},
                                           {"[1,2]", gw_lsp::rpc::kInvalidRequest},
                                           {std::string("\xff\xfe\0x", 4), gw_lsp::rpc::kParseError},
                                           {R"({"jsonrpc":"2.0","id":7,"method":42})", gw_lsp::rpc::kInvalidRequest}}) {
        m_sent.clear();
        m_server.Receive(c.content);
        ASSERT_EQ(m_sent.size(), 1u) << c.content;
        EXPECT_EQ(m_sent[0]["error"]["code"], c.code) << c.content;
    }
    // Notifications have no id to answer, so unknown and malformed ones must both pass in silence,
    // and so must a response to a request the server never made.
    m_sent.clear();
    Notify("no/such/notification", json::object());
    Notify("textDocument/didOpen", {{"textDocument", 5}});  // malformed: ignored
    m_server.Receive(R"({"jsonrpc":"2.0","id":99,"result":null})");  // an answer to us
    EXPECT_TRUE(m_sent.empty());

    EXPECT_TRUE(Request("shutdown", nullptr)["result"].is_null());
    // After shutdown a request is refused, but the server has not exited yet; that takes the exit
    // notification, and the code is 0 because shutdown came first.
    EXPECT_EQ(Request("textDocument/hover", At(0, 0))["error"]["code"], gw_lsp::rpc::kInvalidRequest);
    EXPECT_FALSE(m_server.HasExited());
    Notify("exit", nullptr);
    EXPECT_TRUE(m_server.HasExited());
    EXPECT_EQ(m_server.ExitCode(), 0);

    // This server was never initialized either, and exit still takes effect.
    CLspServer early([](const json&) {});
    early.Receive(R"({"jsonrpc":"2.0","method":"exit"})");
    EXPECT_TRUE(early.HasExited());
    EXPECT_EQ(early.ExitCode(), 1);  // exit without shutdown
}

TEST_F(LspServer, DiagnosticsOnOpenWithColumnsInUtf16)
{
    Start();
    // "é" is one UTF-16 unit in two bytes, "𝄞" two units in four.
    Open("{Define}[x]\n\xc3\xa9\xf0\x9d\x84\x9e [y] ] {Main}\n[x]\n");
    m_server.Idle();
    const auto published = Published();
    // Opening and one Idle give a single message that holds the reader's and the analysis's
    // diagnostics together.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["uri"], kUri);
    EXPECT_EQ(published[0]["version"], 1);
    std::vector<std::string> got;
    for (const json& d : published[0]["diagnostics"])
        got.push_back(Where(d["range"]) + " " + std::to_string(d["severity"].get<int>()) + " " + d["message"].get<std::string>());
    const std::vector<std::string> expected = {
        "1:8-1:9 1 Error: line 2 ] does not have matching [",
        "1:0-1:15 2 Warning: Item ending on line 2 has mis-matcched []",
        "1:4-1:7 1 no rule is named [y], so it gives \"!!Replace Error!!\""};
    EXPECT_EQ(got, expected);
}

// A misspelt reference: the analysis's error at the reference's columns,
// its note at the {Define} it suggests, and the quick fix that replaces
// the reference; the same for a misspelt keyword.
TEST_F(LspServer, SuggestionsWithTheirNoteAndQuickFix)
{
    Start();
    Open("A \xc3\xa9 [Cat] sat.\n/ comment\n{Define}[cat]\nmog|tom {Defne}[dog]\n");
    m_server.Idle();
    const auto published = Published();
    ASSERT_EQ(published.size(), 1u);
    const json& all = published[0]["diagnostics"];
    std::vector<std::string> got;
    for (const json& d : all)
        got.push_back(Where(d["range"]) + " " + std::to_string(d["severity"].get<int>()) + " " +
                      d["code"].get<std::string>());
    // Names are case-sensitive, so [Cat] is undefined and [cat] is never reached. {Defne} starts
    // no rule, which leaves [dog] as an ordinary undefined reference. The same keyword appears
    // twice, once from the reader and once as the analysis's suggestion.
    EXPECT_EQ(got, (std::vector<std::string>{"3:8-3:15 1 reader", "0:4-0:9 1 undefined-reference",
                                             "2:8-2:13 2 unreachable", "3:15-3:20 1 undefined-reference",
                                             "3:8-3:15 2 keyword"}));
    // Relies on the order just checked: the second entry is the one for [Cat].
    const json& cat = all[1];
    EXPECT_EQ(cat["message"], "no rule is named [Cat], so it gives \"!!Replace Error!!\"; did you mean [cat]?");
    ASSERT_EQ(cat["relatedInformation"].size(), 1u);
    EXPECT_EQ(cat["relatedInformation"][0]["location"]["uri"], kUri);
    EXPECT_EQ(Where(cat["relatedInformation"][0]["location"]["range"]), "2:8-2:13");
    EXPECT_EQ(cat["relatedInformation"][0]["message"], "[cat] is defined here");

    struct Case {
        int line, from, endLine, to;  // the range asked about
        std::vector<std::string> edits;
    };
    // A range whose ends are equal is a bare cursor, which still finds the reference it stands in.
    // The last case spans the whole document and gets both replacements, in text order.
    const Case cases[] = {
        {0, 5, 0, 5, {"0:4-0:9 [cat]"}},
        {0, 0, 0, 3, {}},  // before the reference
        {3, 10, 3, 10, {"3:8-3:15 {Define}"}},
        {0, 0, 4, 0, {"0:4-0:9 [cat]", "3:8-3:15 {Define}"}},
    };
    for (const Case& c : cases) {
        json params = {{"textDocument", {{"uri", kUri}}},
                       {"range", {{"start", {{"line", c.line}, {"character", c.from}}},
                                  {"end", {{"line", c.endLine}, {"character", c.to}}}}},
                       {"context", {{"diagnostics", json::array()}}}};
        std::vector<std::string> edits;
        const json actions = Request("textDocument/codeAction", params)["result"];
        for (const json& action : actions) {
            EXPECT_EQ(action["kind"], "quickfix");
            ASSERT_EQ(action["diagnostics"].size(), 1u);
            for (const json& e : action["edit"]["changes"][kUri])
                edits.push_back(Where(e["range"]) + " " + e["newText"].get<std::string>());
        }
        EXPECT_EQ(edits, c.edits) << c.line << ":" << c.from;
    }
    // Sent without a context, which the request above included, and still answered.
    const json fix = Request("textDocument/codeAction",
                             {{"textDocument", {{"uri", kUri}}}, {"range", {{"start", {{"line", 0}, {"character", 5}}},
                                                                            {"end", {{"line", 0}, {"character", 5}}}}}})
                         ["result"][0];
    EXPECT_EQ(fix["title"], "Replace [Cat] by [cat]");
    // The action carries the very diagnostic that was published, field for field, so a client can
    // tie the action to its marking.
    EXPECT_EQ(fix["diagnostics"][0], cat);
}

// Each finding with its severity, at the {Define} name where it has one.
TEST_F(LspServer, FindingsArriveWithTheirSeverities)
{
    struct Case {
        std::string text;
        std::vector<std::string> diagnostics;  // "RANGE SEVERITY CODE"
    };
    // In the first text "or" is plain words, so the opening line always uses [loop], which always
    // uses itself; both are reported, the line over its full 13 columns. A second {Define} of a
    // name is marked at the repeated name, and an empty file gets an empty range at its start.
    const Case cases[] = {
        {"[loop] or [x]\n{Define}[loop]\nagain [loop]\n{Define}[x]\ny\n",
         {"0:0-0:13 1 never-finishes", "1:8-1:14 1 never-finishes"}},
        {"[x]\n{Define}[x]\ny\n{Define}[lost]\nz\n", {"3:8-3:14 2 unreachable"}},
        {"[x]\n{Define}[x]\ny\n{Define}[x]\nz\n", {"3:8-3:11 2 merged-define"}},
        {"\"open\n", {"0:0-0:5 2 unclosed-quote"}},
        {"", {"0:0-0:0 1 file-empty"}},
    };
    Start();
    for (const Case& c : cases) {
        // The same uri is opened again in each round, so the earlier round's diagnostics must go
        // before exactly one message can be expected.
        m_sent.clear();
        Open(c.text);
        m_server.Idle();
        const auto published = Published();
        ASSERT_EQ(published.size(), 1u);
        std::vector<std::string> got;
        for (const json& d : published[0]["diagnostics"])
            got.push_back(Where(d["range"]) + " " + std::to_string(d["severity"].get<int>()) + " " +
                          d["code"].get<std::string>());
        EXPECT_EQ(got, c.diagnostics) << c.text;
    }
}

// Past the engine's and the analysis's caps, a count stands for the rest;
// the records kept keep their own lines.
TEST_F(LspServer, TheMessageCap)
{
    // Three past the reader's cap. The same number of lines then each use a different undefined
    // name, so each gives a finding of its own.
    const std::size_t over = gw_limits::kMaxListedMessages + 3;
    std::string text;
    for (std::size_t i = 0; i < over; ++i)
        text += "{SetMaxLength}30\n";  // one warning each
    for (std::size_t i = 0; i < over; ++i)
        text += "[u" + std::to_string(i) + "]\n";
    Start();
    Open(text);
    m_server.Idle();
    const auto published = Published();
    ASSERT_EQ(published.size(), 1u);
    std::size_t reader = 0, undefined = 0;
    std::vector<std::string> counts;
    for (const json& d : published[0]["diagnostics"]) {
        const std::string code = d["code"];
        // reader is both the count so far and the next line expected, since line n of the text
        // gives warning n. A summary record with the same code fails the line test and falls
        // through to counts.
        if (code == "reader" && d["range"]["start"]["line"] == reader) {
            EXPECT_EQ(d["message"],
                      "Warning: line " + std::to_string(reader + 1) + " sets a suspicouly low maximum length");
            EXPECT_EQ(d["range"]["end"]["line"], reader);
            ++reader;
        } else if (code == "undefined-reference") {
            ++undefined;
        } else {
            counts.push_back(std::to_string(d["severity"].get<int>()) + " " + d["message"].get<std::string>());
        }
    }
    EXPECT_EQ(reader, gw_limits::kMaxListedMessages);
    EXPECT_EQ(undefined, kMaxFindings);
    // Severity 2 is a warning and 3 is information. The first summary covers the 3 warnings past
    // the cap, the second whatever the findings' cap left out.
    EXPECT_EQ(counts, (std::vector<std::string>{"2 3 more warnings are not listed",
                                                "3 " + std::to_string(over - kMaxFindings) +
                                                    " more findings are not listed"}));
}

TEST_F(LspServer, ABurstOfChangesIsAnalysedOnceAtItsLatestText)
{
    Start();
    Open("[a]\n");
    // Four versions arrive with no Idle between them, and nothing may be published until one
    // comes. The single result then carries version 5 and speaks of [r5]; the texts in between are
    // never reported.
    for (int v = 2; v <= 5; ++v)
        Notify("textDocument/didChange",
               {{"textDocument", {{"uri", kUri}, {"version", v}}},
                {"contentChanges", {{{"text", "[r" + std::to_string(v) + "]\n"}}}}});
    EXPECT_TRUE(Published().empty());
    m_server.Idle();
    auto published = Published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["version"], 5);
    ASSERT_EQ(published[0]["diagnostics"].size(), 1u);
    EXPECT_NE(published[0]["diagnostics"][0]["message"].get<std::string>().find("[r5]"), std::string::npos);

    // A ranged change from a client that sends them anyway, then a fix.
    m_sent.clear();
    // Columns 1 to 3 of "[r5]" are "r5", so the text becomes "[cr]". A server that took the new
    // text for the whole document would be left with "cr".
    Notify("textDocument/didChange",
           {{"textDocument", {{"uri", kUri}, {"version", 6}}},
            {"contentChanges", {{{"range", {{"start", {{"line", 0}, {"character", 1}}}, {"end", {{"line", 0}, {"character", 3}}}}},
                                 {"text", "cr"}}}}});
    m_server.Idle();
    published = Published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0]["diagnostics"].empty());  // [cr] is built in
    m_server.Idle();
    // The count is still 1 because m_sent was not emptied: the second Idle added nothing.
    EXPECT_EQ(Published().size(), 1u);  // nothing changed since: nothing sent

    m_sent.clear();
    Notify("textDocument/didClose", {{"textDocument", {{"uri", kUri}}}});
    // Closing publishes an empty list at once, without Idle, so that the editor drops the markings
    // of a file it no longer shows.
    ASSERT_EQ(Published().size(), 1u);
    EXPECT_TRUE(Published()[0]["diagnostics"].empty());
}

TEST_F(LspServer, DefinitionReferencesSymbolsRename)
{
    Start();
    Open(kAnimals);
    // A merged rule has one definition for each {Define}.
    const json defs = Request("textDocument/definition", At(0, 6))["result"];
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(Where(defs[0]["range"]), "1:8-1:16");
    EXPECT_EQ(Where(defs[1]["range"]), "5:8-5:16");
    // An undefined name gives an empty list, not an error.
    EXPECT_TRUE(Request("textDocument/definition", At(4, 7))["result"].empty());  // [animl]

    json params = At(1, 10);
    params["context"] = {{"includeDeclaration", true}};
    std::vector<std::string> refs;
    const json found = Request("textDocument/references", params);
    for (const json& l : found["result"])
        refs.push_back(Where(l["range"]));
    EXPECT_EQ(refs, (std::vector<std::string>{"1:8-1:16", "5:8-5:16", "0:4-0:12"}));

    std::vector<std::string> symbols;
    const json outline = Request("textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}});
    for (const json& s : outline["result"])
        symbols.push_back(s["name"].get<std::string>() + " " + Where(s["range"]) + " " + s["detail"].get<std::string>());
    EXPECT_EQ(symbols, (std::vector<std::string>{"[animal] 1:0-2:7 3 alternatives", "[sound] 3:0-4:20 2 alternatives",
                                                 "[animal] 5:0-6:3 3 alternatives"}));

    params = At(2, 1);
    params["newName"] = "beast";
    EXPECT_EQ(Request("textDocument/rename", params)["error"]["code"], gw_lsp::rpc::kRequestFailed);  // no name there
    params = At(0, 5);
    // "|" separates alternatives, so a name holding it would change how the file is read.
    params["newName"] = "be|ast";
    EXPECT_EQ(Request("textDocument/rename", params)["error"]["code"], gw_lsp::rpc::kInvalidParams);
    // The new name may bring its brackets along; the edits replace the old ones too, so they are
    // not doubled.
    params["newName"] = "[beast]";
    std::vector<std::string> edits;
    const json renamed = Request("textDocument/rename", params);
    for (const json& e : renamed["result"]["changes"][kUri])
        edits.push_back(Where(e["range"]) + " " + e["newText"].get<std::string>());
    EXPECT_EQ(edits, (std::vector<std::string>{"1:8-1:16 [beast]", "5:8-5:16 [beast]", "0:4-0:12 [beast]"}));
}

TEST_F(LspServer, CompletionAndHover)
{
    Start();
    Open(kAnimals + "[so\n{Def}\n");
    std::vector<std::string> labels;
    const json completed = Request("textDocument/completion", At(7, 3));
    for (const json& item : completed["result"])
        labels.push_back(item["label"].get<std::string>() + "=" + item["textEdit"]["newText"].get<std::string>() + "@" +
                         Where(item["textEdit"]["range"]));
    // Every known name is offered, the built-in cr and tab included, and not just those starting
    // with "so". The edit replaces the two letters typed and adds the closing bracket, as none
    // follows the cursor.
    EXPECT_EQ(labels, (std::vector<std::string>{"animal=animal]@7:1-7:3", "cr=cr]@7:1-7:3", "sound=sound]@7:1-7:3",
                                                "tab=tab]@7:1-7:3"}));
    const json keywords = Request("textDocument/completion", At(8, 4))["result"];
    ASSERT_EQ(keywords.size(), 6u);
    EXPECT_EQ(keywords[0]["textEdit"]["newText"], "Define");  // the "}" is already there
    // Inside the plain word "cat" there is nothing to complete.
    EXPECT_TRUE(Request("textDocument/completion", At(2, 2))["result"].empty());

    const json hover = Request("textDocument/hover", At(0, 20))["result"];
    const std::string text = hover["contents"]["value"];
    EXPECT_EQ(Where(hover["range"]), "0:18-0:25");
    EXPECT_NE(text.find("**[sound]**: 2 alternatives, defined on line 4"), std::string::npos) << text;
    // Each sample is the phrase its seed makes at level 5.
    CPhraseEngine engine;
    // Loaded with the document's own text, so that each sample shown in the hover can be made
    // again here and compared.
    engine.LoadPhraseText(kAnimals + "[so\n{Def}\n");
    std::istringstream lines(text.substr(text.find("`):")));
    std::string line;
    int samples = 0;
    while (std::getline(lines, line)) {
        // Sample lines are the ones indented by four blanks; each holds the seed, two blanks and
        // the phrase. The rest of the hover text is passed over.
        if (line.rfind("    ", 0) != 0)
            continue;
        const int seed = std::stoi(line.substr(4));
        EXPECT_EQ(line.substr(line.find("  ", 4) + 2), engine.GeneratePhrase(seed, CLspServer::kSampleLevel));
        ++samples;
    }
    // Without this count, a hover with no samples at all would pass the loop unnoticed.
    EXPECT_EQ(samples, CLspServer::kSampleCount);
    EXPECT_NE(Request("textDocument/hover", At(0, 2))["result"].is_null(), false);  // "The": nothing
    const std::string merged = Request("textDocument/hover", At(0, 5))["result"]["contents"]["value"];
    // The outline test counts 3 alternatives; the text appended to this document falls in the last
    // {Define}[animal] and adds a fourth.
    EXPECT_NE(merged.find("4 alternatives, defined (merged) on lines 2, 6"), std::string::npos) << merged;
}

// Any bytes of a document are analysed and answered; the answer is JSON.
TEST_F(LspServer, AnyBytesInADocument)
{
    Start();
    std::string bytes;
    // The int counter is needed to reach 256 and stop; a char could not hold that value. The bytes
    // include quotes, brackets, line ends and zero.
    for (int c = 0; c < 256; ++c)
        bytes += static_cast<char>(c);
    const std::string text = "{Define}[\xe9t\xe9]\n\xff[\xe9t\xe9]\n" + bytes + "\n[\x80]";
    // A client sends text as JSON; bytes that are not UTF-8 reach us only
    // through a library that lets them pass, as this one does.
    m_server.Receive(json({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                           {"params", {{"textDocument", {{"uri", kUri}, {"version", 1}, {"text", text}}}}}})
                         .dump(-1, ' ', false, json::error_handler_t::ignore));
    m_server.Idle();
    EXPECT_EQ(Published().size(), 1u);
    EXPECT_FALSE(Request("textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}})["result"].is_null());
    // What the hover holds is not compared, but Request itself reports a failure when no answer
    // comes.
    Request("textDocument/hover", At(0, 10));
}

// The fast reading of long strings gives what the library gives, or
// refuses what it refuses.
TEST(LspFraming, LongStringsReadAsTheLibraryReadsThem)
{
    // Each case begins with 5000 plain letters, so the bytes that matter come late in a long
    // string.
    const std::string pad(5000, 'a');
    // The first three are valid. After them come lone or mispaired surrogates, bad escapes, a raw
    // control character, broken UTF-8, an escaped zero and a final backslash that swallows the
    // closing quote. No result is written down, as the library's own parse decides what is right.
    const std::vector<std::string> strings = {
        pad,
        pad + R"(\" \\ \/ \b \f \n \r \t \u00e9 \u20AC \ud834\udd1e)",
        pad + "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\x7f",
        pad + R"(\ud834)", pad + R"(\ud834\u0041)", pad + R"(\udd1e)", pad + R"(\x)", pad + R"(\u12G4)",
        pad + "\x01", pad + "\xff", pad + "\xc0\x80", pad + "\xed\xa0\x80", pad + "\xf4\x90\x80\x80",
        pad + "\xe2\x82", pad + R"(\u0000)", pad + "\\",
    };
    for (const std::string& str : strings) {
        for (const std::string& content :
             {R"({"a":[1,{"text":")" + str + R"("}],"b":"short"})", R"({")" + str + R"(":1})",
              R"({"s":"\u0000gw-long-0","t":")" + str + R"("})", R"({"t":")" + str + R"(", "u":)"}) {
            // Starting at 4990 skips most of the letters, so the trace shows the part that differs
            // from case to case.
            SCOPED_TRACE(content.substr(4990, 80));
            // The false turns exceptions off: a refused text comes back as a discarded value,
            // which can be compared with what ParseMessage gives.
            const json expected = json::parse(content, nullptr, false);
            const json got = gw_lsp::ParseMessage(content);
            ASSERT_EQ(got.is_discarded(), expected.is_discarded());
            if (!expected.is_discarded()) {
                EXPECT_EQ(got, expected);
            }
        }
    }
}

TEST(LspFraming, ReadsMessagesAndSurvivesBadHeaders)
{
    // The second message shows that the header's name is read in any case, with extra blanks and
    // beside other headers. Each message must end exactly at its length, or the next header would
    // be misread.
    std::istringstream in(
        "Content-Length: 2\r\n\r\n{}"
        "content-length:  3\r\nContent-Type: x\r\n\r\n[1]"
        "X-Nothing: 1\r\n\r\n"  // no length: skipped
        "Content-Length: 999999999999\r\n\r\nab"  // too large: skipped, then the input ends
    );
    std::string body;
    EXPECT_EQ(gw_lsp::ReadMessage(in, body), gw_lsp::CReadResult::message);
    EXPECT_EQ(body, "{}");
    EXPECT_EQ(gw_lsp::ReadMessage(in, body), gw_lsp::CReadResult::message);
    EXPECT_EQ(body, "[1]");
    // A header block without a length is reported as skipped, and the stream is then at the next
    // header.
    EXPECT_EQ(gw_lsp::ReadMessage(in, body), gw_lsp::CReadResult::skipped);
    // Only message is ruled out for the oversized length; the read after it must report the end.
    EXPECT_NE(gw_lsp::ReadMessage(in, body), gw_lsp::CReadResult::message);
    EXPECT_EQ(gw_lsp::ReadMessage(in, body), gw_lsp::CReadResult::end);

    // Ten bytes are promised and four are there, so the partial body counts as the end of input
    // and not as a message.
    std::istringstream cut("Content-Length: 10\r\n\r\n{\"a\"");
    EXPECT_EQ(gw_lsp::ReadMessage(cut, body), gw_lsp::CReadResult::end);
    // The invalid byte is written as U+FFFD, three bytes in UTF-8. The length counts the body
    // after that replacement: 6 + 3 + 2 = 11.
    const std::string framed = gw_lsp::FrameMessage(json{{"t", std::string("\xff")}});
    EXPECT_EQ(framed, "Content-Length: 11\r\n\r\n{\"t\":\"\xef\xbf\xbd\"}");
}

}  // namespace
