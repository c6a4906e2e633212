// Byte offsets of a document's text and the positions an LSP client
// speaks of: a line (ended by LF, CR LF or a lone CR) and a column in
// UTF-16 code units. Bytes that are not valid UTF-8 count one unit each,
// as the replacement character a client shows for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gw_lsp {

struct CPosition {
    std::int64_t m_nLine = 0;
    std::int64_t m_nCharacter = 0;
};

class CLineMap {
public:
    explicit CLineMap(std::string_view text);

    CPosition ToPosition(std::size_t offset) const;
    // The offset of a position; a column past the line's end is its end,
    // a line past the last is the text's end.
    std::size_t ToOffset(CPosition position) const;

    std::size_t LineCount() const { return m_arrStarts.size(); }

private:
    std::size_t LineEnd(std::size_t line) const;  // before its line break

    std::string_view m_text;
    std::vector<std::size_t> m_arrStarts;
};

}  // namespace gw_lsp
