// The phrase engine: reads a phrase file into a table of rules and
// expands random phrases from it.
//
// A phrase file holds items; each item is one alternative of the current
// rule. Items end at "|", and at line ends, empty lines or only at "|"
// depending on the line mode ({Line}, {Multiline}, {Format}). {Define}[name]
// makes [name] the current rule, {Main} returns to [**MAIN**],
// {SetMaxLength}N sets the phrase length cap. "/" starts a comment, a
// final "~" joins two lines, double quotes protect literal text.
//
// Expansion starts from "[**MAIN**]" and replaces, pass by pass, the
// first group outside quotes: [rule] by one of its alternatives, (part)
// by its contents or nothing, <part> by its contents and itself again or
// nothing. Draws come from the calling thread's generator (random.h),
// which GeneratePhrase reseeds: one seed, level and file always give one
// phrase. Several threads may expand at once from one engine that nothing
// loads meanwhile: what an expansion writes is its thread's own.
//
// The engine never throws and never prints: every problem of a file is
// a line in the warnings or errors list; every problem of an expansion
// is marker text in the phrase.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic.h"
#include "engine_limits.h"
#include "file_exception.h"
#include "object.h"
#include "rule.h"
#include "rule_table.h"
#include "stdio_file.h"

using CStringList = std::vector<std::string>;

class CPhraseEngine : public CObject {
public:
    CPhraseEngine();
    ~CPhraseEngine() override;
    CPhraseEngine(const CPhraseEngine&) = delete;
    CPhraseEngine& operator=(const CPhraseEngine&) = delete;

    // Reads a phrase file. True when it opened and held at least one
    // line, however many warnings and errors it gave.
    bool LoadPhraseFile(const std::string& path);
    // The same for a stream that is already open (standard input, say),
    // read to its end and left open; and for a phrase file's text held in
    // memory (an editor's buffer), which is not copied.
    bool LoadPhraseStream(std::FILE* stream);
    bool LoadPhraseText(std::string_view text);

    // One phrase for the seed (0: seed from the clock) and level 0 to 9;
    // the error report while no file is loaded.
    std::string GeneratePhrase(int seed, int level);
    // The same phrase appended to out: a caller writing many saves a
    // string for each.
    void AppendPhrase(int seed, int level, std::string& out);
    // The same phrase written into buffer from `at` on; returns where it
    // ends. The buffer's size is its room, grown when a phrase needs more
    // and never shrunk; its bytes behind the phrase are scratch. A caller
    // filling one block with many phrases copies none of them.
    std::size_t WritePhrase(int seed, int level, std::string& buffer, std::size_t at);

    // The rule appended last whose name (brackets included) is name.
    CRule* FindRule(std::string_view name) const;
    void ClearRules();

    void AddWarning(const std::string& line);
    void AddError(const std::string& line);
    void ClearWarnings();
    void ClearErrors();
    void ReportFileError(const CFileException& e);
    // A message of the reader's (or a file error, kind kFileError with the
    // cause in place of a line): its text goes to its list, or, once the
    // list is full, it is only counted.
    void AddDiagnostic(EDiagnostic kind, std::int32_t line, std::int32_t cause = 0,
                       std::string_view subject = {});
    std::string WarningReport() const;  // count line, then newest first
    std::string ErrorReport() const;
    // What the window shows after a load: the path, " \r\n", then the error
    // and the warning report.
    std::string LoadReport(const std::string& path) const;

    // Read-only views for callers that present a load (tests, tools).
    bool IsLoaded() const { return m_bLoaded; }
    std::int32_t GetMaxLength() const { return m_nMaxLength; }
    const CRuleTable& GetRules() const { return m_arrRules; }
    const CStringList& GetWarnings() const { return m_arrWarnings; }
    const CStringList& GetErrors() const { return m_arrErrors; }
    // Warnings and errors together, in the order they were recorded.
    CStringList GetMessages() const;
    // What failed of the last load's file (open, read or close); cause
    // none when nothing did.
    const CFileException& GetFileError() const { return m_fileError; }
    // The same as records, and the text of one of them.
    const std::vector<CDiagnostic>& GetDiagnostics() const { return m_arrDiagnostics; }
    const std::string& GetText(const CDiagnostic& d) const
    {
        return d.m_bError ? m_arrErrors[d.m_nIndex] : m_arrWarnings[d.m_nIndex];
    }
    // Messages beyond a full list: counted, not kept.
    std::uint64_t GetUnlistedWarnings() const { return m_nUnlistedWarnings; }
    std::uint64_t GetUnlistedErrors() const { return m_nUnlistedErrors; }

private:
    friend class CPhraseReader;    // reader.cpp
    friend class CPhraseExpander;  // expander.cpp
    friend class CPhraseEngineTestAccess;

    // The reader's character source: 1-253 a character of the pending
    // line, 0 a line was fetched, 254 no further line.
    unsigned char ReadChar();
    void UnreadChar(unsigned char c);  // comes out next, last pushed first

    // Keeps a message whose text is made, or counts it when its list is full.
    void Record(EDiagnostic kind, bool error, std::int32_t line, std::int32_t cause,
                std::string_view subject, std::string text);

    void SubstituteRule(std::string& reference);
    void FinishPhrase(std::string& text);

    bool m_bLoaded = false;
    CRuleTable m_arrRules;
    CStringList m_arrWarnings;
    CStringList m_arrErrors;
    std::vector<CDiagnostic> m_arrDiagnostics;  // the kept messages, in the order recorded
    std::uint64_t m_nUnlistedWarnings = 0;
    std::uint64_t m_nUnlistedErrors = 0;
    CFileException m_fileError;
    std::int32_t m_nMaxLength = gw_limits::kDefaultMaxLength;
    CStdioFile m_file;
    // The pending line is m_strPushed (read from the back) followed by
    // m_strPending from m_nPendingPos on: pushing back never copies the line.
    // It lies in the file's buffer, or in m_strLongLine where it had to be
    // put together; a zero follows it.
    std::string_view m_strPending;
    std::string m_strLongLine;
    std::size_t m_nPendingPos = 0;
    std::string m_strPushed;
    std::int32_t m_nLine = 0;
};
