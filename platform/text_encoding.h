// The byte-to-character rules shared by every place that shows a phrase
// file's bytes as text (the window, the tool's JSON, the language server):
// a phrase is UTF-8 where it is well formed, and otherwise Windows-1252.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gw_text {

// The character byte c stands for in Windows-1252; the five bytes of
// 0x80-0x9F it leaves undefined stand for the C1 control of that number.
char32_t Cp1252(unsigned char c);

// cp (at most U+10FFFF) appended to out as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no
// surrogates, nothing past U+10FFFF, none cut off by the end), or 0.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

}  // namespace gw_text
