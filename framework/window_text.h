// How the bytes given to a window's text are shown: UTF-8 when the whole
// text is valid UTF-8, else Windows-1252, byte by byte. "\r\n", and a lone
// "\r" or "\n", break a line; a zero byte shows as U+FFFD. The result is
// UTF-8 with "\n" line breaks.
#pragma once

#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);
std::string DisplayTextFromBytes(std::string_view bytes);

// A multi-line text box shows at most kBoxShownBytes of its text, then a
// line that says how much it left out; and it breaks a line longer than
// kBoxLineBytes (after a blank near the end, if there is one), because
// laying out one line takes time quadratic in its length (16 K
// characters, 0.1 s; 1 MB, two minutes). Both are bytes of the UTF-8
// shown text.
inline constexpr std::size_t kBoxShownBytes = std::size_t{1} << 20;
inline constexpr std::size_t kBoxLineBytes = 2048;
std::string BoxTextFromBytes(std::string_view bytes);

// The shown text back to bytes: UTF-8 with "\r\n" line breaks.
std::string BytesFromDisplayText(std::string_view utf8);
