// A deliberately naive expander: the rewriting loop written out literally,
// rebuilding the whole working text from prefix, replacement and suffix
// in every pass and removing quotes one erase at a time. Quadratic, and
// obviously right; the engine's expander must match it draw for draw and
// byte for byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "engine_limits.h"
#include "phrase_engine.h"
#include "random.h"

namespace gw_test {

// Turns a bracketed name into its replacement in place. Only a rule with two or more alternatives
// costs a random draw, and the engine's expander has to agree on that to stay in step.
inline void NaiveSubstituteRule(const CPhraseEngine& engine, std::string& reference)
{
    const CRule* rule = engine.FindRule(reference);
    if (!rule) {
        reference = "!!Replace Error!!";
        return;
    }
    // Index 0 is not an alternative, so a size of 4 gives n = 3, and a draw of 7 picks 7 % 3 + 1 =
    // 2.
    std::size_t n = rule->GetSize() - 1;
    if (n == 0)
        reference = "";
    else if (n == 1)
        reference = rule->GetAt(1);
    else
        reference = rule->GetAt(static_cast<std::size_t>(GwRand()) % n + 1);
}

inline void NaiveFinishPhrase(std::int64_t maxLength, std::string& text)
{
    // After an erase the scan steps past the character that slid into pos, so a""b becomes a"b.
    for (std::size_t pos = 0; pos < text.size(); ++pos)
        if (text[pos] == '"')
            text.erase(pos, 1);
    if (static_cast<std::int64_t>(text.size()) > maxLength) {
        // 27 is the marker's length: a maximum of 256 keeps 229 characters. Below 27 nothing is
        // kept, and the marker alone exceeds the maximum.
        std::int64_t keep = std::max<std::int64_t>(maxLength - 27, 0);
        text = text.substr(0, static_cast<std::size_t>(keep)) + "!!Maximum length exceeded!!";
    }
}

inline std::string NaiveGeneratePhrase(const CPhraseEngine& engine, int seed, int level)
{
    if (!engine.IsLoaded())
        return engine.ErrorReport();
    GwSrand(seed == 0 ? static_cast<std::uint32_t>(std::time(nullptr)) : static_cast<std::uint32_t>(seed));
    // Level 5 gives 163835 / 10 = 16383; levels above 9 count as 9, giving 29490.
    const std::int64_t threshold = std::int64_t{std::min(level, 9)} * 32767 / 10;
    for (int i = 0; i < 4; ++i)
        GwRand();

    const std::int64_t maxLength = engine.GetMaxLength();
    const std::int64_t budget = gw_limits::ExpansionBudget(maxLength);
    std::int64_t made = 0;
    bool limited = false;
    std::string text = "[**MAIN**]";
    std::size_t resume = 0;
    for (;;) {
        if (static_cast<std::int64_t>(text.size()) >= maxLength)
            break;
        bool quote = false;
        char open = 0, close = 0;
        std::int64_t depth = 0;
        std::size_t s = 0, e = 0;
        bool found = false;
        for (std::size_t i = resume; i < text.size() && !found; ++i) {
            char c = text[i];
            if (quote) {
                if (c == '"')
                    quote = false;
            } else if (open == 0) {
                if (c == '"') {
                    quote = true;
                } else if (c == '(' || c == '<' || c == '[') {
                    open = c;
                    close = c == '(' ? ')' : c == '<' ? '>' : ']';
                    depth = 1;
                    s = i;
                }
            } else if (c == close) {
                // Only the opening kind nests, and quotes inside a group are ignored: (a(b)c)
                // closes at its last parenthesis, but (a[b)c] closes right after the b.
                if (--depth < 1) {
                    e = i;
                    found = true;
                }
            } else if (c == open) {
                ++depth;
            }
        }
        if (!found)
            break;
        // Tested only once a group is found, so text that finishes exactly on the budget is not
        // marked as limited.
        if (made >= budget || text.size() >= gw_limits::kMaxWorkingLength) {
            limited = true;
            break;
        }
        std::string prefix = text.substr(0, s);
        std::string suffix = text.substr(e + 1);
        std::string contents = text.substr(s + 1, e - s - 1);
        std::string next;
        if (open == '[') {
            std::string reference = text.substr(s, e - s + 1);
            NaiveSubstituteRule(engine, reference);
            next = prefix + reference + suffix;
        } else if (open == '(') {
            next = GwRand() < threshold ? prefix + contents + suffix : prefix + suffix;
        } else {
            // A hit puts the contents before the whole group, which stays for another draw: x<a>y
            // becomes xa<a>y, and a miss then leaves xay.
            next = GwRand() < threshold ? prefix + contents + text.substr(s) : prefix + suffix;
        }
        text = next;
        ++made;
        // Scanning again from s also expands groups inside the replacement.
        resume = s;
    }
    NaiveFinishPhrase(maxLength, text);
    // Added after trimming, so this marker is not cut off.
    if (limited)
        text += "!!Expansion limit reached!!";
    return text;
}

}  // namespace gw_test
