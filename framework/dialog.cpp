/*
 * Builds a dialog from its template as Qt widgets and turns Qt's input back into window messages,
 * so that the message maps decide what happens. Creation makes the frame and client widget,
 * attaches them to the CDialog, then adds menus and controls; OnInitDialog runs next, and the
 * modal loop or show() last. OnOK and OnCancel end in EndDialog, which records the result and lets
 * the frame close. DoModal then destroys the window, while a dialog shown by Create is only
 * hidden.
 */
#include "dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "menu.h"
#include "modal_seam.h"
#include "win_app.h"
#include "wnd_impl.h"

namespace {

// One seam serves all dialogs: SetNextModalHook fills it and the next DoModal to reach its loop
// takes from it.
CModalSeam<void(CDialog&)>& NextModalHook()
{
    static CModalSeam<void(CDialog&)> seam;
    return seam;
}

CWnd* DialogOf(const QWidget* w)
{
    return w ? CWnd::FromWidget(w->window()) : nullptr;
}

Qt::WindowFlags FlagsFor(const CDialogTemplate& t)
{
    // An application window gets its own taskbar entry; a plain dialog
    // stays with its owner.
    Qt::WindowFlags f = (t.exStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    // Turns off Qt's default title bar hints, so that the frame shows just what the style bits
    // below ask for.
    f |= Qt::CustomizeWindowHint;
    // WS_CAPTION is two bits, one of them WS_BORDER; a plain nonzero test would give a title to a
    // window that has only a border.
    if ((t.style & WS_CAPTION) == WS_CAPTION)
        f |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & WS_MINIMIZEBOX)
        f |= Qt::WindowMinimizeButtonHint;
    if (t.style & WS_MAXIMIZEBOX)
        f |= Qt::WindowMaximizeButtonHint;
    return f;
}

// The owner of a dialog made without a parent: the active modal dialog,
// else the main window, as on the original platform.
QWidget* OwnerFor(CWnd* parent)
{
    if (parent != nullptr && parent->GetWidget() != nullptr)
        return parent->GetWidget();
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (CWnd* main = AfxGetMainWnd(); main != nullptr && main->GetWidget() != nullptr)
        return main->GetWidget();
    return nullptr;
}

QMenuBar* NewMenuBar(CMenu& menu, QWidget* parent)
{
    auto* bar = new QMenuBar(parent);
    bar->setNativeMenuBar(false);
    // A bar keeps one line's height even when its entries show no text.
    QAction* probe = bar->addAction(QStringLiteral("X"));
    // Measured while the probe entry is still in the bar; the minimum height stays after the probe
    // is removed.
    bar->setMinimumHeight(bar->sizeHint().height());
    bar->removeAction(probe);
    delete probe;
    for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
        const UINT state = menu.GetMenuState(static_cast<UINT>(i), MF_BYPOSITION);
        const QString text = QString::fromStdString(menu.GetMenuString(static_cast<UINT>(i), MF_BYPOSITION));
        // A popup is reached through its menu's action, so that the next line can enable or grey
        // both kinds alike.
        QAction* action = (state & MF_POPUP) ? bar->addMenu(text)->menuAction() : bar->addAction(text);
        action->setEnabled(!(state & (MF_GRAYED | MF_DISABLED)));
    }
    return bar;
}

}  // namespace

// ---- Qt widgets ---------------------------------------------------------------

GwDialogWidget::GwDialogWidget(QWidget* owner, Qt::WindowFlags flags) : QDialog(owner, flags) {}

void GwDialogWidget::keyPressEvent(QKeyEvent* e)
{
    CWnd* dlg = CWnd::FromWidget(this);
    // The keypad's Enter carries KeypadModifier; without masking it out, that key would not count
    // as plain.
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (dlg == nullptr || !plain) {
        QDialog::keyPressEvent(e);
        return;
    }
    // Sent as a command instead of left to QDialog, whose own Escape handling would reject the
    // dialog without going through OnCancel.
    if (e->key() == Qt::Key_Escape) {
        dlg->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return;
    }
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(e);
        return;
    }
    // Enter: the focused push button, else the default one, else OK.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused->isEnabled()) {
        focused->click();
        return;
    }
    // Stays IDOK when no button is the default or the default one has no CWnd.
    int id = IDOK;
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (b->isDefault()) {
            if (CWnd* w = CWndAccess::ChildOf(*dlg, b))
                id = w->GetDlgCtrlID();
            break;
        }
    }
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), 0);
}

void GwDialogWidget::closeEvent(QCloseEvent* e)
{
    // EndDialog sets m_bEnding before it closes the widget. Until then a close is refused and
    // passed on as SC_CLOSE, so a handler can keep the dialog open.
    if (m_bEnding) {
        e->accept();
        return;
    }
    // A close request is the system menu's Close; the dialog decides.
    e->ignore();
    if (CWnd* dlg = CWnd::FromWidget(this))
        dlg->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Shared by the frame and the client widget. The message goes to the dialog, with the control
// under the pointer in wParam, or the dialog itself where no control is found.
static void SendContextMenu(QWidget* source, QContextMenuEvent* e)
{
    CWnd* dlg = DialogOf(source);
    if (dlg == nullptr) {
        e->ignore();
        return;
    }
    // From the keyboard the point is (-1, -1), as on the platform.
    const QPoint global = e->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : e->globalPos();
    CWnd* where = dlg;
    if (QWidget* child = source->childAt(e->pos()))
        if (CWnd* w = CWndAccess::ChildOf(*dlg, child))
            where = w;
    CWndAccess::Dispatch(*dlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(where), MAKELPARAM(global.x(), global.y()), e);
    e->accept();
}

void GwDialogWidget::contextMenuEvent(QContextMenuEvent* e)
{
    SendContextMenu(this, e);
}

// Local files only: what a drop hands on is a list of paths.
static GwDropFiles LocalFiles(const QMimeData* mime)
{
    GwDropFiles files;
    if (mime == nullptr)
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files.paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return files;
}

void GwDialogWidget::dragEnterEvent(QDragEnterEvent* e)
{
    // Accepts the drag if at least one path is local; dropEvent filters the list again, so a mixed
    // drop passes on its local files only.
    if (!LocalFiles(e->mimeData()).paths.empty())
        e->acceptProposedAction();
}

void GwDialogWidget::dropEvent(QDropEvent* e)
{
    const GwDropFiles files = LocalFiles(e->mimeData());
    CWnd* dlg = CWnd::FromWidget(this);
    if (dlg == nullptr || files.paths.empty())
        return;
    e->acceptProposedAction();
    // The message carries the address of a local variable: a handler must copy the paths it wants
    // to keep before it returns.
    CWndAccess::Dispatch(*dlg, WM_DROPFILES, reinterpret_cast<WPARAM>(&files), 0, e);
}

void GwClientWidget::contextMenuEvent(QContextMenuEvent* e)
{
    SendContextMenu(this, e);
}

void GwClientWidget::paintEvent(QPaintEvent* e)
{
    if (CWnd* dlg = DialogOf(this))
        CWndAccess::Dispatch(*dlg, WM_PAINT, 0, 0, e);
}

// ---- CDialog --------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

void CDialog::SetNextModalHook(std::function<void(CDialog&)> fn)
{
    NextModalHook().SetNext(std::move(fn));
}

bool CDialog::CreateWindowFromTemplate()
{
    // Fails for an unknown template, before a QApplication exists, or when the dialog already has
    // its window; nothing has been allocated by then.
    const CDialogTemplate* t = AfxFindDialogTemplate(m_nIDTemplate);
    if (t == nullptr || qApp == nullptr || IsWindow())
        return false;
    auto* dlg = new GwDialogWidget(OwnerFor(m_pParentWnd), FlagsFor(*t));
    auto data = std::make_shared<CWindowData>();
    data->kind = CtlKind::Dialog;
    data->style = t->style;
    data->id = static_cast<int>(t->id);

    auto* layout = new QVBoxLayout(dlg);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // no sizing border
    auto* client = new GwClientWidget(dlg);
    // Laid out with the template's font, shown with one that is crisp at
    // the display's scale.
    const QFont font = DialogFont(*t);
    client->setFont(ShownDialogFont(font, qApp->devicePixelRatio(), *t));
    const CDialogUnits du = DialogUnitsOf(font);
    client->setFixedSize(du.X(t->cx), du.Y(t->cy));
    layout->addWidget(client);

    // Attached before the controls are made, because the menus and the child list below are stored
    // in the attached Impl.
    CWndAccess::Attach(*this, dlg, client, data, m_pParentWnd);
    CWndImpl& impl = CWndAccess::Impl(*this);
    impl.ownsWidget = true;
    if (t->menuId != 0) {
        impl.menuBar = std::make_unique<CMenu>();
        // When the menu can't be loaded the empty CMenu is dropped, so menuBar is set only if a
        // bar is shown.
        if (impl.menuBar->LoadMenu(t->menuId))
            layout->setMenuBar(NewMenuBar(*impl.menuBar, dlg));
        else
            impl.menuBar.reset();
    }
    if (t->style & WS_SYSMENU) {
        impl.systemMenu = NewSystemMenu(t->style);
        // Alt+Space opens the system menu, as the platform's keyboard menu.
        auto* keyMenu = new QAction(dlg);
        keyMenu->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Space));
        keyMenu->setShortcutContext(Qt::WindowShortcut);
        dlg->addAction(keyMenu);
        // With dlg as context the connection ends with the widget. The CWnd is looked up at each
        // trigger, not captured, and nothing is sent if none is found.
        QObject::connect(keyMenu, &QAction::triggered, dlg, [dlg] {
            if (CWnd* wnd = CWnd::FromWidget(dlg))
                wnd->SendMessage(WM_SYSCOMMAND, SC_KEYMENU, ' ');
        });
    }
    SetControlText(dlg, *data, t->caption ? t->caption : "");

    QWidget* previous = nullptr;
    for (const CDialogItemTemplate& item : t->items) {
        CtlKind kind = CtlKind::None;
        QWidget* w = CreateControl(item, du, client, &kind);
        auto childData = std::make_shared<CWindowData>();
        childData->kind = kind;
        childData->style = item.style;
        childData->id = item.id;
        impl.children.push_back({w, childData});
        SetControlText(w, *childData, item.text ? item.text : "");
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            const int id = item.id;
            QObject::connect(button, &QPushButton::clicked, dlg, [dlg, button, id] {
                if (CWnd* wnd = CWnd::FromWidget(dlg))
                    wnd->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
                                     reinterpret_cast<LPARAM>(CWndAccess::ChildOf(*wnd, button)));
            });
        }
        // Tab order is template order.
        if (w->focusPolicy() & Qt::TabFocus) {
            // Links each control that takes Tab to the one before it: with A, B and C where B
            // takes no Tab focus, the order is A, C.
            if (previous != nullptr)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    return true;
}

// Fills the controls from the dialog's data. Returning true lets the caller set the first focus;
// an override that sets focus itself returns false.
bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

// After OnInitDialog returned true: the first control with a tab stop.
static void FocusFirstTabStop(CWndImpl& impl)
{
    for (const CChildInfo& child : impl.children) {
        if ((child.data->style & WS_TABSTOP) && child.widget && child.widget->isEnabled()) {
            child.widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// Returns -1 if the window can't be made, otherwise the value given to EndDialog. If OnInitDialog
// calls EndDialog(5), the loop is skipped and 5 is returned.
int CDialog::DoModal()
{
    if (!CreateWindowFromTemplate())
        return -1;
    auto* dlg = static_cast<GwDialogWidget*>(GetWidget());
    // Cleared before OnInitDialog, which may itself end the dialog; clearing it later would lose
    // that and start the loop anyway.
    m_bEnded = false;
    m_nModalResult = 0;
    if (OnInitDialog())
        FocusFirstTabStop(CWndAccess::Impl(*this));
    if (!m_bEnded) {
        // A zero timer fires once exec() is processing events, so the hook meets a running dialog.
        // With dlg as context it is dropped if the widget goes first.
        if (auto hook = NextModalHook().TakeNext())
            QTimer::singleShot(0, dlg, [this, hook] { hook(*this); });
        m_bInModalLoop = true;
        dlg->exec();
        m_bInModalLoop = false;
    }
    const int result = m_nModalResult;
    DestroyWindow();
    return result;
}

void CDialog::EndDialog(int nResult)
{
    // The result is recorded even without a widget, and before done() makes exec() return, since
    // DoModal reads it right after.
    m_nModalResult = nResult;
    m_bEnded = true;
    auto* dlg = static_cast<GwDialogWidget*>(GetWidget());
    if (dlg == nullptr)
        return;
    dlg->m_bEnding = true;
    // done() is what makes exec() return. Outside the loop there is nothing to leave, so the
    // widget is hidden and lives on until DestroyWindow.
    if (m_bInModalLoop)
        dlg->done(nResult);
    else
        dlg->hide();
}

bool CDialog::Create()
{
    if (!CreateWindowFromTemplate())
        return false;
    m_bEnded = false;
    if (OnInitDialog())
        FocusFirstTabStop(CWndAccess::Impl(*this));
    // A dialog ended during OnInitDialog is never shown, yet Create still returns true because its
    // window exists.
    if (!m_bEnded)
        GetWidget()->show();
    return true;
}

void CDialog::DestroyWindow()
{
    CWndAccess::Detach(*this);
}

void CDialog::OnOK()
{
    // If UpdateData fails, the dialog stays open and no result is recorded.
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// The dialog's own maps, base classes included, come first and the application last. IDs from
// 0xF000 up are system commands such as SC_CLOSE (0xF060) and stop here.
bool CDialog::OnCmdMsg(UINT nID, int nCode)
{
    if (CWnd::OnCmdMsg(nID, nCode))
        return true;
    // Commands the dialog leaves (not system commands) go to the application.
    if (nCode != static_cast<int>(CN_COMMAND) || nID >= 0xF000)
        return false;
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(nID, nCode);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Closing becomes the Cancel command, so it ends in the same handler as Escape and an override
    // of OnCancel covers both.
    if (message == WM_CLOSE) {
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
