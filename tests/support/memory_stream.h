// Streams over memory, for running the tool in process: one that reads
// given bytes, one that keeps what is written to it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace gw_test {

class CInputStream {
public:
    explicit CInputStream(std::string_view bytes);
    ~CInputStream();
    CInputStream(const CInputStream&) = delete;
    CInputStream& operator=(const CInputStream&) = delete;

    FILE* Get() const { return m_pStream; }

private:
    std::string m_strBytes;
    FILE* m_pStream;
};

class COutputStream {
public:
    COutputStream();
    ~COutputStream();
    COutputStream(const COutputStream&) = delete;
    COutputStream& operator=(const COutputStream&) = delete;

    FILE* Get() const { return m_pStream; }
    std::string Text();  // everything written so far

private:
    char* m_pBuffer = nullptr;
    std::size_t m_nSize = 0;
    FILE* m_pStream;
};

}  // namespace gw_test
