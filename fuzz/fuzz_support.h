// Shared by the fuzz targets: a phrase file served from memory, and the
// checks that every load must pass whatever bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "phrase_engine.h"
#include "support.h"

namespace gw_fuzz {

// Stops the run with a message when a property does not hold; libFuzzer
// takes the abort for a crash and keeps the input.
void Check(bool ok, const char* what);

// While alive, a load of Path() reads `bytes` instead of the file,
// through the tests' read-fault stand-in (support.h): in chunks whose size
// is picked from the bytes, so line ends fall on every buffer boundary,
// and one input in eight ends with a read failure (EIO) at a point the
// bytes pick, in place of the end of the file. Nothing is written to disk.
class CServedFile {
public:
    explicit CServedFile(std::string_view bytes);

    static std::string Path() { return "/dev/null"; }
    bool Fails() const { return m_bFails; }
    void Rewind() { m_fault.Rewind(); }  // serve the same bytes again, for a second load

private:
    static gw_test::CReadPlan Plan(std::string_view bytes);

    bool m_bFails;
    gw_test::CReadFault m_fault;
};

// Lines the text-mode file makes of `bytes`: every line feed ends one,
// and a last line needs none.
std::size_t CountLines(std::string_view bytes);

// What a load of `bytes` must leave, whatever they are: the result in the
// loaded flag, the built-in rules from index `first` on, every name ending
// in "]", no empty or impossible alternative, lookups that agree with a
// backward scan, messages of the known shapes whose line numbers lie in
// the file, and reports that match the lists.
void CheckLoad(const CPhraseEngine& engine, bool loaded, std::string_view bytes,
               bool readFails, std::size_t first = 0);

// Rules from index `first` on and both message lists as one text, to
// compare two loads.
std::string Snapshot(const CPhraseEngine& engine, std::size_t first = 0);

}  // namespace gw_fuzz
