#include "window_text.h"

#include <algorithm>
#include <cstdint>

#include "text_encoding.h"

namespace {


}  // namespace

bool IsValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = gw_text::Utf8SequenceLength(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

namespace {

// The bytes of UTF-8 that the character starting with c is shown as.
std::size_t ShownLength(unsigned char c, bool utf8)
{
    if (c == 0)
        return 3;  // U+FFFD
    if (c < 0x80)
        return 1;
    if (utf8)
        return c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return c >= 0xA0 || gw_text::Cp1252(c) < 0x800 ? 2 : 3;
}

// The shown form of bytes, as DisplayTextFromBytes; with a box's limits
// (maxOut < npos), it stops before maxOut output bytes and breaks lines.
// Returns the number of input bytes shown.
std::size_t Convert(std::string_view bytes, bool utf8, std::size_t maxOut, bool breakLines, std::string& out)
{
    std::size_t lineStart = out.size();
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        const bool startsChar = !utf8 || c < 0x80 || c >= 0xC0;
        if (startsChar && out.size() + 4 > maxOut)
            break;
        if (breakLines && startsChar && c != '\r' && c != '\n' &&
            out.size() - lineStart + ShownLength(c, utf8) > kBoxLineBytes) {
            // After the line's last blank, if it is near; else here.
            std::size_t at = out.size();
            std::size_t blank = out.find_last_of(' ', at - 1);
            if (blank != std::string::npos && blank >= lineStart && at - blank <= 256)
                at = blank + 1;
            out.insert(at, 1, '\n');
            lineStart = at + 1;
        }
        if (c == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out += '\n';
            lineStart = out.size();
        } else if (c == '\n') {
            out += '\n';
            lineStart = out.size();
        } else if (c == 0) {
            gw_text::AppendUtf8(out, 0xFFFD);
        } else if (c < 0x80 || utf8) {
            out += static_cast<char>(c);
        } else if (c < 0xA0) {
            gw_text::AppendUtf8(out, gw_text::Cp1252(c));
        } else {
            gw_text::AppendUtf8(out, c);  // 0xA0-0xFF are Latin-1's
        }
    }
    return i;
}

}  // namespace

std::string DisplayTextFromBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    Convert(bytes, IsValidUtf8(bytes), std::string::npos, false, out);
    return out;
}

std::string BoxTextFromBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(std::min(bytes.size(), kBoxShownBytes) + 128);
    const std::size_t shown = Convert(bytes, IsValidUtf8(bytes), kBoxShownBytes, true, out);
    if (shown < bytes.size())
        out += "\n[The box shows the first " + std::to_string(shown) + " of the text's " +
               std::to_string(bytes.size()) + " bytes.]";
    return out;
}

std::string BytesFromDisplayText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
