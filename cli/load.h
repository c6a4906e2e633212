// The tool's phrase file: which one is read, reading it, and why a load
// failed, in words for its error line.
#pragma once

#include <cstdio>
#include <string>

class CPhraseEngine;

// The file named on the command line; when none is, the default one
// (default_file.h), as the report will name it.
std::string ChosenPhraseFile(const std::string& named);

// Loads file, or standard input from in when file is "-". A standard input
// that is not open reads as an empty one.
bool LoadChosenFile(CPhraseEngine& engine, const std::string& file, FILE* in);

// Why the last load failed: the operating system's words for the file's
// failure ("No such file or directory"), or "the file is empty".
std::string LoadFailureCause(const CPhraseEngine& engine);
