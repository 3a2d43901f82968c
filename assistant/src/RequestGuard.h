#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrel
{
/** Who may use the service: the defences of a server on the user's own machine against web pages
    in the user's browser (which can send simple cross-site requests and, with DNS rebinding, read
    the answers), and a shared token for a service that other machines can reach. */
struct AccessPolicy
{
    /** The address the service listens on, as configured (--host). */
    std::string listenHost { "127.0.0.1" };

    /** Browser origins allowed to call the service, exactly as browsers send them
        ("http://localhost:5173"). Empty: every request that carries an Origin is refused. */
    std::vector<std::string> allowedOrigins;

    /** When not empty, every request must carry "Authorization: Bearer <token>". */
    std::string accessToken;
};

/** A refusal: the status and the error text for the reply. */
struct Refusal
{
    int status = 403;
    std::string error;
};

/** Decides whether a request may go on to the routes; nothing when it may. Checks, in order: the
    Host header names this service, a browser Origin is listed, the token matches, and a POST
    declares a JSON body. */
std::optional<Refusal> checkRequest (const AccessPolicy& policy, int boundPort, const httplib::Request& request);

/** The CORS headers for a listed origin (none for any other), added to every reply. */
void addCorsHeaders (const AccessPolicy& policy, const httplib::Request& request, httplib::Response& response);

/** Whether the Host header value names this service: a loopback name or the configured host, with
    the bound port or none; for a wildcard address, also any IP literal (which DNS rebinding, needing
    a name of the attacker's, cannot use). */
bool isAcceptedHostHeader (const AccessPolicy& policy, int boundPort, const std::string& hostHeader);

/** Splits a comma-separated list, trimming blanks and dropping empty entries. */
std::vector<std::string> splitList (const std::string& text);
} // namespace tavrel
