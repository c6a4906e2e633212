// The engine's ordered list of rules. It owns them. A lookup gives what
// a scan from the last rule to the first would give: the rule appended
// last among those whose name matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rule.h"

class CRuleTable {
public:
    CRuleTable() = default;
    CRuleTable(const CRuleTable&) = delete;
    CRuleTable& operator=(const CRuleTable&) = delete;

    // Appends a new rule with that name and no alternatives; the table
    // owns it. Returns the rule.
    CRule* Append(std::string_view name);

    // Names compare as zero-terminated byte strings: bytes from a zero
    // byte on take no part.
    CRule* Find(std::string_view name) const;

    // Deletes every rule, first to last.
    void Clear();

    std::size_t GetSize() const { return m_arrRules.size(); }
    bool IsEmpty() const { return m_arrRules.empty(); }
    const CRule& GetAt(std::size_t i) const { return *m_arrRules[i]; }

    // Changes with every Append and Clear and is never the same for two
    // tables: what Find answered at one stamp holds while the stamp stays.
    std::uint64_t Stamp() const { return m_nStamp; }

private:
    static std::uint64_t NextStamp();

    static std::string_view Key(std::string_view name)
    {
        return name.substr(0, name.find('\0'));
    }

    std::vector<std::unique_ptr<CRule>> m_arrRules;
    std::unordered_map<std::string_view, CRule*> m_index;  // name -> newest rule
    std::uint64_t m_nStamp = NextStamp();
};
