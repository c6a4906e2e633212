#include <string>

#include "phrase_engine.h"

namespace {

// ORDER: the cause numbers of CFileException.
const char* const kCauseNames[] = {
    "wtf", "?", "fileNotfound", "badPath", "tooManyOpenFiles",
    "accessDenied", "invalidFile", "removeCurrentDir", "directoryFull",
    "badSeek", "hardIO", "sharingViolation", "lockViolation", "diskFull",
    "endOfFile",
};
constexpr unsigned kCauseCount = sizeof kCauseNames / sizeof kCauseNames[0];

// Count line, then the lines newest first, each ended by CR LF.
std::string Report(const char* noun, const CStringList& lines)
{
    std::string text = "There where " + std::to_string(lines.size()) + " " + noun +
                       " on the last load\r\n";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        text += *it;
        text += "\r\n";
    }
    return text;
}

}  // namespace

void CPhraseEngine::AddWarning(const std::string& line)
{
    m_arrWarnings.push_back(line);
    m_arrIsError.push_back(false);
}
void CPhraseEngine::AddError(const std::string& line)
{
    m_arrErrors.push_back(line);
    m_arrIsError.push_back(true);
}
void CPhraseEngine::ClearWarnings()
{
    m_arrWarnings.clear();
    std::erase(m_arrIsError, false);
}
void CPhraseEngine::ClearErrors()
{
    m_arrErrors.clear();
    m_fileError = CFileException();
    std::erase(m_arrIsError, true);
}

CStringList CPhraseEngine::GetMessages() const
{
    CStringList lines;
    std::size_t w = 0, e = 0;
    for (bool isError : m_arrIsError) {
        if (isError && e < m_arrErrors.size())
            lines.push_back(m_arrErrors[e++]);
        else if (!isError && w < m_arrWarnings.size())
            lines.push_back(m_arrWarnings[w++]);
    }
    // Lines put into a list other than through AddWarning or AddError have
    // no place in the order; they come last.
    lines.insert(lines.end(), m_arrWarnings.begin() + static_cast<std::ptrdiff_t>(w), m_arrWarnings.end());
    lines.insert(lines.end(), m_arrErrors.begin() + static_cast<std::ptrdiff_t>(e), m_arrErrors.end());
    return lines;
}

void CPhraseEngine::ReportFileError(const CFileException& e)
{
    unsigned cause = static_cast<unsigned>(e.m_cause);  // negatives land above 14
    std::string line = cause < kCauseCount ? kCauseNames[cause] : "unknown";
    line += ": ";
    if (e.m_lOsError == CStdioFile::kTooLongError)
        line += "reading stopped after " + std::to_string(CStdioFile::kMaxFileBytes) +
                " bytes: no phrase file is that long";
    m_fileError = e;
    AddError(line);
}

std::string CPhraseEngine::WarningReport() const { return Report("warnings", m_arrWarnings); }
std::string CPhraseEngine::ErrorReport() const { return Report("errors", m_arrErrors); }
