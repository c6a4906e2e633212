// Standard output as the tool writes it: gathered into blocks, waited on
// when the descriptor is non-blocking, and quiet when the reader has gone
// away.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>


class COutput {
public:
    explicit COutput(FILE* out);
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    void Write(std::string_view text);
    // False once a write has failed; nothing is written after that.
    bool Good() const { return m_nError == 0; }
    bool Flush();
    // The exit status for the writing (0 or 1), with a message on err for
    // a failure other than a closed pipe.
    int Status(FILE* err, const char* program) const;

private:
    void Put(const char* p, std::size_t n);
    // Makes a pipe on out hold a whole block: done the first time more is
    // written at once than a pipe holds, so that a short run leaves it be.
    void AskForRoom();

    FILE* m_pOut;
    int m_fd;  // out's descriptor, written directly; -1 for a stream without one
    std::string m_strBlock;
    int m_nError = 0;
    bool m_bRoomAsked = false;
};

// Writes all of [p, p+n) to fd, waiting for room while a non-blocking
// descriptor is full. 0, or the errno of the failure.
int WriteAll(int fd, const char* p, std::size_t n);
