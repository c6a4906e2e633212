// Basic types, message numbers, styles and standard command ids of the
// window framework. The numbers are the desktop platform's own, so that
// resource data and application code read the same as they did there.
#pragma once

#include <cstdint>

using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// Icons are shared resources of the program: loaded once, never released
// while the program runs. The handle is opaque outside the framework.
struct GwIcon;
using HICON = GwIcon*;
using HCURSOR = HICON;

class CDC;
using HDC = CDC*;

// The files of one drop (WM_DROPFILES), valid while its handler runs.
struct GwDropFiles;
using HDROP = const GwDropFiles*;

// Keeps bits 0 to 15 and drops the rest: 0x00050003 gives 3. The result is unsigned, so a packed
// negative coordinate has to go through GET_X_LPARAM instead.
constexpr WORD LOWORD(std::uintptr_t v)
{
    return static_cast<WORD>(v & 0xFFFF);
}
// The mask after the shift drops everything above bit 31, which matters where uintptr_t has 64
// bits. 0x00050003 gives 5.
constexpr WORD HIWORD(std::uintptr_t v)
{
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
// The inverse of LOWORD and HIWORD. Both halves are masked first, so a value that is too large
// loses its upper bits instead of spilling into the other half: lo 3 and hi 1 give 0x00010003.
constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi)
{
    return static_cast<WPARAM>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}
// Packs through an unsigned 32-bit value, so a negative half neither shifts a sign bit nor fills
// the upper half of a 64-bit LPARAM: (-1, -1) gives 0xFFFFFFFF there, not -1. GET_X_LPARAM and
// GET_Y_LPARAM bring the signs back.
constexpr LPARAM MAKELPARAM(int lo, int hi)
{
    return static_cast<LPARAM>(static_cast<std::uint32_t>(lo & 0xFFFF) |
                               (static_cast<std::uint32_t>(hi & 0xFFFF) << 16));
}
// Screen coordinates packed into an LPARAM are signed 16-bit values.
constexpr int GET_X_LPARAM(LPARAM l)
{
    // The cast to a signed 16-bit type restores the sign: 0xFFFB comes back as -5, as needed for a
    // screen left of the primary one.
    return static_cast<std::int16_t>(l & 0xFFFF);
}
constexpr int GET_Y_LPARAM(LPARAM l)
{
    return static_cast<std::int16_t>((l >> 16) & 0xFFFF);
}

struct POINT {
    int x;
    int y;
};

// The order of the fields matters, because the code fills a RECT by position in braces: left, top,
// right, bottom.
struct RECT {
    int left;
    int top;
    int right;
    int bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// Adds no data to POINT, so a CPoint can be passed or copied wherever a POINT is expected and
// nothing is lost. Unlike a plain POINT, a default one is (0, 0) and not indeterminate.
class CPoint : public POINT {
public:
    constexpr CPoint() : POINT{0, 0} {}
    constexpr CPoint(int x0, int y0) : POINT{x0, y0} {}
    friend constexpr bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }
};

// Adds no data to RECT, so assigning a CRect through an LPRECT copies the whole rectangle;
// GetClientRect relies on this.
class CRect : public RECT {
public:
    constexpr CRect() : RECT{0, 0, 0, 0} {}
    constexpr CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    // Nothing orders the edges, so a rectangle with right less than left has a negative width:
    // left 10 and right 4 give -6.
    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    // The left and top edges are inside, the right and bottom ones are not.
    constexpr bool PtInRect(POINT pt) const { return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom; }
    // The two conversions let a CRect stand where a pointer to a RECT is wanted, without an
    // ampersand. The pointer refers to the object itself, so it must not outlive it.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    friend constexpr bool operator==(const CRect& a, const CRect& b)
    {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

// The same half-open test for a plain RECT: (0, 0, 10, 10) holds (9, 9) but not (10, 10), and an
// empty rectangle holds no point. r must not be null.
constexpr bool PtInRect(const RECT* r, POINT pt)
{
    return pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom;
}

// ---- messages -----------------------------------------------------------
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
// Numbers from here up have a meaning only for the kind of control that gets them, so the TBM_
// messages below mean something to a slider alone.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;  // the program's own messages
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
// The new position travels in lParam.
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
// Both limits travel in lParam, the minimum in the low word and the maximum in the high word, so
// each is limited to 0 to 65535.
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;

// WM_SETICON
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
// BM_SETIMAGE
inline constexpr WPARAM IMAGE_BITMAP = 0;
inline constexpr WPARAM IMAGE_ICON = 1;
// WM_COMMAND notification codes
inline constexpr UINT CN_COMMAND = 0;
// The same value as CN_COMMAND, so a button's click and a plain command with the same id look
// alike to a handler.
inline constexpr UINT BN_CLICKED = 0;

// WM_SYSCOMMAND ids; the low four bits are the platform's own.
inline constexpr UINT SC_SIZE = 0xF000;
// Mask wParam with 0xFFF0 before comparing it with these ids: 0xF012 is still SC_MOVE.
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_KEYMENU = 0xF100;
inline constexpr UINT SC_RESTORE = 0xF120;

// ---- standard command and control ids ----------------------------------
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// Command ids must fit in 16 bits, because WM_COMMAND carries them in the low word of wParam.
// 57601 is 0xE101, which fits as an unsigned word but would turn negative as a signed one.
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_HELP = 57670;

// ---- window styles ------------------------------------------------------
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
// Two bits, one of which is WS_BORDER. Test it as (style & WS_CAPTION) == WS_CAPTION, since a
// window with only a border also gives a nonzero result.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP; whether the style belongs
// to a top-level window or a control decides which is meant.
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Belongs to the extended style word; in the ordinary one the same bit is WS_THICKFRAME.
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

// The low 16 bits of a style are read by window class, so values repeat between the groups: 0x40
// is DS_SETFONT, BS_ICON or ES_AUTOVSCROLL.
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;

inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
// The low four bits hold a number, not flags. Mask and compare; BS_PUSHBUTTON is 0 and can't be
// found with a bit test.
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD BS_ICON = 0x40;

inline constexpr DWORD ES_LEFT = 0x0;
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_AUTOVSCROLL = 0x40;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD ES_READONLY = 0x800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;

inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
// Also a number: SS_ICON (3) has the bits of SS_CENTER and SS_RIGHT together, so only a comparison
// after the mask tells them apart. SS_NOPREFIX lies outside the mask and combines with each type.
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOPREFIX = 0x80;

inline constexpr DWORD TBS_AUTOTICKS = 0x1;
inline constexpr DWORD TBS_VERT = 0x2;
inline constexpr DWORD TBS_NOTICKS = 0x10;

// ---- menus --------------------------------------------------------------
inline constexpr UINT MF_STRING = 0x0000;
// Zero, so it can't be tested for: a position is meant when MF_BYPOSITION is set, a command id
// when it is not.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_END = 0x0080;  // template only: last item of its level
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// ---- system metrics -----------------------------------------------------
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;

// ---- file dialog flags ----------------------------------------------------
inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

// ---- message boxes --------------------------------------------------------
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
