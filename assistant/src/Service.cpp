/*
 * Runs the assistant as an HTTP service on one route, POST /api/chat. The constructor wires the
 * server. A pre-routing handler times each request and applies the RequestGuard checks, and the
 * route hands the body to answerChat, which answers offline or through askUpstream. An error
 * handler fills empty error bodies, a post-routing handler adds CORS headers and a logger writes
 * one line per request. bind must come before run, since the Host check compares against the port
 * that bind stores.
 */
#include "Service.h"

#include "ChatRequest.h"
#include "OfflineAnalyst.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

namespace tavrel
{
namespace
{
// Kept per worker thread, so concurrent requests don't overwrite each other's start time; the
// pre-routing handler sets it, and logLine reads and clears it.
thread_local std::chrono::steady_clock::time_point requestStart {};

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t (now);
    std::tm utc {};
    // gmtime_r writes into the local tm rather than shared static storage, so worker threads can
    // call this at the same time.
    gmtime_r (&seconds, &utc);
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string errorForStatus (int status, size_t maxBodyBytes)
{
    // Used only when a reply has no body yet, so an error body set by a route is kept.
    switch (status)
    {
        case 400: return "Bad request.";
        case 404: return "Not found: the assistant answers POST /api/chat.";
        case 405: return "Method not allowed: use POST /api/chat.";
        case 408: return "The request was not received in time.";
        case 413: return "The request body is larger than " + std::to_string (maxBodyBytes) + " bytes.";
        default: return "The request failed with status " + std::to_string (status) + ".";
    }
}
} // namespace

bool isLoopbackAddress (const std::string& host)
{
    // The "127." prefix covers the whole IPv4 loopback block; "::1" is matched unbracketed.
    return host == "localhost" || host == "::1" || host.rfind ("127.", 0) == 0;
}

std::string checkStartupOptions (const ServiceOptions& options)
{
    // An empty result means the options are acceptable; only the upstream engine on a non-loopback
    // host without a token is refused.
    if (options.engine == ServiceOptions::Engine::upstream && ! isLoopbackAddress (options.host) && options.accessToken.empty())
        return "listening on " + options.host + " with the openai engine needs an access token (access_token in the settings file or "
               "TAVREL_SERVER_TOKEN), or anyone who can reach this address spends your API key";

    return {};
}

Reply answerChat (const ServiceOptions& options, const std::string& body)
{
    std::string problem;
    const auto request = parseChatRequest (body, problem);

    if (! request)
        return { 400, errorReply (problem) };

    if (options.engine == ServiceOptions::Engine::offline)
        return { 200, contentReply (analyse (readSessionContext (*request))) };

    const auto result = askUpstream (options.upstream, *request);
    // A failed upstream call still answers 200, with the error carried in the body.
    return { 200, result.ok ? contentReply (result.text) : errorReply (result.error) };
}

// access is built from the member options, which already holds the moved-in values; optionsToUse
// has been moved from by then.
AssistantService::AssistantService (ServiceOptions optionsToUse, std::ostream& logStream)
    : options (std::move (optionsToUse)), access { options.host, options.allowedOrigins, options.accessToken }, log (logStream)
{
    // Enough workers for many plug-in instances at once; idle keep-alive connections are let go
    // as quickly as slow ones, so they cannot hold every worker.
    server.new_task_queue = [] { return new httplib::ThreadPool (32); };
    server.set_keep_alive_timeout (options.readTimeoutSeconds);
    server.set_payload_max_length (options.maxBodyBytes);
    server.set_read_timeout (options.readTimeoutSeconds, 0);
    server.set_write_timeout (options.readTimeoutSeconds, 0);

    // Every request passes the access checks before any route sees it.
    server.set_pre_routing_handler ([this] (const httplib::Request& request, httplib::Response& response)
    {
        requestStart = std::chrono::steady_clock::now();

        if (const auto refusal = checkRequest (access, port, request))
        {
            response.status = refusal->status;
            response.set_content (errorReply (refusal->error), "application/json");

            // A 401 names the scheme the client must use, as HTTP authentication requires.
            if (refusal->status == 401)
                response.set_header ("WWW-Authenticate", "Bearer");

            return httplib::Server::HandlerResponse::Handled;
        }

        if (request.method == "OPTIONS")
        {
            // A preflight that passed the checks gets an empty 204, and the post-routing handler
            // adds the CORS headers.
            response.status = 204;
            response.set_header ("Allow", "POST, OPTIONS");
            return httplib::Server::HandlerResponse::Handled;
        }

        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.set_post_routing_handler ([this] (const httplib::Request& request, httplib::Response& response) { addCorsHeaders (access, request, response); });

    server.Post ("/api/chat", [this] (const httplib::Request& request, httplib::Response& response)
    {
        const auto reply = answerChat (options, request.body);
        response.status = reply.status;
        response.set_content (reply.body, "application/json");
    });

    // The other methods on the chat path answer 405 rather than 404, and the error handler then
    // supplies the text.
    const auto notAllowed = [] (const httplib::Request&, httplib::Response& response) { response.status = 405; };
    server.Get ("/api/chat", notAllowed);
    server.Put ("/api/chat", notAllowed);
    server.Delete ("/api/chat", notAllowed);
    server.Patch ("/api/chat", notAllowed);

    server.set_error_handler ([this] (const httplib::Request&, httplib::Response& response)
    {
        if (response.body.empty())
            response.set_content (errorReply (errorForStatus (response.status, options.maxBodyBytes)), "application/json");
    });

    server.set_logger ([this] (const httplib::Request& request, const httplib::Response& response) { logLine (request, response); });
}

bool AssistantService::bind()
{
    // Port 0 lets the system choose; bind_to_any_port returns the chosen port or -1, and a failed
    // fixed bind is also stored as -1.
    if (options.port == 0)
        port = server.bind_to_any_port (options.host);
    else
        port = server.bind_to_port (options.host, options.port) ? options.port : -1;

    if (port > 0)
        widenListenBacklog (port);

    return port > 0;
}

void AssistantService::widenListenBacklog (int listeningPort)
{
    // The HTTP library listens with a backlog of 5, so a burst of new connections from several
    // plug-in instances has some refused and retried a second later. Listening again on the same
    // socket with a longer backlog is allowed and takes effect at once.
    for (int fd = 3; fd < 1024; ++fd)
    {
        sockaddr_storage address {};
        socklen_t length = sizeof (address);
        int accepting = 0;
        socklen_t flagLength = sizeof (accepting);

        // Descriptors that aren't sockets fail getsockname, and sockets that aren't listening
        // report SO_ACCEPTCONN as 0; both are skipped.
        if (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0
            || ::getsockopt (fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &flagLength) != 0 || accepting == 0)
            continue;

        // Reads the local port from either address family; any other family gives 0, which never
        // matches a bound port.
        const auto boundPort = address.ss_family == AF_INET ? ntohs (reinterpret_cast<sockaddr_in*> (&address)->sin_port)
                                                             : (address.ss_family == AF_INET6 ? ntohs (reinterpret_cast<sockaddr_in6*> (&address)->sin6_port) : 0);

        if (boundPort == listeningPort)
            ::listen (fd, SOMAXCONN);
    }
}

void AssistantService::run()
{
    // Blocks, serving on the socket that bind opened, until stop is called.
    server.listen_after_bind();
}

void AssistantService::stop()
{
    server.stop();
}

void AssistantService::logLine (const httplib::Request& request, const httplib::Response& response)
{
    // Clearing the start means that a line logged without a fresh start from the pre-routing
    // handler prints "-" instead of an earlier request's time.
    const auto started = std::exchange (requestStart, {});
    std::ostringstream elapsed;
    // The classic locale keeps a '.' decimal point whatever the process locale is.
    elapsed.imbue (std::locale::classic());

    if (started == std::chrono::steady_clock::time_point {})
        elapsed << "-";
    else
        elapsed << std::fixed << std::setprecision (2) << std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count() << " ms";

    // Serialises lines from the worker threads so they don't interleave.
    const std::lock_guard<std::mutex> lock (logLock);
    log << timestamp() << ' ' << request.method << ' ' << request.path << ' ' << response.status << ' ' << elapsed.str() << " in " << request.body.size()
        << " B out " << response.body.size() << " B";

    if (options.verbose && request.path == "/api/chat")
    {
        // The body is parsed again only to log the question; a parse failure just leaves the
        // question out.
        std::string ignored;
        if (const auto chat = parseChatRequest (request.body, ignored))
            log << " question: " << std::quoted (chat->latestQuestion());
    }

    // std::endl flushes, so each line is written out as soon as its request finishes.
    log << std::endl;
}
} // namespace tavrel
