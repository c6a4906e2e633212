/*
 * Answers control calls by sending the platform's control messages to the window, except the line
 * count, which is read from the Qt text document.
 */
#include "controls.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

int CEdit::GetLineCount() const
{
    auto* edit = qobject_cast<QPlainTextEdit*>(GetWidget());
    // Any widget other than a plain text edit counts as one line.
    if (edit == nullptr)
        return IsWindow() ? 1 : 0;
    int lines = 0;
    // A block without laid-out lines still counts as one, so blocks of 3, 0 and 1 lines give 5.
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    return lines;
}

HICON CButton::SetIcon(HICON hIcon)
{
    return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CButton::GetIcon() const
{
    return reinterpret_cast<HICON>(const_cast<CButton*>(this)->SendMessage(BM_GETIMAGE, IMAGE_ICON, 0));
}

void CSliderCtrl::SetRange(int nMin, int nMax, bool bRedraw)
{
    SendMessage(TBM_SETRANGE, bRedraw, MAKELPARAM(nMin, nMax));
}

int CSliderCtrl::GetRangeMax() const
{
    return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETRANGEMAX));
}

void CSliderCtrl::SetPos(int nPos)
{
    SendMessage(TBM_SETPOS, 1, nPos);
}

int CSliderCtrl::GetPos() const
{
    return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETPOS));
}
