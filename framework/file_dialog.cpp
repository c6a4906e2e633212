/*
 * Gets a file path from the user through a QFileDialog, or from a one-shot answer function set
 * beforehand. DoModal tries that function first and otherwise copies the settings held in the
 * members onto a dialog that lives for that call only. Both routes store an accepted path in
 * m_strPathName, which GetPathName reads afterwards; a cancelled run leaves the previous value
 * there.
 */
#include "file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include "modal_seam.h"

namespace {

CModalSeam<std::optional<std::string>(const CFileDialog&)>& NextAnswer()
{
    static CModalSeam<std::optional<std::string>(const CFileDialog&)> seam;
    return seam;
}

// "Desc|*.a;*.b|...||" to Qt's filters. Each shows only its description
// (HideNameFilterDetails); the patterns follow in parentheses, with "*.*"
// meaning every file, as it does on the platform.
QStringList NameFilters(const std::string& filter)
{
    // For "Text|*.txt;*.md|All|*.*||" the parts pair up as "Text (*.txt *.md)" and "All (*)", and
    // the empty pair made by the closing bars ends the loop.
    const QStringList parts = QString::fromUtf8(filter).split(u'|');
    QStringList out;
    // Stopping at i + 1 drops a last part without a partner, so an empty filter, which splits into
    // one empty part, yields no filters.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty())
            break;
        QStringList globs = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& g : globs) {
            g = g.trimmed();
            if (g == u"*.*")
                g = QStringLiteral("*");
        }
        out << parts[i] + QStringLiteral(" (") + globs.join(u' ') + u')';
    }
    return out;
}

}  // namespace

CFileDialog::CFileDialog(bool bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName, DWORD dwFlags,
                         const char* lpszFilter, CWnd* pParentWnd)
    : m_bOpen(bOpenFileDialog),
      m_strDefExt(lpszDefExt ? lpszDefExt : ""),
      m_strFileName(lpszFileName ? lpszFileName : ""),
      m_dwFlags(dwFlags),
      m_strFilter(lpszFilter ? lpszFilter : ""),
      m_pParentWnd(pParentWnd)
{
}

CFileDialog::~CFileDialog() = default;

void CFileDialog::SetNextAnswer(std::function<std::optional<std::string>(const CFileDialog&)> fn)
{
    NextAnswer().SetNext(std::move(fn));
}

int CFileDialog::DoModal()
{
    if (auto answer = NextAnswer().TakeNext()) {
        std::optional<std::string> path = answer(*this);
        if (!path)
            return IDCANCEL;
        m_strPathName = *path;
        return IDOK;
    }
    QFileDialog dlg(m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr);
    // Qt's own dialog: the desktop's native one cannot be driven by tests.
    dlg.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dlg.setAcceptMode(m_bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Only an open dialog with OFN_FILEMUSTEXIST insists on an existing file; any other
    // combination can return a name that is not on disk yet.
    dlg.setFileMode(m_bOpen && (m_dwFlags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const QStringList filters = NameFilters(m_strFilter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        dlg.selectNameFilter(filters.first());
    }
    if (!m_strInitialFolder.empty())
        dlg.setDirectory(QFile::decodeName(QByteArray::fromStdString(m_strInitialFolder)));
    if (!m_strDefExt.empty())
        dlg.setDefaultSuffix(QString::fromUtf8(m_strDefExt));
    if (!m_strFileName.empty())
        dlg.selectFile(QString::fromUtf8(m_strFileName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return IDCANCEL;
    // Turned back into the file system's bytes, the counterpart of decodeName above.
    m_strPathName = QFile::encodeName(dlg.selectedFiles().first()).toStdString();
    return IDOK;
}

std::string CFileDialog::GetPathName() const
{
    return m_strPathName;
}
