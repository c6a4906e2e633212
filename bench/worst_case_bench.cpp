// The worst files found for one phrase: small files (at most 10 KB) whose
// expansion runs to the budget or the working-text bound without ending
// by itself. Each case states its goal, the time of one phrase and the
// most heap the phrase holds at once beyond what the load left; a case
// over its time or memory goal ends with an error.
//
// Goals: one phrase within 50 ms at the default maximum length and within
// 2 s at {SetMaxLength}10000000; the heap within a small multiple of the
// working text (here 4 bytes a character of the maximum length, and 4 MiB).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "phrase_engine.h"

namespace {
std::atomic<std::size_t> g_nLive{0};
std::atomic<std::size_t> g_nPeak{0};

// Blocks carry their size in front, so that the peak of live bytes is exact.
void* Allocate(std::size_t n)
{
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const std::size_t live = g_nLive.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = g_nPeak.load(std::memory_order_relaxed);
    while (live > peak && !g_nPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(p) + 16;
}

void Free(void* p) noexcept
{
    if (!p)
        return;
    void* block = static_cast<char*>(p) - 16;
    g_nLive.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace {

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

void LoadText(CPhraseEngine& engine, const std::string& text)
{
    const bool loaded = gw_bench::LoadThroughFile(engine, text);
    if (!loaded)
        throw std::runtime_error("a worst-case file does not load");
}

// Rule [a] is `front` and a reference to itself, and `rule` is one more
// rule (its name and its lines): [a] expands without end, and the text
// of [a] behind [b] closes what [b] opens.
std::string Joined(const std::string& front, const std::string& rule)
{
    return "[a]\n{Define}[a]\n" + front + "[a]\n{Define}" + rule;
}

const std::string kX8000(8000, 'x');

// "x" and a reference to [c], 2000 times: 4000 operations in front of a closing byte.
std::string Thousands()
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "x[c]";
    return text;
}
const std::string kThousands = Thousands();
// [b] is the rest of `rules`, which open what `close` closes behind the 4,000.
std::string BehindThousands(char close, const std::string& rules)
{
    return Joined("[b]" + kThousands + close, "[b]\n" + rules);
}
const std::string kY = "\n{Define}[c]\ny";
// [b] opens 1,000 groups in front of `each` ("x)[c]", or "x)": one
// literal) 1,000 times, which close them all: the same deep join in every
// round, and at a level above 0 its kept contents joined again one
// bracket less deep.
std::string DeepNest(const std::string& each = "x)[c]")
{
    std::string closings;
    for (int i = 0; i < 1000; ++i)
        closings += each;
    return Joined("[b]" + closings, "[b]\n" + std::string(1000, '(') + kY);
}

struct WorstCase {
    const char* name;
    std::string text;  // without its {SetMaxLength} line
    int level;
};

const WorstCase kCases[] = {
    {"main refers to itself", "[**MAIN**]", 5},
    {"a 252-byte name refers to itself", "[" + Repeat('y', 250) + "]\n{Define}[" + Repeat('y', 250) + "]\n[" +
                                             Repeat('y', 250) + "]",
     5},
    {"a 3,300-byte name refers to itself", "[" + Repeat('x', 3298) + "]\n{Define}[" + Repeat('x', 3298) + "]\n[" +
                                               Repeat('x', 3298) + "]",
     5},
    {"two rules refer to each other", "[a]\n{Define}[a]\n[b]\n{Define}[b]\n[a]", 5},
    {"a 9,000-byte group dropped in front of the reference", "[a]\n{Define}[a]\n(" + Repeat('x', 9000) + ")[a]", 0},
    {"a 9,000-byte group dropped behind an empty rule",
     "[a]\n{Define}[a]\n[b](" + Repeat('x', 9000) + ")[a]\n{Define}[b]\n\n", 0},
    {"a group opened by a rule and closed behind it", Joined("[b]x)(" + kX8000 + ")", "[b]\n("), 0},
    {"a repeatable group opened by a rule and closed behind it", Joined("[b]x>(" + kX8000 + ")", "[b]\n<"), 0},
    {"a group opened two rules deep and closed behind it",
     Joined("[b]x)(" + kX8000 + ")", "[b]\n[c]\n{Define}[c]\n("), 0},
    {"a quote opened by a rule and closed behind it", Joined("[b]x\"(" + kX8000 + ")", "[b]\n\""), 0},
    {"a group opened by a rule and closed behind another reference",
     Joined("[b]x[c]y)(" + kX8000 + ")", "[b]\n(\n{Define}[c]\nz"), 0},
    {"a group opened by a rule and closed 8,000 bytes behind it", Joined("[b]" + kX8000 + ")", "[b]\n("), 0},
    {"a group of 8,000 bytes opened by a rule and closed behind it", Joined("[b])", "[b]\n(" + kX8000), 0},
    {"sixty groups kept in layers behind a group opened by a rule",
     Joined("[b]x)" + std::string(60, '(') + kX8000 + std::string(60, ')'), "[b]\n("), 5},
    {"a repeatable group of itself", "[a]\n{Define}[a]\n<[a]>", 5},
    {"a group opened by a rule and closed behind 4,000 operations", BehindThousands(')', "(" + kY), 0},
    {"a group so closed, its references to no rule", BehindThousands(')', "("), 0},
    {"a group so closed, its references to an empty rule", BehindThousands(')', "(\n{Define}[c]\n\n"), 0},
    {"a group so closed, kept", BehindThousands(')', "(" + kY), 9},
    {"a repeatable group so closed", BehindThousands('>', "<" + kY), 0},
    {"a repeatable group so closed, kept", BehindThousands('>', "<" + kY), 5},
    {"a quote so closed", BehindThousands('"', "\"" + kY), 0},
    {"a group nested 1,000 deep, closed behind it", DeepNest(), 0},
    {"a group nested 1,000 deep, closed behind it, kept", DeepNest(), 5},
    {"a group nested 1,000 deep, closed behind it, kept layer by layer", DeepNest(), 9},
    {"a group nested 1,000 deep, closed within one literal behind it", DeepNest("x)"), 0},
    {"a group nested 1,000 deep, closed within one literal behind it, kept", DeepNest("x)"), 5},
    {"a group nested 1,000 deep, closed within one literal behind it, kept layer by layer", DeepNest("x)"), 9},
};

void OnePhrase(benchmark::State& state, const WorstCase& c, std::int32_t maxLength, double goalMs)
{
    CPhraseEngine engine;
    LoadText(engine, "{SetMaxLength}" + std::to_string(maxLength) + "\n" + c.text);
    engine.GeneratePhrase(1, c.level);  // the cache warmed, the scratch at its size
    double worstMs = 0;
    std::size_t peak = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t before = g_nLive.load();
        g_nPeak.store(before);
        const auto start = std::chrono::steady_clock::now();
        std::string phrase = engine.GeneratePhrase(1, c.level);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        worstMs = std::max(worstMs, took.count());
        peak = std::max(peak, g_nPeak.load() - before);
        bytes = phrase.size();
        benchmark::DoNotOptimize(phrase);
    }
    const double memoryGoal = 4.0 * maxLength + (4 << 20);
    state.counters["ms"] = worstMs;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["phrase_bytes"] = static_cast<double>(bytes);
    if (worstMs > goalMs)
        state.SkipWithError(("over the time goal of " + std::to_string(goalMs) + " ms").c_str());
    else if (static_cast<double>(peak) > memoryGoal)
        state.SkipWithError("over the memory goal");
}

void RegisterAll()
{
    struct Length {
        std::int32_t value;
        double goalMs;
    };
    for (const Length length : {Length{256, 50}, Length{100000, 2000}, Length{10000000, 2000}})
        for (const WorstCase& c : kCases)
            benchmark::RegisterBenchmark(
                (std::string(c.name) + " / max " + std::to_string(length.value)).c_str(),
                [&c, length](benchmark::State& state) { OnePhrase(state, c, length.value, length.goalMs); })
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
    // The largest maximum length counted by the budget: memory only.
    benchmark::RegisterBenchmark("main refers to itself / max 214743647", [](benchmark::State& state) {
        OnePhrase(state, kCases[0], 214743647, 60000);
    })->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
