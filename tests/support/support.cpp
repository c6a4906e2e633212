/*
 * Gives tests phrase files on disk, text dumps of rule tables, a reference lookup and failing
 * reads. Temp files share one directory, created on first use. Both dumps go through AppendRule
 * and AppendEscaped, so their format is the same. Read faults work by swapping CStdioFile's read
 * function for FaultyRead, whose plan and progress sit in the global g_fault; a CReadFault
 * installs it and puts the old function back when it dies.
 */
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace gw_test {

namespace {

class CTempDirGuard {
public:
    CTempDirGuard()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/gw-test-XXXXXX";
        // mkdtemp overwrites the six X's in place, so templ afterwards holds the real path.
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("cannot create a temp directory: " + templ);
        m_strPath = templ;
    }
    ~CTempDirGuard()
    {
        // With ec, filesystem errors are not thrown out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
    std::string m_strPath;
};

void AppendEscaped(std::string& out, std::string_view s)
{
    static const char kHex[] = "0123456789ABCDEF";
    // Unsigned, so byte 0xE9 gives the index 14 and comes out as \xE9; a negative char would index
    // outside kHex.
    for (unsigned char c : s) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': case '|': case '{': case '}':
            out += '\\';
            out += static_cast<char>(c);
            break;
        default:
            if (c < 32 || c > 126) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

void AppendRule(std::string& out, const CRule& rule)
{
    AppendEscaped(out, rule.Name());
    out += '{';
    for (std::size_t i = 1; i < rule.GetSize(); ++i) {
        if (i > 1)
            out += '|';
        AppendEscaped(out, rule.View(i));
    }
    out += '}';
}

bool IsPristineBuiltin(const CRule& rule)
{
    // Index 0 is no alternative, so size 2 means exactly one; a built-in rule that gained another
    // is dumped.
    if (rule.GetSize() != 2)
        return false;
    return (rule.Name() == "[cr]" && rule.View(1) == "\r\n") ||
           (rule.Name() == "[tab]" && rule.View(1) == "\t");
}

// The fault seam's state: one stand-in at a time.
struct FaultState {
    CReadPlan plan;
    std::size_t pos = 0;  // bytes of the file delivered so far
    long calls = 0;
    bool fired = false;
    // The function to restore; non-null also marks a CReadFault as active.
    CStdioFile::ReadFunction previous = nullptr;
};
FaultState g_fault;

long FaultyRead(int fd, void* buf, std::size_t count)
{
    const CReadPlan& plan = g_fault.plan;
    // Failed reads count too, so failAtRead matches a single call, while the byte test keeps
    // failing until pos is rewound.
    if (++g_fault.calls == plan.failAtRead || (plan.failAtByte && g_fault.pos >= *plan.failAtByte)) {
        g_fault.fired = true;
        errno = plan.err;
        return -1;
    }
    if (plan.chunk)
        count = std::min(count, plan.chunk);
    // The check above leaves pos below failAtByte, so this cannot wrap: with failAtByte 10 and pos
    // 8, a request for 4 is cut to 2.
    if (plan.failAtByte)
        count = std::min(count, *plan.failAtByte - g_fault.pos);
    long n;
    if (plan.serve) {
        // The inner min keeps the subtraction from wrapping; once everything is served n is 0,
        // which means end of file.
        n = static_cast<long>(std::min(count, plan.serve->size() - std::min(g_fault.pos, plan.serve->size())));
        std::memcpy(buf, plan.serve->data() + g_fault.pos, static_cast<std::size_t>(n));
    } else {
        n = static_cast<long>(::read(fd, buf, count));
    }
    if (n > 0)
        g_fault.pos += static_cast<std::size_t>(n);
    return n;
}

}  // namespace

const std::string& TempDir()
{
    static CTempDirGuard s_dir;
    return s_dir.m_strPath;
}

CTempFile::CTempFile(std::string_view bytes)
{
    static unsigned long s_nNext = 0;
    m_strPath = TempDir() + "/file" + std::to_string(++s_nNext) + ".phr";
    std::ofstream out(m_strPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + m_strPath);
}

CTempFile::~CTempFile()
{
    std::remove(m_strPath.c_str());
}

bool LoadPhraseText(CPhraseEngine& engine, std::string_view text)
{
    CTempFile file(text);
    return engine.LoadPhraseFile(file.Path());
}

std::string DataPath(std::string_view name)
{
    return std::string(GW_TEST_SUPPORT_DATA_DIR) + "/" + std::string(name);
}

std::string Escape(std::string_view s)
{
    std::string out;
    AppendEscaped(out, s);
    return out;
}

std::string DumpRules(const CRuleTable& table)
{
    std::string out;
    for (std::size_t i = 0; i < table.GetSize(); ++i)
        AppendRule(out, table.GetAt(i));
    return out;
}

std::string DumpUserRules(const CRuleTable& table)
{
    std::string out;
    for (std::size_t i = 0; i < table.GetSize(); ++i) {
        if (!IsPristineBuiltin(table.GetAt(i)))
            AppendRule(out, table.GetAt(i));
    }
    return out;
}

const CRule* NaiveFindRule(const CRuleTable& table, std::string_view name)
{
    std::string wanted(name);  // c_str() stops at the first zero byte
    // Counting down makes the last of several equal names win, and an empty table skips the loop.
    for (std::size_t i = table.GetSize(); i-- > 0;) {
        if (std::strcmp(std::string(table.GetAt(i).Name()).c_str(), wanted.c_str()) == 0)
            return &table.GetAt(i);
    }
    return nullptr;
}

CReadFault::CReadFault(const CReadPlan& plan)
{
    // Throwing here skips this object's destructor, so the fault already active stays installed.
    if (g_fault.previous)
        throw std::logic_error("one CReadFault at a time");
    // Saves the current function before the next line replaces it. plan.serve is only a view, so
    // its bytes must outlive this object.
    g_fault = FaultState{plan, 0, 0, false, CStdioFile::s_pfnRead};
    CStdioFile::s_pfnRead = FaultyRead;
}

CReadFault::~CReadFault()
{
    CStdioFile::s_pfnRead = g_fault.previous;
    g_fault.previous = nullptr;
}

// The call count and fired flag carry on, so failAtRead numbers reads across both loads.
void CReadFault::Rewind() { g_fault.pos = 0; }

long CReadFault::Calls() const { return g_fault.calls; }
bool CReadFault::Fired() const { return g_fault.fired; }

}  // namespace gw_test
