// CFileDialog: the framework's file-open (or save) dialog, always Qt's own
// widget dialog (never the desktop's native one, which tests cannot drive).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "wnd.h"

class CFileDialog : public CObject {
public:
    // lpszFilter: pairs "description|pattern|", ended by "|"; a pattern may
    // hold several globs separated by ";". The first pair is selected.
    CFileDialog(bool bOpenFileDialog, const char* lpszDefExt = nullptr, const char* lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* lpszFilter = nullptr,
                CWnd* pParentWnd = nullptr);
    ~CFileDialog() override;

    // IDOK when the user confirmed a file, IDCANCEL otherwise.
    int DoModal();
    // The chosen file's full path as the file system's bytes.
    std::string GetPathName() const;

    bool IsOpenDialog() const { return m_bOpen; }
    const std::string& GetDefExt() const { return m_strDefExt; }
    const std::string& GetInitialFileName() const { return m_strFileName; }
    DWORD GetFlags() const { return m_dwFlags; }
    const std::string& GetFilter() const { return m_strFilter; }
    // The folder the dialog opens in ("": the current one), as the file
    // system's bytes.
    void SetInitialFolder(const std::string& folder) { m_strInitialFolder = folder; }
    const std::string& GetInitialFolder() const { return m_strInitialFolder; }

    // Test seam: fn runs once, in place of showing the next file dialog,
    // and answers the chosen path (std::nullopt: cancelled).
    static void SetNextAnswer(std::function<std::optional<std::string>(const CFileDialog&)> fn);

private:
    bool m_bOpen;
    std::string m_strDefExt;
    std::string m_strFileName;
    DWORD m_dwFlags;
    std::string m_strFilter;
    CWnd* m_pParentWnd;
    std::string m_strInitialFolder;
    std::string m_strPathName;
};
