// Checking a phrase file beside loading it, and the loads that must end.
//
// Check/startup100MB, Check/rules100000: each iteration loads the file,
// then makes --check's text (CheckPhraseFile: the load's lines and the
// analysis's findings). The goal is that checking stays within twice the
// load alone, in time and in memory. Counters: load_ms and check_ms (the
// part after the load), time_ratio = (load + check) / load; load_MB and
// check_MB, the peak resident size at the end of the load and at the end
// of the check (the high-water mark reset before the load where /proc
// allows it: hwm_reset 1), mem_ratio = check_MB / load_MB.
//   startup100MB: the bundled startup.phr repeated to 100 MB, so that each
//   rule is given its alternatives by some 37,000 {Define}s.
//   chain100000: 100,000 rules in a chain, each with three alternatives.
//   manyRules100000: the load benchmark's ManyRules/100000 (the same
//   generator and seed): two to four alternatives a rule, each referring
//   to a rule drawn at random, so that nearly every rule can never finish
//   and the look-ups go all over the table.
//   millionRefs: one alternative of a million references to one rule, so
//   that what the check holds of a text's references is what counts.
//   undefinedNames: one alternative of 1.5 million distinct names of one to
//   four letters or digits that no rule bears: what the check holds of the
//   names it has said.
//
// Endless/lines: "y" lines without end from a stream (as "yes |" gives
// them): the load must stop at the bound on alternatives, within seconds
// and a few hundred MB (counters: peak_MB, and the line it stopped at).
//
// Files are written once to $GW_BENCH_CACHE, else /tmp/gw-check-bench-v1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "check.h"
#include "engine_limits.h"
#include "bench_support.h"
#include "phrase_engine.h"
#include "random.h"

namespace {

constexpr double kMB = 1 << 20;

std::string CacheDir()
{
    const char* dir = std::getenv("GW_BENCH_CACHE");
    std::string path = dir && *dir ? dir : "/tmp/gw-check-bench-v1";
    ::mkdir(path.c_str(), 0777);
    return path;
}

std::string SourceFile(const std::string& name)
{
    const std::string here = __FILE__;
    const std::string bench = here.substr(0, here.rfind('/'));
    std::ifstream in(bench.substr(0, bench.rfind('/')) + "/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cache file of that name, written by make the first time; renamed
// into place, so that a file under the final name is complete.
template <typename Make>
std::string CachedFile(const std::string& name, Make make)
{
    const std::string path = CacheDir() + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return path;
    const std::string partial = path + ".part" + std::to_string(::getpid());
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + partial);
    make([f](const std::string& s) {
        if (std::fwrite(s.data(), 1, s.size(), f) != s.size())
            throw std::runtime_error("cannot write a cache file");
    });
    if (std::fclose(f) != 0 || std::rename(partial.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot place " + path);
    return path;
}

std::string StartupFile()
{
    return CachedFile("startup-100MB.phr", [](auto put) {
        const std::string text = SourceFile("startup.phr");
        for (std::size_t written = 0; written < 100'000'000; written += text.size())
            put(text);
    });
}

std::string ChainFile()
{
    return CachedFile("rules-chain-100000.phr", [](auto put) {
        constexpr int kRules = 100000;
        put("[r0]\n");
        for (int k = 0; k < kRules; ++k)
            put("{Define}[r" + std::to_string(k) + "]\nword " + std::to_string(k) + " [r" +
                std::to_string((k + 1) % kRules) + "]\n(other) words|<more>\n");
    });
}

using gw_bench::CDraws;
using gw_bench::kSyllables;

std::string ManyRulesFile()
{
    return CachedFile("many-rules-100000.phr", [](auto put) {
        constexpr int kRules = 100000;
        CDraws d(777);
        auto name = [](int k) { return "[thing" + std::to_string(k) + "]"; };
        auto word = [&d] {
            std::string w;
            for (int n = 1 + d.Below(3); n > 0; --n)
                w += kSyllables[d.Below(static_cast<int>(std::size(kSyllables)))];
            return w;
        };
        put(name(0) + "\n");
        for (int k = 0; k < kRules; ++k) {
            put("{Define}" + name(k) + "\n");
            for (int n = 2 + d.Below(3); n > 0; --n) {
                std::string line = word() + " ";
                line += name(d.Below(kRules));
                line += d.Chance(30) ? "(!)\n" : "\n";
                put(line);
            }
        }
    });
}

std::string MillionRefsFile()
{
    return CachedFile("million-refs.phr", [](auto put) {
        std::string line;
        for (int k = 0; k < 1'000'000; ++k)
            line += "[x]";
        put(line + "\n{Define}[x]\ny\n");
    });
}

std::string UndefinedNamesFile()
{
    return CachedFile("undefined-names.phr", [](auto put) {
        constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string line;
        // Every name of one to three characters, then of four, in order
        // until there are enough.
        std::size_t made = 0;
        for (int length = 1; length <= 4 && made < 1'500'000; ++length) {
            std::size_t count = 1;
            for (int k = 0; k < length; ++k)
                count *= kAlphabet.size();
            for (std::size_t n = 0; n < count && made < 1'500'000; ++n, ++made) {
                line += '[';
                for (std::size_t v = n, k = 0; k < static_cast<std::size_t>(length); ++k, v /= kAlphabet.size())
                    line += kAlphabet[v % kAlphabet.size()];
                line += ']';
            }
        }
        put(line + "\n");
    });
}

bool ResetPeakMemory()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

double PeakMB()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void CheckLoop(benchmark::State& state, const std::string& path)
{
    double load = 0, check = 0, loadMB = 0, checkMB = 0;
    bool reset = true;
    for (auto _ : state) {
        CPhraseEngine engine;
        ::malloc_trim(0);
        reset = ResetPeakMemory() && reset;
        auto start = std::chrono::steady_clock::now();
        const bool loaded = engine.LoadPhraseFile(path);
        load += Seconds(start);
        loadMB = PeakMB();
        if (!loaded) {
            state.SkipWithError(("does not load: " + path).c_str());
            return;
        }
        start = std::chrono::steady_clock::now();
        const CCheckResult result = CheckPhraseFile(engine, path, loaded);
        benchmark::DoNotOptimize(result.m_strText.data());
        check += Seconds(start);
        checkMB = PeakMB();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = 1000 * load / n;
    state.counters["check_ms"] = 1000 * check / n;
    state.counters["time_ratio"] = (load + check) / load;
    state.counters["load_MB"] = loadMB;
    state.counters["check_MB"] = checkMB;
    state.counters["mem_ratio"] = checkMB / loadMB;
    state.counters["hwm_reset"] = reset ? 1 : 0;
}

void Check(benchmark::State& state, std::string (*file)())
{
    CheckLoop(state, file());
}
BENCHMARK_CAPTURE(Check, startup100MB, StartupFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Check, chain100000, ChainFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Check, manyRules100000, ManyRulesFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Check, millionRefs, MillionRefsFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(Check, undefinedNames, UndefinedNamesFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// A stream of "y\n" lines that never ends.
ssize_t EndlessLines(void*, char* buffer, size_t size)
{
    for (size_t i = 0; i + 1 < size; i += 2) {
        buffer[i] = 'y';
        buffer[i + 1] = '\n';
    }
    return static_cast<ssize_t>(size & ~size_t{1});
}

void Endless(benchmark::State& state)
{
    std::string error;
    bool reset = true;
    for (auto _ : state) {
        std::FILE* stream = ::fopencookie(nullptr, "r", cookie_io_functions_t{EndlessLines, nullptr, nullptr, nullptr});
        if (!stream) {
            state.SkipWithError("cannot make the stream");
            return;
        }
        CPhraseEngine engine;
        ::malloc_trim(0);
        reset = ResetPeakMemory() && reset;
        const bool loaded = engine.LoadPhraseStream(stream);
        std::fclose(stream);
        if (loaded || engine.GetErrors().empty()) {
            state.SkipWithError("an endless stream loaded");
            return;
        }
        error = engine.GetErrors().back();
    }
    state.counters["peak_MB"] = PeakMB();
    state.counters["hwm_reset"] = reset ? 1 : 0;
    state.SetLabel(error);
}
BENCHMARK(Endless)->Name("Endless/lines")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
