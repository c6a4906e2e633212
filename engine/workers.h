// Threads kept for one piece of work done in phases, each phase split
// into parts done side by side. Starting a thread costs a tenth of a
// millisecond or more, handing one a part far less: the threads are
// started the first time a phase needs them and wait between phases.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class CWorkers {
public:
    CWorkers() = default;
    CWorkers(const CWorkers&) = delete;
    CWorkers& operator=(const CWorkers&) = delete;
    ~CWorkers();

    // Starts the threads for phases of up to parts parts, on a thread of
    // their own, so that the caller goes on meanwhile.
    void Start(std::size_t parts);

    // Calls f(k) for each k below parts: 0 on the calling thread, the
    // others on threads of their own (or here, where no thread could be
    // had). Returns when all are done, rethrowing the first exception.
    template <class F>
    void Run(std::size_t parts, const F& f)
    {
        RunErased(parts, &f, [](const void* task, std::size_t k) { (*static_cast<const F*>(task))(k); });
    }

private:
    using TCall = void (*)(const void*, std::size_t);
    void RunErased(std::size_t parts, const void* task, TCall call);
    void Serve(std::size_t k, std::size_t seen);
    static void Warm();
    void Add(std::size_t parts);  // with the mutex held
    void Call(std::size_t k);

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a phase has begun, or the threads are to end
    std::condition_variable m_done;  // the phase's last part on a thread is done
    const void* m_pTask = nullptr;
    TCall m_pCall = nullptr;
    std::size_t m_nParts = 0;
    std::size_t m_nPending = 0;     // parts of the phase still on threads
    std::size_t m_nGeneration = 0;  // phases begun
    bool m_bStop = false;
    std::vector<std::exception_ptr> m_arrFailed;
    std::vector<std::thread> m_arrThreads;  // the thread of part k + 1 at k
    std::thread m_starter;                  // of Start, until the first phase
};
