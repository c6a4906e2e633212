// Static message tables. Each class that handles messages declares
// DECLARE_MESSAGE_MAP() in its body and lists its entries between
// BEGIN_MESSAGE_MAP(Class, Base) and END_MESSAGE_MAP() in its .cpp:
//
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//         ON_WM_PAINT()
//         ON_BN_CLICKED(IDC_MORE, OnMore)
//         ON_COMMAND(ID_FILE_OPEN, OnLoad)
//     END_MESSAGE_MAP()
//
// A table is a constant array of plain entries {message, code, first id,
// last id, thunk} plus a link to the base class's table. Dispatch looks in
// the class's own table first, then in its bases' tables. Every ON_...
// macro instantiates a thunk on the handler's member pointer, and the
// thunk's static_assert rejects a handler of the wrong signature, or one
// of a class the table's class does not derive from, at compile time.
#pragma once

#include <type_traits>

#include "object.h"
#include "win_types.h"

class CCmdTarget;
class CWnd;

using AFX_PTHUNK = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_...; 0 ends the table
    UINT nCode;     // WM_COMMAND: notification code
    UINT nID;       // WM_COMMAND: first and last command id
    UINT nLastID;
    AFX_PTHUNK pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // nullptr at the root
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The root of everything that receives commands.
class CCmdTarget : public CObject {
public:
    ~CCmdTarget() override = default;
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // Routes a command (WM_COMMAND id and code) through this object's
    // table chain; true when a handler took it.
    virtual bool OnCmdMsg(UINT nID, int nCode);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    // The entry of this object's chain for the message (and, for
    // WM_COMMAND, the id and code), or nullptr.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;
};

namespace afx_detail {

template <class T, class Pmf, class Sig>
struct IsHandler : std::false_type {
};
template <class T, class C, class R, class... A>
struct IsHandler<T, R (C::*)(A...), R(A...)> : std::bool_constant<std::is_base_of_v<C, T>> {
};

template <class T, auto F, class Sig>
inline constexpr bool kIsHandler = IsHandler<T, decltype(F), Sig>::value;

CWnd* WndFromWParam(WPARAM w);

template <class T, auto F>
LRESULT CommandThunk(CCmdTarget* p, WPARAM, LPARAM)
{
    static_assert(kIsHandler<T, F, void()>, "ON_COMMAND/ON_BN_CLICKED needs a member function void ()");
    (static_cast<T*>(p)->*F)();
    return 0;
}

template <class T, auto F>
LRESULT SysCommandThunk(CCmdTarget* p, WPARAM w, LPARAM l)
{
    static_assert(kIsHandler<T, F, void(UINT, LPARAM)>,
                  "ON_WM_SYSCOMMAND needs a member function void OnSysCommand(UINT, LPARAM)");
    (static_cast<T*>(p)->*F)(static_cast<UINT>(w), l);
    return 0;
}

template <class T, auto F>
LRESULT PaintThunk(CCmdTarget* p, WPARAM, LPARAM)
{
    static_assert(kIsHandler<T, F, void()>, "ON_WM_PAINT needs a member function void OnPaint()");
    (static_cast<T*>(p)->*F)();
    return 0;
}

template <class T, auto F>
LRESULT QueryDragIconThunk(CCmdTarget* p, WPARAM, LPARAM)
{
    static_assert(kIsHandler<T, F, HCURSOR()>, "ON_WM_QUERYDRAGICON needs a member function HCURSOR OnQueryDragIcon()");
    return reinterpret_cast<LRESULT>((static_cast<T*>(p)->*F)());
}

template <class T, auto F>
LRESULT ContextMenuThunk(CCmdTarget* p, WPARAM w, LPARAM l);  // defined in wnd.h

template <class T, auto F>
LRESULT TimerThunk(CCmdTarget* p, WPARAM w, LPARAM)
{
    static_assert(kIsHandler<T, F, void(UINT_PTR)>, "ON_WM_TIMER needs a member function void OnTimer(UINT_PTR)");
    (static_cast<T*>(p)->*F)(static_cast<UINT_PTR>(w));
    return 0;
}

template <class T, auto F>
LRESULT DropFilesThunk(CCmdTarget* p, WPARAM w, LPARAM)
{
    static_assert(kIsHandler<T, F, void(HDROP)>, "ON_WM_DROPFILES needs a member function void OnDropFiles(HDROP)");
    (static_cast<T*>(p)->*F)(reinterpret_cast<HDROP>(w));
    return 0;
}

template <class T, auto F>
LRESULT MessageThunk(CCmdTarget* p, WPARAM w, LPARAM l)
{
    static_assert(kIsHandler<T, F, LRESULT(WPARAM, LPARAM)>,
                  "ON_MESSAGE needs a member function LRESULT (WPARAM, LPARAM)");
    return (static_cast<T*>(p)->*F)(w, l);
}

}  // namespace afx_detail

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)        \
    const AFX_MSGMAP* theClass::GetMessageMap() const \
    {                                                 \
        return GetThisMessageMap();                   \
    }                                                 \
    const AFX_MSGMAP* theClass::GetThisMessageMap()   \
    {                                                 \
        using ThisClass [[maybe_unused]] = theClass;  \
        using TheBaseClass = baseClass;               \
        static constexpr AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                              \
    {                                                                                  \
        0, 0, 0, 0, nullptr                                                            \
    }                                                                                  \
    }                                                                                  \
    ;                                                                                  \
    static constexpr AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, &entries[0]}; \
    return &map;                                                                       \
    }

#define ON_COMMAND(id, memberFxn)                                          \
    {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id), \
     &::afx_detail::CommandThunk<ThisClass, &ThisClass::memberFxn>},

#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                \
    {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(idLast), \
     &::afx_detail::CommandThunk<ThisClass, &ThisClass::memberFxn>},

#define ON_BN_CLICKED(id, memberFxn)                                       \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id), \
     &::afx_detail::CommandThunk<ThisClass, &ThisClass::memberFxn>},

#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, 0, 0, &::afx_detail::SysCommandThunk<ThisClass, &ThisClass::OnSysCommand>},

#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, &::afx_detail::PaintThunk<ThisClass, &ThisClass::OnPaint>},

#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, 0, 0, &::afx_detail::QueryDragIconThunk<ThisClass, &ThisClass::OnQueryDragIcon>},

#define ON_WM_CONTEXTMENU() \
    {WM_CONTEXTMENU, 0, 0, 0, &::afx_detail::ContextMenuThunk<ThisClass, &ThisClass::OnContextMenu>},

#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, &::afx_detail::TimerThunk<ThisClass, &ThisClass::OnTimer>},

#define ON_WM_DROPFILES() {WM_DROPFILES, 0, 0, 0, &::afx_detail::DropFilesThunk<ThisClass, &ThisClass::OnDropFiles>},

// A message of the program's own (WM_APP and up).
#define ON_MESSAGE(message, memberFxn) \
    {static_cast<UINT>(message), 0, 0, 0, &::afx_detail::MessageThunk<ThisClass, &ThisClass::memberFxn>},
