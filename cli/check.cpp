/*
 * Turns the messages of a load and the findings of the analysis into lines of text, and tallies
 * the markers found in phrases. CheckPhraseFile appends everything to one string through Line and
 * works out the failure flag apart from what it prints. CMarkerCount takes phrases one at a time,
 * can be merged with another tally, and at the end yields a summary that points to the check.
 */
#include "check.h"

#include <charconv>

#include "analysis.h"

namespace {

constexpr std::string_view kReplaceError = "!!Replace Error!!";
constexpr std::string_view kLengthMarker = "!!Maximum length exceeded!!";
constexpr std::string_view kLimitMarker = "!!Expansion limit reached!!";

// Bytes a line takes beyond its file and its texts, at most: ":", the
// line number, ": " and the line end.
constexpr std::size_t kLineFrame = 1 + 10 + 2 + 1;

void Line(std::string& out, const std::string& file, std::int32_t line, std::string_view prefix,
          std::string_view text)
{
    out += file;
    if (line > 0) {
        char digits[16];
        // to_chars writes no terminating zero, so the digits are appended up to the end it
        // returns.
        const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
        out += ':';
        out.append(digits, end);
    }
    out += ": ";
    out += prefix;
    out += text;
    out += '\n';
}

void Line(std::string& out, const std::string& file, std::int32_t line, std::string_view text)
{
    Line(out, file, line, {}, text);
}

const char* SeverityWord(ESeverity s)
{
    return s == ESeverity::kError ? "error: " : "warning: ";
}

}  // namespace

CCheckResult CheckPhraseFile(const CPhraseEngine& engine, const std::string& file, bool loaded, bool withFileFailure)
{
    // Errors that were counted but not listed fail the check as well, and so does a failure whose
    // line is left out below.
    CCheckResult result{{}, !loaded || !engine.GetErrors().empty() || engine.GetUnlistedErrors() != 0};
    std::string& out = result.m_strText;
    for (const CDiagnostic& d : engine.GetDiagnostics()) {
        const bool fileFailure = d.m_eKind == EDiagnostic::kFileError || d.m_eKind == EDiagnostic::kFileTooLong;
        if (withFileFailure || !fileFailure)
            Line(out, file, d.m_nLine, engine.GetText(d));
    }
    if (engine.GetUnlistedWarnings() != 0)
        Line(out, file, 0, gw_diagnostic::FormatUnlisted(false, engine.GetUnlistedWarnings()));
    if (engine.GetUnlistedErrors() != 0)
        Line(out, file, 0, gw_diagnostic::FormatUnlisted(true, engine.GetUnlistedErrors()));

    std::uint64_t unlisted = 0;
    const std::vector<CFinding> findings = AnalysePhraseFile(engine, &unlisted);
    // reserve takes the total capacity, so the text already written is counted in, and 64 bytes
    // are added for the closing line.
    std::size_t room = out.size() + 64;  // the whole text at once: findings may fill megabytes
    // Each finding may take two lines, itself and its note; 9 is the length of "warning: ", the
    // longest prefix.
    for (const CFinding& f : findings)
        room += 2 * (file.size() + kLineFrame + 9) + f.m_strText.size() + f.m_strNote.size();
    out.reserve(room);
    for (const CFinding& f : findings) {
        if (!withFileFailure && f.m_eKind == EFinding::kFileEmpty)
            continue;
        Line(out, file, f.m_nLine, SeverityWord(f.m_eSeverity), f.m_strText);
        if (!f.m_strNote.empty())
            Line(out, file, f.m_nNoteLine, "note: ", f.m_strNote);
    }
    if (unlisted != 0)
        Line(out, file, 0, "note: " + std::to_string(unlisted) + " more findings are not listed");
    // Looks at all findings returned, including an empty-file finding skipped above.
    result.m_bFailed = result.m_bFailed || HasError(findings);
    return result;
}

void CMarkerCount::Count(std::string_view phrase)
{
    ++m_nPhrases;
    if (phrase.find('!') == std::string_view::npos)  // every marker begins with one
        return;
    // Each test adds 0 or 1, so a marker that occurs twice in a phrase counts once. A phrase with
    // two different markers raises both tallies.
    m_nReplace += phrase.find(kReplaceError) != std::string_view::npos;
    // The length marker counts only at the very end of a phrase, the other two anywhere in it.
    m_nLength += phrase.ends_with(kLengthMarker);
    m_nLimit += phrase.find(kLimitMarker) != std::string_view::npos;
}

void CMarkerCount::Add(const CMarkerCount& other)
{
    m_nPhrases += other.m_nPhrases;
    m_nReplace += other.m_nReplace;
    m_nLength += other.m_nLength;
    m_nLimit += other.m_nLimit;
}

std::string CMarkerCount::Summary(const CPhraseEngine& engine, const std::string& file) const
{
    if (!Any() || !HasError(AnalysePhraseFile(engine)))
        return {};
    std::string parts;
    // Skips markers that were not met and puts the comma in front of later parts only: 3 and 1
    // give 3 "!!Replace Error!!", 1 "!!Expansion limit reached!!".
    auto part = [&parts](std::uint64_t n, std::string_view marker) {
        if (n == 0)
            return;
        parts += parts.empty() ? "" : ", ";
        parts += std::to_string(n) + " \"" + std::string(marker) + "\"";
    };
    part(m_nReplace, kReplaceError);
    part(m_nLength, kLengthMarker);
    part(m_nLimit, kLimitMarker);
    if (parts.empty())
        return {};
    return "gabblewit-cli: of " + std::to_string(m_nPhrases) + " phrases, these carried a marker: " + parts +
           "; gabblewit-cli --check " + file + " says why\n";
}
