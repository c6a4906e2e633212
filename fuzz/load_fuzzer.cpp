// Fuzz target: a phrase file of arbitrary bytes, loaded twice into one
// engine. Besides crashes, leaks and undefined behaviour it catches a load
// that leaves the engine in a state no load may leave, and a second load
// of the same bytes that differs from the first (state carried over).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))  // loading is linear: more bytes find nothing new
        return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    gw_fuzz::CServedFile file(bytes);
    CPhraseEngine engine;
    bool loaded = engine.LoadPhraseFile(file.Path());
    gw_fuzz::CheckLoad(engine, loaded, bytes, file.Fails());
    std::string first = gw_fuzz::Snapshot(engine);

    // After a load that found no line the table keeps its built-in rules
    // in front; a read failure leaves only the built-ins of its own load.
    std::size_t kept = loaded || file.Fails() ? 0 : engine.GetRules().GetSize();
    file.Rewind();
    bool again = engine.LoadPhraseFile(file.Path());
    gw_fuzz::Check(again == loaded, "a second load gives the same result");
    gw_fuzz::CheckLoad(engine, again, bytes, file.Fails(), kept);
    gw_fuzz::Check(gw_fuzz::Snapshot(engine, kept) == first,
                   "a second load gives the same rules and messages");
    return 0;
}
