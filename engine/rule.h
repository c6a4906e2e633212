// A rule: its bracketed name (element 0) and its alternatives (elements
// 1 to n). Alternatives share one buffer, so a file of many short items
// costs little more than its own size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CRule {
public:
    explicit CRule(std::string_view name) : m_strName(name) {}
    CRule(const CRule&) = delete;
    CRule& operator=(const CRule&) = delete;

    // Element count: the name plus the alternatives, so always 1 or more.
    std::size_t GetSize() const { return m_arrEnds.size() + 1; }

    // Element i (0 = name) as a copy; callers keep i below GetSize().
    std::string GetAt(std::size_t i) const { return std::string(View(i)); }

    // Element i without a copy; valid until the next Add.
    std::string_view View(std::size_t i) const
    {
        if (i == 0)
            return m_strName;
        std::size_t begin = i == 1 ? 0 : m_arrEnds[i - 2];
        return std::string_view(m_strData).substr(begin, m_arrEnds[i - 1] - begin);
    }

    const std::string& Name() const { return m_strName; }

    void Add(std::string_view alternative)
    {
        m_strData.append(alternative);
        m_arrEnds.push_back(m_strData.size());
    }

private:
    const std::string m_strName;
    std::string m_strData;               // the alternatives, back to back
    std::vector<std::size_t> m_arrEnds;  // end of alternative k+1 in m_strData
};
