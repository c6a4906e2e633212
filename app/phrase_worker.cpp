/*
 * Passes calls from the posting thread to one worker thread through a queue under m_mutex. Post
 * returns a ticket sharing the call's future and skip flag, and Run completes the promise behind
 * it.
 */
#include "phrase_worker.h"

#include "phrase_engine.h"

void (*CPhraseWorker::s_pfnBeforeCall)() = nullptr;

CPhraseWorker::CPhraseWorker(CPhraseEngine& engine) : m_engine(engine), m_thread([this] { Run(); }) {}

CPhraseWorker::~CPhraseWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        // Run still takes these calls off the queue, so their tickets become ready too.
        for (CQueued& queued : m_queue)
            queued.skip->store(true);
    }
    m_wake.notify_one();
    m_thread.join();
}

CPhraseWorker::CTicket CPhraseWorker::Post(Call call)
{
    CQueued queued{std::move(call), {}, std::make_shared<std::atomic<bool>>(false)};
    // Taken before the move below, which leaves queued without its promise.
    CTicket ticket{queued.done.get_future().share(), queued.skip};
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(queued));
    }
    m_wake.notify_one();
    return ticket;
}

void CPhraseWorker::Run()
{
    for (;;) {
        CQueued queued;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
            // Empty after the wait means m_bQuit is set.
            if (m_queue.empty())
                return;
            queued = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Read once, outside the lock; a later Skip no longer affects this call.
        if (queued.skip->load()) {
            queued.done.set_value();
            continue;
        }
        try {
            if (s_pfnBeforeCall != nullptr)
                s_pfnBeforeCall();
            queued.call(m_engine);
            queued.done.set_value();
        } catch (...) {
            // The window rethrows it on its own thread, where it ends the program.
            queued.done.set_exception(std::current_exception());
        }
    }
}
