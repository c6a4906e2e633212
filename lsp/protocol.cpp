#include "protocol.h"

#include <algorithm>
#include <cctype>

namespace gw_lsp {

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The header's length, or -1 when it has none that can be used.
long long ParseLength(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    long long n = 0;
    std::size_t i = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > static_cast<long long>(kMaxMessageBytes) + 1)
            n = static_cast<long long>(kMaxMessageBytes) + 1;
    }
    return i == 0 ? -1 : n;
}

}  // namespace

CReadResult ReadMessage(std::istream& in, std::string& body)
{
    long long length = -1;
    std::string line;
    bool any = false;
    for (;;) {
        if (!std::getline(in, line))
            return CReadResult::end;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            if (any)
                break;
            continue;  // blank lines between messages
        }
        any = true;
        if (StartsWithNoCase(line, "Content-Length:"))
            length = ParseLength(std::string_view(line).substr(15));
    }
    if (length < 0)
        return CReadResult::skipped;
    if (static_cast<unsigned long long>(length) > kMaxMessageBytes) {
        in.ignore(length);
        return in ? CReadResult::skipped : CReadResult::end;
    }
    body.resize(static_cast<std::size_t>(length));
    in.read(body.data(), length);
    return in.gcount() == length ? CReadResult::message : CReadResult::end;
}

std::string FrameMessage(const nlohmann::json& message)
{
    const std::string content = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
}

nlohmann::json PositionToJson(CPosition p)
{
    return {{"line", p.m_nLine}, {"character", p.m_nCharacter}};
}

nlohmann::json RangeToJson(const CLineMap& lines, CTextRange range)
{
    return {{"start", PositionToJson(lines.ToPosition(range.m_nBegin))},
            {"end", PositionToJson(lines.ToPosition(range.m_nEnd))}};
}

std::size_t OffsetOf(const CLineMap& lines, const nlohmann::json& position)
{
    return lines.ToOffset(CPosition{position.at("line").get<std::int64_t>(),
                                    position.at("character").get<std::int64_t>()});
}

}  // namespace gw_lsp
