// --stats: what a grammar holds (rules, alternatives, references, nesting,
// what the main rule reaches, how many derivations it has) and how its
// phrases come out over a sample.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "phrase_engine.h"

// The grammar's derivations: "unbounded" when a repeatable group or a
// recursive reference is reachable from the main rule, else their number.
// Each alternative is read as if it stood alone (see grammar_scan.h).
std::string DerivationCount(const CPhraseEngine& engine);

// The whole report, with a sample of `count` phrases at level.
std::string StatsReport(CPhraseEngine& engine, std::uint64_t count, int level,
                        const std::function<std::uint32_t()>& nextSeed);
