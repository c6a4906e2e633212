/*
 * Moves messages between a byte stream and JSON, and text offsets to and from line and character
 * positions. ReadMessage consumes a block of headers and then a body of the announced length;
 * ParseMessage parses that body. For long strings it takes a detour: it cuts them out, unescapes
 * them itself, lets the library parse the short remainder and puts the texts back by number. A
 * string the detour cannot handle sends the whole message to the library, which then decides
 * whether it is valid. FrameMessage is the way back out. Nothing is kept between calls except the
 * stream's position, which the next ReadMessage takes as the start of a header.
 */
#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "text_encoding.h"

namespace gw_lsp {

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    // The casts matter: tolower is undefined for the negative values a plain char can hold.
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
        // Clamped after each digit, so that a header with any number of digits cannot overflow n
        // and still reads as one past the limit.
        if (n > static_cast<long long>(kMaxMessageBytes) + 1)
            n = static_cast<long long>(kMaxMessageBytes) + 1;
    }
    // Digits count up to the first other character: "12abc" gives 12, "abc" and an empty value
    // give -1.
    return i == 0 ? -1 : n;
}

// Strings this long are read by LongString; shorter ones are left to the
// library, whose reading costs little for them.
constexpr std::size_t kLongString = 4096;

// A long string's stand-in while the library reads the rest: a NUL first,
// which a message can only write as this escape, so that where the message
// holds none, no string of its own can be taken for one.
constexpr std::string_view kNulEscape = "\\u0000";
// In its escaped form, as it goes into the skeleton; ParseMessage looks for it with a real NUL, as
// the library has unescaped it by then.
constexpr std::string_view kPlaceholder = "\\u0000gw-long-";

int HexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The text of the JSON string whose content is body (between its quotes),
// unescaped; false where the library would refuse it.
bool LongString(std::string_view body, std::string& out)
{
    out.clear();
    out.reserve(body.size());
    // Reads four hex digits at a position without moving i; -1 when fewer are left or one is not a
    // digit.
    auto hex4 = [&](std::size_t at) -> long {
        if (at + 4 > body.size())
            return -1;
        long v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = HexValue(body[at + k]);
            if (h < 0)
                return -1;
            v = v * 16 + h;
        }
        return v;
    };
    for (std::size_t i = 0; i < body.size();) {
        const auto c = static_cast<unsigned char>(body[i]);
        // Runs of plain ASCII are copied in one piece, which is where the time is saved on a
        // document's text.
        if (c >= 0x20 && c < 0x80 && c != '\\') {
            const std::size_t start = i;
            while (i < body.size() && static_cast<unsigned char>(body[i]) >= 0x20 &&
                   static_cast<unsigned char>(body[i]) < 0x80 && body[i] != '\\')
                ++i;
            out.append(body, start, i - start);
            continue;
        }
        // JSON allows control characters in a string only as escapes.
        if (c < 0x20)
            return false;
        if (c >= 0x80) {
            const std::size_t n = gw_text::Utf8SequenceLength(body, i);
            if (n == 0)
                return false;
            out.append(body, i, n);
            i += n;
            continue;
        }
        if (i + 1 >= body.size())
            return false;
        const char e = body[i + 1];
        // Now past the letter: for "u", i stands at the first hex digit. The other cases continue
        // the outer loop, not the switch.
        i += 2;
        switch (e) {
        case '"': out += '"'; continue;
        case '\\': out += '\\'; continue;
        case '/': out += '/'; continue;
        case 'b': out += '\b'; continue;
        case 'f': out += '\f'; continue;
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 't': out += '\t'; continue;
        case 'u': break;
        default: return false;
        }
        long cp = hex4(i);
        if (cp < 0)
            return false;
        i += 4;
        // A low surrogate is valid only after a high one, which the next branch consumes together
        // with it.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 > body.size() || body[i] != '\\' || body[i + 1] != 'u')
                return false;
            const long low = hex4(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        gw_text::AppendUtf8(out, static_cast<char32_t>(cp));
    }
    return true;
}

}  // namespace

nlohmann::json ParseMessage(std::string_view content)
{
    using nlohmann::json;
    // A message below the limit cannot hold a long string. The search also hits an escaped
    // backslash followed by u0000, which costs only the shortcut.
    if (content.size() < kLongString || content.find(kNulEscape) != std::string_view::npos)
        return json::parse(content, nullptr, false);
    // The message with each long string put in place by a placeholder, the
    // strings read here; anything unusual goes to the library whole.
    std::string skeleton;
    std::vector<std::string> strings;
    std::size_t copied = 0;
    // Strings are stepped over whole, so the next quote found is an opening one.
    for (std::size_t i = content.find('"'); i != std::string_view::npos; i = content.find('"', i)) {
        std::size_t end = i + 1;
        // A backslash takes the following byte with it, so \" does not end the string. The step of
        // two can pass the end, hence the >= below.
        while (end < content.size() && content[end] != '"')
            end += content[end] == '\\' ? 2 : 1;
        if (end >= content.size())
            return json::parse(content, nullptr, false);
        if (end - i - 1 >= kLongString) {
            // A placeholder used as a key would stay in the message, since the loop at the end
            // visits values only.
            const std::size_t next = content.find_first_not_of(" \t\r\n", end + 1);
            if (next != std::string_view::npos && content[next] == ':')
                return json::parse(content, nullptr, false);  // a key: rare enough to leave whole
            std::string text;
            if (!LongString(content.substr(i + 1, end - i - 1), text))
                return json::parse(content, nullptr, false);
            skeleton.append(content, copied, i - copied);
            skeleton += '"';
            skeleton += kPlaceholder;
            // The number is the index the text gets in strings, so it is written before the
            // push_back.
            skeleton += std::to_string(strings.size());
            skeleton += '"';
            copied = end + 1;
            strings.push_back(std::move(text));
        }
        i = end + 1;
    }
    if (strings.empty())
        return json::parse(content, nullptr, false);
    skeleton.append(content, copied, std::string_view::npos);
    json message = json::parse(skeleton, nullptr, false);
    if (message.is_discarded())
        return message;
    // Each placeholder back to its string; no recursion the message controls.
    const std::string prefix = std::string(1, '\0') + "gw-long-";
    // An explicit stack instead of recursion. The pointers stay good because only string values
    // are replaced and no container changes its size.
    std::vector<json*> todo{&message};
    while (!todo.empty()) {
        json* j = todo.back();
        todo.pop_back();
        if (j->is_structured()) {
            for (json& child : *j)
                todo.push_back(&child);
        } else if (j->is_string()) {
            const std::string& s = j->get_ref<const std::string&>();
            if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0) {
                // s refers into *j and is gone once the value is replaced, so the number is read
                // first.
                const std::size_t k = std::stoul(s.substr(prefix.size()));
                if (k < strings.size())
                    *j = std::move(strings[k]);
            }
        }
    }
    return message;
}

CReadResult ReadMessage(std::istream& in, std::string& body)
{
    long long length = -1;
    std::string line;
    bool any = false;
    for (;;) {
        if (!std::getline(in, line))
            return CReadResult::end;
        // getline removes only the "\n"; lines without "\r" are accepted too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            if (any)
                break;
            continue;  // blank lines between messages
        }
        any = true;
        // The name with its colon is 15 characters long. Other headers are passed over, and of
        // several lengths the last counts.
        if (StartsWithNoCase(line, "Content-Length:"))
            length = ParseLength(std::string_view(line).substr(15));
    }
    // Without a length the end of a body is unknown: none is read, and the next call goes on right
    // after the blank line.
    if (length < 0)
        return CReadResult::skipped;
    if (static_cast<unsigned long long>(length) > kMaxMessageBytes) {
        in.ignore(length);
        return in ? CReadResult::skipped : CReadResult::end;
    }
    body.resize(static_cast<std::size_t>(length));
    in.read(body.data(), length);
    // Fewer bytes than announced mean that the input ended inside the body. A length of 0 is a
    // message with an empty body, which ParseMessage then discards.
    return in.gcount() == length ? CReadResult::message : CReadResult::end;
}

std::string FrameMessage(const nlohmann::json& message)
{
    // Compact, on one line. The length is taken from the dumped text because the header counts
    // bytes after escaping and replacement.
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
    // A missing member and one of the wrong type both throw a json::exception, which the server
    // answers as invalid parameters.
    return lines.ToOffset(CPosition{position.at("line").get<std::int64_t>(),
                                    position.at("character").get<std::int64_t>()});
}

}  // namespace gw_lsp
