// Every bound the engine applies, in one place, with the reason for it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gw_limits {

// Maximum length of a phrase until a phrase file sets another.
constexpr std::int32_t kDefaultMaxLength = 256;

// Line numbers stop counting here, so that a file of more lines than an
// int holds names its last lines with this number instead of overflowing.
constexpr std::int32_t kMaxLineNumber = INT32_MAX;

// Rules one table holds: its index keeps 1 + a rule's position in 32 bits
// (0 marks a free slot), so that slots stay small. A file of more rules
// ends its load as running out of memory does.
constexpr std::size_t kMaxRules = UINT32_MAX - 1;

// A pending line buffer larger than this is given back after a load: the
// last line of a file is never read again, and a long one would only hold
// its memory until the next load. Lines of ordinary files fit it.
constexpr std::size_t kKeptLineCapacity = std::size_t{1} << 20;

// "{SetMaxLength}" values beyond 32 bits are clamped to these, so that no
// later arithmetic on the maximum length can overflow.
constexpr std::int64_t kMaxLengthCeiling = INT32_MAX;
constexpr std::int64_t kMaxLengthFloor = INT32_MIN;

// Replacements one expansion may make: enough for any phrase that ends
// by itself, few enough that a rule which only refers to itself ends
// quickly. Budget = base + per-char * min(max(maximum length, 0), cap),
// in 64 bits: a replacement costs some nanoseconds, so 8 per character
// with the cap keeps the longest phrase to about a second.
#ifdef GW_FUZZING_ONLY_BUDGET  // fuzz builds: inputs that run to the budget stay quick
constexpr std::int64_t kExpansionBudgetBase = GW_FUZZING_ONLY_BUDGET;
constexpr std::int64_t kExpansionBudgetPerChar = 1;
#else
constexpr std::int64_t kExpansionBudgetBase = 1000000;
constexpr std::int64_t kExpansionBudgetPerChar = 8;
#endif
constexpr std::int64_t kExpansionBudgetLengthCap = std::int64_t{1} << 26;

constexpr std::int64_t ExpansionBudget(std::int64_t maxLength)
{
    return kExpansionBudgetBase +
           kExpansionBudgetPerChar * std::clamp<std::int64_t>(maxLength, 0, kExpansionBudgetLengthCap);
}

// A working text this long is replaced in no further: a phrase of 64 MiB
// is no phrase, and past it a file that sets a huge maximum length would
// only eat the machine's memory, so the expansion stops as at the budget.
// (One replacement may still take it past this, by at most the text's
// own length or an alternative's.)
constexpr std::size_t kMaxWorkingLength = std::size_t{1} << 26;

// Scratch buffers of an expansion larger than this are given back after
// the phrase, so that one runaway expansion does not keep its memory for
// the process's life. Smaller ones are kept: fresh memory for every long
// phrase costs more in page faults than the phrase costs to make, and a
// phrase of the default maximum length needs a few kilobytes.
constexpr std::size_t kKeptScratch = std::size_t{4} << 20;

// Rules the expander's cache keeps prepared, and the bytes of their names
// it keeps to tell names apart: a grammar can join names out of pieces
// without end, and past these the cache stops growing (a name it does not
// keep is looked up in the table at each use).
constexpr std::size_t kCachedRules = 4096;
constexpr std::size_t kCachedNameBytes = std::size_t{4} << 20;

// Alternatives one load keeps. The largest grammars written by hand or
// made by a program hold some millions; past this a "file" is a stream
// without end (1 GiB of "y" lines would be 536 million alternatives and
// 7 GB of table), and the load ends as a failed read does. At the bound
// the table takes about 250 MB at most (alternatives of one byte).
constexpr std::size_t kMaxAlternatives = std::size_t{1} << 24;
// Only tests lower it (to reach it with a small file); a larger value is
// taken as kMaxAlternatives.
extern std::size_t g_nMaxAlternativesForTests;

// A load reserves room in the rule table for a rule per so many bytes of
// a file whose length is known, and for so many rules at most: the lists
// then never grow (and copy) for most files, and the untouched part of
// the room costs address space only (some megabytes at most).
constexpr std::size_t kBytesPerReservedRule = 32;
constexpr std::size_t kMaxReservedRules = std::size_t{1} << 18;
// The index of rule names is made for a rule per so many bytes, and for
// so many rules at most: its slots are filled in all, so a guess that is
// too high costs pages, and one too low growing the index as it fills.
constexpr std::size_t kBytesPerIndexedRule = 64;
constexpr std::size_t kMaxIndexedRules = std::size_t{1} << 15;
// And room for the table's texts and records: a file of short rules and
// alternatives makes about twice its size of them, and room left unused
// costs address space only.
constexpr std::size_t kTableBytesPerFileByte = 3;

// Lines each of the two message lists keeps; later ones are counted. A
// file of a million stray brackets must not make a report of a million
// lines, nor hold their texts.
constexpr std::size_t kMaxListedMessages = 10000;

// The maximum length a {SetMaxLength} line's text gives: atoi's reading
// (leading white space, a sign, digits up to the first other byte),
// clamped to the floor and the ceiling instead of overflowing.
std::int32_t ParseMaxLength(std::string_view text);

}  // namespace gw_limits
