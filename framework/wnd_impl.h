// Framework-private: the state behind a CWnd and the Qt widgets that turn
// Qt's events into messages. Never included by application code.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "menu.h"
#include "resource_data.h"
#include "wnd.h"

class QEvent;

enum class CtlKind { None, Dialog, PushButton, Edit, MultiLineEdit, Static, StaticIcon, Slider };

// What belongs to a window rather than to the object that wraps it: a
// control keeps its text and image when DDX_Control hands it from a
// GetDlgItem wrapper to a member.
struct CWindowData {
    CtlKind kind = CtlKind::None;
    DWORD style = 0;
    int id = 0;
    std::string textBytes;  // the bytes last set as the window text
    QString textShown;      // and how they were shown
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    HICON image = nullptr;  // a button's BM_SETIMAGE icon
};

// One child control of a dialog, as the template made it.
struct CChildInfo {
    QPointer<QWidget> widget;
    std::shared_ptr<CWindowData> data;
};

struct CWndImpl {
    QPointer<QWidget> widget;  // the window: a dialog's top level, or the control
    QPointer<QWidget> client;  // the client area (a dialog's; a control's own widget)
    std::shared_ptr<CWindowData> data;
    CWnd* parent = nullptr;

    // The message being handled, for Default(); event is Qt's, if it came from one.
    struct Message {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        QEvent* event = nullptr;
    } current;

    // Dialogs only.
    std::vector<CChildInfo> children;  // template order
    std::map<int, CWnd*> bound;        // by DDX_Control
    // Window objects GetDlgItem made for unbound controls, by child index.
    std::map<std::size_t, std::unique_ptr<CWnd>> wrappers;
    std::unique_ptr<CMenu> systemMenu;
    std::unique_ptr<CMenu> menuBar;
    bool ownsWidget = false;
    std::map<UINT_PTR, QPointer<QTimer>> timers;  // SetTimer's, by id
    int waitCursors = 0;                          // BeginWaitCursor's not yet ended
};

struct GwDropFiles {
    std::vector<std::string> paths;
};

// The framework's way into CWnd's private state.
struct CWndAccess {
    static CWndImpl& Impl(CWnd& wnd) { return *wnd.m_pImpl; }
    static const CWndImpl& Impl(const CWnd& wnd) { return *wnd.m_pImpl; }
    // Makes wnd the window object of widget (a dialog's or a control's).
    static void Attach(CWnd& wnd, QWidget* widget, QWidget* client, std::shared_ptr<CWindowData> data, CWnd* parent);
    static void Detach(CWnd& wnd);
    // The window object of a dialog's child: its bound member, else a
    // wrapper the dialog keeps. index is the child's place in the template.
    static CWnd* Child(CWnd& dlg, std::size_t index);
    // The same for the child that is, or holds, widget; nullptr if none.
    static CWnd* ChildOf(CWnd& dlg, const QWidget* widget);
    // Runs a message that came from a Qt event; the event is what
    // Default() falls back on.
    static LRESULT Dispatch(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam, QEvent* event);
};

// Shows bytes as the window text of widget, as its kind shows text.
void SetControlText(QWidget* widget, CWindowData& data, const std::string& bytes);

// Top-level widget of a dialog: keys, close requests and the system menu.
class GwDialogWidget : public QDialog {
public:
    GwDialogWidget(QWidget* owner, Qt::WindowFlags flags);
    bool m_bEnding = false;  // EndDialog is closing it

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

// A dialog's client area: painting and context-menu requests.
class GwClientWidget : public QWidget {
public:
    explicit GwClientWidget(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
};

// Icons: the images of one icon resource.
QPixmap IconPixmap(HICON icon, int size);
QIcon IconToQIcon(HICON icon);

// Menus: the system menu's standard items for a window style.
std::unique_ptr<CMenu> NewSystemMenu(DWORD style);
void UpdateSystemMenu(CMenu& menu, const QWidget* window);

// Dialog units to pixels with the font's base units.
struct CDialogUnits {
    int baseX;  // average width of the 52 letters
    int baseY;  // character height
    int X(int du) const;
    int Y(int du) const;
};
QFont DialogFont(const CDialogTemplate& tmpl);
// The font text is drawn with at a display scale: the dialog font itself
// when it is scalable, or a bitmap font with a strike of that size;
// otherwise a scalable sans-serif font of the same height, no text of
// the template wider than in the dialog font, since a bitmap strike drawn
// scaled is blurred and spread out.
QFont ShownDialogFont(const QFont& font, qreal devicePixelRatio, const CDialogTemplate& tmpl);
CDialogUnits DialogUnitsOf(const QFont& font);

// The widget of one template control, placed and styled.
QWidget* CreateControl(const CDialogItemTemplate& item, const CDialogUnits& du, QWidget* client, CtlKind* kind);
