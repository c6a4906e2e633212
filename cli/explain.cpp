/*
 * Shows how a phrase came about, step by step, as text lines or JSON. Explain traces the phrase
 * with one of two observers, which receives each reference and group as it happens and the reason
 * for stopping at the end. CLineWriter appends straight to the caller's output, while CJsonWriter
 * collects a fragment that Explain hands to AppendPhraseRecord. Both count each step through their
 * Begin, which also applies the limit on shown steps, so a new kind of step must call it exactly
 * once.
 */
#include "explain.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

// Deeper steps are indented as this deep and say their depth: a chain of
// a million references must not write a million blanks on each line.
constexpr std::uint64_t kDeepestIndent = 50;

// A phrase-file text readable on one line: \r \n \t \\, \xHH for the
// other bytes below 32 and for 127; bytes above 127 as they are.
std::string Escaped(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // Where char is signed, bytes above 127 are negative and would pass the test for below 32
        // without this cast.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c == 127) {
                // Room for the backslash, the x, two digits and the closing zero: byte 7 becomes
                // \x07.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

// Writes the steps as lines.
class CLineWriter : public CTraceObserver {
public:
    CLineWriter(const std::string& file, bool all, std::string& out) : m_strFile(file), m_bAll(all), m_out(out) {}

    bool WantsText() const override { return true; }

    void OnReference(const CTraceReference& r) override
    {
        if (!Begin(r.m_nDepth))
            return;
        m_out += Escaped(r.m_strName);
        m_out += " -> ";
        // This test must come first, since the code below reads the rule. An undefined name still
        // counts as a step.
        if (!r.m_pRule) {
            m_out += "!!Replace Error!!\n";
            return;
        }
        if (r.m_nCount == 0) {
            m_out += "0/0 (no alternatives: it vanishes)\n";
            return;
        }
        m_out += std::to_string(r.m_nChoice) + "/" + std::to_string(r.m_nCount);
        m_out += r.m_nCount == 1 ? " (the only alternative) " : " ";
        const std::int32_t line = r.m_pRule->GetLine(r.m_nChoice);
        m_out += line > 0 ? m_strFile + ":" + std::to_string(line) + ": " : std::string("built in: ");
        m_out += Escaped(r.m_pRule->View(r.m_nChoice));
        m_out += '\n';
    }

    void OnGroup(const CTraceGroup& g) override
    {
        if (!Begin(g.m_nDepth))
            return;
        m_out += Escaped(g.m_strText);
        // The text may be shorter than the group it stands for; m_nLength is the full length, so
        // the dots mark a shortened one.
        if (g.m_nLength > g.m_strText.size())
            m_out += "...";
        const char* verdict = g.m_cKind == '(' ? (g.m_bKept ? " kept" : " dropped") : (g.m_bKept ? " again" : " ended");
        m_out += verdict;
        // The sign follows m_bKept and is not compared again here: a kept '(' group with draw 30
        // and threshold 50 reads "kept (draw 30 < 50)".
        m_out += " (draw " + std::to_string(g.m_nDraw) + (g.m_bKept ? " < " : " >= ") +
                 std::to_string(g.m_nThreshold) + ")\n";
    }

    void OnEnd(const CTraceEnd& e) override
    {
        // Hidden steps were counted too, so 10250 steps without m_bAll report 250 left out.
        if (m_nSteps > CExplainer::kShownSteps && !m_bAll)
            m_out += "  ... " + std::to_string(m_nSteps - CExplainer::kShownSteps) +
                     " more steps left out (--explain-all shows them)\n";
        const std::string max = std::to_string(e.m_nMaxLength);
        switch (e.m_eStop) {
        case ETraceStop::lengthReached:
            m_out += "  stopped: the working text reached the maximum length (" + max + ") with groups left\n";
            break;
        case ETraceStop::expansionLimit:
            m_out += "  stopped: the expansion limit of " + std::to_string(e.m_nBudget) + " replacements was reached\n";
            break;
        case ETraceStop::workingLimit:
            m_out += "  stopped: the working text reached the expansion limit on its size\n";
            break;
        case ETraceStop::unclosed:
            m_out += "  stopped: an opening bracket without its closing bracket\n";
            break;
        case ETraceStop::openQuote:
            m_out += "  stopped: a double quote without its partner protects the rest\n";
            break;
        default:
            break;
        }
        // Independent of the stop reason: a phrase can be cut whatever ended its expansion.
        if (e.m_bCut)
            m_out += "  cut: the phrase was longer than the maximum length (" + max + ")\n";
    }

private:
    // Counts the step; true, with the indentation written, when it is shown.
    bool Begin(std::uint64_t depth)
    {
        // The increment stands first so that the count moves on even when the step is hidden or
        // all are shown; OnEnd relies on it.
        if (++m_nSteps > CExplainer::kShownSteps && !m_bAll)
            return false;
        // Depth 0 gets 2 blanks and depth 3 gets 8. From depth 50 on it stays at 102, and deeper
        // steps add their depth in words.
        m_out.append(2 * (std::min(depth, kDeepestIndent) + 1), ' ');
        if (depth > kDeepestIndent)
            m_out += "(depth " + std::to_string(depth) + ") ";
        return true;
    }

    const std::string& m_strFile;
    bool m_bAll;
    std::string& m_out;
    std::uint64_t m_nSteps = 0;
};

// Writes the steps as the members of a JSON object: ", "steps": [...]".
class CJsonWriter : public CTraceObserver {
public:
    // The fragment starts with a comma because it continues an object that already has members. It
    // is complete only after OnEnd has closed the array.
    CJsonWriter(const std::string& file, bool all) : m_strFile(file), m_bAll(all) { m_out = ", \"steps\": ["; }

    bool WantsText() const override { return true; }

    void OnReference(const CTraceReference& r) override
    {
        if (!Begin())
            return;
        m_out += "{\"depth\": " + std::to_string(r.m_nDepth) + ", \"rule\": " + JsonString(r.m_strName);
        if (!r.m_pRule) {
            m_out += ", \"undefined\": true}";
            return;
        }
        m_out += ", \"choice\": " + std::to_string(r.m_nChoice) + ", \"of\": " + std::to_string(r.m_nCount);
        if (r.m_nDraw >= 0)
            m_out += ", \"draw\": " + std::to_string(r.m_nDraw);
        // With choice 0 there is no alternative whose line and text could be looked up. The line
        // is written as it is, without the "built in" wording of CLineWriter.
        if (r.m_nChoice) {
            m_out += ", \"file\": " + JsonString(m_strFile) +
                     ", \"line\": " + std::to_string(r.m_pRule->GetLine(r.m_nChoice)) +
                     ", \"text\": " + JsonString(r.m_pRule->View(r.m_nChoice));
        }
        m_out += '}';
    }

    void OnGroup(const CTraceGroup& g) override
    {
        if (!Begin())
            return;
        m_out += "{\"depth\": " + std::to_string(g.m_nDepth) + ", \"group\": " + JsonString(g.m_strText);
        if (g.m_nLength > g.m_strText.size())
            m_out += ", \"length\": " + std::to_string(g.m_nLength);
        m_out += g.m_cKind == '(' ? ", \"kept\": " : ", \"again\": ";
        m_out += g.m_bKept ? "true" : "false";
        m_out += ", \"draw\": " + std::to_string(g.m_nDraw) + ", \"threshold\": " + std::to_string(g.m_nThreshold) + "}";
    }

    void OnEnd(const CTraceEnd& e) override
    {
        m_out += ']';
        if (m_nSteps > CExplainer::kShownSteps && !m_bAll)
            m_out += ", \"steps_left_out\": " + std::to_string(m_nSteps - CExplainer::kShownSteps);
        // Indexed by the value of ETraceStop, so the order must match that enumeration; a new
        // enumerator needs its entry here, or the index picks a wrong text or runs past the end.
        static const char* const kStops[] = {"complete", "open quote", "unclosed bracket", "maximum length",
                                             "expansion limit", "expansion limit", "not loaded"};
        m_out += ", \"stopped\": \"" + std::string(kStops[static_cast<int>(e.m_eStop)]) + "\"";
        m_out += e.m_bCut ? ", \"cut\": true" : ", \"cut\": false";
    }

    const std::string& Members() const { return m_out; }

private:
    bool Begin()
    {
        if (++m_nSteps > CExplainer::kShownSteps && !m_bAll)
            return false;
        // The comma goes before each shown step but the first. Hidden steps have returned above,
        // so none is left dangling before the closing bracket.
        if (m_nSteps > 1)
            m_out += ", ";
        return true;
    }

    const std::string& m_strFile;
    bool m_bAll;
    std::string m_out;
    std::uint64_t m_nSteps = 0;
};

}  // namespace

// A fresh writer per call restarts the step count for each phrase. In JSON the record is appended
// after the trace, when phrase and steps are both complete; as lines, the heading must be in out
// before the trace, because the writer appends its steps there directly. The tracer takes the seed
// as an int, so 4294967295 goes in as -1, but the output keeps the unsigned number.
void CExplainer::Explain(std::uint32_t seed, int level, std::string& out)
{
    std::string phrase;
    if (m_format.m_bJson) {
        CJsonWriter writer(m_strFile, m_bAll);
        m_tracer.Trace(static_cast<int>(seed), level, writer, phrase);
        AppendPhraseRecord(m_format, seed, level, phrase, out, writer.Members());
        return;
    }
    out += "seed " + std::to_string(seed) + " level " + std::to_string(level) + "\n";
    CLineWriter writer(m_strFile, m_bAll, out);
    m_tracer.Trace(static_cast<int>(seed), level, writer, phrase);
    AppendPhraseRecord(m_format, seed, level, phrase, out);
}
