#include "workers.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

CWorkers::~CWorkers()
{
    if (m_starter.joinable())
        m_starter.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_arrThreads)
        t.join();
}

void CWorkers::Call(std::size_t k)
{
    try {
        m_pCall(m_pTask, k);
    } catch (...) {
        m_arrFailed[k] = std::current_exception();
    }
}

// A thread's own heap grows a page at a time as its first allocations
// need it, each growth a system call that holds up every other thread's
// page faults: the parts' findings alone took a hundred of them a thread.
// Grown here at once instead, in blocks small enough to come from that
// heap (larger ones are mapped apart), and given back.
void CWorkers::Warm()
{
    constexpr std::size_t kBlock = 120 << 10, kBlocks = 8;
    void* blocks[kBlocks];
    for (void*& b : blocks)
        b = std::malloc(kBlock);
    for (void* b : blocks)
        std::free(b);
}

// The thread of part k: its part of each phase that has one for it, from
// the one after phase seen on.
void CWorkers::Serve(std::size_t k, std::size_t seen)
{
    Warm();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_bStop || m_nGeneration != seen; });
        if (m_bStop)
            return;
        seen = m_nGeneration;
        if (k >= m_nParts)
            continue;
        lock.unlock();
        Call(k);
        lock.lock();
        if (--m_nPending == 0)
            m_done.notify_one();
    }
}

void CWorkers::Start(std::size_t parts)
{
    if (parts <= 1 || m_starter.joinable())
        return;
    try {
        m_starter = std::thread([this, parts] {
            std::lock_guard<std::mutex> lock(m_mutex);
            Add(parts);
        });
    } catch (const std::exception&) {
        // no thread to start them: the first phase does
    }
}

void CWorkers::Add(std::size_t parts)
{
    try {
        while (m_arrThreads.size() + 1 < parts)
            m_arrThreads.emplace_back(&CWorkers::Serve, this, m_arrThreads.size() + 1, m_nGeneration);
    } catch (const std::exception&) {
        // no more threads to be had: their parts are done by the caller
    }
}

void CWorkers::RunErased(std::size_t parts, const void* task, TCall call)
{
    if (parts == 0)
        return;
    if (m_starter.joinable())
        m_starter.join();
    m_arrFailed.assign(parts, nullptr);
    m_pTask = task;
    m_pCall = call;
    std::size_t onThreads = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Add(parts);
        onThreads = std::min(parts, m_arrThreads.size() + 1) - 1;
        m_nParts = onThreads + 1;
        m_nPending = onThreads;
        ++m_nGeneration;
    }
    m_wake.notify_all();
    for (std::size_t k = onThreads + 1; k < parts; ++k)
        Call(k);
    Call(0);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return m_nPending == 0; });
    }
    for (const std::exception_ptr& e : m_arrFailed)
        if (e)
            std::rethrow_exception(e);
}
