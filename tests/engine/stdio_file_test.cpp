// The text-mode file: how bytes become lines, and how failures become
// causes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

using namespace std::string_literals;
using Lines = std::vector<std::string>;

namespace {

Lines ReadLines(const std::string& path)
{
    CStdioFile file;
    CFileException error;
    EXPECT_TRUE(file.Open(path, CStdioFile::modeRead | CStdioFile::typeText, &error));
    Lines lines;
    std::string line = "junk";
    while (file.ReadString(line))
        lines.push_back(line);
    EXPECT_EQ(line, "");  // left empty at the end
    file.Close();
    return lines;
}

Lines ReadLinesOfText(std::string_view text)
{
    CStdioFile file;
    file.OpenText(text);
    Lines lines;
    std::string line;
    while (file.ReadString(line))
        lines.push_back(line);
    return lines;
}

// The same through ReadLine, holding it to its promises: a zero after the
// line and kLinePadding readable bytes from there, and a line that
// KeepsLastLine says stays is unchanged by the next read.
Lines ReadLinesInPlace(const std::string& path)
{
    CStdioFile file;
    CFileException error;
    EXPECT_TRUE(file.Open(path, CStdioFile::modeRead | CStdioFile::typeText, &error));
    Lines lines;
    std::string spill;
    std::string_view line;
    std::string_view kept;
    while (file.ReadLine(line, spill)) {
        if (!kept.empty()) {
            EXPECT_EQ(kept, lines.back());
        }
        EXPECT_EQ(line.data()[line.size()], '\0');
        char padding[CStdioFile::kLinePadding];
        std::memcpy(padding, line.data() + line.size(), sizeof padding);  // readable (the sanitizer build checks)
        lines.emplace_back(line);
        kept = file.KeepsLastLine() ? line : std::string_view();
    }
    file.Close();
    return lines;
}

// Every case is read whole, and again with reads of 1, 2 and 3 bytes so
// that a CR LF falls across two reads.
TEST(StdioFile, Lines)
{
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const std::string longLine(200000, 'x');
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\r\n", {""}},
        {"a\rb", {"a\rb"}},
        {"a\r", {"a\r"}},
        {"a\r\r\n", {"a\r"}},
        {"\r", {"\r"}},
        {"a\0b\n\0\n"s, {"ab", ""}},
        {"\0"s, {""}},
        {"a\r\0\nb"s, {"a\r", "b"}},  // the CR is not directly before the LF
        {"\xFE\xFF\x80\n", {"\xFE\xFF\x80"}},
        {longLine + "\r\n" + longLine, {longLine, longLine}},
        // A UTF-8 byte order mark: skipped as the file's first three bytes
        // only; anywhere else, or broken up, it is text.
        {"\xEF\xBB\xBF" "a\n", {"a"}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB\xBF\r\n", {""}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "a", {"\xEF\xBB\xBF" "a"}},
        {"a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},
        {" \xEF\xBB\xBF", {" \xEF\xBB\xBF"}},
        {"\xEF\xBB", {"\xEF\xBB"}},
        {"\xEF\xBB" "a\n", {"\xEF\xBB" "a"}},
        {"\xEF\0\xBB\xBF" "a"s, {"\xEF\xBB\xBF" "a"}},
        {"\0\xEF\xBB\xBF"s, {"\xEF\xBB\xBF"}},
    };
    for (std::size_t chunk : {0, 1, 2, 3}) {
        gw_test::CReadFault reads(0, chunk);
        for (const Case& c : cases) {
            if (chunk && c.bytes.size() > 1000)
                continue;
            SCOPED_TRACE(gw_test::Escape(c.bytes.substr(0, 40)) + " chunk " + std::to_string(chunk));
            gw_test::CTempFile file(c.bytes);
            EXPECT_EQ(ReadLines(file.Path()), c.lines);
            EXPECT_EQ(ReadLinesInPlace(file.Path()), c.lines);
            if (chunk == 0) {
                EXPECT_EQ(ReadLinesOfText(c.bytes), c.lines);
            }
        }
    }
}

// A byte order mark is no part of a phrase or of the first line's comment.
TEST(StdioFile, ByteOrderMarkBeforeTheFirstLine)
{
    CPhraseEngine engine;
    ASSERT_TRUE(engine.LoadPhraseText("\xEF\xBB\xBF/ a comment\nHello|\xEF\xBB\xBFthere\n"));
    EXPECT_EQ(gw_test::DumpUserRules(engine.GetRules()), "[**MAIN**]{Hello|\\xEF\\xBB\\xBFthere}");
    EXPECT_FALSE(engine.LoadPhraseText("\xEF\xBB\xBF"));
    EXPECT_TRUE(engine.GetErrors().empty());
}

TEST(StdioFile, FailedOpens)
{
    gw_test::CTempFile regular("x");
    const std::string dir = gw_test::TempDir();
    const std::string loop = dir + "/loop";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    struct Case {
        std::string path;
        int cause;
    };
    const Case cases[] = {
        {dir + "/missing", CFileException::fileNotFound},
        {"", CFileException::fileNotFound},
        {dir, CFileException::accessDenied},
        {regular.Path() + "/x", CFileException::badPath},
        {loop, CFileException::badPath},
        {dir + "/" + std::string(300, 'n'), CFileException::badPath},
        {"a\0b"s, CFileException::badPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gw_test::Escape(c.path));
        CStdioFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path, CStdioFile::modeRead, &error));
        EXPECT_EQ(error.m_cause, c.cause);
        EXPECT_FALSE(file.IsOpen());
    }
    ::unlink(loop.c_str());
}

// A named pipe without a writer must not hang the open: it reads as empty.
TEST(StdioFile, PipeWithoutWriter)
{
    const std::string fifo = gw_test::TempDir() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadLines(fifo), Lines{});
    CPhraseEngine engine;
    EXPECT_FALSE(engine.LoadPhraseFile(fifo));
    EXPECT_TRUE(engine.GetErrors().empty());
    ::unlink(fifo.c_str());
}

TEST(StdioFile, OpenCloseAndReadFailure)
{
    gw_test::CTempFile a("one\ntwo\n");
    CStdioFile file;
    std::string line;
    EXPECT_FALSE(file.ReadString(line));  // not open
    file.Close();                          // closing a closed file does nothing
    ASSERT_TRUE(file.Open(a.Path(), CStdioFile::modeRead, nullptr));
    CFileException error;
    EXPECT_FALSE(file.Open(a.Path(), CStdioFile::modeRead, &error));  // already open
    {
        gw_test::CReadFault fault(1, 0, ENOSPC);
        try {
            file.ReadString(line);
            ADD_FAILURE() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::diskFull);
            EXPECT_EQ(e.m_lOsError, ENOSPC);
        }
    }
    EXPECT_TRUE(file.ReadString(line));  // the next read works again
    EXPECT_EQ(line, "one");
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open(a.Path(), CStdioFile::modeRead, nullptr));  // reusable
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, "one");
}

// Reading ends past kMaxFileBytes: a device without an end (here zeros,
// which make one endless empty line), and a regular file already longer,
// which fails to open without a byte read. The engine's load fails with
// one error line that says why.
TEST(StdioFile, ReadingStopsPastTheLimit)
{
    CStdioFile zero;
    ASSERT_TRUE(zero.Open("/dev/zero", CStdioFile::modeRead, nullptr));
    std::string line;
    try {
        zero.ReadString(line);
        ADD_FAILURE() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_lOsError, CStdioFile::kTooLongError);
    }
    EXPECT_EQ(line, "");

    const std::string sparse = gw_test::TempDir() + "/sparse.phr";
    for (std::uint64_t size : {CStdioFile::kMaxFileBytes, CStdioFile::kMaxFileBytes + 1}) {
        SCOPED_TRACE(size);
        FILE* f = std::fopen(sparse.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(size)), 0);
        CStdioFile file;
        CFileException error;
        const bool opened = file.Open(sparse, CStdioFile::modeRead, &error);
        EXPECT_EQ(opened, size == CStdioFile::kMaxFileBytes);
        EXPECT_EQ(error.m_lOsError, opened ? -1 : CStdioFile::kTooLongError);
    }
    ::unlink(sparse.c_str());

    CPhraseEngine engine;
    EXPECT_FALSE(engine.LoadPhraseFile("/dev/zero"));
    EXPECT_EQ(engine.GetErrors(),
              CStringList{"invalidFile: reading stopped after 1073741824 bytes: no phrase file is that long"});
    EXPECT_EQ(engine.GetFileError().m_lOsError, CStdioFile::kTooLongError);
}

TEST(StdioFile, ErrnoToCause)
{
    struct Case {
        int err;
        int cause;
    };
    const Case cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3}, {EMFILE, 4}, {ENFILE, 4},
        {EACCES, 5}, {EPERM, 5}, {EROFS, 5}, {EBADF, 6}, {EIO, 10}, {EBUSY, 11},
        {ETXTBSY, 11}, {ENOSPC, 13}, {EINVAL, 1}, {EISDIR, 1}, {ENOMEM, 1}, {0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileException::ErrnoToCause(c.err), c.cause) << c.err;
}

}  // namespace
