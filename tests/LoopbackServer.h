#pragma once

#include <httplib.h>

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** A real HTTP server on 127.0.0.1 and an ephemeral port, for the duration of a test. */
class LoopbackServer
{
public:
    using Handler = std::function<void (const httplib::Request&, httplib::Response&)>;

    explicit LoopbackServer (Handler handlerToUse)
        : handler (std::move (handlerToUse))
    {
        server.Post (".*", [this] (const httplib::Request& request, httplib::Response& response)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                requests.push_back ({ request.path, request.body, request.get_header_value ("content-type") });
            }
            handler (request, response);
        });

        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~LoopbackServer()
    {
        server.stop();
        thread.join();
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string (port); }

    struct Received
    {
        std::string path, body, contentType;
    };

    std::vector<Received> received() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return requests;
    }

    httplib::Server server;

private:
    Handler handler;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Received> requests;
};

/** A bare TCP server on loopback that accepts connections and answers each with fixed bytes
    (or nothing at all, keeping the connection open until the test ends). */
class RawServer
{
public:
    explicit RawServer (std::string replyToUse, bool answer = true)
        : reply (std::move (replyToUse)), shouldAnswer (answer)
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (listener, 8);
        socklen_t length = sizeof (address);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);
        thread = std::thread ([this] { serve(); });
    }

    ~RawServer()
    {
        stopping = true;
        ::shutdown (listener, SHUT_RDWR);
        ::close (listener);
        thread.join();
        for (auto fd : connections)
            ::close (fd);
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string (port); }
    int acceptedConnections() const { return accepted.load(); }

private:
    void serve()
    {
        while (! stopping)
        {
            const auto fd = ::accept (listener, nullptr, nullptr);
            if (fd < 0)
                return;

            ++accepted;
            char request[65536];
            ::recv (fd, request, sizeof (request), 0);

            if (shouldAnswer)
            {
                ::send (fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close (fd);
            }
            else
            {
                connections.push_back (fd);
            }
        }
    }

    std::string reply;
    bool shouldAnswer;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> accepted { 0 };
    std::vector<int> connections;
    std::thread thread;
};

/** Pumps the message loop until the condition holds or the time runs out. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Pumps the message loop until everything posted to it so far (button clicks, key presses,
    results handed over by worker threads) has been delivered: the queue is first in, first out,
    so once a marker posted now has run, so has all that came before it. */
inline bool deliverPendingMessages (int timeoutMs = 10000)
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    return pumpUntil ([delivered] { return delivered->load(); }, timeoutMs);
}
