// A load's messages as records: what happened, on which line, warning or
// error. The texts of the warnings and errors lists are made from them by
// one formatter, so nothing ever needs to read a line number back out of
// a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ORDER DIAGNOSTIC: the kinds and kDiagnosticFormats (diagnostics.cpp)
// must stay in step.
enum class EDiagnostic : unsigned char {
    kCloseParen,          // a ")" that closes no "("
    kCloseAngle,          // a ">" that closes no "<"
    kOpenSquare,          // a "[" inside a "["
    kCloseSquare,         // a "]" that closes no "["
    kOpenBrace,           // a "{" inside a "{"
    kCloseBrace,          // a "}" that closes no "{"
    kUnknownKeyword,      // braces holding no keyword
    kMissingRuleName,     // {Define} without a bracketed name in its item
    kIllegalMaxLength,    // {SetMaxLength} below 1
    kLowMaxLength,        // {SetMaxLength} 1 to 31
    kItemParens,          // an item ended with ( ) unpaired
    kItemAngles,          // ... < >
    kItemSquares,         // ... [ ]
    kItemBraces,          // ... { }
    kFileError,           // the file failed to open, read or close
    kFileTooLong,         // reading stopped at the file length limit
    kOutOfMemory,         // the load ran out of memory
    kTooManyAlternatives, // reading stopped at the bound on alternatives
    kGivenText,           // a line handed to AddWarning or AddError as text
};

struct CDiagnostic {
    EDiagnostic m_eKind;
    bool m_bError;
    std::int32_t m_nLine;      // 0: none
    std::int32_t m_nCause;     // kFileError: the file exception's cause
    std::uint32_t m_nIndex;    // where its text stands in its list
    std::string m_strSubject;  // kUnknownKeyword: the braces as read (at most kMaxSubject bytes, the last ones)
};

namespace gw_diagnostic {

constexpr std::size_t kMaxSubject = 64;  // a keyword is short; a longer one is named by its end

// True for the kinds that go to the errors list.
bool IsError(EDiagnostic kind);

// The message line for a record, as the lists hold it (not for kGivenText).
std::string Format(EDiagnostic kind, std::int32_t line, std::int32_t cause = 0);

// "N more warnings are not listed" (or errors): the line that stands for
// the messages a full list no longer keeps.
std::string FormatUnlisted(bool error, std::uint64_t count);

}  // namespace gw_diagnostic
