// The program's resources, in US English (language 1033).
#include "resources.h"

#include "gw_version.h"
#include "resource.h"

namespace {

// Control styles: every control is a visible child.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// ---- IDD_ABOUTBOX: a classic template ----------------------------------------
constexpr CDialogItemTemplate kAboutItems[] = {
    {IDC_STATIC, "static", "", 16, 7, 20, 20, 0x50000003, 0, IDR_MAINFRAME},
    {IDC_STATIC, "static", "Gabblewit Version 0.1 beta", 42, 10, 105, 8, 0x50020080},
    {IDC_STATIC, "static", "Copyright (C) 2026", 40, 25, 96, 8, 0x50020000},
    {IDOK, "button", "OK", 67, 50, 32, 14, 0x50030001},
    {IDC_STATIC, "static", "Tamberline", 43, 33, 92, 8, 0x50020000},
    {IDC_STATIC, "static", "", 140, 22, 20, 20, 0x50000003, 0, IDI_SMALL_ART},
};

// ---- IDD_MAIN_DIALOG: an extended template ------------------------------------
constexpr CDialogItemTemplate kMainItems[] = {
    {IDCANCEL, "button", "Shad-up!", 159, 105, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_PHRASE_TEXT, "edit", "", 7, 7, 139, 78, 0x50A10804},
    {IDC_MORE, "button", "More!", 159, 7, 50, 44, kChild | WS_TABSTOP | BS_ICON},
    {IDC_IMPRESSIVE_O_METER, "msctls_trackbar32", "Slider1", 34, 90, 100, 15,
     kChild | WS_TABSTOP | TBS_AUTOTICKS},
    {IDC_STATIC, "static", "Impressive-O-Meter", 53, 111, 62, 8, kChild | WS_GROUP | SS_LEFT},
    {ID_FILE_OPEN, "button", "Load", 159, 74, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_STATIC, "static", "Min", 20, 94, 12, 8, kChild | WS_GROUP | SS_LEFT},
    {IDC_STATIC, "static", "Max", 134, 94, 14, 8, kChild | WS_GROUP | SS_LEFT},
};

// Positions and sizes are in dialog units, so they scale with the font named here. The main dialog
// keeps a margin of 7: its buttons end at 159 + 50 = 209 of 216, and the lowest at 105 + 14 = 119
// of 126. A change of size has to move the items too.
constexpr CDialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, false, 0x80C800C0, 0, 0, 0, 168, 71, 0, "About Gabblewit", 8,
     "MS Sans Serif", kAboutItems},
    {IDD_MAIN_DIALOG, true, 0x90CA00C0, WS_EX_APPWINDOW, 0, 0, 216, 126, IDR_POPUP_MENU,
     "Gabblewit Generator", 8, "MS Sans Serif", kMainItems},
};

// ---- IDR_POPUP_MENU -----------------------------------------------------------
// One top-level popup with an empty title, disabled (not greyed), the
// bar's last entry; then its items, the last one ending the popup.
constexpr CMenuItemTemplate kPopupMenu[] = {
    {MF_POPUP | MF_DISABLED | MF_END, 0, ""},
    {MF_STRING, ID_FILE_OPEN, "&Load"},
    {MF_STRING, IDM_ABOUTBOX, "&About"},
    {MF_SEPARATOR, 0, ""},
    {MF_STRING | MF_END, ID_APP_EXIT, "&Exit"},
};

// The number ties this entry to the main dialog, which names the same menu in kDialogs. The items
// form a flat list whose levels stop only at MF_END, so an item added after Exit must take that
// flag over from it.
constexpr CMenuTemplate kMenus[] = {
    {IDR_POPUP_MENU, kPopupMenu},
};

// The main window's system menu ends with this text, under the command IDM_ABOUTBOX; the ampersand
// marks the access key.
constexpr CStringResource kStrings[] = {
    {IDS_ABOUTBOX, "&About Gabblewit..."},
};

// The ":/" paths lie in Qt's resource system, so the icon files must be built into the program
// under these names. The About box refers to the first two by number.
constexpr CIconResource kIcons[] = {
    {IDR_MAINFRAME, ":/gw/icons/mainframe.ico"},
    {IDI_SMALL_ART, ":/gw/icons/small_art.ico"},
    {IDI_SPARE, ":/gw/icons/spare.ico"},
};

// ---- the version block ----------------------------------------------------------
constexpr CVersionString kVersionStrings[] = {
    {"CompanyName", "Tamberline"},
    {"FileDescription", "Gabblewit Generator"},
    {"FileVersion", GW_VERSION_COMMAS},
    {"InternalName", "gabblewit"},
    {"LegalCopyright", GW_COPYRIGHT},
    {"OriginalFilename", "gabblewit"},
    {"ProductName", "Gabblewit Generator"},
    {"ProductVersion", GW_VERSION_COMMAS},
};

// The language and code page appear twice and must agree: "040904b0" is 0x0409 followed by 0x04B0.
// The version numbers here and the GW_VERSION_COMMAS strings above come from separate macros.
constexpr CVersionInfo kVersion = {
    {GW_VERSION_MAJOR, GW_VERSION_MINOR, GW_VERSION_PATCH, GW_VERSION_TWEAK},
    {GW_VERSION_MAJOR, GW_VERSION_MINOR, GW_VERSION_PATCH, GW_VERSION_TWEAK},
    0x3F,
    0,
    0x4,  // 32-bit Windows
    0x1,  // application
    0,
    0,
    "040904b0",
    kVersionStrings,
    0x0409,
    0x04B0,
};

// 1033 is 0x0409, the language of the version block. A new dialog, menu, string or icon joins the
// module through its table.
constexpr CResourceModule kModule = {1033, kDialogs, kMenus, kStrings, kIcons, &kVersion};

}  // namespace

// The module has static storage, so its address, which the tests pass to AfxSetResourceModule,
// stays valid for the whole run.
const CResourceModule& GwResources() { return kModule; }
