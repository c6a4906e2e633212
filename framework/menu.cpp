/*
 * Keeps menus as trees of GwMenu nodes, which CMenu objects reach through m_hMenu, and shows them
 * with Qt. LoadMenu and AppendMenu build a tree, Find looks items up in it, and TrackPopupMenu
 * copies it into a temporary QMenu, then returns the chosen id or posts it to the window. m_bOwned
 * decides whether a CMenu deletes its tree; nodes below the root belong to the item that holds
 * them.
 */
#include "menu.h"

#include <QGuiApplication>
#include <QMenu>
#include <QWidget>
#include <memory>
#include <vector>

#include "modal_seam.h"
#include "resource_data.h"
#include "wnd.h"
#include "wnd_impl.h"

// One menu level. Destroying it destroys the popups of its items recursively, along with the
// wrappers handed out for them, so a pointer from GetSubMenu lasts no longer than its parent item.
struct GwMenu {
    struct Item {
        UINT flags;
        UINT id;
        std::string text;
        std::unique_ptr<GwMenu> popup;
    };
    std::vector<Item> items;
    bool systemMenu = false;
    // The wrapper GetSubMenu hands out for this menu; it does not own it.
    std::unique_ptr<CMenu> wrapper;

    // Made on first use and kept, so repeated calls give the same CMenu. m_bOwned is not set here,
    // unlike in LoadMenu, so the wrapper's destructor leaves the menu alone.
    CMenu* Wrapper()
    {
        if (!wrapper) {
            wrapper = std::make_unique<CMenu>();
            wrapper->m_hMenu = this;
        }
        return wrapper.get();
    }
    // Reads template entries from pos to the MF_END of that level.
    void Load(std::span<const CMenuItemTemplate> t, std::size_t& pos);
    Item* Find(UINT nID, UINT nFlags);
};

namespace {

// Flags an item keeps once loaded (MF_END belongs to the template only).
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR;
// Has all bits set, so callers must compare a result with it before testing single flags.
constexpr UINT kNoItem = 0xFFFFFFFF;

CModalSeam<UINT(const CMenu&, int, int)>& NextTrackHook()
{
    static CModalSeam<UINT(const CMenu&, int, int)> seam;
    return seam;
}

void Fill(QMenu& qmenu, const GwMenu& menu)
{
    for (const GwMenu::Item& item : menu.items) {
        if (item.flags & MF_SEPARATOR) {
            qmenu.addSeparator();
            continue;
        }
        const QString text = QString::fromStdString(item.text);
        QAction* action;
        if (item.popup) {
            QMenu* sub = qmenu.addMenu(text);
            Fill(*sub, *item.popup);
            action = sub->menuAction();
        } else {
            action = qmenu.addAction(text);
            action->setData(item.id);
        }
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        if (item.flags & MF_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
}

}  // namespace

// pos is shared with the recursive calls, so a popup's entries are consumed before its next
// sibling is read. With entries File (popup), Open, Exit (end), Help (end), the inner call takes
// Open and Exit and returns with pos at 3, where the outer call picks up Help.
void GwMenu::Load(std::span<const CMenuItemTemplate> t, std::size_t& pos)
{
    while (pos < t.size()) {
        const CMenuItemTemplate& e = t[pos++];
        Item item{e.flags & kStateFlags, e.id, e.text ? e.text : "", nullptr};
        if (e.flags & MF_POPUP) {
            item.id = 0;
            item.popup = std::make_unique<GwMenu>();
            item.popup->Load(t, pos);
        }
        items.push_back(std::move(item));
        // Tested on the template entry because the stored flags no longer have MF_END, and after
        // the children are loaded, so a popup can itself be the last item of its level.
        if (e.flags & MF_END)
            return;
    }
}

// By position, nID indexes this level alone, separators included. By id the search goes depth
// first through popups, the first match wins, and popups and separators themselves never match.
// The pointer is valid only until items are added or removed.
GwMenu::Item* GwMenu::Find(UINT nID, UINT nFlags)
{
    if (nFlags & MF_BYPOSITION)
        return nID < items.size() ? &items[nID] : nullptr;
    for (Item& item : items) {
        if (item.popup) {
            if (Item* found = item.popup->Find(nID, nFlags))
                return found;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == nID) {
            return &item;
        }
    }
    return nullptr;
}

CMenu::CMenu() = default;

CMenu::~CMenu()
{
    DestroyMenu();
}

void CMenu::SetNextTrackHook(std::function<UINT(const CMenu&, int, int)> fn)
{
    NextTrackHook().SetNext(std::move(fn));
}

bool CMenu::LoadMenu(UINT nIDResource)
{
    const CMenuTemplate* t = AfxFindMenuTemplate(nIDResource);
    if (t == nullptr || m_hMenu != nullptr)
        return false;
    auto menu = std::make_unique<GwMenu>();
    std::size_t pos = 0;
    menu->Load(t->items, pos);
    m_hMenu = menu.release();
    m_bOwned = true;
    return true;
}

bool CMenu::CreatePopupMenu()
{
    if (m_hMenu != nullptr)
        return false;
    m_hMenu = new GwMenu;
    m_bOwned = true;
    return true;
}

bool CMenu::DestroyMenu()
{
    if (m_hMenu == nullptr)
        return false;
    if (m_bOwned)
        delete m_hMenu;
    m_hMenu = nullptr;
    m_bOwned = false;
    return true;
}

// Gives up the tree without deleting it; the caller must hand it on, for example to AppendMenu
// with MF_POPUP.
HMENU CMenu::Detach()
{
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    m_bOwned = false;
    return h;
}

CMenu* CMenu::GetSubMenu(int nPos) const
{
    if (m_hMenu == nullptr || nPos < 0 || static_cast<std::size_t>(nPos) >= m_hMenu->items.size())
        return nullptr;
    GwMenu* popup = m_hMenu->items[static_cast<std::size_t>(nPos)].popup.get();
    return popup ? popup->Wrapper() : nullptr;
}

// nIDNewItem is a command id for plain items but a GwMenu pointer with MF_POPUP, whose item keeps
// id 0.
bool CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char* lpszNewItem)
{
    if (m_hMenu == nullptr)
        return false;
    GwMenu::Item item{nFlags & kStateFlags, 0, lpszNewItem ? lpszNewItem : "", nullptr};
    if (nFlags & MF_POPUP) {
        // The popup's menu now belongs to this one (detach it from its CMenu first).
        item.popup.reset(reinterpret_cast<GwMenu*>(nIDNewItem));
        if (!item.popup)
            return false;
    } else if (!(nFlags & MF_SEPARATOR)) {
        item.id = static_cast<UINT>(nIDNewItem);
    } else {
        item.text.clear();
    }
    m_hMenu->items.push_back(std::move(item));
    return true;
}

bool CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const std::string& newItem)
{
    return AppendMenu(nFlags, nIDNewItem, newItem.c_str());
}

// Unlike Find, a search by id stays on this level. Erasing an item with a popup, possible by
// position only, destroys its whole submenu.
bool CMenu::DeleteMenu(UINT nPosition, UINT nFlags)
{
    if (m_hMenu == nullptr)
        return false;
    auto& items = m_hMenu->items;
    for (auto it = items.begin(); it != items.end(); ++it) {
        const bool match = (nFlags & MF_BYPOSITION)
                               ? static_cast<UINT>(it - items.begin()) == nPosition
                               : (!it->popup && !(it->flags & MF_SEPARATOR) && it->id == nPosition);
        if (match) {
            items.erase(it);
            return true;
        }
    }
    return false;
}

int CMenu::GetMenuItemCount() const
{
    return m_hMenu ? static_cast<int>(m_hMenu->items.size()) : -1;
}

UINT CMenu::GetMenuItemID(int nPos) const
{
    if (m_hMenu == nullptr || nPos < 0 || static_cast<std::size_t>(nPos) >= m_hMenu->items.size())
        return kNoItem;
    const GwMenu::Item& item = m_hMenu->items[static_cast<std::size_t>(nPos)];
    if (item.popup)
        return kNoItem;
    return (item.flags & MF_SEPARATOR) ? 0 : item.id;
}

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const
{
    const GwMenu::Item* item = m_hMenu ? m_hMenu->Find(nID, nFlags) : nullptr;
    if (item == nullptr)
        return kNoItem;
    UINT state = item->flags;
    // A popup's item count goes into the second byte: three items add 0x300. The mask keeps the
    // count from spilling further, so 256 items read as 0.
    if (item->popup)
        state |= static_cast<UINT>(item->popup->items.size() & 0xFF) << 8;
    return state;
}

std::string CMenu::GetMenuString(UINT nIDItem, UINT nFlags) const
{
    const GwMenu::Item* item = m_hMenu ? m_hMenu->Find(nIDItem, nFlags) : nullptr;
    return item ? item->text : std::string();
}

// nEnable carries both the lookup mode and the new state. The returned value holds the old grey
// and disabled bits, so 0 means the item was enabled.
UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable)
{
    GwMenu::Item* item = m_hMenu ? m_hMenu->Find(nIDEnableItem, nEnable) : nullptr;
    if (item == nullptr)
        return kNoItem;
    UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
    item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (nEnable & (MF_GRAYED | MF_DISABLED));
    return previous;
}

UINT CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT)
{
    if (m_hMenu == nullptr)
        return 0;
    UINT chosen = 0;
    if (auto hook = NextTrackHook().TakeNext()) {
        chosen = hook(*this, x, y);
    } else {
        QMenu qmenu(pWnd ? pWnd->GetWidget() : nullptr);
        Fill(qmenu, *m_hMenu);
        // A menu dismissed without a choice gives a null action and leaves chosen at 0, so nothing
        // is posted below.
        if (QAction* action = qmenu.exec(QPoint(x, y)))
            chosen = action->data().toUInt();
    }
    if (nFlags & TPM_RETURNCMD)
        return chosen;
    if (chosen != 0 && pWnd != nullptr) {
        if (m_hMenu->systemMenu)
            pWnd->PostMessage(WM_SYSCOMMAND, chosen, MAKELPARAM(x, y));
        else
            pWnd->PostMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    }
    return 1;
}

// ---- the system menu ----------------------------------------------------------

std::unique_ptr<CMenu> NewSystemMenu(DWORD style)
{
    auto menu = std::make_unique<CMenu>();
    menu->CreatePopupMenu();
    // Must follow CreatePopupMenu, which makes the node; the flag steers TrackPopupMenu to
    // WM_SYSCOMMAND.
    menu->m_hMenu->systemMenu = true;
    const bool minimize = style & WS_MINIMIZEBOX;
    if (minimize)
        menu->AppendMenu(MF_STRING | MF_GRAYED, SC_RESTORE, "&Restore");
    menu->AppendMenu(MF_STRING, SC_MOVE, "&Move");
    if (minimize)
        menu->AppendMenu(MF_STRING, SC_MINIMIZE, "Mi&nimize");
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    return menu;
}

void UpdateSystemMenu(CMenu& menu, const QWidget* window)
{
    const bool minimized = window && window->isMinimized();
    // Only a window manager can move a window from its menu.
    const QString platform = QGuiApplication::platformName();
    const bool canMove = platform != u"offscreen" && platform != u"minimal";
    // On a menu built without the minimize box, Restore and Minimize are absent; EnableMenuItem
    // then finds nothing and changes nothing.
    menu.EnableMenuItem(SC_RESTORE, minimized ? MF_ENABLED : MF_GRAYED);
    menu.EnableMenuItem(SC_MINIMIZE, minimized ? MF_GRAYED : MF_ENABLED);
    menu.EnableMenuItem(SC_MOVE, canMove && !minimized ? MF_ENABLED : MF_GRAYED);
}
