// What both expanders (the rewriting loop and the compiled one) need of
// a phrase's text: the markers, the scans of a rule's own text, and the
// finishing of a phrase.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "short_copy.h"

namespace gw_expansion {

constexpr std::string_view kMainReference = "[**MAIN**]";
constexpr std::string_view kReplaceError = "!!Replace Error!!";
constexpr std::string_view kLengthMarker = "!!Maximum length exceeded!!";
constexpr std::string_view kLimitMarker = "!!Expansion limit reached!!";

// Scans of a rule's own text (no padding behind it). Length of the front that a pass would scan over and leave behind with
// the quote flag off: up to the first opening bracket outside quotes, or
// all of it, or up to a double quote that is left open.
inline std::size_t PlainPrefix(std::string_view text)
{
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '(' || c == '<' || c == '[')
            return i;
        if (c == '"') {
            const std::size_t q = text.find('"', i + 1);
            if (q == std::string_view::npos)
                return i;
            i = q;
        }
    }
    return n;
}

// Length of the group that opens at text[0], if it closes within text; 0
// otherwise.
inline std::size_t GroupLength(std::string_view text)
{
    if (text.empty() || (text[0] != '(' && text[0] != '<' && text[0] != '['))
        return 0;
    const char open = text[0];
    const char close = open == '(' ? ')' : open == '<' ? '>' : ']';
    std::size_t depth = 1;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == close) {
            if (--depth == 0)
                return i + 1;
        } else if (text[i] == open) {
            ++depth;
        }
    }
    return 0;
}

// Removes the double quotes of p[first, n) in place, where p[first] is
// the first one (or first is n), and returns the new length. A double
// quote goes, and the byte that takes its place is kept unexamined: a run
// of k quotes leaves k / 2 of them.
inline std::size_t RemoveQuotes(char* p, std::size_t first, std::size_t n)
{
    // The bytes between one quote's kept successor and the next quote
    // move as one run: a phrase holds few quotes and many bytes.
    std::size_t w = first;
    std::size_t r = first;
    while (r < n) {
        // p[r] is a quote: it goes, the byte after it stays unexamined.
        if (++r == n)
            break;
        p[w++] = p[r++];
        const void* q = r < n ? std::memchr(p + r, '"', n - r) : nullptr;
        const std::size_t next = q ? static_cast<std::size_t>(static_cast<const char*>(q) - p) : n;
        if (next > r && w != r)
            std::memmove(p + w, p + r, next - r);
        w += next - r;
        r = next;
    }
    return w;
}

// First (maximum length - 27) bytes, or none: never negative, never past
// the text, for every 32-bit maximum length.
inline std::size_t CutLength(std::int64_t maxLength)
{
    return static_cast<std::size_t>(
        std::max<std::int64_t>(maxLength - static_cast<std::int64_t>(kLengthMarker.size()), 0));
}

// memcpy for the short runs a phrase is made of, without a library call
// for 16 bytes or fewer.
inline void CopyBytes(char* to, const char* from, std::size_t n)
{
    if (n >= 8 && n <= 16)
        gw_copy::TwoWords<std::uint64_t>(to, from, n);
    else if (n >= 4 && n < 8)
        gw_copy::TwoWords<std::uint32_t>(to, from, n);
    else if (n > 16)
        std::memcpy(to, from, n);
    else if (n > 0)
        gw_copy::Tiny(to, from, n);
}

}  // namespace gw_expansion
