/*
 * Connects window objects to Qt widgets and runs their messages. Attach enters a widget in a
 * registry, through which Qt events, timers and posted messages find the window object again;
 * Detach undoes this, and the destructor calls it. A message goes through WindowProc to the
 * message map, and to DefWindowProc if no handler takes it, where the kind of control decides what
 * happens to the widget. A dialog's controls get window objects on demand, until DDX_Control puts
 * a member of the dialog in their place. Text is kept both as the bytes given and as the form
 * shown.
 */
#include "wnd.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QWindow>
#include <algorithm>
#include <unordered_map>

#include "controls.h"
#include "dc.h"
#include "message_box.h"
#include "window_text.h"
#include "wnd_impl.h"

namespace {

// Made on first use, so a window object built during static initialisation finds it ready. It owns
// neither the widgets nor the window objects.
std::unordered_map<const QWidget*, CWnd*>& Registry()
{
    static std::unordered_map<const QWidget*, CWnd*> map;
    return map;
}

// The Qt event behind the message WindowProc is about to run.
QEvent* g_pendingEvent = nullptr;

// A static control's text without its mnemonic marks ("&&" stays one "&").
QString WithoutPrefix(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and takes the next character as it is: "&File" gives "File" and "A&&B"
        // gives "A&B". A mark at the very end has nothing after it and stays.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// The class follows the control's kind, so that a caller of GetDlgItem can cast the result to
// CButton, CEdit and so on. Other kinds get a plain CWnd.
std::unique_ptr<CWnd> NewWrapper(CtlKind kind)
{
    switch (kind) {
    case CtlKind::PushButton: return std::make_unique<CButton>();
    case CtlKind::Edit:
    case CtlKind::MultiLineEdit: return std::make_unique<CEdit>();
    case CtlKind::Slider: return std::make_unique<CSliderCtrl>();
    case CtlKind::Static:
    case CtlKind::StaticIcon: return std::make_unique<CStatic>();
    default: return std::make_unique<CWnd>();
    }
}

void ShowSystemMenu(CWnd& wnd, CMenu& menu)
{
    UpdateSystemMenu(menu, wnd.GetWidget());
    // The menu opens at the top left corner of the client area, given in screen coordinates.
    CPoint pt(0, 0);
    wnd.ClientToScreen(&pt);
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_LEFTBUTTON, pt.x, pt.y, &wnd);
}

LRESULT SliderMessage(QSlider* slider, UINT message, LPARAM lParam)
{
    switch (message) {
    case TBM_SETRANGE: {
        int lo = LOWORD(static_cast<std::uintptr_t>(lParam));
        int hi = HIWORD(static_cast<std::uintptr_t>(lParam));
        slider->setRange(lo, hi);
        // A fifth of the range, but at least 1, so that paging still moves the slider on a short
        // range: 0 to 100 gives 20, while 0 to 3 would give 0.
        slider->setPageStep(std::max(1, (hi - lo) / 5));
        return 0;
    }
    // QSlider clamps the value to its current range, so TBM_SETRANGE has to come before
    // TBM_SETPOS.
    case TBM_SETPOS: slider->setValue(static_cast<int>(lParam)); return 0;
    case TBM_GETPOS: return slider->value();
    case TBM_GETRANGEMIN: return slider->minimum();
    case TBM_GETRANGEMAX: return slider->maximum();
    default: return 0;
    }
}

LRESULT ButtonMessage(CWindowData& data, QPushButton* button, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == BM_GETIMAGE)
        return reinterpret_cast<LRESULT>(data.image);
    // Only icons are taken. Any other image type leaves the button as it is and returns 0.
    if (message != BM_SETIMAGE || wParam != IMAGE_ICON)
        return 0;
    // The sender gets the icon that was set before, so it must be read before the slot is
    // overwritten.
    HICON previous = data.image;
    data.image = reinterpret_cast<HICON>(lParam);
    const int size = GetSystemMetrics(SM_CXICON);
    button->setIconSize(QSize(size, size));
    button->setIcon(IconToQIcon(data.image));
    return reinterpret_cast<LRESULT>(previous);
}

}  // namespace

// ---- CWndAccess -----------------------------------------------------------

void CWndAccess::Attach(CWnd& wnd, QWidget* widget, QWidget* client, std::shared_ptr<CWindowData> data, CWnd* parent)
{
    // The data record is shared with the dialog's list of children, so a control's text and image
    // outlast the window object that is attached to it at the moment.
    CWndImpl& impl = *wnd.m_pImpl;
    impl.widget = widget;
    impl.client = client;
    impl.data = std::move(data);
    impl.parent = parent;
    // True only for a new entry. If the widget is already registered, just the pointer changes and
    // no second connection is made.
    if (Registry().insert_or_assign(widget, &wnd).second)
        // A widget Qt deletes on its own (with its parent) leaves no entry
        // behind that a later widget at the same address would inherit.
        QObject::connect(widget, &QObject::destroyed, [widget] { Registry().erase(widget); });
}

// Takes the window apart from the leaves up: timers, wait cursors, controls, registry entry, and
// only then the widget. It leaves every field empty, so another call, such as the destructor's
// after an explicit one, finds nothing to do.
void CWndAccess::Detach(CWnd& wnd)
{
    CWndImpl& impl = *wnd.m_pImpl;
    for (auto& [id, timer] : impl.timers)
        delete timer.data();
    impl.timers.clear();
    // Qt's override cursors form one stack for the whole application. A wait cursor left on it
    // would stay after this window has gone.
    while (impl.waitCursors > 0)
        wnd.EndWaitCursor();
    // bound holds plain pointers, so these controls are detached but not deleted, and they must
    // still be alive here. The wrappers below belong to the dialog and are destroyed by the clear.
    for (auto& [id, child] : impl.bound)
        Detach(*child);
    impl.bound.clear();
    for (auto& [id, wrapper] : impl.wrappers)
        Detach(*wrapper);
    impl.wrappers.clear();
    impl.children.clear();
    auto it = Registry().find(impl.widget.data());
    // The widget may have been registered to another object since; that entry has to stay.
    if (it != Registry().end() && it->second == &wnd)
        Registry().erase(it);
    // Comes after the registry entry is gone, so events that Qt sends during the deletion no
    // longer lead to this object.
    if (impl.ownsWidget)
        delete impl.widget.data();
    impl.widget = nullptr;
    impl.client = nullptr;
    impl.ownsWidget = false;
    impl.data.reset();
    impl.parent = nullptr;
    impl.systemMenu.reset();
    impl.menuBar.reset();
}

// The window object for one control, made on the first request and kept under the control's index.
// Null if the index is out of range or the widget is gone.
CWnd* CWndAccess::Child(CWnd& dlg, std::size_t index)
{
    CWndImpl& impl = *dlg.m_pImpl;
    if (index >= impl.children.size() || impl.children[index].widget.isNull())
        return nullptr;
    const CChildInfo& child = impl.children[index];
    if (CWnd* wnd = CWnd::FromWidget(child.widget))
        return wnd;  // the bound member, or the wrapper made before
    std::unique_ptr<CWnd>& wrapper = impl.wrappers[index];
    wrapper = NewWrapper(child.data->kind);
    Attach(*wrapper, child.widget, child.widget, child.data, &dlg);
    return wrapper.get();
}

// Also accepts a widget inside a control, such as the viewport of a multi-line box, and returns
// the control around it.
CWnd* CWndAccess::ChildOf(CWnd& dlg, const QWidget* widget)
{
    const CWndImpl& impl = *dlg.m_pImpl;
    for (std::size_t i = 0; i < impl.children.size(); ++i) {
        const QWidget* w = impl.children[i].widget;
        if (w != nullptr && (w == widget || w->isAncestorOf(widget)))
            return Child(dlg, i);
    }
    return nullptr;
}

LRESULT CWndAccess::Dispatch(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam, QEvent* event)
{
    // WindowProc has no parameter for the event, so it is handed over here. WindowProc takes it
    // and clears it before any handler runs.
    g_pendingEvent = event;
    return wnd.WindowProc(message, wParam, lParam);
}

// ---- window text ----------------------------------------------------------

void SetControlText(QWidget* w, CWindowData& data, const std::string& bytes)
{
    // The bytes are kept as given, so that GetWindowText can return them exactly even where the
    // shown form differs.
    data.textBytes = bytes;
    data.textShown = QString::fromStdString(data.kind == CtlKind::MultiLineEdit ? BoxTextFromBytes(bytes)
                                                                                : DisplayTextFromBytes(bytes));
    const QString& shown = data.textShown;
    switch (data.kind) {
    case CtlKind::Dialog: w->setWindowTitle(shown); break;
    case CtlKind::PushButton:
        // An icon button shows no text, but the text is still stored and can be read back.
        if (!(data.style & BS_ICON))
            static_cast<QPushButton*>(w)->setText(shown);
        break;
    // Setting the text also clears Qt's modified flag, here and for the multi-line box.
    // TextUnchanged depends on that to tell the user's edits from text set by the program.
    case CtlKind::Edit: static_cast<QLineEdit*>(w)->setText(shown); break;
    case CtlKind::MultiLineEdit: static_cast<QPlainTextEdit*>(w)->setPlainText(shown); break;
    case CtlKind::Static:
        static_cast<QLabel*>(w)->setText((data.style & SS_NOPREFIX) ? shown : WithoutPrefix(shown));
        break;
    default: break;  // a slider's or an icon's text is never shown
    }
}

// Whether the shown text is still the one SetControlText set.
static bool TextUnchanged(const QWidget* w, const CWindowData& data)
{
    if (data.kind == CtlKind::Edit)
        return !static_cast<const QLineEdit*>(w)->isModified();
    if (data.kind == CtlKind::MultiLineEdit)
        return !static_cast<const QPlainTextEdit*>(w)->document()->isModified();
    // The user can't edit the other kinds, so their text changes only through SetControlText.
    return true;
}

static QString ShownText(const QWidget* w, const CWindowData& data)
{
    if (data.kind == CtlKind::Edit)
        return static_cast<const QLineEdit*>(w)->text();
    if (data.kind == CtlKind::MultiLineEdit)
        return static_cast<const QPlainTextEdit*>(w)->toPlainText();
    return data.textShown;
}

// ---- CWnd -------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() : m_pImpl(std::make_unique<CWndImpl>()) {}

// A widget that outlives its window object must not lead back to it, so the link is cut while
// m_pImpl still exists.
CWnd::~CWnd()
{
    CWndAccess::Detach(*this);
}

// Looks for exactly this widget and does not try its parents; null if no window object is attached
// to it.
CWnd* CWnd::FromWidget(const QWidget* widget)
{
    auto it = Registry().find(widget);
    return it == Registry().end() ? nullptr : it->second;
}

QWidget* CWnd::GetWidget() const
{
    return m_pImpl->widget;
}
QWidget* CWnd::GetClientWidget() const
{
    return m_pImpl->client;
}
bool CWnd::IsWindow() const
{
    return !m_pImpl->widget.isNull();
}
int CWnd::GetDlgCtrlID() const
{
    return m_pImpl->data ? m_pImpl->data->id : 0;
}

// Runs the handler at once and returns its result. Without a window nothing runs and the answer is
// 0.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow())
        return 0;
    return WindowProc(message, wParam, lParam);
}

// True means queued, not handled. The parameters are kept as plain numbers, so whatever a pointer
// in them refers to must live until the message runs.
bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    QWidget* widget = m_pImpl->widget;
    if (widget == nullptr)
        return false;
    // Queued on the widget: dropped if the widget goes first; the window
    // object is looked up again when it runs.
    QMetaObject::invokeMethod(
        widget,
        [widget, message, wParam, lParam] {
            if (CWnd* wnd = CWnd::FromWidget(widget))
                wnd->SendMessage(message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return true;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handlers nest: SC_CLOSE, for example, sends WM_CLOSE from inside WM_SYSCOMMAND. Saving and
    // restoring the current message lets Default in the outer handler still see its own message.
    CWndImpl::Message saved = m_pImpl->current;
    m_pImpl->current = {message, wParam, lParam, g_pendingEvent};
    // Cleared before the handler runs, so a message sent from inside it does not pick up this
    // event.
    g_pendingEvent = nullptr;
    LRESULT result = 0;
    // Nothing may unwind through Qt's event loop: what a handler lets
    // escape ends the program here, with a message.
    try {
        if (!OnWndMsg(message, wParam, lParam, &result))
            result = DefWindowProc(message, wParam, lParam);
    } catch (...) {
        AfxAbortOnException();
    }
    // m_pImpl is used after the handler has returned, so a handler must not delete its own window
    // object.
    m_pImpl->current = saved;
    return result;
}

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Commands are looked up by id and notification code rather than by message number, so they
    // take their own route. If nobody handles one, the false sends it on to DefWindowProc.
    if (message == WM_COMMAND) {
        *pResult = 0;
        return OnCommand(wParam, lParam);
    }
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
    if (entry == nullptr)
        return false;
    *pResult = entry->pfn(this, wParam, lParam);
    return true;
}

bool CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    // The low word is the id and the high word the code: 0x0000E141 is ID_APP_EXIT (57665) with
    // code 0.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

// Repeats the message being handled with the parameters it came with, whatever the handler has
// made of its own arguments. It has a meaning only inside a handler.
LRESULT CWnd::Default()
{
    const CWndImpl::Message& m = m_pImpl->current;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    CWndImpl& impl = *m_pImpl;
    QWidget* w = impl.widget;
    if (w == nullptr)
        return 0;
    CWindowData& data = *impl.data;
    // Buttons and sliders return from here for every message, so the window messages further down
    // never reach them.
    switch (data.kind) {
    case CtlKind::PushButton: return ButtonMessage(data, static_cast<QPushButton*>(w), message, wParam, lParam);
    case CtlKind::Slider: return SliderMessage(static_cast<QSlider*>(w), message, lParam);
    default: break;
    }
    switch (message) {
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        // Sent as a message of its own, so that the window's WM_CLOSE handler decides what closing
        // means.
        case SC_CLOSE: SendMessage(WM_CLOSE); break;
        case SC_MINIMIZE: w->showMinimized(); break;
        case SC_RESTORE: w->showNormal(); break;
        case SC_MOVE:
            // The native window handle is null until Qt has created the window.
            if (w->windowHandle() != nullptr)
                w->windowHandle()->startSystemMove();
            break;
        case SC_KEYMENU:
            if (impl.systemMenu)
                ShowSystemMenu(*this, *impl.systemMenu);
            break;
        default: break;
        }
        return 0;
    case WM_SETICON: {
        // Any wParam other than ICON_BIG selects the small icon.
        HICON& slot = wParam == ICON_BIG ? data.bigIcon : data.smallIcon;
        HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        QIcon icon;
        const int big = GetSystemMetrics(SM_CXICON), small = GetSystemMetrics(SM_CXSMICON);
        // The window icon is built anew from both slots, so changing one size keeps the other, and
        // a null lParam removes only its own.
        if (data.bigIcon != nullptr)
            icon.addPixmap(IconPixmap(data.bigIcon, big));
        if (data.smallIcon != nullptr)
            icon.addPixmap(IconPixmap(data.smallIcon, small));
        w->setWindowIcon(icon);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND:
        if (CDC* dc = reinterpret_cast<CDC*>(wParam); dc != nullptr && dc->GetPainter() != nullptr) {
            QWidget* area = impl.client ? impl.client.data() : w;
            dc->GetPainter()->fillRect(area->rect(), area->palette().window());
        }
        // Nonzero says that the background has been erased. It is the answer even when there was
        // no painter to fill with.
        return 1;
    default: return 0;  // WM_PAINT, WM_CONTEXTMENU, WM_QUERYDRAGICON, ...: nothing more
    }
}

void CWnd::DoDataExchange(CDataExchange*) {}

// The flag gives the direction and reaches the DDX functions through dx. The result is true
// whatever they do.
bool CWnd::UpdateData(bool bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return true;
}

// The arguments can be ignored, because Default takes the message from the saved state.
void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}
void CWnd::OnPaint()
{
    Default();
}
void CWnd::OnContextMenu(CWnd*, CPoint)
{
    Default();
}
// The default answer to this message is 0, hence a null cursor unless a derived class supplies
// one.
HCURSOR CWnd::OnQueryDragIcon()
{
    return reinterpret_cast<HCURSOR>(Default());
}

CWnd* CWnd::GetDlgItem(int nID) const
{
    CWndImpl& impl = *m_pImpl;
    // Members bound by DDX_Control come first. Otherwise the first child with this id counts, and
    // Child may have to make its wrapper, which is why the const is cast away below.
    if (auto it = impl.bound.find(nID); it != impl.bound.end())
        return it->second;
    for (std::size_t i = 0; i < impl.children.size(); ++i)
        if (impl.children[i].data->id == nID)
            return CWndAccess::Child(const_cast<CWnd&>(*this), i);
    return nullptr;
}

void CWnd::SetWindowText(const std::string& text)
{
    if (IsWindow())
        SetControlText(m_pImpl->widget, *m_pImpl->data, text);
}

std::string CWnd::GetWindowText() const
{
    if (!IsWindow())
        return {};
    const CWindowData& data = *m_pImpl->data;
    // Untouched text returns byte for byte. The shown form could not give it back: a zero byte
    // shows as U+FFFD, and a long text is cut at the box's limit. Edited text returns as UTF-8
    // with "\r\n" breaks.
    if (TextUnchanged(m_pImpl->widget, data))
        return data.textBytes;
    return BytesFromDisplayText(ShownText(m_pImpl->widget, data).toStdString());
}

bool CWnd::IsIconic() const
{
    return IsWindow() && m_pImpl->widget->isMinimized();
}
bool CWnd::IsWindowVisible() const
{
    return IsWindow() && m_pImpl->widget->isVisible();
}

void CWnd::SetFocus()
{
    if (IsWindow())
        m_pImpl->widget->setFocus(Qt::OtherFocusReason);
}

CMenu* CWnd::GetSystemMenu(bool bRevert)
{
    CWndImpl& impl = *m_pImpl;
    if (!impl.systemMenu)
        return nullptr;
    // Reverting builds a fresh menu from the window's style and returns null. The old menu is
    // destroyed, so pointers from earlier calls must not be used again.
    if (bRevert) {
        impl.systemMenu = NewSystemMenu(impl.data->style);
        return nullptr;
    }
    return impl.systemMenu.get();
}

CMenu* CWnd::GetMenu() const
{
    return m_pImpl->menuBar.get();
}

// Goes through the message, so a WM_SETICON handler of the window sees it too. Returns the icon
// this one replaces.
HICON CWnd::SetIcon(HICON hIcon, bool bBigIcon)
{
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(bool bBigIcon) const
{
    if (!m_pImpl->data)
        return nullptr;
    return bBigIcon ? m_pImpl->data->bigIcon : m_pImpl->data->smallIcon;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse)
{
    QWidget* w = m_pImpl->widget;
    if (w == nullptr)
        return 0;
    // The lookup creates an empty entry for a new id. For an id already running, the same timer
    // restarts with the new interval and is not connected a second time.
    QPointer<QTimer>& timer = m_pImpl->timers[nIDEvent];
    if (timer.isNull()) {
        timer = new QTimer(w);
        QObject::connect(timer, &QTimer::timeout, w, [w, nIDEvent] {
            // The window object is looked up at each tick, because it may have been detached or
            // replaced since the timer was set.
            if (CWnd* wnd = CWnd::FromWidget(w))
                wnd->SendMessage(WM_TIMER, nIDEvent, 0);
        });
    }
    timer->start(static_cast<int>(nElapse));
    return nIDEvent;
}

bool CWnd::KillTimer(UINT_PTR nIDEvent)
{
    auto it = m_pImpl->timers.find(nIDEvent);
    if (it == m_pImpl->timers.end())
        return false;
    delete it->second.data();
    m_pImpl->timers.erase(it);
    return true;
}

void CWnd::DragAcceptFiles(bool bAccept)
{
    if (IsWindow())
        m_pImpl->widget->setAcceptDrops(bAccept);
}

void CWnd::BeginWaitCursor()
{
    ++m_pImpl->waitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CWnd::EndWaitCursor()
{
    // An unmatched call is ignored; otherwise it would take away a wait cursor that another window
    // had set.
    if (m_pImpl->waitCursors == 0)
        return;
    --m_pImpl->waitCursors;
    QApplication::restoreOverrideCursor();
}

std::vector<std::string> DragQueryFiles(HDROP hDrop)
{
    // Returns a copy, so the list can be kept after the drop's handler has ended. A null handle
    // gives an empty list.
    return hDrop != nullptr ? hDrop->paths : std::vector<std::string>{};
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    *lpRect = CRect();
    // The rectangle starts at (0, 0), so right and bottom are the width and height. Without a
    // window it stays all zero.
    if (QWidget* area = m_pImpl->client ? m_pImpl->client.data() : m_pImpl->widget.data())
        *lpRect = CRect(0, 0, area->width(), area->height());
}

void CWnd::ClientToScreen(POINT* lpPoint) const
{
    QWidget* area = m_pImpl->client ? m_pImpl->client.data() : m_pImpl->widget.data();
    // Without a window the point is left unchanged.
    if (area == nullptr)
        return;
    QPoint p = area->mapToGlobal(QPoint(lpPoint->x, lpPoint->y));
    *lpPoint = {p.x(), p.y()};
}

void CWnd::ClientToScreen(LPRECT lpRect) const
{
    POINT tl{lpRect->left, lpRect->top}, br{lpRect->right, lpRect->bottom};
    ClientToScreen(&tl);
    ClientToScreen(&br);
    *lpRect = {tl.x, tl.y, br.x, br.y};
}

// ---- DDX ----------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // DoDataExchange runs at every UpdateData, so this is called again for controls that are
    // already bound; only the first call attaches.
    if (rControl.IsWindow() || pDX->m_pDlgWnd == nullptr)
        return;
    CWndImpl& dlg = CWndAccess::Impl(*pDX->m_pDlgWnd);
    auto child = std::find_if(dlg.children.begin(), dlg.children.end(),
                              [nIDC](const CChildInfo& c) { return c.data->id == nIDC; });
    if (child == dlg.children.end() || child->widget.isNull()) {
        qWarning("DDX_Control: the dialog has no control %d", nIDC);
        return;
    }
    // The member takes over from a wrapper that GetDlgItem handed out.
    const std::size_t index = static_cast<std::size_t>(child - dlg.children.begin());
    // The wrapper is detached first, so that its registry entry is free for the member. Erasing it
    // destroys it, so a pointer that GetDlgItem returned earlier for this control is no longer
    // valid.
    if (auto it = dlg.wrappers.find(index); it != dlg.wrappers.end()) {
        CWndAccess::Detach(*it->second);
        dlg.wrappers.erase(it);
    }
    CWndAccess::Attach(rControl, child->widget, child->widget, child->data, pDX->m_pDlgWnd);
    // From now on GetDlgItem finds the member here before it looks through the children.
    dlg.bound[nIDC] = &rControl;
}
