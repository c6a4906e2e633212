#include "parallel_writer.h"

#include "check.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#include <sched.h>

namespace {

// What the chunks waiting to be written may hold at most, together, and
// the most phrases of one chunk: enough that a chunk costs the workers one
// visit to the lock per ten thousand phrases and the writer one write of
// more than a megabyte, few enough that -j 8 stays well under 100 MB. Past
// 8 threads the chunks get smaller, down to 64 KiB (128 MiB at -j 1024).
constexpr std::size_t kPipelineBytes = std::size_t{64} << 20;
constexpr std::size_t kLargestChunk = std::size_t{4} << 20;
constexpr std::size_t kSmallestChunk = std::size_t{64} << 10;
constexpr std::uint64_t kChunkPhrases = 16384;

// The longest one phrase can come out, with its line feed: cut to the
// maximum length (or the length marker alone), then perhaps the limit
// marker behind it.
std::size_t LongestRecord(const CPhraseEngine& engine, const CPhraseFormat* format)
{
    constexpr std::size_t kMarker = 27;
    const std::size_t phrase =
        std::max<std::size_t>(static_cast<std::size_t>(std::max(engine.GetMaxLength(), 0)), kMarker) + kMarker;
    if (!format)
        return phrase + 1;
    // A JSON string writes a byte as six at most; the seed and the other
    // members take a few dozen.
    return phrase * (format->m_bJson ? 6 : 1) + 64 + format->m_strSeparator.size();
}

// Phrases in a chunk, so that a chunk of the longest phrases stays within
// chunkBytes.
std::uint64_t PhrasesPerChunk(const CPhraseEngine& engine, const CPhraseFormat* format, std::size_t chunkBytes)
{
    return std::clamp<std::uint64_t>(chunkBytes / LongestRecord(engine, format), 1, kChunkPhrases);
}

// A chunk's text. Plain phrases are written straight into it: then the
// string's size is its room and m_nUsed how much of it the chunk holds.
struct CChunk {
    std::string m_strText;
    std::size_t m_nUsed = 0;
    std::vector<std::size_t> m_arrEnds;  // where each plain phrase ends, for the markers

    std::string_view Text() const { return {m_strText.data(), m_nUsed}; }
    void Clear() { *this = CChunk(); }
};

// The plain phrases' markers: each one begins with "!!", so one search
// over the chunk finds the few phrases that may carry one, and only those
// are looked at closely.
void CountMarkers(const CChunk& chunk, std::size_t n, CMarkerCount& markers)
{
    const std::string_view all = chunk.Text();
    const std::size_t* ends = chunk.m_arrEnds.data();
    std::size_t looked = 0;
    for (std::size_t bang = all.find('!'); bang != std::string_view::npos;) {
        if (bang + 1 == all.size() || all[bang + 1] != '!') {
            bang = all.find('!', bang + 1);
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(std::upper_bound(ends, ends + n, bang) - ends);
        const std::size_t start = i == 0 ? 0 : ends[i - 1] + 1;
        markers.Count(all.substr(start, ends[i] - start));
        ++looked;
        bang = all.find('!', ends[i]);
    }
    markers.CountUnmarked(n - looked);
}

// n phrases into the chunk, each as its record; markers, when given, count them.
void MakeChunk(CPhraseEngine& engine, CSeedStream& seeds, std::uint64_t n, const CPhraseRecords& records,
               CChunk& chunk)
{
    if (!records.m_pFormat) {
        std::string& room = chunk.m_strText;
        std::vector<std::size_t>& ends = chunk.m_arrEnds;
        if (records.m_pMarkers && ends.size() < n)
            ends.resize(static_cast<std::size_t>(n));
        std::size_t used = 0;
        for (std::size_t i = 0; i < n; ++i) {
            used = engine.WritePhrase(seeds.Next(), records.m_nLevel, room, used);
            if (records.m_pMarkers)
                ends[i] = used;
            if (used == room.size())
                room.resize(2 * used + 64);
            room[used++] = '\n';
        }
        chunk.m_nUsed = used;
        if (records.m_pMarkers)
            CountMarkers(chunk, static_cast<std::size_t>(n), *records.m_pMarkers);
        return;
    }
    std::string& text = chunk.m_strText;
    text.clear();
    std::string phrase;
    for (std::uint64_t i = 0; i < n; ++i) {
        const int seed = seeds.Next();
        phrase.clear();
        engine.AppendPhrase(seed, records.m_nLevel, phrase);
        if (records.m_pMarkers)
            records.m_pMarkers->Count(phrase);
        AppendPhraseRecord(*records.m_pFormat, static_cast<std::uint32_t>(seed), records.m_nLevel, phrase, text);
    }
    chunk.m_nUsed = text.size();
}

// One thread alone: a chunk made, a chunk written.
bool WriteHere(CPhraseEngine& engine, CSeedStream seeds, std::uint64_t count, const CPhraseRecords& records,
               const std::function<bool(std::string_view)>& write)
{
    const std::uint64_t perChunk = PhrasesPerChunk(engine, records.m_pFormat, kLargestChunk);
    CChunk chunk;
    try {
        for (std::uint64_t done = 0; done < count; done += perChunk) {
            MakeChunk(engine, seeds, std::min(perChunk, count - done), records, chunk);
            if (!write(chunk.Text()))
                break;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The workers and the writer of one run. Chunk c goes to slot c mod the
// slot count; a worker takes the next chunk only once its slot has been
// written, so at most that many chunks wait.
class CChunkPipeline {
public:
    CChunkPipeline(CPhraseEngine& engine, CSeedStream seeds, std::uint64_t count, const CPhraseRecords& records,
                   unsigned jobs)
        : m_engine(engine), m_records(records), m_seeds(seeds), m_nCount(count),
          m_arrSlots(2 * static_cast<std::size_t>(jobs))
    {
        const std::size_t chunkBytes =
            std::clamp(kPipelineBytes / m_arrSlots.size(), kSmallestChunk, kLargestChunk);
        m_nPerChunk = PhrasesPerChunk(engine, records.m_pFormat, chunkBytes);
        m_nChunks = count / m_nPerChunk + (count % m_nPerChunk != 0);
    }

    // Starts up to `jobs` workers, writes, and ends them. False, as for
    // WritePhraseChunks, when memory ran out.
    bool Run(unsigned jobs, const std::function<bool(std::string_view)>& write)
    {
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < jobs; ++i) {
            try {
                workers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // as many as the system gives
            }
        }
        if (workers.empty())  // the system gives no thread at all
            return WriteHere(m_engine, m_seeds, m_nCount, m_records, write);
        Write(write);
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_forWorkers.notify_all();
        for (std::thread& t : workers)
            t.join();
        return !m_bOutOfMemory;
    }

private:
    // A cache line each: a worker writes its text's length with every
    // phrase, and a neighbour's worker must not wait on that line.
    struct alignas(64) CSlot {
        CChunk m_chunk;
        CMarkerCount m_markers;  // of its phrases, added to the run's when written
        bool m_bReady = false;
    };

    void Work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_forWorkers.wait(lock, [this] {
                return m_bStop || m_nNextChunk == m_nChunks || m_nNextChunk < m_nWritten + m_arrSlots.size();
            });
            if (m_bStop || m_nNextChunk == m_nChunks)
                return;
            const std::uint64_t chunk = m_nNextChunk++;
            const std::uint64_t n = std::min(m_nPerChunk, m_nCount - chunk * m_nPerChunk);
            CSlot& slot = m_arrSlots[chunk % m_arrSlots.size()];
            lock.unlock();
            CSeedStream seeds = m_seeds;
            seeds.Skip(chunk * m_nPerChunk);  // the chunk's first seed, as if drawn after all before it
            bool made = true;
            CPhraseRecords records = m_records;
            if (records.m_pMarkers) {
                slot.m_markers.Clear();
                records.m_pMarkers = &slot.m_markers;
            }
            try {
                MakeChunk(m_engine, seeds, n, records, slot.m_chunk);
            } catch (const std::bad_alloc&) {
                made = false;
                slot.m_chunk.Clear();
            }
            lock.lock();
            if (!made) {
                m_bOutOfMemory = m_bStop = true;
                m_forWorkers.notify_all();
            }
            slot.m_bReady = true;
            m_forWriter.notify_one();
        }
    }

    void Write(const std::function<bool(std::string_view)>& write)
    {
        for (std::uint64_t chunk = 0; chunk < m_nChunks; ++chunk) {
            CSlot& slot = m_arrSlots[chunk % m_arrSlots.size()];
            {
                std::unique_lock lock(m_mutex);
                m_forWriter.wait(lock, [&] { return slot.m_bReady || m_bOutOfMemory; });
                if (m_bOutOfMemory)
                    return;
            }
            if (m_records.m_pMarkers)
                m_records.m_pMarkers->Add(slot.m_markers);
            const bool written = write(slot.m_chunk.Text());  // the slot is the writer's until freed
            {
                std::lock_guard lock(m_mutex);
                slot.m_bReady = false;
                ++m_nWritten;
                if (!written)
                    m_bStop = true;
            }
            if (!written)
                return;  // Run wakes them all to stop
            m_forWorkers.notify_one();  // one slot came free: one worker can go on
        }
    }

    CPhraseEngine& m_engine;
    const CPhraseRecords m_records;  // its markers: the run's, which only the writer adds to
    const CSeedStream m_seeds;  // where the first chunk's seeds start
    const std::uint64_t m_nCount;
    std::uint64_t m_nPerChunk = 1;  // fixed once made
    std::uint64_t m_nChunks = 0;
    std::mutex m_mutex;
    std::condition_variable m_forWorkers;  // a slot came free, or stop
    std::condition_variable m_forWriter;   // a chunk is ready, or memory ran out
    // Under m_mutex:
    std::uint64_t m_nNextChunk = 0;
    std::uint64_t m_nWritten = 0;
    bool m_bStop = false;
    bool m_bOutOfMemory = false;
    std::vector<CSlot> m_arrSlots;
};

}  // namespace

unsigned JobsFor(unsigned requested)
{
    if (requested != 0)
        return requested;
    cpu_set_t set;
    int cores = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    if (cores <= 0)
        cores = static_cast<int>(std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(cores - 2, 1));
}

bool WritePhraseChunks(CPhraseEngine& engine, CSeedStream seeds, std::uint64_t count, const CPhraseRecords& records,
                       unsigned jobs, const std::function<bool(std::string_view)>& write)
{
    if (jobs > 1 && count > 1)
        return CChunkPipeline(engine, seeds, count, records, jobs).Run(jobs, write);
    return WriteHere(engine, seeds, count, records, write);
}
