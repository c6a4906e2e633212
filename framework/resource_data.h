// The program's resources as plain data: dialog templates, menus,
// strings, icons and the version block, laid out after the desktop
// platform's resource formats. The program hands its set to the framework
// once (AfxWinMain, or AfxSetResourceModule in tests); the framework
// builds windows and menus from it on demand.
#pragma once

#include <cstdint>
#include <span>

#include "win_types.h"

// One control of a dialog template. windowClass is the platform's class
// name: "button", "edit", "static" or "msctls_trackbar32". A static icon
// (SS_ICON) names its icon by number in iconId and has no text.
struct CDialogItemTemplate {
    int id;  // -1: no id
    const char* windowClass;
    const char* text;
    short x, y, cx, cy;  // dialog units, from the client area's corner
    DWORD style;
    DWORD exStyle = 0;
    int iconId = 0;
};

struct CDialogTemplate {
    UINT id;
    bool extended;  // extended template (DIALOGEX) or classic one
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;  // dialog units
    UINT menuId;         // 0: no menu
    const char* caption;
    short pointSize;
    const char* faceName;
    std::span<const CDialogItemTemplate> items;  // template order = tab order
};

// A classic menu template, flattened: a popup entry (MF_POPUP, no id) is
// followed by its items; MF_END marks the last entry of each level.
struct CMenuItemTemplate {
    UINT flags;
    UINT id;
    const char* text;
};

struct CMenuTemplate {
    UINT id;
    std::span<const CMenuItemTemplate> items;
};

struct CStringResource {
    UINT id;
    const char* text;
};

// An icon resource: an icon file among the embedded files (":/..."),
// holding one image per size.
struct CIconResource {
    UINT id;
    const char* path;
};

struct CVersionString {
    const char* key;
    const char* value;
};

struct CVersionInfo {
    WORD fileVersion[4];
    WORD productVersion[4];
    DWORD fileFlagsMask;
    DWORD fileFlags;
    DWORD fileOS;
    DWORD fileType;
    DWORD fileSubtype;
    std::uint64_t fileDate;
    const char* stringTable;  // language and code page, e.g. "040904b0"
    std::span<const CVersionString> strings;
    WORD translationLanguage;
    WORD translationCodePage;
};

struct CResourceModule {
    WORD language;  // e.g. 1033, US English
    std::span<const CDialogTemplate> dialogs;
    std::span<const CMenuTemplate> menus;
    std::span<const CStringResource> strings;
    std::span<const CIconResource> icons;
    const CVersionInfo* version;
};

// The set the framework loads from. Until one is set, every look-up
// finds nothing (LoadString gives "", LoadIcon nullptr, DoModal -1).
void AfxSetResourceModule(const CResourceModule* module);

const CDialogTemplate* AfxFindDialogTemplate(UINT id);
const CMenuTemplate* AfxFindMenuTemplate(UINT id);
