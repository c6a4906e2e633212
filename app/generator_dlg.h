// The main window: the program's whole user interface. It holds the one
// phrase engine and shows a phrase or a load report in its text box.
#pragma once

#include <cstdint>
#include <string>

#include "framework.h"
#include "phrase_engine.h"
#include "random.h"

class CGeneratorDlg : public CDialog {
public:
    explicit CGeneratorDlg(CWnd* pParent = nullptr);
    ~CGeneratorDlg() override;

    // The seed of the phrase seed stream, taken once as the window opens:
    // the clock in seconds. Tests put a fixed one here.
    static std::uint32_t (*s_pfnStreamSeed)();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnMore();
    void OnContextMenu(CWnd* pWnd, CPoint point);
    void OnLoad();
    void OnAbout();

    DECLARE_MESSAGE_MAP()

private:
    // The path, " \r\n", then the error and the warning report of the last load.
    std::string LoadReport(const std::string& path) const;

    CButton m_moreButton;
    CEdit m_phraseText;
    CSliderCtrl m_impressiveOMeter;
    HICON m_largeIcon = nullptr;
    HICON m_smallIcon = nullptr;
    // Phrase seeds come from a stream of their own: the process-wide
    // generator is reseeded by every GeneratePhrase, so seeds drawn from it
    // would follow each other in a short cycle.
    CSeedStream m_seeds;
    CPhraseEngine m_engine;
};
