#include "output.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "phrase_engine.h"

namespace {

// Phrases are gathered into blocks of this size before they are written:
// a million phrases to a pipe must not cost a million writes. The block's
// room starts small and doubles as a run writes more, so that one phrase
// does not cost the mapping of a whole block.
constexpr std::size_t kOutputBlock = std::size_t{1} << 20;
constexpr std::size_t kFirstRoom = std::size_t{4} << 10;
// What a pipe holds unless it is made larger: a run that writes no more
// at a time leaves it as it is.
constexpr std::size_t kPipeRoom = std::size_t{64} << 10;
// A text this long is written as it is, not copied into the block first:
// the write costs less than the copy, and a copy would read a worker's
// chunk into the cache of whichever core writes it.
constexpr std::size_t kWrittenAlone = std::size_t{64} << 10;

// Waits until fd takes more bytes; 0, or the errno of a failed wait.
int WaitWritable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int n = ::poll(&p, 1, -1);
        if (n > 0)
            return 0;  // writable, or an error the next write reports
        if (n < 0 && errno != EINTR)
            return errno;
    }
}

}  // namespace

int WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w >= 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The parent left the descriptor non-blocking: the reader is
            // only slower than we are.
            if (int error = WaitWritable(fd))
                return error;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

COutput::COutput(FILE* out) : m_pOut(out), m_fd(out ? ::fileno(out) : -1)
{
    if (m_fd >= 0 && std::fflush(out) != 0)  // what is buffered comes first
        m_nError = errno ? errno : EIO;
}

void COutput::Write(std::string_view text)
{
    if (m_strBlock.size() + text.size() > kOutputBlock || text.size() >= kWrittenAlone)
        Flush();
    if (text.size() >= kWrittenAlone) {
        Put(text.data(), text.size());
        return;
    }
    const std::size_t size = m_strBlock.size() + text.size();
    if (size > m_strBlock.capacity())
        m_strBlock.reserve(std::min(kOutputBlock, std::max(kFirstRoom, std::bit_ceil(size))));
    m_strBlock += text;
}

bool COutput::Flush()
{
    Put(m_strBlock.data(), m_strBlock.size());
    m_strBlock.clear();
    if (Good() && m_fd < 0 && m_pOut && std::fflush(m_pOut) != 0)
        m_nError = errno ? errno : EIO;
    return Good();
}

int COutput::Status(FILE* err, const char* program) const
{
    if (Good() || m_nError == EPIPE)
        return 0;
    std::fprintf(err, "%s: cannot write the output: %s\n", program, std::strerror(m_nError));
    return 1;
}

void COutput::Put(const char* p, std::size_t n)
{
    if (!Good() || n == 0)
        return;
    if (n > kPipeRoom && !m_bRoomAsked)
        AskForRoom();
    if (m_fd >= 0)
        m_nError = WriteAll(m_fd, p, n);
    else if (!m_pOut || std::fwrite(p, 1, n, m_pOut) != n)
        m_nError = errno ? errno : EIO;
}

void COutput::AskForRoom()
{
    m_bRoomAsked = true;
#if defined(F_SETPIPE_SZ)
    // A pipe that holds a whole block lets the reader take it at once
    // instead of the writer waiting on it sixteen times per block.
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISFIFO(st.st_mode))
        ::fcntl(m_fd, F_SETPIPE_SZ, static_cast<int>(kOutputBlock));
#endif
}
