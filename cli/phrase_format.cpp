/*
 * Builds the text written for one phrase, as a JSON object or as the raw bytes, and reads the
 * separator that ends it. Records are appended, so a caller can gather many in one string.
 */
#include "phrase_format.h"

#include <nlohmann/json.hpp>

#include "text_encoding.h"

namespace {


bool IsUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = gw_text::Utf8SequenceLength(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Each byte becomes one character: 0xE9 turns into the two bytes C3 A9.
std::string FromCp1252(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else
            gw_text::AppendUtf8(out, gw_text::Cp1252(c));
    }
    return out;
}

}  // namespace

// The check comes first because dump throws on invalid UTF-8. One bad sequence makes the whole
// text be read as Windows-1252.
std::string JsonString(std::string_view bytes)
{
    // Text that was not UTF-8 goes out as ASCII: its every other byte then
    // shows as the \u escape of its Windows-1252 character.
    if (IsUtf8(bytes))
        return nlohmann::json(std::string(bytes)).dump();
    return nlohmann::json(FromCp1252(bytes)).dump(-1, ' ', true);
}

// jsonMembers goes in unescaped before the closing brace, so it must bring its own leading comma;
// without JSON it is ignored. JSON carries the seed whatever m_bSeeds says.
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
        // Steps onto the escaped character; a lone backslash at the end is refused.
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
