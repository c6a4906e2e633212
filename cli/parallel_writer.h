// Phrases by the chunk, on several threads. The phrases' seeds come in
// order from one seed stream; each chunk is a run of consecutive phrases
// that one thread makes alone, and the chunks are handed on in order, so
// the bytes are the same for any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "phrase_engine.h"
#include "phrase_format.h"
#include "random.h"

class CMarkerCount;

// The threads that -j/--jobs asks for: `requested`, or for 0 the
// processors this process may run on minus two, at least one.
unsigned JobsFor(unsigned requested);

// How each phrase is written: its record in the given format (null: the
// phrase and a line feed), counted by markers when given.
struct CPhraseRecords {
    int m_nLevel = 5;
    const CPhraseFormat* m_pFormat = nullptr;
    CMarkerCount* m_pMarkers = nullptr;
};

// Makes `count` phrases of the loaded engine as records, their seeds drawn
// in order from `seeds`, on `jobs` threads (1: the calling thread alone),
// and hands the text to `write` in order, a chunk at a time: on the
// threads that make them, one call at a time, each call seeing all that
// the calls before it did. Nothing may load the engine meanwhile. When
// `write` returns false (the output failed) no more is made or written.
// False when the memory for a chunk (or in `write`) ran out.
bool WritePhraseChunks(CPhraseEngine& engine, CSeedStream seeds, std::uint64_t count, const CPhraseRecords& records,
                       unsigned jobs, const std::function<bool(std::string_view)>& write);
