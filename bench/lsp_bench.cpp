// The language server's answer to a change of a large document: the time
// from a full-text didChange to the published diagnostics, in process.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "server.h"

namespace {

// rules rules of three alternatives, each referring to the next, and a
// misspelt reference every thousandth rule.
std::string ManyRules(int rules)
{
    std::string text = "[r0] and [r1]\n";
    for (int i = 0; i < rules; ++i) {
        text += "{Define}[r" + std::to_string(i) + "]\n";
        text += "alpha [r" + std::to_string(i + 1 < rules ? i + 1 : 0) + "]|beta (gamma)|<delta> \"q\"\n";
        if (i % 1000 == 999)
            text += "oops [r" + std::to_string(i) + "x]\n";
    }
    return text;
}

void BM_DidChangeToDiagnostics(benchmark::State& state)
{
    const std::string text = ManyRules(static_cast<int>(state.range(0)));
    std::size_t published = 0;
    gw_lsp::CLspServer server([&](const nlohmann::json& m) { published += m.contains("method"); });
    server.Receive(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    const nlohmann::json open = {{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                                 {"params", {{"textDocument", {{"uri", "file:///b.phr"}, {"version", 1}, {"text", text}}}}}};
    server.Receive(open.dump());
    server.Idle();
    int version = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const nlohmann::json change = {
            {"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
            {"params", {{"textDocument", {{"uri", "file:///b.phr"}, {"version", ++version}}},
                        {"contentChanges", {{{"text", text + (version % 2 ? "x\n" : "")}}}}}}};
        const std::string message = change.dump();
        state.ResumeTiming();
        server.Receive(message);
        server.Idle();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["published"] = static_cast<double>(published);
}
BENCHMARK(BM_DidChangeToDiagnostics)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
