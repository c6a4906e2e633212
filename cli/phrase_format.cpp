#include "phrase_format.h"

#include <nlohmann/json.hpp>

namespace {

// Windows-1252's 0x80-0x9F; the five bytes it leaves undefined stand for
// the C1 control of the same number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        lo = b0 == 0xE0 ? 0xA0 : lo;
        hi = b0 == 0xED ? 0x9F : hi;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        lo = b0 == 0xF0 ? 0x90 : lo;
        hi = b0 == 0xF4 ? 0x8F : hi;
    } else {
        return 0;
    }
    if (i + n > s.size() || byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return n;
}

bool IsUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string FromCp1252(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else
            AppendUtf8(out, c < 0xA0 ? kCp1252High[c - 0x80] : c);
    }
    return out;
}

}  // namespace

std::string JsonString(std::string_view bytes)
{
    // Text that was not UTF-8 goes out as ASCII: its every other byte then
    // shows as the \u escape of its Windows-1252 character.
    if (IsUtf8(bytes))
        return nlohmann::json(std::string(bytes)).dump();
    return nlohmann::json(FromCp1252(bytes)).dump(-1, ' ', true);
}

void AppendPhraseRecord(const CPhraseFormat& format, std::uint32_t seed, int level, std::string_view phrase,
                        std::string& out, std::string_view jsonMembers)
{
    if (format.m_bJson) {
        out += "{\"seed\": ";
        out += std::to_string(seed);
        out += ", \"level\": ";
        out += std::to_string(level);
        out += ", \"phrase\": ";
        out += JsonString(phrase);
        out += jsonMembers;
        out += '}';
    } else {
        if (format.m_bSeeds) {
            out += std::to_string(seed);
            out += '\t';
        }
        out += phrase;
    }
    out += format.m_strSeparator;
}

bool ReadSeparator(std::string_view text, std::string& separator)
{
    separator.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            separator += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'n': separator += '\n'; break;
        case 't': separator += '\t'; break;
        case '0': separator += '\0'; break;
        case '\\': separator += '\\'; break;
        default: return false;
        }
    }
    return true;
}
