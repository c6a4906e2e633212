/*
 * Finds rules by name and clears them, also on destruction.
 */
#include "phrase_engine.h"

CPhraseEngine::CPhraseEngine() = default;

CPhraseEngine::~CPhraseEngine()
{
    ClearRules();
}

// Null for an unknown name.
CRule* CPhraseEngine::FindRule(std::string_view name) const
{
    return m_arrRules.Find(name);
}

void CPhraseEngine::ClearRules()
{
    m_arrRules.Clear();
}
