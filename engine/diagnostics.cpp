// The warnings and errors lists, their records, and the reports made
// from them.
#include <string>

#include "diagnostic.h"
#include "engine_limits.h"
#include "phrase_engine.h"

namespace {

// ORDER DIAGNOSTIC: one text per kind, "%d" standing for the line and
// "%s" for the file error's cause name, and its list.
struct CFormat {
    const char* m_pszText;
    bool m_bError;
};
constexpr CFormat kDiagnosticFormats[] = {
    {"Warning: line %d has mis-matched ()", false},
    {"Warning: line %d has mis-matched <>", false},
    {"Error: line %d: [ does not have matching ]", true},
    {"Error: line %d ] does not have matching [", true},
    {"Error: line %d: { does not have matching }", true},
    {"Error: line %d } does not have matching {", true},
    {"Error: line %d: unrecongized keyword", true},
    {"Error: line %d: {Define} missing rule name", true},
    {"Error: line %d sets an illegal maximum length", true},
    {"Warning: line %d sets a suspicouly low maximum length", false},
    {"Warning: Item ending on line %d has mis-matched ()", false},
    {"Warning: Item ending on line %d has mis-matched <>", false},
    {"Warning: Item ending on line %d has mis-matcched []", false},
    {"Warning: Item ending on line %d has mis-matcched {}", false},
    {"%s: ", true},  // the cause's name
    {"%s: reading stopped after 1073741824 bytes: no phrase file is that long", true},
    {"Error: out of memory while reading line %d", true},
    {"Error: reading stopped at line %d: no phrase file has that many alternatives", true},
    {"", false},     // given as text: the text is the caller's
};
static_assert(CStdioFile::kMaxFileBytes == 1073741824, "the text of kFileTooLong names the limit");
static_assert(sizeof kDiagnosticFormats / sizeof kDiagnosticFormats[0] ==
              static_cast<std::size_t>(EDiagnostic::kGivenText) + 1);

// ORDER: the cause numbers of CFileException.
const char* const kCauseNames[] = {
    "wtf", "?", "fileNotfound", "badPath", "tooManyOpenFiles",
    "accessDenied", "invalidFile", "removeCurrentDir", "directoryFull",
    "badSeek", "hardIO", "sharingViolation", "lockViolation", "diskFull",
    "endOfFile",
};
constexpr unsigned kCauseCount = sizeof kCauseNames / sizeof kCauseNames[0];

// Count line (kept and counted lines), then the line for the counted
// ones, then the kept lines newest first, each ended by CR LF.
std::string Report(bool error, const CStringList& lines, std::uint64_t unlisted)
{
    std::string text = "There where " + std::to_string(lines.size() + unlisted) + " " +
                       (error ? "errors" : "warnings") + " on the last load\r\n";
    if (unlisted != 0) {
        text += error ? "Error: " : "Warning: ";
        text += gw_diagnostic::FormatUnlisted(error, unlisted);
        text += "\r\n";
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        text += *it;
        text += "\r\n";
    }
    return text;
}

}  // namespace

namespace gw_diagnostic {

bool IsError(EDiagnostic kind)
{
    return kDiagnosticFormats[static_cast<std::size_t>(kind)].m_bError;
}

std::string Format(EDiagnostic kind, std::int32_t line, std::int32_t cause)
{
    const std::string_view format = kDiagnosticFormats[static_cast<std::size_t>(kind)].m_pszText;
    std::size_t at = format.find("%d");
    std::string value;
    if (at != std::string_view::npos) {
        value = std::to_string(line);
    } else if ((at = format.find("%s")) != std::string_view::npos) {
        const unsigned c = static_cast<unsigned>(cause);  // negatives land above 14
        value = c < kCauseCount ? kCauseNames[c] : "unknown";
    } else {
        return std::string(format);
    }
    std::string text(format.substr(0, at));
    text += value;
    text += format.substr(at + 2);
    return text;
}

std::string FormatUnlisted(bool error, std::uint64_t count)
{
    return std::to_string(count) + (error ? " more errors" : " more warnings") + " are not listed";
}

}  // namespace gw_diagnostic

void CPhraseEngine::Record(EDiagnostic kind, bool error, std::int32_t line, std::int32_t cause,
                           std::string_view subject, std::string text)
{
    CStringList& list = error ? m_arrErrors : m_arrWarnings;
    if (list.size() >= gw_limits::kMaxListedMessages) {
        ++(error ? m_nUnlistedErrors : m_nUnlistedWarnings);
        return;
    }
    if (subject.size() > gw_diagnostic::kMaxSubject)
        subject = subject.substr(subject.size() - gw_diagnostic::kMaxSubject);
    // The text first, then its record: memory that runs out between the
    // two must not leave a record that points past its list.
    list.push_back(std::move(text));
    try {
        m_arrDiagnostics.push_back(CDiagnostic{kind, error, line, cause,
                                               static_cast<std::uint32_t>(list.size() - 1), std::string(subject)});
    } catch (...) {
        list.pop_back();
        throw;
    }
}

void CPhraseEngine::AddDiagnostic(EDiagnostic kind, std::int32_t line, std::int32_t cause,
                                  std::string_view subject)
{
    Record(kind, gw_diagnostic::IsError(kind), line, cause, subject, gw_diagnostic::Format(kind, line, cause));
}

// Lines given as text keep the list they were given to, whatever they say.
void CPhraseEngine::AddWarning(const std::string& line)
{
    Record(EDiagnostic::kGivenText, false, 0, 0, {}, line);
}
void CPhraseEngine::AddError(const std::string& line)
{
    Record(EDiagnostic::kGivenText, true, 0, 0, {}, line);
}
void CPhraseEngine::ClearWarnings()
{
    m_arrWarnings.clear();
    m_nUnlistedWarnings = 0;
    std::erase_if(m_arrDiagnostics, [](const CDiagnostic& d) { return !d.m_bError; });
}
void CPhraseEngine::ClearErrors()
{
    m_arrErrors.clear();
    m_nUnlistedErrors = 0;
    m_fileError = CFileException();
    std::erase_if(m_arrDiagnostics, [](const CDiagnostic& d) { return d.m_bError; });
}

CStringList CPhraseEngine::GetMessages() const
{
    CStringList lines;
    lines.reserve(m_arrDiagnostics.size());
    for (const CDiagnostic& d : m_arrDiagnostics)
        lines.push_back(GetText(d));
    return lines;
}

void CPhraseEngine::ReportFileError(const CFileException& e)
{
    const bool tooLong = e.m_lOsError == CStdioFile::kTooLongError;
    AddDiagnostic(tooLong ? EDiagnostic::kFileTooLong : EDiagnostic::kFileError, 0, e.m_cause);
    m_fileError = e;
}

std::string CPhraseEngine::WarningReport() const { return Report(false, m_arrWarnings, m_nUnlistedWarnings); }
std::string CPhraseEngine::ErrorReport() const { return Report(true, m_arrErrors, m_nUnlistedErrors); }

std::string CPhraseEngine::LoadReport(const std::string& path) const
{
    return path + " \r\n" + ErrorReport() + WarningReport();
}
