// The tool's numbers: plain decimal digits, no sign, no blanks, no base.
#pragma once

#include <cstdint>
#include <string_view>

// value := text read as such a number, when it is one of at most max.
bool ParsePlainNumber(std::string_view text, std::uint64_t max, std::uint64_t& value);
