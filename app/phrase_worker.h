// The window's calls into the phrase engine, run one at a time and in the
// order posted on a thread of their own, so that a long load or phrase
// never stops the window from painting and answering. Only this thread
// touches the engine (and the process-wide generator that expansion
// reseeds) while a call is queued or running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class CPhraseEngine;

class CPhraseWorker {
public:
    using Call = std::function<void(CPhraseEngine&)>;

    // A posted call: done when it ended (get() rethrows what it threw) or
    // was skipped.
    struct CTicket {
        std::shared_future<void> done;
        std::shared_ptr<std::atomic<bool>> skip;
    };

    explicit CPhraseWorker(CPhraseEngine& engine);
    // Skips the calls not yet begun and waits for the running one.
    ~CPhraseWorker();
    CPhraseWorker(const CPhraseWorker&) = delete;
    CPhraseWorker& operator=(const CPhraseWorker&) = delete;

    CTicket Post(Call call);
    // The call is not begun if it has not been; one that runs goes on to
    // its end (the engine cannot be interrupted), and its result is the
    // poster's to drop.
    static void Skip(const CTicket& ticket) { ticket.skip->store(true); }

    // Test seam: runs on the worker's thread before each call begins.
    static void (*s_pfnBeforeCall)();

private:
    struct CQueued {
        Call call;
        std::promise<void> done;
        std::shared_ptr<std::atomic<bool>> skip;
    };
    void Run();

    CPhraseEngine& m_engine;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<CQueued> m_queue;
    bool m_bQuit = false;
    std::thread m_thread;  // last: it starts once the rest exists
};
