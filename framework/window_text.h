// How the bytes given to a window's text are shown: UTF-8 when the whole
// text is valid UTF-8, else Windows-1252, byte by byte. "\r\n", and a lone
// "\r" or "\n", break a line; a zero byte shows as U+FFFD. The result is
// UTF-8 with "\n" line breaks.
#pragma once

#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);
std::string DisplayTextFromBytes(std::string_view bytes);
// The shown text back to bytes: UTF-8 with "\r\n" line breaks.
std::string BytesFromDisplayText(std::string_view utf8);
