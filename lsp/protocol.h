// The protocol's base: messages framed by a Content-Length header on a
// byte stream, the shape of ranges, and the error codes of JSON-RPC.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "document_index.h"
#include "text_positions.h"

namespace gw_lsp {

// A message larger than this is skipped unread: no client sends one, and
// a header that claims it must not make the server hold it.
constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

enum class CReadResult {
    message,  // body holds one message's content
    skipped,  // a header without a usable length, or too large a message
    end,      // the input ended (at or within a message)
};
CReadResult ReadMessage(std::istream& in, std::string& body);

// A message's content as JSON, discarded (is_discarded()) when it is not
// JSON. The same as the library's parser, faster on the long strings a
// document's text makes: those are read here, the rest by the library.
nlohmann::json ParseMessage(std::string_view content);

// Header and content. Text that is not UTF-8 becomes U+FFFD, so that
// any bytes of a document can be answered.
std::string FrameMessage(const nlohmann::json& message);

namespace rpc {
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;
}  // namespace rpc

nlohmann::json PositionToJson(CPosition p);
nlohmann::json RangeToJson(const CLineMap& lines, CTextRange range);
// An LSP position ({line, character}) as an offset; throws the library's
// type error when it is not one.
std::size_t OffsetOf(const CLineMap& lines, const nlohmann::json& position);

}  // namespace gw_lsp
