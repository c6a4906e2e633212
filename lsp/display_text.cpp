/*
 * Builds the text in one pass, copying ASCII and UTF-8 sequences and converting what remains byte
 * by byte.
 */
#include "display_text.h"

#include <cstdint>

#include "text_encoding.h"

namespace gw_lsp {

std::string DisplayText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The pair is tested before the single CR, so "\r\n" gives one \n mark and not two.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += "\\n";
            i += 2;
        } else if (c == '\n' || c == '\r') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t n = gw_text::Utf8SequenceLength(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
        } else {
            // Reached when no UTF-8 sequence starts here; only this byte is consumed.
            gw_text::AppendUtf8(out, gw_text::Cp1252(c));
            ++i;
        }
    }
    return out;
}

}  // namespace gw_lsp
