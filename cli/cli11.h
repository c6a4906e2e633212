// CLI11, the tool's full option parser, without what its <iostream> adds
// to every start. Each file that includes <iostream> constructs the
// standard streams, and with them the C++ locale, before main: a fifth
// of a millisecond, paid even by the common command lines that never
// reach this parser. Here the streams are declared as <iostream> declares
// them, and UseStandardStreams constructs them the first time the parser
// is about to run. Include this instead of <CLI/CLI.hpp>, before any
// other header that might bring <iostream>.
#pragma once

#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>

// Constructs the standard streams once; call before the parser is built.
void UseStandardStreams();
