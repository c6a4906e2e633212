// How the tool writes one phrase: the phrase's bytes, with its seed in
// front when asked, or as a JSON object, and the separator behind it.
// Pure and thread-safe: workers that write phrases in parallel format
// each one with AppendPhraseRecord.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct CPhraseFormat {
    bool m_bSeeds = false;  // the seed and a tab in front of the phrase
    bool m_bJson = false;   // {"seed": N, "level": L, "phrase": "..."}
    std::string m_strSeparator = "\n";  // behind every record

    // Writes exactly what the tool wrote before these options existed.
    bool IsPlain() const { return !m_bSeeds && !m_bJson && m_strSeparator == "\n"; }
};

// Appends the record of one phrase made with seed and level to out.
// jsonMembers: more members of the JSON object, each as ", \"name\": value".
void AppendPhraseRecord(const CPhraseFormat& format, std::uint32_t seed, int level, std::string_view phrase,
                        std::string& out, std::string_view jsonMembers = {});

// A phrase-file text as a JSON string literal, quotes included: bytes as
// UTF-8 when the whole text is valid UTF-8, else each byte above 127 as
// the \u escape of its Windows-1252 meaning (as the window shows them).
std::string JsonString(std::string_view bytes);

// The text of --separator with its escapes read: \n, \t, \0, \\; false
// for any other backslash.
bool ReadSeparator(std::string_view text, std::string& separator);
