// The most common command lines, read without building the full option
// parser, whose set-up is a good part of a one-phrase run: only -n, -s,
// -l and -j, each at most once and each followed by its value as a word of
// plain digits, and at most one FILE that does not start with "-". For
// anything else (long options, joined values, help, a wrong value, ...)
// ReadQuickArgs gives false and the full parser reads the line; for the
// lines it takes, it gives what the full parser would.
#pragma once

struct CQuickArgs {
    const char* m_pCount = nullptr;  // each null when not given
    const char* m_pSeed = nullptr;
    const char* m_pLevel = nullptr;
    const char* m_pJobs = nullptr;
    const char* m_pFile = nullptr;
};

bool ReadQuickArgs(int argc, char** argv, CQuickArgs& args);
