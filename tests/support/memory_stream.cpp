/*
 * Backs stdio FILE streams with memory that each object owns: a private copy of the input bytes,
 * or a growing buffer that is freed after its stream closes.
 */
#include "memory_stream.h"

#include <cstdlib>
#include <stdexcept>

namespace gw_test {

CInputStream::CInputStream(std::string_view bytes)
    : m_strBytes(bytes), m_pStream(::fmemopen(m_strBytes.data(), m_strBytes.size(), "r"))
{
    if (!m_pStream)
        throw std::runtime_error("fmemopen failed");
}

CInputStream::~CInputStream() { std::fclose(m_pStream); }

COutputStream::COutputStream() : m_pStream(::open_memstream(&m_pBuffer, &m_nSize))
{
    if (!m_pStream)
        throw std::runtime_error("open_memstream failed");
}

COutputStream::~COutputStream()
{
    std::fclose(m_pStream);
    std::free(m_pBuffer);
}

std::string COutputStream::Text()
{
    // m_pBuffer and m_nSize are current only after a flush or close.
    std::fflush(m_pStream);
    return std::string(m_pBuffer, m_nSize);
}

}  // namespace gw_test
