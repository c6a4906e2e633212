// gabblewit-lsp: a language server for phrase files on standard input and
// output. A thread reads messages as they come; the main one answers them
// and analyses only once no further message is waiting.
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "protocol.h"
#include "server.h"

namespace {

class CInbox {
public:
    void Push(std::optional<std::string> message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(message));
        }
        m_ready.notify_one();
    }
    // Waits for one; nullopt: the input has ended.
    std::optional<std::string> Pop()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty(); });
        auto message = std::move(m_queue.front());
        m_queue.pop_front();
        return message;
    }
    bool Empty()
    {
        std::lock_guard lock(m_mutex);
        return m_queue.empty();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::optional<std::string>> m_queue;
};

}  // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);  // a client that went away is seen as a failed write
    std::ios::sync_with_stdio(false);
    CInbox inbox;
    std::thread reader([&inbox] {
        std::string body;
        for (;;) {
            const gw_lsp::CReadResult r = gw_lsp::ReadMessage(std::cin, body);
            if (r == gw_lsp::CReadResult::end)
                break;
            if (r == gw_lsp::CReadResult::message)
                inbox.Push(body);
        }
        inbox.Push(std::nullopt);
    });
    reader.detach();

    bool gone = false;
    gw_lsp::CLspServer server([&gone](const nlohmann::json& message) {
        std::cout << gw_lsp::FrameMessage(message) << std::flush;
        gone = gone || !std::cout;
    });
    for (;;) {
        std::optional<std::string> message = inbox.Pop();
        if (!message)
            break;  // the client is gone: nothing to say to anyone
        server.Receive(*message);
        if (server.HasExited() || gone)
            break;
        if (inbox.Empty())
            server.Idle();
    }
    // The reader thread may still wait on the input: end without unwinding it.
    std::cout.flush();
    std::_Exit(server.HasExited() ? server.ExitCode() : 0);
}
