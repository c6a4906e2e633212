// --coverage N: which alternatives, optional groups and repeatable groups
// of a grammar come out in N phrases, counted on the traced expansion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "phrase_engine.h"

// The report on the phrases of `count` seeds from nextSeed, at level.
std::string CoverageReport(const CPhraseEngine& engine, const std::string& file, std::uint64_t count, int level,
                           const std::function<std::uint32_t()>& nextSeed);
