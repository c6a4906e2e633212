// Fuzz target: the command-line tool's arguments, with a phrase file on
// its standard input. Input: up to 8 arguments, each ended by a zero byte;
// an empty argument ends the list and the rest is standard input.
//
// The tool runs in a directory of its own that holds "startup.phr" (its
// default file) and "a.phr"; arguments with a "/" are skipped, so that it
// reads no other file (a device such as /dev/zero never ends). Run the
// target with absolute paths, as fuzz/run-fuzzers does. Output and error
// output fail after 64 KiB, as a full disk does: a count of billions must
// end at the first failed write. Besides crashes, leaks and undefined
// behaviour it catches an exit status other than 0, 1 and 2, and a usage
// error that is not one line on the error output alone.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "cli.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kMaxArguments = 8;
constexpr std::size_t kOutputCap = 1u << 16;

// A stream of `bytes` to read.
struct Source {
    std::string_view bytes;
    std::size_t pos = 0;
};

ssize_t ReadSource(void* cookie, char* buf, std::size_t size)
{
    auto* s = static_cast<Source*>(cookie);
    std::size_t n = std::min(size, s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, n);
    s->pos += n;
    return static_cast<ssize_t>(n);
}

// A stream that keeps what is written to it, up to the cap.
// A full sink takes what fits and says so by a short count: a cookie's
// write must never return a negative value (glibc's fwrite of a large
// block then reads past the caller's buffer).
ssize_t WriteSink(void* cookie, const char* buf, std::size_t size)
{
    auto* s = static_cast<std::string*>(cookie);
    const std::size_t n = std::min(size, kOutputCap - std::min(kOutputCap, s->size()));
    s->append(buf, n);
    if (n < size)
        errno = ENOSPC;
    return static_cast<ssize_t>(n);
}

// The directory, removed with its files when the process ends.
std::string g_strDir;

void EnterOwnDirectory()
{
    if (!g_strDir.empty())
        return;
    g_strDir = (std::filesystem::temp_directory_path() / "gw-fuzz-cli-XXXXXX").string();
    gw_fuzz::Check(::mkdtemp(g_strDir.data()) != nullptr, "a directory to run in");
    gw_fuzz::Check(::chdir(g_strDir.c_str()) == 0, "into the directory");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_strDir, ec);
    });
    std::ofstream("startup.phr") << "[greeting], [name]!|<[greeting] >[name]\n"
                                    "{Define}[greeting]\nHello|Hi (there)\n"
                                    "{Define}[name]\n\"World\"|Bob<by>\n";
    std::ofstream("a.phr") << "{SetMaxLength}40\n(a)<b>[c]\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    EnterOwnDirectory();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments{"gabblewit-cli"};
    std::size_t pos = 0;
    while (pos < bytes.size() && arguments.size() <= kMaxArguments) {
        std::size_t end = bytes.find('\0', pos);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string argument(bytes.substr(pos, end - pos));
        pos = std::min(end + 1, bytes.size());
        if (argument.empty())
            break;
        if (argument.find('/') != std::string::npos)
            return 0;
        arguments.push_back(std::move(argument));
    }
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Source input{bytes.substr(pos)};
    std::string out, err;
    FILE* in = ::fopencookie(&input, "r", {ReadSource, nullptr, nullptr, nullptr});
    FILE* fout = ::fopencookie(&out, "w", {nullptr, WriteSink, nullptr, nullptr});
    FILE* ferr = ::fopencookie(&err, "w", {nullptr, WriteSink, nullptr, nullptr});
    gw_fuzz::Check(in && fout && ferr, "streams to run the tool on");
    int status = RunCli(static_cast<int>(arguments.size()), argv.data(), in, fout, ferr);
    std::fclose(in);
    std::fclose(fout);
    std::fclose(ferr);

    gw_fuzz::Check(status == kCliOk || status == kCliFailed || status == kCliUsage,
                   "the exit status is 0, 1 or 2");
    if (status == kCliUsage)
        gw_fuzz::Check(out.empty() && !err.empty() &&
                           err.find('\n') == err.size() - 1,
                       "a usage error is one line on the error output");
    return 0;
}
