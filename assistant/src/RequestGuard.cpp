/*
 * Decides whether an HTTP request reaches the routes, and which CORS headers its reply carries,
 * from an AccessPolicy. checkRequest runs the Host check, the Origin list, the bearer token and
 * the JSON content type in that order, and returns the first refusal. addCorsHeaders works on the
 * reply afterwards and echoes an origin only if it is listed. splitList turns comma-separated
 * settings into lists.
 */
#include "RequestGuard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace tavrel
{
namespace
{
std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

bool isWildcard (const std::string& host)
{
    // Addresses that listen on every interface; with these, any IP literal in a Host header is
    // accepted.
    return host == "0.0.0.0" || host == "::" || host == "[::]";
}

bool isIpLiteral (const std::string& name)
{
    unsigned char address[16];
    // Brackets are stripped first so "[::1]" from a Host header parses as IPv6; inet_pton returns
    // 1 only for a complete address of the given family.
    const auto unbracketed = name.size() > 2 && name.front() == '[' && name.back() == ']' ? name.substr (1, name.size() - 2) : name;
    return ::inet_pton (AF_INET, unbracketed.c_str(), address) == 1 || ::inet_pton (AF_INET6, unbracketed.c_str(), address) == 1;
}

/** The same bracketed form a Host header uses for an IPv6 address. */
std::string asHostName (const std::string& host)
{
    return host.find (':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

/** Compares without an early exit, so the time taken tells nothing about the token. */
bool sameSecret (const std::string& given, const std::string& expected)
{
    // A length mismatch sets a bit up front, yet the loop still runs over every given byte. The
    // modulo keeps the index inside expected, and checkRequest calls this only with a non-empty
    // token.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;

    for (size_t i = 0; i < given.size(); ++i)
        difference |= (unsigned char) (given[i] ^ expected[i % expected.size()]);

    return difference == 0;
}

bool isListedOrigin (const AccessPolicy& policy, const std::string& origin)
{
    return std::find (policy.allowedOrigins.begin(), policy.allowedOrigins.end(), origin) != policy.allowedOrigins.end();
}

bool declaresJson (const std::string& contentType)
{
    // Only the media type before any parameter counts, lower-cased and trimmed: "Application/JSON;
    // charset=utf-8" passes.
    const auto mediaType = lowerCase (contentType.substr (0, contentType.find (';')));
    const auto first = mediaType.find_first_not_of (" \t");
    const auto last = mediaType.find_last_not_of (" \t");
    return first != std::string::npos && mediaType.substr (first, last - first + 1) == "application/json";
}
} // namespace

std::vector<std::string> splitList (const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;

    // Using <= lets the item after the final comma be read. Example: "a, ,b," gives "a" and "b",
    // and an empty text gives nothing.
    while (start <= text.size())
    {
        const auto comma = std::min (text.find (',', start), text.size());
        const auto item = text.substr (start, comma - start);
        const auto first = item.find_first_not_of (" \t");

        if (first != std::string::npos)
            items.push_back (item.substr (first, item.find_last_not_of (" \t") - first + 1));

        start = comma + 1;
    }

    return items;
}

bool isAcceptedHostHeader (const AccessPolicy& policy, int boundPort, const std::string& hostHeader)
{
    auto name = lowerCase (hostHeader);
    const auto closingBracket = name.rfind (']');
    const auto portColon = name.rfind (':');

    // A colon counts as the port separator only after any closing bracket, so "[::1]:8080" loses
    // ":8080" while "[::1]" keeps its colons. A port that is present must equal the bound one.
    if (portColon != std::string::npos && (closingBracket == std::string::npos || portColon > closingBracket))
    {
        if (name.substr (portColon + 1) != std::to_string (boundPort))
            return false;

        name.resize (portColon);
    }

    if (name.empty())
        return false;

    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == lowerCase (asHostName (policy.listenHost)))
        return true;

    return isWildcard (policy.listenHost) && isIpLiteral (name);
}

std::optional<Refusal> checkRequest (const AccessPolicy& policy, int boundPort, const httplib::Request& request)
{
    if (! isAcceptedHostHeader (policy, boundPort, request.get_header_value ("Host")))
        return Refusal { 421, "This service answers only requests addressed to it (Host " + asHostName (policy.listenHost) + ":" + std::to_string (boundPort)
                                  + " or a loopback name); the request named another host." };

    if (request.has_header ("Origin") && ! isListedOrigin (policy, request.get_header_value ("Origin")))
        return Refusal { 403, "Requests from web pages are refused: the origin " + request.get_header_value ("Origin")
                                  + " is not listed in allowed_origins." };

    // Preflights stop here, before the token check, because browsers send them without an
    // Authorization header.
    if (request.method == "OPTIONS")
        return std::nullopt;

    if (! policy.accessToken.empty())
    {
        const auto authorization = request.get_header_value ("Authorization");
        const std::string scheme = "Bearer ";

        // The scheme word is matched case-insensitively and a token must follow it; "Bearer "
        // alone is refused.
        if (authorization.size() <= scheme.size() || lowerCase (authorization.substr (0, scheme.size())) != "bearer "
            || ! sameSecret (authorization.substr (scheme.size()), policy.accessToken))
            return Refusal { 401, "This service needs its access token: send Authorization: Bearer <token> (the plug-in sends TAVREL_SERVER_TOKEN)." };
    }

    if (request.method == "POST" && ! declaresJson (request.get_header_value ("Content-Type")))
        return Refusal { 415, "The request body must be sent as Content-Type: application/json." };

    return std::nullopt;
}

void addCorsHeaders (const AccessPolicy& policy, const httplib::Request& request, httplib::Response& response)
{
    if (! request.has_header ("Origin"))
        return;

    // Set for any Origin, listed or not, so caches keep replies apart by origin.
    response.set_header ("Vary", "Origin");
    const auto origin = request.get_header_value ("Origin");

    if (! isListedOrigin (policy, origin))
        return;

    response.set_header ("Access-Control-Allow-Origin", origin);
    response.set_header ("Access-Control-Allow-Methods", "POST");
    response.set_header ("Access-Control-Allow-Headers", "Content-Type, Authorization");
    // Lets a browser reuse a preflight result for 600 seconds.
    response.set_header ("Access-Control-Max-Age", "600");
}
} // namespace tavrel
