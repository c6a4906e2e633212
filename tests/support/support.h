// Test-only helpers shared by the engine, tool and fuzz tests: temp
// phrase files, a compact dump of the rule table, a reference lookup and
// read-fault injection. Never linked into the product.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// While alive, every read behind CStdioFile::ReadString returns at most
// `chunk` bytes (0: no limit), and read number `failAt` (counting from 1;
// 0: never) fails with errno `err`. Reads after the failure succeed again.
// With chunk 1, failAt N fails at byte N - 1 of the file.
class CReadFault {
public:
    explicit CReadFault(long failAt, std::size_t chunk = 0, int err = 5 /* EIO */);
    ~CReadFault();
    CReadFault(const CReadFault&) = delete;
    CReadFault& operator=(const CReadFault&) = delete;

    long Calls() const;   // reads so far
    bool Fired() const;   // the failure has happened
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
        e.m_strPending.clear();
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
        return s + e.m_strPending.substr(e.m_nPendingPos);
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
