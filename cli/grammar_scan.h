// The groups an alternative holds, as expansion would meet them if the
// alternative stood alone: its groups outside quotes, and within each
// optional or repeatable group (whose contents are scanned again once
// kept) the groups of its contents. A group that spans alternatives, or
// quotes that do, are beyond what one text can tell.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

struct CGroupSpan {
    static constexpr std::size_t kTop = static_cast<std::size_t>(-1);

    char m_cKind;            // '(', '<' or '['
    std::size_t m_nBegin;    // offset of the opening bracket
    std::size_t m_nLength;   // brackets included
    std::size_t m_nParent;   // index of the group whose contents hold it, or kTop
    std::size_t m_nDepth;    // 1 for a group at the top
};

// Outermost first: a group's parent comes before it. No recursion, so
// any nesting is safe.
std::vector<CGroupSpan> GroupsOf(std::string_view text);
