// The traced expansion beside plain generation, on the grammar of
// expand_bench (data/ten_rules.phr, phrases of about 90 bytes):
//
// Plain: GeneratePhrase, phrases per second.
// Counted: the same phrases traced with the coverage counter, as
// gabblewit-cli --coverage makes them; it should keep at least half the
// speed of Plain.
// Explained: the same with every step written out as --explain writes it.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "coverage.h"
#include "explain.h"
#include "phrase_engine.h"
#include "random.h"

namespace {

std::string Grammar()
{
    const std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/data/ten_rules.phr", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Load(CPhraseEngine& engine)
{
    if (!engine.LoadPhraseText(Grammar()) || !engine.GetErrors().empty())
        throw std::runtime_error("the benchmark grammar does not load cleanly");
}

void Plain(benchmark::State& state)
{
    CPhraseEngine engine;
    Load(engine);
    CSeedStream seeds(1);
    std::string phrase;
    for (auto _ : state) {
        phrase.clear();
        engine.AppendPhrase(seeds.Next(), 5, phrase);
        benchmark::DoNotOptimize(phrase.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Plain);

void Counted(benchmark::State& state)
{
    CPhraseEngine engine;
    Load(engine);
    CSeedStream seeds(1);
    const std::function<std::uint32_t()> next = [&] { return static_cast<std::uint32_t>(seeds.Next()); };
    const std::uint64_t batch = 10000;
    for (auto _ : state)
        benchmark::DoNotOptimize(CoverageReport(engine, "ten_rules.phr", batch, 5, next));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}
BENCHMARK(Counted);

void Explained(benchmark::State& state)
{
    CPhraseEngine engine;
    Load(engine);
    CSeedStream seeds(1);
    CExplainer explainer(engine, "ten_rules.phr", CPhraseFormat(), false);
    std::string out;
    for (auto _ : state) {
        out.clear();
        explainer.Explain(static_cast<std::uint32_t>(seeds.Next()), 5, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Explained);

}  // namespace

BENCHMARK_MAIN();
