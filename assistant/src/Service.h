#pragma once

#include "RequestGuard.h"
#include "UpstreamEngine.h"

#include <httplib.h>

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel
{
/** How the service runs. */
struct ServiceOptions
{
    enum class Engine
    {
        offline,
        upstream
    };

    std::string host { "127.0.0.1" };
    int port = 8787;
    Engine engine = Engine::offline;
    UpstreamSettings upstream;
    /** Browser origins allowed to call the service (for a web front-end); none by default. */
    std::vector<std::string> allowedOrigins;
    /** Shared token that every request must carry as a bearer header, when not empty. Required
        when the service listens beyond loopback with the model engine on. */
    std::string accessToken;
    size_t maxBodyBytes = 4 * 1024 * 1024;
    int readTimeoutSeconds = 10;
    bool verbose = false;
};

bool isLoopbackAddress (const std::string& host);

/** Why these options must not run (an empty text when they may): the model engine spends the
    user's API key, so beyond loopback it needs an access token. */
std::string checkStartupOptions (const ServiceOptions& options);

/** Turns one request body into the reply the plug-in reads: status and body. */
struct Reply
{
    int status = 200;
    std::string body;
};

Reply answerChat (const ServiceOptions& options, const std::string& body);

/** The HTTP service: POST /api/chat, clear errors for everything else, one log line per request. */
class AssistantService
{
public:
    AssistantService (ServiceOptions options, std::ostream& log);

    /** Binds the address; with port 0, an ephemeral port. Returns false when it cannot. */
    bool bind();
    int boundPort() const { return port; }

    /** Serves until stop() is called (from another thread). */
    void run();
    void stop();

private:
    void logLine (const httplib::Request& request, const httplib::Response& response);
    static void widenListenBacklog (int listeningPort);

    ServiceOptions options;
    AccessPolicy access;
    std::ostream& log;
    std::mutex logLock;
    httplib::Server server;
    int port = 0;
};
} // namespace tavrel
