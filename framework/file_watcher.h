// CFileWatcher: watches one file for a window. When the file changes on
// disk, is replaced (an editor that saves by renaming over it) or comes
// back after it disappeared, the owner gets the message (posted, with
// no parameters). While the file is gone nothing is posted.
#pragma once

#include <memory>
#include <string>

#include "object.h"
#include "win_types.h"

class CWnd;

class CFileWatcher : public CObject {
public:
    CFileWatcher();
    ~CFileWatcher() override;
    CFileWatcher(const CFileWatcher&) = delete;
    CFileWatcher& operator=(const CFileWatcher&) = delete;

    // Watches path (the file system's bytes) from now on, in place of the
    // file watched before; the file need not exist yet.
    void Watch(const std::string& path, CWnd* pOwner, UINT message);
    void Stop();
    const std::string& GetPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
