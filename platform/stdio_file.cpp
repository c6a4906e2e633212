#include "stdio_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long SystemRead(int fd, void* buf, std::size_t count)
{
    return static_cast<long>(::read(fd, buf, count));
}

void SetError(CFileException* pError, int cause, long osError)
{
    if (pError) {
        pError->m_cause = cause;
        pError->m_lOsError = osError;
    }
}

// The first byte at or after p that is not zero, or end; eight at a time,
// since a file of zeros (/dev/zero) is all such runs.
const char* SkipZeros(const char* p, const char* end)
{
    for (std::uint64_t word; end - p >= 8; p += 8) {
        std::memcpy(&word, p, 8);
        if (word != 0)
            break;
    }
    while (p < end && *p == 0)
        ++p;
    return p;
}

// Appends [p, p+n) to str without its zero bytes.
void AppendDroppingZeros(std::string& str, const char* p, std::size_t n)
{
    const char* end = p + n;
    while (p < end) {
        const char* z = static_cast<const char*>(std::memchr(p, 0, end - p));
        const char* stop = z ? z : end;
        str.append(p, stop - p);
        p = z ? SkipZeros(z + 1, end) : end;
    }
}

// str, with kLinePadding zeros written behind its end: shrinking a string
// leaves the bytes past its new end where they are.
std::string_view Padded(std::string& str)
{
    const std::size_t size = str.size();
    str.append(CStdioFile::kLinePadding, '\0');
    str.resize(size);
    return str;
}

// Index of the first zero byte in buf[from, end), or end.
std::size_t FirstZero(const char* buf, std::size_t from, std::size_t end)
{
    const void* zero = std::memchr(buf + from, 0, end - from);
    return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buf) : end;
}

}  // namespace

CStdioFile::ReadFunction CStdioFile::s_pfnRead = SystemRead;

CStdioFile::~CStdioFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    delete[] m_pBuffer;
}

bool CStdioFile::Open(const std::string& path, unsigned, CFileException* pError)
{
    if (m_fd >= 0) {
        SetError(pError, CFileException::genericException, EBUSY);
        return false;
    }
    if (path.find('\0') != std::string::npos) {  // no file has such a name
        SetError(pError, CFileException::badPath, EINVAL);
        return false;
    }
    // Non-blocking, so that a named pipe without a writer cannot hang the
    // open; reads block again once it is open.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        SetError(pError, CFileException::ErrnoToCause(err), err);
        return false;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);  // a directory opens on Linux, but is no text file
        SetError(pError, CFileException::accessDenied, EISDIR);
        return false;
    }
    if (known && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);  // would fail after reading all of the limit
        SetError(pError, CFileException::invalidFile, kTooLongError);
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    Start();
    if (known && S_ISREG(st.st_mode))
        m_nLength = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void CStdioFile::OpenStream(std::FILE* stream)
{
    Detach();
    m_pStream = stream;
    Start();
    m_bEof = !stream;  // no stream at all reads as an empty one
}

void CStdioFile::OpenText(std::string_view text)
{
    Detach();
    m_text = text;
    m_bText = true;
    Start();
    m_nLength = text.size();
}

// Lets go of whatever was open, quietly: nothing of it is read again.
void CStdioFile::Detach()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pStream = nullptr;
    m_bText = false;
    m_text = {};
}

void CStdioFile::Start()
{
    if (!m_pBuffer)
        m_pBuffer = new char[kBufferSize + kLinesPadding];
    m_nBegin = m_nEnd = m_nZero = 0;
    m_nNextLf = 0;
    m_bLastInBuffer = false;
    m_nLinesZero = kNoLines;
    m_nRead = 0;
    m_nLength = 0;
    m_bEof = false;
    m_bAtStart = true;
}

// Up to count bytes to `to`: their number, 0 at the end, or -1
// with errno set.
long CStdioFile::ReadSome(char* to, std::size_t count)
{
    if (m_bText) {
        const std::size_t n = std::min(count, m_text.size());
        std::memcpy(to, m_text.data(), n);
        m_text.remove_prefix(n);
        return static_cast<long>(n);
    }
    if (m_pStream) {
        errno = 0;
        const std::size_t n = std::fread(to, 1, count, m_pStream);
        if (n == 0 && std::ferror(m_pStream)) {
            if (errno == 0)
                errno = EIO;
            std::clearerr(m_pStream);
            return -1;
        }
        return static_cast<long>(n);
    }
    return s_pfnRead(m_fd, to, count);
}

// Up to count bytes read to `to`: their number, 0 at the end of the file.
// A failure, or reading past kMaxFileBytes, throws.
std::size_t CStdioFile::ReadInto(char* to, std::size_t count)
{
    if (m_bEof || !IsOpen())
        return 0;
    long n;
    do {
        n = ReadSome(to, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int err = errno;
        throw CFileException(CFileException::ErrnoToCause(err), err);
    }
    if (n == 0) {
        m_bEof = true;
        return 0;
    }
    m_nRead += static_cast<std::uint64_t>(n);
    if (m_nRead > kMaxFileBytes)
        throw CFileException(CFileException::invalidFile, kTooLongError);
    return static_cast<std::size_t>(n);
}

void CStdioFile::FindLinesEnd()
{
    // The last line feed before the first zero: m_nNextLf is one of them.
    const void* lf = ::memrchr(m_pBuffer + m_nNextLf, '\n', m_nZero - m_nNextLf);
    m_nLinesEnd = static_cast<std::size_t>(static_cast<const char*>(lf) - m_pBuffer) + 1;
    m_nLinesZero = m_nZero;
}

bool CStdioFile::Fill()
{
    const std::size_t n = ReadInto(m_pBuffer, kBufferSize);
    if (n == 0)
        return false;
    m_nBegin = 0;
    m_nEnd = n;
    m_nLinesZero = kNoLines;
    std::memset(m_pBuffer + m_nEnd, 0, kLinesPadding);  // what a scan past a line may read
    m_nZero = FirstZero(m_pBuffer, 0, m_nEnd);
    m_nNextLf = NextLineFeed();
    return true;
}

// A UTF-8 byte order mark, which some editors write before line 1, is no
// text of it: the first three bytes of the file are dropped when they are
// one. Reads on while what came so far could still begin a mark.
void CStdioFile::SkipByteOrderMark()
{
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    constexpr std::size_t kMarkSize = sizeof kMark - 1;
    m_nBegin = m_nEnd = 0;
    while (m_nEnd < kMarkSize && std::memcmp(m_pBuffer, kMark, m_nEnd) == 0) {
        const std::size_t n = ReadInto(m_pBuffer + m_nEnd, kBufferSize - m_nEnd);
        if (n == 0)
            break;
        m_nEnd += n;
    }
    if (m_nEnd >= kMarkSize && std::memcmp(m_pBuffer, kMark, kMarkSize) == 0)
        m_nBegin = kMarkSize;
    m_nLinesZero = kNoLines;
    std::memset(m_pBuffer + m_nEnd, 0, kLinesPadding);
    m_nZero = FirstZero(m_pBuffer, m_nBegin, m_nEnd);
    m_nNextLf = NextLineFeed();
}

bool CStdioFile::ReadString(std::string& str)
{
    std::string_view line;
    const bool read = ReadLine(line, str);
    if (line.data() != str.data())
        str.assign(line);
    return read;
}

bool CStdioFile::ReadLineSlowly(std::string_view& line, std::string& spill)
{
    line = {};  // the last one may lie in spill, or in the buffer a fill overwrites
    m_bLastInBuffer = false;
    if (m_bAtStart) {
        m_bAtStart = false;
        SkipByteOrderMark();
    }
    if (m_nBegin == m_nEnd && !Fill()) {
        spill.clear();
        line = Padded(spill);
        return false;
    }
    if (m_nNextLf < m_nZero) {  // after the first fill, most often
        TakeBufferedLine(line);
        return true;
    }
    std::string& str = spill;
    str.clear();
    char lastRaw = 0;  // the file's byte before the next one, zeros included
    for (;;) {
        const char* p = m_pBuffer + m_nBegin;
        std::size_t n = m_nEnd - m_nBegin;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
        std::size_t take = lf ? static_cast<std::size_t>(lf - p) : n;
        if (m_nZero < m_nBegin + take) {  // seldom: most files hold no zero byte
            AppendDroppingZeros(str, p, take);
            m_nZero = FirstZero(m_pBuffer, m_nBegin + take, m_nEnd);
        } else
            str.append(p, take);
        if (take > 0)
            lastRaw = p[take - 1];
        if (lf) {
            m_nBegin += take + 1;
            m_nNextLf = NextLineFeed();
            if (lastRaw == '\r')
                str.pop_back();  // the CR of a CR LF pair
            line = Padded(str);
            return true;
        }
        m_nBegin = m_nEnd;
        if (!Fill()) {
            line = Padded(str);
            return true;  // last line without a line feed
        }
    }
}

void CStdioFile::Close()
{
    m_pStream = nullptr;  // the caller's, left open
    m_bText = false;
    m_text = {};
    if (m_fd < 0)
        return;
    int fd = m_fd;
    m_fd = -1;
    m_nBegin = m_nEnd = m_nZero = m_nNextLf = 0;
    m_nLinesZero = kNoLines;
    if (::close(fd) != 0) {
        int err = errno;
        throw CFileException(CFileException::ErrnoToCause(err), err);
    }
}
