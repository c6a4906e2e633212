// Where things stand in a phrase file's text: every {Define} with the
// range of its rule name, every rule reference with its range, and every
// message the reader gives with the place that caused it. The engine keeps
// lines only; an editor needs columns, so the text is scanned again here
// the way the reader scans it (byte for byte the same states: comments,
// quotes, keywords, final tildes, the three line modes) and references
// the way expansion finds them in an item's text: an opening square
// bracket outside quotes up to its matching closing one.
//
// Offsets are bytes of the text; lines are the reader's (1-based, ended
// by LF only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw_lsp {

struct CTextRange {
    std::size_t m_nBegin = 0;
    std::size_t m_nEnd = 0;  // one past the last byte
};

// One {Define}[name].
struct CDefineSite {
    std::string m_strName;   // brackets included, as the rule table holds it
    std::int32_t m_nLine;    // the reader's line of the {Define}
    CTextRange m_keyword;    // "{Define}"
    CTextRange m_name;       // from "[" to "]"
    bool m_bExact;           // the name's bytes stand in the text as one run
    CTextRange m_section;    // up to the next {Define} or {Main}, blanks trimmed
};

// One reference of an alternative that the reader kept.
struct CReferenceSite {
    std::string m_strName;  // as expansion looks it up
    std::int32_t m_nLine;   // the line of its "["
    CTextRange m_range;
    bool m_bExact;
};

// One message of the reader, in the order the reader records them.
struct CReaderEvent {
    enum class Kind {
        closeParen,         // "line %d has mis-matched ()"
        closeAngle,         // "line %d has mis-matched <>"
        openSquare,         // "[ does not have matching ]"
        closeSquare,        // "] does not have matching ["
        openBrace,          // "{ does not have matching }"
        closeBrace,         // "} does not have matching {"
        unknownKeyword,
        missingRuleName,
        illegalMaxLength,
        lowMaxLength,
        itemParens,         // "Item ending on line %d has mis-matched ()"
        itemAngles,
        itemSquares,
        itemBraces,
    };
    Kind m_kind;
    bool m_bError;
    std::int32_t m_nLine;  // the line the message names
    CTextRange m_range;    // what caused it
};

class CDocumentIndex {
public:
    // Any bytes; time linear in the text, no recursion.
    static CDocumentIndex Build(std::string_view text);

    const std::vector<CDefineSite>& Defines() const { return m_arrDefines; }
    const std::vector<CReferenceSite>& References() const { return m_arrReferences; }
    const std::vector<CReaderEvent>& Events() const { return m_arrEvents; }

    // The name of the reference or {Define} name that holds offset (its
    // brackets included), or empty.
    std::string_view NameAt(std::size_t offset) const;
    std::vector<const CDefineSite*> DefinesOf(std::string_view name) const;
    std::vector<const CReferenceSite*> ReferencesOf(std::string_view name) const;

private:
    friend class CIndexer;
    std::vector<CDefineSite> m_arrDefines;
    std::vector<CReferenceSite> m_arrReferences;  // in text order
    std::vector<CReaderEvent> m_arrEvents;
};

}  // namespace gw_lsp
