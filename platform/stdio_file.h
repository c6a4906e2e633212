// Text-mode file for reading, line by line. A line ends at a line feed;
// the line feed and a carriage return directly before it are removed,
// zero bytes are dropped, a UTF-8 byte order mark as the first three
// bytes is skipped, every other byte is delivered as it stands.
// A file is read up to kMaxFileBytes; past that, reading fails.
#pragma once

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>

#if defined(__SSE2__) && !defined(GW_NO_SIMD)
#include <emmintrin.h>
#endif

#include "file_exception.h"

class CStdioFile {
public:
    enum OpenFlags { modeRead = 0, typeText = 0 };

    // No phrase file comes near this size; reading stops past it, so that
    // /dev/zero, a file that another process keeps appending to or an
    // endless pipe ends the read (with os error kTooLongError), and a line
    // without a line feed is never held beyond it. A regular file already
    // longer fails to open with that error.
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
    static constexpr long kTooLongError = EFBIG;

    CStdioFile() = default;
    ~CStdioFile();  // closes a file that is still open
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // False on failure, with the cause filled into *pError (if given);
    // never throws.
    bool Open(const std::string& path, unsigned flags, CFileException* pError);

    // Reads from a stream that is already open (standard input, say); Close
    // leaves it open. Or from text in memory, which must outlive the reading.
    void OpenStream(std::FILE* stream);
    void OpenText(std::string_view text);

    // Reads the next line into str. False at the end of the file, str
    // left empty. A failure of the read, or a file longer than
    // kMaxFileBytes, throws CFileException.
    bool ReadString(std::string& str);

    // As ReadString, without a copy for most lines: line views the buffer
    // (valid until the next read), or spill where the line had to be put
    // together (zero bytes dropped, or across refills). line.data()[line.size()]
    // is a zero either way, and kLinePadding bytes from there on can be read,
    // so that a scan of 16 bytes at a time needs no test for the line's end.
    static constexpr std::size_t kLinePadding = 16;
    bool ReadLine(std::string_view& line, std::string& spill)
    {
        if (m_nNextLf < m_nZero) {  // most lines: whole in the buffer, no zero byte in them
            TakeBufferedLine(line);
            return true;
        }
        return ReadLineSlowly(line, spill);
    }

    // True when the next ReadLine leaves the bytes of the line it delivered
    // last where they lie: that line lay in the buffer, and so does the
    // next one whole. A reader may then keep a view of it through the read.
    bool KeepsLastLine() const { return m_bLastInBuffer && m_nNextLf < m_nZero; }

    // For a reader that scans lines where they lie: the lines from the
    // next one on that lie whole in the buffer, without a zero byte,
    // ending just after the last one's line feed; empty when the next line
    // is not one of them. kLinesPadding bytes past their end can be read,
    // so that a scan of 64 bytes at a time needs no test for their end.
    // Valid until the next read.
    static constexpr std::size_t kLinesPadding = 64;
    std::string_view PeekLines()
    {
        if (m_nNextLf >= m_nZero)
            return {};
        if (m_nLinesZero != m_nZero)
            FindLinesEnd();
        return std::string_view(m_pBuffer + m_nBegin, m_nLinesEnd - m_nBegin);
    }

    // What ReadLine would deliver had the reader read the lines of
    // PeekLines() before at, a line start among them, with ReadLine: at's
    // line (the line feed, and a carriage return before it, made a zero).
    void ReadLineAt(const char* at, std::string_view& line)
    {
        if (const auto begin = static_cast<std::size_t>(at - m_pBuffer); begin != m_nBegin) {
            m_nBegin = begin;
            m_nNextLf = NextLineFeed();  // else known: the next line's
        }
        TakeBufferedLine(line);
    }

    // Closes the file; a failure throws CFileException (the file counts
    // as closed afterwards either way). Closing a closed file does nothing.
    void Close();

    bool IsOpen() const { return m_fd >= 0 || m_pStream || m_bText; }

    // The file's length in bytes where it is known before reading (a
    // regular file, text in memory), else 0. Only a hint: a file may change.
    std::uint64_t GetLength() const { return m_nLength; }

    // Seam for tests: the read call behind ReadString, ::read by default.
    using ReadFunction = long (*)(int fd, void* buf, std::size_t count);
    static ReadFunction s_pfnRead;

private:
    bool ReadLineSlowly(std::string_view& line, std::string& spill);
    // The line that ends at m_nNextLf, read where it lies, ended by a zero
    // over its CR or LF.
    void TakeBufferedLine(std::string_view& line)
    {
        char* begin = m_pBuffer + m_nBegin;
        std::size_t take = m_nNextLf - m_nBegin;
        m_nBegin = m_nNextLf + 1;
        if (take > 0 && begin[take - 1] == '\r')
            --take;  // the CR of a CR LF pair
        begin[take] = 0;  // behind m_nBegin: never read again
        line = std::string_view(begin, take);
        m_bLastInBuffer = true;
        m_nNextLf = NextLineFeed();
    }
    // The first line feed at or after m_nBegin, or m_nEnd. Most lines are
    // short: the first 64 bytes are looked at here, 16 at a time (the
    // buffer's padding behind m_nEnd can be read), the rest by memchr.
    std::size_t NextLineFeed() const
    {
        std::size_t from = m_nBegin;
#if defined(__SSE2__) && !defined(GW_NO_SIMD)
        for (int block = 0; block < 4 && from < m_nEnd; ++block, from += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_pBuffer + from));
            if (const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))))
                return std::min(from + static_cast<std::size_t>(std::countr_zero(lfs)), m_nEnd);
        }
#endif
        if (from >= m_nEnd)
            return m_nEnd;
        const void* lf = std::memchr(m_pBuffer + from, '\n', m_nEnd - from);
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - m_pBuffer) : m_nEnd;
    }
    void FindLinesEnd();  // of PeekLines, for the current m_nZero
    bool Fill();  // refills the buffer; false at the end of the file
    void SkipByteOrderMark();
    std::size_t ReadInto(char* to, std::size_t count);
    long ReadSome(char* to, std::size_t count);  // from whichever source is open
    void Start();  // a fresh buffer for a source just opened
    void Detach();

    static constexpr std::size_t kBufferSize = 1 << 16;

    int m_fd = -1;
    std::FILE* m_pStream = nullptr;  // or reading this
    std::string_view m_text;         // or this, while m_bText
    bool m_bText = false;
    char* m_pBuffer = nullptr;
    std::size_t m_nBegin = 0;  // next unread byte in m_pBuffer
    std::size_t m_nEnd = 0;    // end of valid bytes in m_pBuffer
    std::size_t m_nZero = 0;   // first zero byte at or after m_nBegin, or m_nEnd
    std::size_t m_nNextLf = 0; // NextLineFeed(), kept up to date with m_nBegin and m_nEnd
    bool m_bLastInBuffer = false;  // the line delivered last lies in m_pBuffer
    // PeekLines' end: after the last line feed before m_nLinesZero, which
    // was m_nZero when it was found (kNoLines: not found for this filling).
    static constexpr std::size_t kNoLines = static_cast<std::size_t>(-1);
    std::size_t m_nLinesEnd = 0;
    std::size_t m_nLinesZero = kNoLines;
    std::uint64_t m_nRead = 0; // bytes read from the file so far
    std::uint64_t m_nLength = 0;  // GetLength()
    bool m_bEof = false;
    bool m_bAtStart = false;  // nothing of the file delivered yet
};
