// Every bound the engine applies, in one place, with the reason for it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace gw_limits {

// Maximum length of a phrase until a phrase file sets another.
constexpr std::int32_t kDefaultMaxLength = 256;

// "{SetMaxLength}" values beyond 32 bits are clamped to these, so that no
// later arithmetic on the maximum length can overflow.
constexpr std::int64_t kMaxLengthCeiling = INT32_MAX;
constexpr std::int64_t kMaxLengthFloor = INT32_MIN;

// Replacements one expansion may make: enough for any phrase that ends
// by itself, few enough that a rule which only refers to itself ends
// quickly. Budget = base + per-char * max(maximum length, 0), in 64 bits.
#ifdef GW_FUZZING_ONLY_BUDGET  // fuzz builds: inputs that run to the budget stay quick
constexpr std::int64_t kExpansionBudgetBase = GW_FUZZING_ONLY_BUDGET;
constexpr std::int64_t kExpansionBudgetPerChar = 1;
#else
constexpr std::int64_t kExpansionBudgetBase = 1000000;
constexpr std::int64_t kExpansionBudgetPerChar = 64;
#endif

// A working text this long is replaced in no further: a phrase of 64 MiB
// is no phrase, and past it a file that sets a huge maximum length would
// only eat the machine's memory, so the expansion stops as at the budget.
// (One replacement may still take it past this, by at most the text's
// own length or an alternative's.)
constexpr std::size_t kMaxWorkingLength = std::size_t{1} << 26;

// Lines each of the two message lists keeps; later ones are counted. A
// file of a million stray brackets must not make a report of a million
// lines, nor hold their texts.
constexpr std::size_t kMaxListedMessages = 10000;

}  // namespace gw_limits
