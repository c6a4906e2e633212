// Phrase file loading: speed and peak memory.
//
// Realistic/MB: a generated grammar of that size (rules with {Define},
// alternatives with [refs], (optional) and <repeat> parts, quotes,
// comments, a few tildes, all three line modes), 1 to 100 MB.
// ManyRules/N: N rules of two to four short alternatives each.
// ShortLines/MB: what real grammars mostly are, word lists: one short item
// a line (16 bytes a line on average), rules of 10 to 300 of them, some
// references, groups and comments; at 115 MB, about 7 million lines.
// The rest stress linearity, each at two sizes so a flat MB/s shows it:
// LongLine/MB/bars: one line of that size, one item (bars 0) or an item
// every few dozen bytes (bars 1). Tildes/MB: nearly every line ends in a
// tilde. Pushbacks/MB: {Main}, {Define}[name] and Multiline line ends,
// each of which pushes a code back.
//
// Every file is written once, by a seeded generator, to a cache directory
// ($GW_BENCH_CACHE, else /tmp/gw-load-bench-v1) and reused afterwards.
//
// Counters: peak_MB is ru_maxrss over the timed loads (the high-water mark
// is reset before them where /proc allows it: hwm_reset 1), base_MB the
// resident size before them; peak/file and (peak-base)/file relate both
// to the file's size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "phrase_engine.h"
#include "random.h"

namespace {

constexpr std::size_t kMB = 1 << 20;

std::string CacheDir()
{
    const char* dir = std::getenv("GW_BENCH_CACHE");
    std::string path = dir && *dir ? dir : "/tmp/gw-load-bench-v1";
    ::mkdir(path.c_str(), 0777);
    return path;
}

// Collects a file's text and writes it out in chunks, so generating a
// large file costs no more memory than a chunk.
class CFileWriter {
public:
    explicit CFileWriter(const std::string& path) : m_pFile(std::fopen(path.c_str(), "wb"))
    {
        if (!m_pFile)
            throw std::runtime_error("cannot write " + path);
    }
    ~CFileWriter()
    {
        if (m_pFile)
            std::fclose(m_pFile);
    }
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    CFileWriter& operator<<(std::string_view s)
    {
        m_strChunk.append(s);
        if (m_strChunk.size() >= kMB)
            Flush();
        return *this;
    }
    std::size_t Size() const { return m_nWritten + m_strChunk.size(); }
    void Close()
    {
        Flush();
        if (std::fclose(m_pFile) != 0)
            throw std::runtime_error("cannot finish a cache file");
        m_pFile = nullptr;
    }

private:
    void Flush()
    {
        if (std::fwrite(m_strChunk.data(), 1, m_strChunk.size(), m_pFile) != m_strChunk.size())
            throw std::runtime_error("cannot write a cache file");
        m_nWritten += m_strChunk.size();
        m_strChunk.clear();
    }

    std::FILE* m_pFile;
    std::string m_strChunk;
    std::size_t m_nWritten = 0;
};

using gw_bench::CDraws;
using gw_bench::kSyllables;

std::string Word(CDraws& d)
{
    std::string w;
    for (int n = 1 + d.Below(3); n > 0; --n)
        w += kSyllables[d.Below(static_cast<int>(std::size(kSyllables)))];
    return w;
}

std::string RuleName(int k) { return "[thing" + std::to_string(k) + "]"; }

// A few words; with groups and references when rich.
std::string Words(CDraws& d, int rules, bool rich)
{
    std::string s;
    for (int n = 2 + d.Below(6); n > 0; --n) {
        if (!s.empty())
            s += ' ';
        int kind = rich ? d.Below(20) : 0;
        if (kind == 1)
            s += RuleName(d.Below(rules));
        else if (kind == 2)
            s.append("(").append(Word(d)).append(" )");
        else if (kind == 3)
            s.append("<, ").append(Word(d)).append(">");
        else if (kind == 4)
            s.append("\"").append(Word(d)).append(d.Chance(30) ? " | " : " ").append(Word(d)).append("\"");
        else
            s += Word(d);
    }
    return s;
}

// Realistic content: rules of 5 to 40 alternatives in the three line modes.
void WriteRealistic(CFileWriter& out, std::size_t size)
{
    CDraws d(12345);
    const int rules = 2000;
    out << "/ generated grammar for the load benchmark\n{SetMaxLength}1000\n";
    for (int i = 0; i < 200; ++i)
        out << Words(d, rules, true) << " " << RuleName(d.Below(rules)) << "\n";
    enum { line, multiline, format } mode = line;
    while (out.Size() < size) {
        int pick = d.Below(10);
        auto next = pick < 7 ? line : pick < 9 ? multiline : format;
        if (next != mode)
            out << (next == line ? "{Line}\n" : next == multiline ? "{Multiline}\n" : "{Format}\n");
        mode = next;
        if (d.Chance(5))
            out << "{Main}\n" << Words(d, rules, true) << "\n";
        if (d.Chance(20))
            out << "/ " << Words(d, rules, false) << "\n";
        out << "{Define}" << RuleName(d.Below(rules)) << "\n";
        for (int n = 5 + d.Below(36); n > 0; --n) {
            switch (mode) {
            case line:
                out << Words(d, rules, true);
                for (int k = d.Below(3); k > 0; --k)
                    out << "|" << Words(d, rules, true);
                if (d.Chance(3))
                    out << "~\n " << Words(d, rules, true);
                if (d.Chance(5))
                    out << " / " << Words(d, rules, false);
                out << "\n";
                break;
            case multiline:
                out << Words(d, rules, true) << "\n";
                for (int k = d.Below(3); k > 0; --k)
                    out << " " << Words(d, rules, true) << "\n";
                out << (d.Chance(3) ? "~\n\n" : "\n");
                break;
            case format:
                for (int k = 1 + d.Below(3); k > 0; --k)
                    out << Words(d, rules, true) << "\n";
                out << "|\n";
                break;
            }
        }
        out << "\n";
    }
}

void WriteManyRules(CFileWriter& out, int count)
{
    CDraws d(777);
    out << RuleName(0) << "\n";
    for (int k = 0; k < count; ++k) {
        out << "{Define}" << RuleName(k) << "\n";
        for (int n = 2 + d.Below(3); n > 0; --n)
            out << Word(d) << " " << RuleName(d.Below(count)) << (d.Chance(30) ? "(!)" : "") << "\n";
    }
}

void WriteShortLines(CFileWriter& out, std::size_t size)
{
    CDraws d(2024);
    const int rules = 40000;
    out << "/ word lists for the load benchmark\n" << RuleName(0) << " " << RuleName(1) << "\n";
    for (int k = 0; out.Size() < size; ++k) {
        out << "{Define}" << RuleName(k % rules) << "\n";
        if (d.Chance(10))
            out << "/ " << Word(d) << " " << Word(d) << "\n";
        for (int n = 10 + d.Below(291); n > 0; --n) {
            std::string item = Word(d);
            for (int w = d.Below(3); w > 0; --w)
                item.append(" ").append(Word(d));
            if (d.Chance(5))
                item.append(" ").append(RuleName(d.Below(rules)));
            else if (d.Chance(3))
                item.append("( ").append(Word(d)).append(")");
            out << item << "\n";
        }
    }
}

void WriteLongLine(CFileWriter& out, std::size_t size, bool bars)
{
    CDraws d(4242);
    while (out.Size() < size)
        out << Words(d, 50, true) << (bars ? "|" : " ");
    out << "\n";
}

void WriteTildes(CFileWriter& out, std::size_t size)
{
    CDraws d(99);
    while (out.Size() < size) {
        for (int n = 1 + d.Below(30); n > 0; --n)
            out << (d.Chance(50) ? "~\n" : Word(d) + "~\n");
        out << Word(d) << "\n";
    }
}

void WritePushbacks(CFileWriter& out, std::size_t size)
{
    CDraws d(5);
    while (out.Size() < size) {
        for (int n = 0; n < 50; ++n)
            out << Word(d) << "{Main}" << Word(d) << "{Define}[r" << std::to_string(d.Below(30)) << "]|";
        out << "\n{Multiline}\n";
        for (int n = 0; n < 50; ++n)
            out << Word(d) << "\n" << (d.Chance(20) ? "\n" : "");
        out << "\n{Line}\n";
    }
}

// The cache file of that name, generated by write the first time. A file
// under the final name is always complete: it is renamed into place.
template <typename Write>
std::string CachedFile(const std::string& name, Write write)
{
    std::string path = CacheDir() + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return path;
    std::string partial = path + ".part" + std::to_string(::getpid());
    {
        CFileWriter out(partial);
        write(out);
        out.Close();
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot place " + path);
    return path;
}

std::size_t FileSize(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return static_cast<std::size_t>(st.st_size);
}

// Resets the peak resident size to the present one; false where the
// kernel does not allow it.
bool ResetPeakMemory()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

double PeakMB()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double ResidentMB()
{
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        long total;
        if (std::fscanf(f, "%ld %ld", &total, &pages) != 2)
            pages = 0;
        std::fclose(f);
    }
    return static_cast<double>(pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / kMB;
}

// Loads the file in every iteration; a file that does not load cleanly
// would measure something else, so it stops the run.
void LoadLoop(benchmark::State& state, const std::string& path)
{
    std::size_t size = FileSize(path);
    CPhraseEngine engine;
    ::malloc_trim(0);  // what earlier cases freed is not this one's base
    bool reset = ResetPeakMemory();
    double base = ResidentMB();
    for (auto _ : state) {
        if (!engine.LoadPhraseFile(path) || !engine.GetErrors().empty() ||
            !engine.GetWarnings().empty()) {
            state.SkipWithError(("does not load cleanly: " + path).c_str());
            return;
        }
    }
    double peak = PeakMB();
    double fileMB = static_cast<double>(size) / kMB;
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["file_MB"] = fileMB;
    state.counters["rules"] = static_cast<double>(engine.GetRules().GetSize());
    state.counters["peak_MB"] = peak;
    state.counters["base_MB"] = base;
    state.counters["peak/file"] = peak / fileMB;
    state.counters["(peak-base)/file"] = (peak - base) / fileMB;
    state.counters["hwm_reset"] = reset ? 1 : 0;
}

void Realistic(benchmark::State& state)
{
    std::size_t size = static_cast<std::size_t>(state.range(0)) * kMB;
    LoadLoop(state, CachedFile("realistic-" + std::to_string(state.range(0)) + "MB.phr",
                               [&](CFileWriter& out) { WriteRealistic(out, size); }));
}
BENCHMARK(Realistic)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void ManyRules(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    LoadLoop(state, CachedFile("rules-" + std::to_string(count) + ".phr",
                               [&](CFileWriter& out) { WriteManyRules(out, count); }));
}
BENCHMARK(ManyRules)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ShortLines(benchmark::State& state)
{
    std::size_t size = static_cast<std::size_t>(state.range(0)) * kMB;
    LoadLoop(state, CachedFile("short-lines-" + std::to_string(state.range(0)) + "MB.phr",
                               [&](CFileWriter& out) { WriteShortLines(out, size); }));
}
BENCHMARK(ShortLines)->Arg(10)->Arg(115)->Unit(benchmark::kMillisecond);

void LongLine(benchmark::State& state)
{
    std::size_t size = static_cast<std::size_t>(state.range(0)) * kMB;
    bool bars = state.range(1) != 0;
    LoadLoop(state, CachedFile("long-line-" + std::to_string(state.range(0)) + "MB-" +
                                   (bars ? "bars" : "one-item") + ".phr",
                               [&](CFileWriter& out) { WriteLongLine(out, size, bars); }));
}
BENCHMARK(LongLine)->Args({5, 0})->Args({50, 0})->Args({5, 1})->Args({50, 1})->Unit(benchmark::kMillisecond);

void Tildes(benchmark::State& state)
{
    std::size_t size = static_cast<std::size_t>(state.range(0)) * kMB;
    LoadLoop(state, CachedFile("tildes-" + std::to_string(state.range(0)) + "MB.phr",
                               [&](CFileWriter& out) { WriteTildes(out, size); }));
}
BENCHMARK(Tildes)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

void Pushbacks(benchmark::State& state)
{
    std::size_t size = static_cast<std::size_t>(state.range(0)) * kMB;
    LoadLoop(state, CachedFile("pushbacks-" + std::to_string(state.range(0)) + "MB.phr",
                               [&](CFileWriter& out) { WritePushbacks(out, size); }));
}
BENCHMARK(Pushbacks)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
