// Test-only helpers shared by the engine, tool and fuzz tests: temp
// phrase files, a compact dump of the rule table, a reference lookup and
// read-fault injection. Never linked into the product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phrase_engine.h"

namespace gw_test {

// A per-process directory under $TMPDIR (or /tmp), removed with all its
// content at exit. Use it for paths that must not exist, or for files a
// test builds itself.
const std::string& TempDir();

// A file holding exactly `bytes`, removed when the object dies. Use it
// when a test needs the path (to load twice, to load from the tool).
class CTempFile {
public:
    explicit CTempFile(std::string_view bytes);
    ~CTempFile();
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Writes `text` to a temp file, loads it into `engine` and removes the
// file; returns what LoadPhraseFile returned. The common one-liner.
bool LoadPhraseText(CPhraseEngine& engine, std::string_view text);

// Path of a fixture in tests/data.
std::string DataPath(std::string_view name);

// The bytes of `s` readable on one line: \r \n \t, \xHH for other bytes
// below 32 or above 126, and a backslash before \ | { }.
std::string Escape(std::string_view s);

// The whole rule table, one rule after the other as name{alt|alt},
// escaped as above: "[**MAIN**]{a|b}[cr]{\r\n}[tab]{\t}[x]{}".
std::string DumpRules(const CRuleTable& table);

// DumpRules without the rules "[cr]" and "[tab]" while they hold just
// their built-in alternative, so a case shows only what the file added:
// "[**MAIN**]{a|b}[x]{}".
std::string DumpUserRules(const CRuleTable& table);

// Lookup by a plain scan from the last rule to the first, comparing names
// as zero-terminated byte strings: the reference for CRuleTable::Find.
const CRule* NaiveFindRule(const CRuleTable& table, std::string_view name);

// The read-fault stand-in of the tests and the fuzzers. While alive,
// every read behind CStdioFile::ReadString (of a file opened by path)
// goes through it:
// - it returns at most `chunk` bytes (0: as many as asked);
// - read number `failAtRead` (counting from 1; 0: never) fails with errno
//   `err`, once: the reads after it succeed again. With chunk 1, read N
//   would have delivered byte N - 1 of the file;
// - with `failAtByte`, reads stop short of that byte of the file, and every
//   read from there fails with `err`, as a bad sector does;
// - with `serve`, the bytes come from there instead of the opened file
//   (any file will do, /dev/null say), and nothing touches the disk.
struct CReadPlan {
    std::size_t chunk = 0;
    long failAtRead = 0;
    std::optional<std::size_t> failAtByte;
    int err = 5;  // EIO
    std::optional<std::string_view> serve;
};

class CReadFault {
public:
    explicit CReadFault(const CReadPlan& plan);
    explicit CReadFault(long failAtRead, std::size_t chunk = 0, int err = 5 /* EIO */)
        : CReadFault(CReadPlan{chunk, failAtRead, std::nullopt, err, std::nullopt}) {}
    ~CReadFault();
    CReadFault(const CReadFault&) = delete;
    CReadFault& operator=(const CReadFault&) = delete;

    long Calls() const;   // reads so far
    bool Fired() const;   // a failure has happened
    void Rewind();        // the file from its start again, for a second load
};

}  // namespace gw_test

// Reaches the engine's private character source and reader state. Other
// test files may add static members here; keep it the one definition.
class CPhraseEngineTestAccess {
public:
    // Opens path as a load would, with an empty pending line and line 0,
    // so ReadChar and UnreadChar can be driven directly.
    static bool Open(CPhraseEngine& e, const std::string& path)
    {
        e.m_strPending = {};
        e.m_nPendingPos = 0;
        e.m_strPushed.clear();
        e.m_nLine = 0;
        CFileException error;
        return e.m_file.Open(path, CStdioFile::modeRead | CStdioFile::typeText, &error);
    }
    static unsigned char ReadChar(CPhraseEngine& e) { return e.ReadChar(); }
    static void UnreadChar(CPhraseEngine& e, unsigned char c) { e.UnreadChar(c); }
    static std::int32_t Line(const CPhraseEngine& e) { return e.m_nLine; }
    static bool FileOpen(const CPhraseEngine& e) { return e.m_file.IsOpen(); }
    // What ReadChar would hand out before going to the file again.
    static std::string Pending(const CPhraseEngine& e)
    {
        std::string s(e.m_strPushed.rbegin(), e.m_strPushed.rend());
        return s.append(e.m_strPending.substr(e.m_nPendingPos));
    }

    // Expansion: rule tables no phrase file can spell (an unmatched "]",
    // an empty alternative), any maximum length, and the two helpers.
    static CRule* AddRule(CPhraseEngine& e, std::string_view name) { return e.m_arrRules.Append(name); }
    static void SetLoaded(CPhraseEngine& e, bool loaded, std::int32_t maxLength)
    {
        e.m_bLoaded = loaded;
        e.m_nMaxLength = maxLength;
    }
    static void SubstituteRule(CPhraseEngine& e, std::string& reference) { e.SubstituteRule(reference); }
    static void FinishPhrase(CPhraseEngine& e, std::string& text) { e.FinishPhrase(text); }
};

namespace gw_test {

struct RuleDef {
    std::string name;
    std::vector<std::string> alternatives;
};

// A loaded engine holding the built-in rules, then main's alternatives,
// then the other rules in order: tables no phrase file need spell.
inline void Fill(CPhraseEngine& e, const std::vector<std::string>& main, const std::vector<RuleDef>& rules,
                 std::int32_t maxLength = 256)
{
    CRule* m = CPhraseEngineTestAccess::AddRule(e, "[**MAIN**]");
    CPhraseEngineTestAccess::AddRule(e, "[cr]")->Add("\r\n");
    CPhraseEngineTestAccess::AddRule(e, "[tab]")->Add("\t");
    for (const std::string& a : main)
        m->Add(a);
    for (const RuleDef& r : rules) {
        CRule* rule = CPhraseEngineTestAccess::AddRule(e, r.name);
        for (const std::string& a : r.alternatives)
            rule->Add(a);
    }
    CPhraseEngineTestAccess::SetLoaded(e, true, maxLength);
}

}  // namespace gw_test
