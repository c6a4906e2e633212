#include "file_watcher.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QWidget>
#include <sys/stat.h>

#include "wnd.h"

namespace {

// What tells one version of the file from the next: a replacement has a
// new inode, a write a new size or time.
struct CFileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const CFileStamp&) const = default;
};

CFileStamp StampOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

}  // namespace

struct CFileWatcher::Impl {
    std::string path;
    QString file;    // absolute
    QString folder;  // the folder that holds it: where it comes back
    QPointer<QWidget> owner;
    UINT message = 0;
    CFileStamp stamp;
    std::unique_ptr<QFileSystemWatcher> watcher;

    void Post()
    {
        if (CWnd* wnd = CWnd::FromWidget(owner))
            wnd->PostMessage(message);
    }

    // Qt stops watching a file that was removed or renamed over.
    void Rewatch()
    {
        if (stamp.exists && !watcher->files().contains(file))
            watcher->addPath(file);
    }

    // changed: the file itself was written; otherwise its folder changed,
    // which matters only when the file is new, back or replaced.
    void Check(bool changed)
    {
        const CFileStamp now = StampOf(path);
        const bool differs = !(now == stamp);
        stamp = now;
        if (!now.exists)
            return;
        Rewatch();
        if (changed || differs)
            Post();
    }
};

CFileWatcher::CFileWatcher() : m_pImpl(std::make_unique<Impl>()) {}

CFileWatcher::~CFileWatcher() = default;

void CFileWatcher::Watch(const std::string& path, CWnd* pOwner, UINT message)
{
    Stop();
    Impl& impl = *m_pImpl;
    impl.path = path;
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    impl.file = info.absoluteFilePath();
    impl.folder = info.absolutePath();
    impl.owner = pOwner ? pOwner->GetWidget() : nullptr;
    impl.message = message;
    impl.stamp = StampOf(path);
    impl.watcher = std::make_unique<QFileSystemWatcher>();
    impl.watcher->addPath(impl.folder);
    impl.Rewatch();
    Impl* p = &impl;
    QObject::connect(impl.watcher.get(), &QFileSystemWatcher::fileChanged, [p](const QString&) { p->Check(true); });
    QObject::connect(impl.watcher.get(), &QFileSystemWatcher::directoryChanged,
                     [p](const QString&) { p->Check(false); });
}

void CFileWatcher::Stop()
{
    m_pImpl->watcher.reset();
    m_pImpl->path.clear();
}

const std::string& CFileWatcher::GetPath() const
{
    return m_pImpl->path;
}
