// gabblewit-cli: phrases from a phrase file by the thousand, reproducible
// from a seed, its load report, and an editor-style check of it.
//
//     gabblewit-cli [options] [FILE]     "-" reads standard input; without FILE, startup.phr
//                                        here, else the bundled one (default_file.h)
//       -n, --count N    phrases to write (default 1)
//       -s, --seed S     seed the generator with S (0 to 4294967295) instead of a random one
//       -l, --level L    impressiveness level 0 to 9 (default 5)
//       -j, --jobs N     make the phrases on N threads, the same bytes (default 1; 0: cores - 2)
//       --shard I/N      only the I-th of N equal consecutive parts of the -n phrases
//       --report         write the load report instead of phrases
//       --check          write the load's diagnostics as FILE:LINE: MESSAGE, no phrases
//       -h, --help       and --version
#pragma once

#include <cstdio>

// Exit statuses of RunCli.
enum {
    kCliOk = 0,       // done; also when the reader of the output went away
    kCliFailed = 1,   // the load failed (or, for --check, had errors), or output failed
    kCliUsage = 2,    // bad arguments: one line on err names the problem
};

// Runs the tool: argv[0] is the program's name, the rest its arguments.
// Reads a phrase file given as "-" from in, writes to out and err, and
// returns the exit status. Signals are the caller's: main ignores SIGPIPE
// so that a closed pipe ends the output quietly.
int RunCli(int argc, char** argv, FILE* in, FILE* out, FILE* err);
