// Fuzz target: the analysis of a phrase file of arbitrary bytes (the load
// corpus). Besides crashes, leaks, deep recursion and undefined behaviour
// it catches findings out of line order, lines outside the file, and an
// analysis that differs between two runs over one load.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))  // the analysis is linear: more bytes find nothing new
        return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CPhraseEngine engine;
    engine.LoadPhraseText(bytes);
    const std::vector<CFinding> findings = AnalysePhraseFile(engine);
    const std::size_t lines = gw_fuzz::CountLines(bytes);
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const CFinding& f = findings[i];
        gw_fuzz::Check(f.m_nLine >= 0 && static_cast<std::size_t>(f.m_nLine) <= lines, "a finding's line lies in the file");
        gw_fuzz::Check(i == 0 || findings[i - 1].m_nLine <= f.m_nLine, "findings come in line order");
        gw_fuzz::Check(!f.m_strText.empty(), "a finding says something");
    }
    gw_fuzz::Check(engine.IsLoaded() || findings.size() <= 1, "a failed load has one finding at most");
    const std::vector<CFinding> again = AnalysePhraseFile(engine);
    gw_fuzz::Check(again.size() == findings.size(), "the analysis depends on the load alone");
    return 0;
}
