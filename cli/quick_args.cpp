/*
 * Reads a command line in one pass into pointers to the words of argv, copying no text, so argv
 * must outlive the result. Each option word picks the slot that its value goes into.
 */
#include "quick_args.h"

#include <cstring>

namespace {

bool IsDigits(const char* p)
{
    if (!*p)
        return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The slot an option word fills, or null for a word that is not one of
// the four.
const char** Slot(const char* word, CQuickArgs& args)
{
    // Exactly two characters pass: "-n5" and "-" give null, so ReadQuickArgs refuses both.
    if (word[0] != '-' || word[1] == '\0' || word[2] != '\0')
        return nullptr;
    switch (word[1]) {
    case 'n': return &args.m_pCount;
    case 's': return &args.m_pSeed;
    case 'l': return &args.m_pLevel;
    case 'j': return &args.m_pJobs;
    default: return nullptr;
    }
}

}  // namespace

bool ReadQuickArgs(int argc, char** argv, CQuickArgs& args)
{
    if (argc < 1 || !argv || !argv[0])
        return false;
    // Filled apart from args, which stays untouched when a word is refused.
    CQuickArgs read;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!word || !*word)
            return false;
        if (word[0] != '-') {
            if (read.m_pFile)
                return false;
            read.m_pFile = word;
            continue;
        }
        const char** slot = Slot(word, read);
        // A slot already filled means a repeated option.
        if (!slot || *slot || i + 1 == argc || !argv[i + 1] || !IsDigits(argv[i + 1]))
            return false;
        *slot = argv[++i];
    }
    args = read;
    return true;
}
