// The failure record of a text-mode file: a cause number (0 to 14 are
// the known ones) and the operating system's error code.
#pragma once

class CFileException {
public:
    enum {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    explicit CFileException(int cause = none, long osError = -1)
        : m_cause(cause), m_lOsError(osError) {}

    // Maps an errno value to the cause that best describes it.
    static int ErrnoToCause(int err);

    int m_cause;
    long m_lOsError;
};
