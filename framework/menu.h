// Menus: a tree of items held by the framework, shown as Qt menus when
// tracked. A CMenu that loaded or created its menu destroys it with
// itself; submenus and system menus belong to their owner.
#pragma once

#include <functional>
#include <string>

#include "object.h"
#include "win_types.h"

class CWnd;
struct GwMenu;
using HMENU = GwMenu*;

class CMenu : public CObject {
public:
    CMenu();
    ~CMenu() override;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    bool LoadMenu(UINT nIDResource);  // false: no such menu
    bool CreatePopupMenu();
    bool DestroyMenu();
    HMENU Detach();  // gives up the menu without destroying it

    // The popup at position nPos, owned by this menu; nullptr if the item
    // is not a popup.
    CMenu* GetSubMenu(int nPos) const;
    // MF_STRING (with an id and a text, "&" marks the mnemonic),
    // MF_SEPARATOR, MF_POPUP (nIDNewItem is the HMENU, which this menu then
    // owns), with MF_GRAYED / MF_DISABLED / MF_CHECKED.
    bool AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const char* lpszNewItem = nullptr);
    bool AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const std::string& newItem);
    bool DeleteMenu(UINT nPosition, UINT nFlags);

    int GetMenuItemCount() const;                    // -1 without a menu
    UINT GetMenuItemID(int nPos) const;              // 0 separator, 0xFFFFFFFF popup or none
    UINT GetMenuState(UINT nID, UINT nFlags) const;  // flags; a popup's count in bits 8-15
    std::string GetMenuString(UINT nIDItem, UINT nFlags) const;
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);  // previous state

    // Shows the menu as a popup with its top-left corner at (x, y), screen
    // coordinates, and waits until it closes. The chosen command is posted
    // to pWnd as WM_COMMAND (WM_SYSCOMMAND for a system menu); with
    // TPM_RETURNCMD it is returned instead. lpRect is not used.
    UINT TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr);

    // Test seam: fn runs once, in place of showing the next tracked menu,
    // and answers the chosen command (0: none).
    static void SetNextTrackHook(std::function<UINT(const CMenu&, int x, int y)> fn);

    HMENU m_hMenu = nullptr;

private:
    friend struct GwMenu;
    bool m_bOwned = false;  // loaded or created here
};
