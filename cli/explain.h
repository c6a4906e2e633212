// --explain: each phrase with every replacement that made it, in the
// order expansion made them (a walk of its derivation), indented by
// depth, as lines or as a JSON array.
#pragma once

#include <cstdint>
#include <string>

#include "phrase_engine.h"
#include "phrase_format.h"
#include "trace.h"

class CExplainer {
public:
    // Steps shown per phrase unless all are asked for.
    static constexpr std::uint64_t kShownSteps = 10000;

    CExplainer(const CPhraseEngine& engine, std::string file, const CPhraseFormat& format, bool all)
        : m_tracer(engine), m_strFile(std::move(file)), m_format(format), m_bAll(all)
    {
    }

    // Appends the explained phrase of GeneratePhrase(seed, level) to out;
    // its phrase record is the one plain generation writes.
    void Explain(std::uint32_t seed, int level, std::string& out);

private:
    CPhraseTracer m_tracer;
    std::string m_strFile;
    CPhraseFormat m_format;
    bool m_bAll;
};
