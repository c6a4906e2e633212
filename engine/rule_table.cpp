#include "rule_table.h"

#include <atomic>

std::uint64_t CRuleTable::NextStamp()
{
    static std::atomic<std::uint64_t> s_nNext{1};
    return s_nNext.fetch_add(1, std::memory_order_relaxed);
}

CRule* CRuleTable::Append(std::string_view name)
{
    m_arrRules.push_back(std::make_unique<CRule>(name));
    CRule* rule = m_arrRules.back().get();
    m_index[Key(rule->Name())] = rule;  // the key views the rule's own name
    m_nStamp = NextStamp();
    return rule;
}

CRule* CRuleTable::Find(std::string_view name) const
{
    auto it = m_index.find(Key(name));
    return it == m_index.end() ? nullptr : it->second;
}

void CRuleTable::Clear()
{
    m_index.clear();
    for (auto& rule : m_arrRules)
        rule.reset();
    m_arrRules.clear();
    m_nStamp = NextStamp();
}
