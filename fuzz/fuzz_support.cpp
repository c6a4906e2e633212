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
    for (unsigned char c : s) {
        if (c == 0 || c == 254 || c == 255)
            return true;
    }
    return false;
}

// ORDER: every message the reader writes, "%d" standing for the line.
const char* const kMessages[] = {
    "Warning: line %d has mis-matched ()",
    "Warning: line %d has mis-matched <>",
    "Error: line %d: [ does not have matching ]",
    "Error: line %d ] does not have matching [",
    "Error: line %d: { does not have matching }",
    "Error: line %d } does not have matching {",
    "Error: line %d: unrecongized keyword",
    "Error: line %d: {Define} missing rule name",
    "Error: line %d sets an illegal maximum length",
    "Warning: line %d sets a suspicouly low maximum length",
    "Warning: Item ending on line %d has mis-matched ()",
    "Warning: Item ending on line %d has mis-matched <>",
    "Warning: Item ending on line %d has mis-matcched []",
    "Warning: Item ending on line %d has mis-matcched {}",
};

// The line number when `line` is `format` with a decimal in place of %d.
long MatchMessage(std::string_view line, std::string_view format)
{
    std::size_t at = format.find("%d");
    std::string_view head = format.substr(0, at), tail = format.substr(at + 2);
    if (line.size() <= head.size() + tail.size() || line.substr(0, head.size()) != head ||
        line.substr(line.size() - tail.size()) != tail)
        return -1;
    std::string_view digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (digits.size() > 10 || digits[0] == '0')
        return -1;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// True when `line` is a reader message naming a line from 1 to `lines`
// and starting with `kind`.
bool IsReaderMessage(std::string_view line, std::string_view kind, std::size_t lines)
{
    if (line.substr(0, kind.size()) != kind)
        return false;
    for (const char* format : kMessages) {
        long n = MatchMessage(line, format);
        if (n >= 0)
            return n >= 1 && static_cast<std::size_t>(n) <= lines;
    }
    return false;
}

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
    static const std::size_t kChunks[] = {1, 2, 3, 7, 64, 4093, 1u << 16, 1u << 16};
    const std::uint64_t h = Hash(bytes);
    gw_test::CReadPlan plan;
    plan.chunk = kChunks[h & 7];
    if (((h >> 8) & 7) == 0)
        plan.failAtByte = static_cast<std::size_t>((h >> 16) % (bytes.size() + 1));
    plan.serve = bytes;
    return plan;
}

CServedFile::CServedFile(std::string_view bytes)
    : m_bFails(Plan(bytes).failAtByte.has_value()), m_fault(Plan(bytes))
{
}

std::size_t CountLines(std::string_view bytes)
{
    std::size_t n = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    return n + (!bytes.empty() && bytes.back() != '\n');
}

void CheckLoad(const CPhraseEngine& engine, bool loaded, std::string_view bytes,
               bool readFails, std::size_t first)
{
    Check(engine.IsLoaded() == loaded, "the loaded flag is the result");
    // A UTF-8 byte order mark before line 1 is no text of the file.
    const std::string_view text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    if (!readFails)
        Check(loaded == !text.empty(), "a load succeeds exactly when the file holds a line");

    const CRuleTable& rules = engine.GetRules();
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
    for (const std::string& w : engine.GetWarnings())
        Check(IsReaderMessage(w, "Warning: ", lines), "a warning of a known shape and line");
    const CStringList& errors = engine.GetErrors();
    for (std::size_t i = 0; i < errors.size(); ++i) {
        bool fileError = readFails && !loaded && i + 1 == errors.size();
        if (fileError)
            Check(errors[i] == "hardIO: ", "a failed read is reported by its cause");
        else
            Check(IsReaderMessage(errors[i], "Error: ", lines), "an error of a known shape and line");
    }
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
    for (const std::string& w : engine.GetWarnings())
        AppendCounted(out += "W", w);
    for (const std::string& e : engine.GetErrors())
        AppendCounted(out += "E", e);
    out += 'M';
    out += std::to_string(engine.GetMaxLength());
    return out;
}

}  // namespace gw_fuzz
