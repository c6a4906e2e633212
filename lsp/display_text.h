// Bytes of a phrase or a name as text a client can show: UTF-8 stays,
// any other byte is read as Windows-1252 (the encoding phrase files were
// written in), and line breaks and tabs are written as \n and \t.
#pragma once

#include <string>
#include <string_view>

namespace gw_lsp {

std::string DisplayText(std::string_view bytes);

}  // namespace gw_lsp
