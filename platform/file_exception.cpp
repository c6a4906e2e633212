/*
 * Groups errno values under coarser causes, so the original code is needed to tell EACCES from
 * EROFS; unlisted values become genericException.
 */
#include "file_exception.h"

#include <cerrno>

int CFileException::ErrnoToCause(int err)
{
    switch (err) {
    case ENOENT: return fileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return badPath;
    case EMFILE: case ENFILE: return tooManyOpenFiles;
    case EACCES: case EPERM: case EROFS: return accessDenied;
    case EBADF: return invalidFile;
    case EIO: return hardIO;
    case EBUSY: case ETXTBSY: return sharingViolation;
    case ENOSPC: return diskFull;
    default: return genericException;
    }
}
