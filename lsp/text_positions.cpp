/*
 * Converts between byte offsets and line and column positions through an index of line starts
 * built once by the constructor. Both directions pick a line from that index, then walk it from
 * its start with Decode to count units. The map holds a view, not a copy, so the text must outlive
 * it unchanged.
 */
#include "text_positions.h"

#include <algorithm>

namespace gw_lsp {

namespace {

// Length of the UTF-8 sequence at s[i] and its UTF-16 units; an invalid
// or cut sequence is one byte of one unit.
struct CUnit {
    std::size_t m_nBytes;
    std::size_t m_nUnits;
};

CUnit Decode(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    // 0 stands for a byte that can't begin a sequence: a continuation byte, or F8 and up.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n <= 1 || i + n > s.size())
        return {1, 1};
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return {1, 1};
    if (c == 0xC0 || c == 0xC1 || c > 0xF4)
        return {1, 1};
    return {n, n == 4 ? 2u : 1u};
}

}  // namespace

CLineMap::CLineMap(std::string_view text) : m_text(text)
{
    m_arrStarts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Steps onto the LF of a pair so that it ends one line, not two: "a\r\nb" gives starts 0
        // and 3.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        if (text[i] == '\n' || text[i] == '\r')
            m_arrStarts.push_back(i + 1);
    }
}

std::size_t CLineMap::LineEnd(std::size_t line) const
{
    if (line + 1 >= m_arrStarts.size())
        return m_text.size();
    std::size_t end = m_arrStarts[line + 1] - 1;
    // The first test keeps end - 1 from wrapping when the text begins with a line feed.
    if (end > m_arrStarts[line] && m_text[end] == '\n' && m_text[end - 1] == '\r')
        --end;
    return end;
}

CPosition CLineMap::ToPosition(std::size_t offset) const
{
    offset = std::min(offset, m_text.size());
    const auto it = std::upper_bound(m_arrStarts.begin(), m_arrStarts.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - m_arrStarts.begin()) - 1;
    // In "a\r\nb", offset 2 lies between CR and LF and is cut to 1, the line's end.
    const std::size_t end = std::min(offset, LineEnd(line));
    std::size_t units = 0;
    for (std::size_t i = m_arrStarts[line]; i < end;) {
        const CUnit u = Decode(m_text, i);
        if (i + u.m_nBytes > end)  // an offset inside a sequence: at its start
            break;
        i += u.m_nBytes;
        units += u.m_nUnits;
    }
    return {static_cast<std::int64_t>(line), static_cast<std::int64_t>(units)};
}

std::size_t CLineMap::ToOffset(CPosition position) const
{
    if (position.m_nLine < 0)
        return 0;
    if (static_cast<std::uint64_t>(position.m_nLine) >= m_arrStarts.size())
        return m_text.size();
    const auto line = static_cast<std::size_t>(position.m_nLine);
    const std::size_t end = LineEnd(line);
    std::size_t i = m_arrStarts[line];
    for (std::int64_t units = 0; i < end;) {
        const CUnit u = Decode(m_text, i);
        // A column between the two units of a surrogate pair stops before that character; a
        // negative one stays at the line's start.
        if (units + static_cast<std::int64_t>(u.m_nUnits) > position.m_nCharacter)
            break;
        units += static_cast<std::int64_t>(u.m_nUnits);
        i += u.m_nBytes;
    }
    return i;
}

}  // namespace gw_lsp
