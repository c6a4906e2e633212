#include "parallel_writer.h"

#include "check.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cores.h"

namespace {

// What the chunks of a run may hold at most, together, were every phrase
// the longest there can be, and the most phrases of one chunk: few enough
// that -j 8 stays well under 100 MB. Past 8 threads the bound of a chunk
// gets smaller, down to 64 KiB (192 MiB at -j 1024).
constexpr std::size_t kPipelineBytes = std::size_t{64} << 20;
constexpr std::size_t kLargestChunk = std::size_t{4} << 20;
constexpr std::size_t kSmallestChunk = std::size_t{64} << 10;
constexpr std::uint64_t kChunkPhrases = 16384;
// The text a worker's chunk holds, as phrases come out: big enough that
// a chunk costs a visit to the lock and a write per thousands of phrases,
// small enough that a worker's buffers and its compiled rules stay in its
// core's second-level cache (1 MiB here). Three buffers a worker: one
// being filled, and two that may wait for a slower worker's older chunk.
constexpr std::size_t kChunkTarget = std::size_t{256} << 10;
constexpr std::size_t kBuffersPerWorker = 3;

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

// The workers of one run.
//
// Each worker owns a few chunk buffers and fills only its own, so that the
// memory it writes stays in its core's cache from one chunk to the next (a
// buffer that another core wrote last would first have to come from
// there). With one of them free, a worker claims the next phrases, as many
// as its last chunk says fill about kChunkTarget bytes; chunk c then
// waits in ring slot c mod the ring's size. A chunk is claimed only with a
// free buffer in hand, so no more chunks wait than the ring holds.
//
// There is no writer thread: a worker that finishes a chunk while no one
// writes writes the ready chunks, in order, and hands each buffer back to
// its owner. A writer thread would sleep on a third of the chunks, and
// waking a thread costs tens of microseconds on a virtual machine; the
// caller's thread only waits for the end.
class CChunkPipeline {
public:
    CChunkPipeline(CPhraseEngine& engine, CSeedStream seeds, std::uint64_t count, const CPhraseRecords& records,
                   unsigned jobs, const std::function<bool(std::string_view)>& write)
        : m_engine(engine), m_records(records), m_seeds(seeds), m_nCount(count), m_write(write),
          m_arrWorkers(jobs), m_arrRing(static_cast<std::size_t>(jobs) * kBuffersPerWorker)
    {
        const std::size_t chunkBytes = std::clamp(kPipelineBytes / m_arrRing.size(), kSmallestChunk, kLargestChunk);
        m_nMostPerChunk = PhrasesPerChunk(engine, records.m_pFormat, chunkBytes);
        m_nFirstPerChunk = PhrasesPerChunk(engine, records.m_pFormat, std::min(chunkBytes, kChunkTarget));
        m_nRoom = std::min(chunkBytes, kChunkTarget + kChunkTarget / 4);  // what a chunk takes, and its swings
    }

    // Starts up to `jobs` workers, waits for them to write all, and ends
    // them. False, as for WritePhraseChunks, when memory ran out.
    bool Run()
    {
        std::vector<std::thread> threads;
        for (CWorker& worker : m_arrWorkers) {
            try {
                threads.emplace_back([this, &worker] { Work(worker); });
            } catch (const std::system_error&) {
                break;  // as many as the system gives
            } catch (const std::bad_alloc&) {
                break;  // and as memory allows
            }
        }
        if (threads.empty())  // the system gives no thread at all
            return WriteHere(m_engine, m_seeds, m_nCount, m_records, m_write);
        {
            std::unique_lock lock(m_mutex);
            m_forEnd.wait(lock, [this] { return m_bStop || m_nWritten == m_nCount; });
            m_bStop = true;
        }
        for (CWorker& worker : m_arrWorkers)
            worker.m_freed.notify_one();
        for (std::thread& t : threads)
            t.join();
        return !m_bOutOfMemory;
    }

private:
    struct alignas(64) CBuffer {
        CChunk m_chunk;
        CMarkerCount m_markers;  // of its phrases, added to the run's when written
        bool m_bBusy = false;    // under m_mutex: claimed and not yet written
    };
    // A cache line of its own, as are its buffers: what a worker writes
    // with every phrase, no other core must wait on.
    struct alignas(64) CWorker {
        std::vector<CBuffer> m_arrBuffers = std::vector<CBuffer>(kBuffersPerWorker);
        std::condition_variable m_freed;  // a buffer was handed back, or stop
    };
    struct CSlot {
        CBuffer* m_pBuffer = nullptr;  // its chunk, once made
        CWorker* m_pOwner = nullptr;
        std::uint64_t m_nPhrases = 0;
    };

    void Work(CWorker& me)
    {
        std::uint64_t want = m_nFirstPerChunk;
        for (std::size_t next = 0;; next = (next + 1) % me.m_arrBuffers.size()) {
            // The buffers come back in the order they were filled, as the
            // chunks are written in the order they were claimed.
            CBuffer& buffer = me.m_arrBuffers[next];
            std::uint64_t chunk = 0, first = 0, n = 0;
            {
                std::unique_lock lock(m_mutex);
                me.m_freed.wait(lock, [&] { return m_bStop || !buffer.m_bBusy; });
                if (m_bStop || m_nClaimed == m_nCount)
                    return;
                chunk = m_nClaimedChunks++;
                first = m_nClaimed;
                n = std::min(want, m_nCount - first);
                m_nClaimed += n;
                buffer.m_bBusy = true;
            }
            bool made = true;
            CPhraseRecords records = m_records;
            if (records.m_pMarkers) {
                buffer.m_markers.Clear();
                records.m_pMarkers = &buffer.m_markers;
            }
            try {
                CSeedStream seeds = m_seeds;
                seeds.Skip(first);  // the chunk's first seed, as if drawn after all before it
                // A buffer at its full size from its first chunk on, taken
                // by its worker's thread: a buffer that grew would give
                // back the memory it left, and every core this process runs
                // on would have to forget that memory's pages.
                CChunk& c = buffer.m_chunk;
                if (c.m_strText.capacity() < m_nRoom) {
                    c.m_strText.reserve(m_nRoom);
                    if (records.m_pMarkers && !records.m_pFormat)
                        c.m_arrEnds.reserve(static_cast<std::size_t>(m_nMostPerChunk));
                }
                MakeChunk(m_engine, seeds, n, records, c);
            } catch (const std::bad_alloc&) {
                made = false;
                buffer.m_chunk.Clear();
            }
            {
                std::unique_lock lock(m_mutex);
                if (!made) {
                    Stop(true);
                    return;
                }
                m_arrRing[chunk % m_arrRing.size()] = {&buffer, &me, n};
                // Chunks older than the ring's size are written, so a slot
                // that holds one holds its own.
                while (m_nReadyChunks < m_nClaimedChunks && m_arrRing[m_nReadyChunks % m_arrRing.size()].m_pBuffer)
                    ++m_nReadyChunks;
                if (!m_bWriting)
                    WriteReady(lock);
            }
            // The next chunk as long as this one would have had to be to
            // hold about kChunkTarget bytes.
            const std::size_t used = buffer.m_chunk.m_nUsed;
            want = used == 0 ? m_nMostPerChunk
                             : std::clamp<std::uint64_t>(n * kChunkTarget / used, 1, m_nMostPerChunk);
        }
    }

    // Under m_mutex, by the one worker that writes: the ready chunks in
    // order, each written with the lock let go.
    void WriteReady(std::unique_lock<std::mutex>& lock)
    {
        m_bWriting = true;
        while (!m_bStop && m_nWrittenChunks < m_nReadyChunks) {
            // The slot and its buffer are the writer's until handed back.
            CSlot& slot = m_arrRing[m_nWrittenChunks % m_arrRing.size()];
            CBuffer& buffer = *slot.m_pBuffer;
            lock.unlock();
            if (m_records.m_pMarkers)
                m_records.m_pMarkers->Add(buffer.m_markers);
            bool ok = false, outOfMemory = false;
            try {
                ok = m_write(buffer.m_chunk.Text());
            } catch (const std::bad_alloc&) {
                outOfMemory = true;  // on this thread, it would end the program
            }
            lock.lock();
            m_nWritten += slot.m_nPhrases;
            ++m_nWrittenChunks;
            buffer.m_bBusy = false;
            slot.m_pOwner->m_freed.notify_one();
            slot = CSlot();
            if (!ok)
                Stop(outOfMemory);
            else if (m_nWritten == m_nCount)
                m_forEnd.notify_one();
        }
        m_bWriting = false;
    }

    // Under m_mutex: no more is made or written.
    void Stop(bool outOfMemory)
    {
        m_bStop = true;
        m_bOutOfMemory = m_bOutOfMemory || outOfMemory;
        m_forEnd.notify_one();
    }

    CPhraseEngine& m_engine;
    const CPhraseRecords m_records;  // its markers: the run's, which only the writing worker adds to
    const CSeedStream m_seeds;  // where the first chunk's seeds start
    const std::uint64_t m_nCount;
    const std::function<bool(std::string_view)>& m_write;
    std::uint64_t m_nMostPerChunk = 1;   // fixed once made: the memory bound
    std::uint64_t m_nFirstPerChunk = 1;  // a worker's first chunk, before it has a measure
    std::size_t m_nRoom = 0;             // a buffer's text at first
    std::mutex m_mutex;
    std::condition_variable m_forEnd;  // all written, or stop
    // Under m_mutex:
    std::uint64_t m_nClaimed = 0;        // phrases
    std::uint64_t m_nWritten = 0;        // phrases
    std::uint64_t m_nClaimedChunks = 0;  // chunks below it claimed,
    std::uint64_t m_nReadyChunks = 0;    // made,
    std::uint64_t m_nWrittenChunks = 0;  // written
    bool m_bWriting = false;             // a worker writes
    bool m_bStop = false;
    bool m_bOutOfMemory = false;
    std::vector<CWorker> m_arrWorkers;
    std::vector<CSlot> m_arrRing;
};

}  // namespace

unsigned JobsFor(unsigned requested)
{
    if (requested != 0)
        return requested;
    const unsigned cores = UsableCores();
    return cores > 3 ? cores - 2 : 1;
}

bool WritePhraseChunks(CPhraseEngine& engine, CSeedStream seeds, std::uint64_t count, const CPhraseRecords& records,
                       unsigned jobs, const std::function<bool(std::string_view)>& write)
{
    if (jobs > 1 && count > 1)
        return CChunkPipeline(engine, seeds, count, records, jobs, write).Run();
    return WriteHere(engine, seeds, count, records, write);
}
