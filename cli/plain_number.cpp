/*
 * Builds a bounded number from decimal digits, left to right.
 */
#include "plain_number.h"

bool ParsePlainNumber(std::string_view text, std::uint64_t max, std::uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // With max 255, "256" fails here: 25 > (255 - 6) / 10 = 24.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}
