/*
 * Turns input bytes into a repeatable simulated read and checks the state an engine is left in.
 * Chunk size and failure point come from a hash of the bytes alone, so a kept input replays the
 * same way. CheckLoad goes through the rule table, the lookups and the diagnostics in turn, and a
 * property that does not hold ends the process through Check. For a table that still holds an
 * earlier load's rules, CheckLoad and Snapshot take the same first index.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace gw_fuzz {

namespace {

std::uint64_t Hash(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

bool HoldsReservedByte(std::string_view s)
{
    // The unsigned type matters: as a signed char, byte 254 would read as -2 and match neither
    // constant.
    for (unsigned char c : s) {
        if (c == 0 || c == 254 || c == 255)
            return true;
    }
    return false;
}

// True when the record is one of the reader's, names a line from 1 to
// `lines`, is in the list its kind says, and its text is the one the
// formatter makes of it.
bool IsReaderRecord(const CPhraseEngine& engine, const CDiagnostic& d, std::size_t lines)
{
    // A file error is legitimate only as the last record of a failed read, which CheckLoad tests
    // itself; anywhere else it fails here.
    if (d.m_eKind == EDiagnostic::kFileError || d.m_eKind == EDiagnostic::kGivenText)
        return false;
    return d.m_nLine >= 1 && static_cast<std::size_t>(d.m_nLine) <= lines &&
           d.m_bError == gw_diagnostic::IsError(d.m_eKind) &&
           engine.GetText(d) == gw_diagnostic::Format(d.m_eKind, d.m_nLine);
}

// The length prefix keeps neighbouring entries apart: "ab", "c" gives 2:ab1:c, while "a", "bc"
// gives 1:a2:bc.
void AppendCounted(std::string& out, std::string_view s)
{
    out += std::to_string(s.size());
    out += ':';
    out += s;
}

}  // namespace

void Check(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

gw_test::CReadPlan CServedFile::Plan(std::string_view bytes)
{
    // The low three hash bits index this table, so it must keep eight entries; 65536 stands twice
    // and is picked for two of the eight values.
    static const std::size_t kChunks[] = {1, 2, 3, 7, 64, 4093, 1u << 16, 1u << 16};
    const std::uint64_t h = Hash(bytes);
    gw_test::CReadPlan plan;
    plan.chunk = kChunks[h & 7];
    // Separate hash bits decide whether and where the read fails. For 10 bytes the point is 0 to
    // 10, so a failure can also follow the last byte; the + 1 keeps the modulo defined for empty
    // input.
    if (((h >> 8) & 7) == 0)
        plan.failAtByte = static_cast<std::size_t>((h >> 16) % (bytes.size() + 1));
    plan.serve = bytes;
    return plan;
}

// Both calls of Plan see the same bytes and so agree: m_bFails tells exactly whether m_fault was
// given a failure point.
CServedFile::CServedFile(std::string_view bytes)
    : m_bFails(Plan(bytes).failAtByte.has_value()), m_fault(Plan(bytes))
{
}

std::size_t CountLines(std::string_view bytes)
{
    std::size_t n = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    // Adds an unterminated last line: "a\nb" counts 1 + 1, "a\n" counts 1, and empty input 0.
    return n + (!bytes.empty() && bytes.back() != '\n');
}

void CheckLoad(const CPhraseEngine& engine, bool loaded, std::string_view bytes,
               bool readFails, std::size_t first)
{
    Check(engine.IsLoaded() == loaded, "the loaded flag is the result");
    // A UTF-8 byte order mark before line 1 is no text of the file.
    const std::string_view text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    // A lone line feed must load, a lone byte order mark must not. With a failing read either
    // result is accepted, and the checks below go by loaded.
    if (!readFails)
        Check(loaded == !text.empty(), "a load succeeds exactly when the file holds a line");

    const CRuleTable& rules = engine.GetRules();
    // Has to precede the GetAt calls below, which use indexes first to first + 2.
    Check(rules.GetSize() >= first + 3, "every load appends the built-in rules");
    Check(rules.GetAt(first).Name() == "[**MAIN**]", "the main rule comes first");
    Check(rules.GetAt(first + 1).Name() == "[cr]" && rules.GetAt(first + 1).GetSize() >= 2 &&
              rules.GetAt(first + 1).View(1) == "\r\n",
          "[cr] comes second with its line break");
    Check(rules.GetAt(first + 2).Name() == "[tab]" && rules.GetAt(first + 2).GetSize() >= 2 &&
              rules.GetAt(first + 2).View(1) == "\t",
          "[tab] comes third with its tab");
    if (text.empty() && !readFails)
        Check(rules.GetSize() == first + 3, "a file without a line adds no rule");
    if (readFails && !loaded)
        Check(rules.GetSize() == first + 3 && engine.GetMaxLength() == 256,
              "a failed read keeps nothing it read");

    // Filled from index 0, not first, because a lookup covers the whole table; a later rule of the
    // same name overwrites the earlier index.
    std::unordered_map<std::string_view, std::size_t> newest;
    for (std::size_t i = 0; i < rules.GetSize(); ++i) {
        const CRule& rule = rules.GetAt(i);
        newest[rule.Name()] = i;
        if (i < first)
            continue;
        Check(!rule.Name().empty() && rule.Name().back() == ']', "a rule name ends in ]");
        Check(!HoldsReservedByte(rule.Name()), "no byte 0, 254 or 255 in a name");
        for (std::size_t k = 1; k < rule.GetSize(); ++k) {
            Check(!rule.View(k).empty(), "no empty alternative is stored");
            Check(!HoldsReservedByte(rule.View(k)), "no byte 0, 254 or 255 in an alternative");
        }
    }
    for (const auto& [name, index] : newest)
        Check(engine.FindRule(name) == &rules.GetAt(index), "FindRule gives the newest rule");

    std::size_t lines = CountLines(bytes);
    const std::vector<CDiagnostic>& records = engine.GetDiagnostics();
    Check(records.size() == engine.GetWarnings().size() + engine.GetErrors().size(),
          "every kept line has its record");
    const CStringList& errors = engine.GetErrors();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CDiagnostic& d = records[i];
        bool fileError = readFails && !loaded && i + 1 == records.size();
        if (fileError)
            Check(d.m_eKind == EDiagnostic::kFileError && engine.GetText(d) == "hardIO: ",
                  "a failed read is reported by its cause");
        else
            Check(IsReaderRecord(engine, d, lines), "a message of a known kind and line");
    }
    // With no records the loop above checks nothing, so this catches a failure that left no
    // message.
    if (readFails && !loaded)
        Check(!errors.empty(), "a failed read is reported");
}

std::string Snapshot(const CPhraseEngine& engine, std::size_t first)
{
    std::string out;
    const CRuleTable& rules = engine.GetRules();
    for (std::size_t i = first; i < rules.GetSize(); ++i) {
        out += "R";
        for (std::size_t k = 0; k < rules.GetAt(i).GetSize(); ++k)
            AppendCounted(out, rules.GetAt(i).View(k));
    }
    // The += yields out itself, so the tag and the counted entry land in the same string.
    for (const std::string& w : engine.GetWarnings())
        AppendCounted(out += "W", w);
    for (const std::string& e : engine.GetErrors())
        AppendCounted(out += "E", e);
    out += 'M';
    out += std::to_string(engine.GetMaxLength());
    return out;
}

}  // namespace gw_fuzz
