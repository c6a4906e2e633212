// Phrase expansion speed.
//
// PhrasesAtDefaultLength: phrases per second of GeneratePhrase on a grammar
// of ten rules with 5 to 20 alternatives and phrases of about 90 bytes
// (data/ten_rules.phr), seeds from a seed stream as the tool draws them.
//
// WidePhrases: the same on a wide grammar of 10,000 rules with 2 to 4
// alternatives each and phrases of about 90 bytes (WideGrammar below;
// `expand_bench --write-wide PATH` writes it, for timing the tool on it),
// where most references reach a rule no phrase reached a moment ago.
//
// LongPhrase/N: one phrase of maximum length N from a rule that refers to
// itself behind each sentence, so the phrase runs into the maximum length.
// The time per output byte should stay flat from 256 to 10,000,000: a pass
// costs what it replaces, not the whole working text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "phrase_engine.h"
#include "random.h"

namespace {

std::string DataDir()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data/";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Loads a phrase text through a temp file.
void LoadText(CPhraseEngine& engine, const std::string& text)
{
    const bool loaded = gw_bench::LoadThroughFile(engine, text);
    if (!loaded || !engine.GetErrors().empty())
        throw std::runtime_error("the benchmark grammar does not load cleanly");
}

// One phrase per iteration, at level 5, with seeds as the tool draws
// them; the bytes written.
std::size_t Expand(benchmark::State& state, CPhraseEngine& engine)
{
    CSeedStream seeds(1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string phrase = engine.GeneratePhrase(seeds.Next(), 5);
        bytes += phrase.size();
        benchmark::DoNotOptimize(phrase);
    }
    return bytes;
}

void PhrasesAtDefaultLength(benchmark::State& state)
{
    CPhraseEngine engine;
    LoadText(engine, ReadAll(DataDir() + "ten_rules.phr"));
    const std::size_t bytes = Expand(state, engine);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["bytes/phrase"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(PhrasesAtDefaultLength);

// Rule k refers only to rules behind it, so every phrase ends; main joins
// a dozen of them, each a word or two with a chance of more.
std::string WideGrammar()
{
    static const char* const kWords[] = {"amber", "brisk", "cobalt", "dune", "ember", "fable", "gorse", "hollow",
                                         "ivory", "jolt", "kelp", "lumen", "moss", "nectar", "onyx", "plume"};
    constexpr int kRules = 10000;
    std::mt19937 rng(20240611);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto word = [&] { return std::string(kWords[pick(16)]) + std::to_string(pick(100)); };
    std::string text = "/ Benchmark grammar: 10,000 rules of 2 to 4 alternatives.\n";
    for (int a = 0; a < 8; ++a) {
        std::string main;
        for (int i = 0; i < 6; ++i)
            main += (i ? " [r" : "[r") + std::to_string(pick(kRules / 2)) + "]";
        text += main + (a % 3 == 0 ? "( [r" + std::to_string(pick(kRules)) + "])." : ".") + "\n";
    }
    for (int r = 0; r < kRules; ++r) {
        text += "{Define}[r" + std::to_string(r) + "]\n";
        for (int k = 2 + pick(3); k > 0; --k) {
            std::string alternative = word();
            if (r + 1 < kRules && pick(5) < 2)
                alternative += " [r" + std::to_string(r + 1 + pick(std::min(kRules - r - 1, 3000))) + "]";
            else if (pick(4) == 0)
                alternative += "(-" + word() + ")";
            text += alternative + (k > 1 ? "|" : "\n");
        }
    }
    return text;
}

void WidePhrases(benchmark::State& state)
{
    CPhraseEngine engine;
    LoadText(engine, WideGrammar());
    const std::size_t bytes = Expand(state, engine);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["bytes/phrase"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(WidePhrases);

void LongPhrase(benchmark::State& state)
{
    // The same rules, with a main rule that never ends by itself.
    std::string rules = ReadAll(DataDir() + "ten_rules.phr");
    rules = rules.substr(rules.find("{Define}"));
    CPhraseEngine engine;
    LoadText(engine, "{SetMaxLength}" + std::to_string(state.range(0)) + "\n[long]\n" + rules);
    const std::size_t bytes = Expand(state, engine);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["per_byte"] = benchmark::Counter(static_cast<double>(bytes),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LongPhrase)
    ->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(65536)->Arg(262144)
    ->Arg(1000000)->Arg(4000000)->Arg(10000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-wide") == 0) {
        std::ofstream out(argv[2], std::ios::binary);
        out << WideGrammar();
        return out.good() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
