#include "grammar_scan.h"

namespace {

char CloserOf(char open)
{
    return open == '(' ? ')' : open == '<' ? '>' : ']';
}

// Length of the group opening at text[at] within [at, end), or 0 when it
// does not close there; only brackets of its own kind count.
std::size_t GroupLength(std::string_view text, std::size_t at, std::size_t end)
{
    const char open = text[at], close = CloserOf(open);
    std::size_t depth = 0;
    for (std::size_t i = at; i < end; ++i) {
        if (text[i] == close) {
            if (--depth == 0)
                return i - at + 1;
        } else if (text[i] == open) {
            ++depth;
        }
    }
    return 0;
}

}  // namespace

std::vector<CGroupSpan> GroupsOf(std::string_view text)
{
    struct CStretch {
        std::size_t m_nBegin, m_nEnd, m_nParent, m_nDepth;
    };
    std::vector<CGroupSpan> groups;
    std::vector<CStretch> todo{{0, text.size(), CGroupSpan::kTop, 1}};
    while (!todo.empty()) {
        const CStretch s = todo.back();
        todo.pop_back();
        std::vector<CStretch> inner;  // contents found here, scanned in their order
        for (std::size_t i = s.m_nBegin; i < s.m_nEnd; ++i) {
            const char c = text[i];
            if (c == '"') {
                const std::size_t q = text.substr(0, s.m_nEnd).find('"', i + 1);
                if (q == std::string_view::npos)
                    break;  // protects the rest
                i = q;
                continue;
            }
            if (c != '(' && c != '<' && c != '[')
                continue;
            const std::size_t length = GroupLength(text, i, s.m_nEnd);
            if (length == 0)
                break;  // an unclosed bracket stops expansion here
            groups.push_back({c, i, length, s.m_nParent, s.m_nDepth});
            if (c != '[' && length > 2)
                inner.push_back({i + 1, i + length - 1, groups.size() - 1, s.m_nDepth + 1});
            i += length - 1;
        }
        todo.insert(todo.end(), inner.rbegin(), inner.rend());
    }
    return groups;
}
