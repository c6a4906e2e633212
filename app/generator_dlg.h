// The main window: the program's whole user interface. It holds the one
// phrase engine and shows a phrase or a load report in its text box.
//
// Its calls into the engine run on a thread of their own (phrase_worker.h),
// one at a time: the window waits a moment for each, so that a quick one
// shows at once, and otherwise goes on painting and answering. A call
// that takes longer than half a second shows the busy cursor; an
// expansion can then be stopped with Escape or "Shad-up!". While a call
// runs, More! and Load are not taken.
//
// The file last read is watched: when it changes on disk, it is read
// again as Load reads it (a live preview for those who write phrase
// files), and dropped .phr files are loaded as Load loads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework.h"
#include "phrase_engine.h"
#include "phrase_worker.h"
#include "random.h"

class CGeneratorDlg : public CDialog {
public:
    explicit CGeneratorDlg(CWnd* pParent = nullptr);
    ~CGeneratorDlg() override;

    // The seed of the phrase seed stream, taken once as the window opens:
    // the clock in seconds. Tests put a fixed one here.
    static std::uint32_t (*s_pfnStreamSeed)();

    // A file that changes more than once within this time is read once.
    static constexpr UINT kReloadDelayMs = 200;
    // A call that runs this long shows the busy cursor.
    static constexpr auto kBusyCursorAfter = std::chrono::milliseconds(500);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnMore();
    void OnContextMenu(CWnd* pWnd, CPoint point);
    void OnLoad();
    void OnAbout();
    void OnTimer(UINT_PTR nIDEvent);
    void OnDropFiles(HDROP hDropInfo);
    LRESULT OnPhraseFileChanged(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()

private:
    // How the text box is filled once a load ended.
    enum class AfterLoad {
        Report,          // the load report, whatever the result (Load, a drop)
        PhraseIfLoaded,  // a phrase at level when the file loaded (start-up)
        PhraseIfClean,   // ... and gave no error or warning (a reload)
    };

    // Loads path on the worker, then shows what after asks for.
    void LoadFile(const std::string& path, AfterLoad after, int level);
    // A phrase for the next seed of the stream at level, on the worker.
    void ShowPhrase(int level);
    // Posts call, then runs then on this thread once it ended: at once if
    // it ends within a moment, else from the poll timer.
    void RunCall(CPhraseWorker::Call call, std::function<void()> then, bool bStoppable);
    void EndCall();  // the call ended or was stopped: back to idle
    bool IsBusy() const { return m_call.has_value(); }

    CButton m_moreButton;
    CEdit m_phraseText;
    CSliderCtrl m_impressiveOMeter;
    HICON m_largeIcon = nullptr;
    HICON m_smallIcon = nullptr;
    // Phrase seeds come from a stream of their own: the process-wide
    // generator is reseeded by every GeneratePhrase, so seeds drawn from it
    // would follow each other in a short cycle.
    CSeedStream m_seeds;
    // Where Load's dialog opens: the folder of the file last read.
    std::string m_strDialogFolder;
    CFileWatcher m_watcher;

    // The call the window waits for.
    struct CCall {
        CPhraseWorker::CTicket ticket;
        std::function<void()> then;
        bool bStoppable;  // an expansion: Escape and Shad-up! stop it
        std::chrono::steady_clock::time_point started;
    };
    std::optional<CCall> m_call;
    bool m_bWaitCursor = false;

    CPhraseEngine m_engine;
    // Last: destroyed first, it waits for a running call before the engine goes.
    CPhraseWorker m_worker{m_engine};
};
