#include "window_text.h"

#include <algorithm>
#include <cstdint>

namespace {

// Windows-1252's 0x80-0x9F; the five bytes it leaves undefined map to the
// C1 control of the same number, as the platform's own conversion does.
// Eight to a line, as code page tables are laid out.
// clang-format off
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return n;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = Utf8SequenceLength(bytes, i);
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
    return c >= 0xA0 || kCp1252High[c - 0x80] < 0x800 ? 2 : 3;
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
            AppendUtf8(out, 0xFFFD);
        } else if (c < 0x80 || utf8) {
            out += static_cast<char>(c);
        } else if (c < 0xA0) {
            AppendUtf8(out, kCp1252High[c - 0x80]);
        } else {
            AppendUtf8(out, c);  // 0xA0-0xFF are Latin-1's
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
