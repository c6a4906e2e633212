#include "rule_table.h"

CRule* CRuleTable::Append(std::string_view name)
{
    m_arrRules.push_back(std::make_unique<CRule>(name));
    CRule* rule = m_arrRules.back().get();
    m_index[Key(rule->Name())] = rule;  // the key views the rule's own name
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
}
