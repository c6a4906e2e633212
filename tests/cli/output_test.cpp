// The tool's standard output: every byte comes out in order whatever the
// sizes of the writes (the block's room grows from small to a whole
// block, long texts skip it), on a descriptor and on a stream without
// one; and a pipe is enlarged only by a run that writes more at once than
// it holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory_stream.h"
#include "output.h"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kBlock = 1024 * kKiB;

// `n` bytes that differ from those of any other piece.
std::string Piece(std::size_t n, std::size_t index)
{
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + index) % 26);
    return text;
}

// Writes pieces of the given sizes through a COutput on out, then flushes.
std::string WriteAll(FILE* out, const std::vector<std::size_t>& sizes)
{
    COutput output(out);
    std::string all;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string piece = Piece(sizes[i], i);
        output.Write(piece);
        all += piece;
    }
    EXPECT_TRUE(output.Flush());
    return all;
}

// The texts alike, or where they first differ (not the megabytes of both).
::testing::AssertionResult Same(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i])
        ++i;
    return ::testing::AssertionFailure() << got.size() << " bytes, not " << expected.size()
                                         << "; the first difference at byte " << i;
}

}  // namespace

TEST(Output, EveryByteInOrder)
{
    const std::vector<std::vector<std::size_t>> cases = {
        {1},
        {4 * kKiB - 1, 1, 1, 9 * kKiB},                 // past the first room, then its double and more
        std::vector<std::size_t>(3000, 700),            // small writes that fill whole blocks and more
        {64 * kKiB - 1, 64 * kKiB, 3, 200 * kKiB, 5},   // long texts go out alone, in their place
        {kBlock - 10, 10, 1, kBlock, kBlock + 1, 2},    // a block filled exactly, and longer ones
    };
    const std::string path = ::testing::TempDir() + "/output_test";
    for (const auto& sizes : cases) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string expected = WriteAll(file, sizes);
        std::fclose(file);
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(Same(std::string(std::istreambuf_iterator<char>(in), {}), expected));

        gw_test::COutputStream memory;  // no descriptor: written through the stream
        const std::string written = WriteAll(memory.Get(), sizes);
        EXPECT_TRUE(Same(memory.Text(), written));
    }
}

TEST(Output, PipeEnlargedOnlyByLongWrites)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int before = ::fcntl(fds[1], F_GETPIPE_SZ);
    std::string got;
    std::thread reader([&] {
        char buffer[16 * 1024];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
    });
    FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    std::string expected = WriteAll(out, {100, 30 * kKiB});
    EXPECT_EQ(::fcntl(fds[1], F_GETPIPE_SZ), before);
    expected += WriteAll(out, {200 * kKiB});
    std::ifstream limit("/proc/sys/fs/pipe-max-size");
    std::size_t most = 0;
    if (limit >> most && most >= kBlock) {
        EXPECT_EQ(::fcntl(fds[1], F_GETPIPE_SZ), static_cast<int>(kBlock));
    }
    std::fclose(out);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(Same(got, expected));
}
