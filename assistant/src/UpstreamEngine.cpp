/*
 * Forwards one chat request to an OpenAI-compatible chat-completions endpoint and turns every
 * outcome into an UpstreamResult. askUpstream splits the base URL into origin and path prefix,
 * builds an httplib client with timeouts and certificate verification, posts the messages as JSON,
 * then reads choices[0].message.content. Each failure path sets error and returns with ok still
 * false. For a non-200 reply, the error text comes from upstreamMessage and then passes through
 * withoutSecret, so any copy of the key is replaced.
 */
#include "UpstreamEngine.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace tavrel
{
namespace
{
/** Splits "https://host:port/prefix" into the scheme-host-port part and the path prefix. */
bool splitUrl (const std::string& url, std::string& origin, std::string& prefix)
{
    static const std::regex pattern (R"(^(https?://[^/]+)(/.*)?$)");
    std::smatch match;

    if (! std::regex_match (url, match, pattern))
        return false;

    origin = match[1].str();
    prefix = match[2].str();

    // Trailing slashes are dropped so that appending "/chat/completions" never produces a double
    // slash.
    while (! prefix.empty() && prefix.back() == '/')
        prefix.pop_back();

    return true;
}

std::string withoutSecret (std::string text, const std::string& secret)
{
    // An empty key returns the text unchanged, since searching for an empty string would match at
    // every position.
    if (secret.empty())
        return text;

    for (auto at = text.find (secret); at != std::string::npos; at = text.find (secret, at))
        text.replace (at, secret.size(), "[key]");

    return text;
}

std::string upstreamMessage (const std::string& body)
{
    // With exceptions off, a non-JSON body (an HTML error page, say) parses to a discarded value
    // instead of throwing, and falls through to the raw-text fallback.
    const auto json = nlohmann::json::parse (body, nullptr, false);

    if (json.is_object())
    {
        if (const auto error = json.find ("error"); error != json.end())
        {
            if (error->is_string())
                return error->get<std::string>();

            // Handles both {"error":"text"} and {"error":{"message":"text"}}.
            if (error->is_object() && error->contains ("message") && (*error)["message"].is_string())
                return (*error)["message"].get<std::string>();
        }
    }

    return body.substr (0, 200);
}
} // namespace

UpstreamResult askUpstream (const UpstreamSettings& settings, const ChatRequest& request)
{
    UpstreamResult result;
    std::string origin, prefix;

    if (! splitUrl (settings.baseUrl, origin, prefix))
    {
        result.error = "The upstream model URL is not an http or https URL.";
        return result;
    }

    httplib::Client client (origin);
    // The connect wait is capped at 10 s, while reading and writing get the full setting. With the
    // default of 45, connecting gives up after 10 s but a slow answer may take 45 s.
    client.set_connection_timeout (std::min (settings.timeoutSeconds, 10), 0);
    client.set_read_timeout (settings.timeoutSeconds, 0);
    client.set_write_timeout (settings.timeoutSeconds, 0);
    client.enable_server_certificate_verification (true);

    if (! settings.caCertFile.empty())
        client.set_ca_cert_path (settings.caCertFile);

    httplib::Headers headers;
    if (! settings.apiKey.empty())
        headers.emplace ("Authorization", "Bearer " + settings.apiKey);

    nlohmann::json body { { "model", settings.model }, { "max_tokens", request.maxTokens }, { "messages", nlohmann::json::array() } };
    for (const auto& message : request.messages)
        body["messages"].push_back ({ { "role", message.role }, { "content", message.content } });

    // The prefix keeps the base URL's path, so "/v1" becomes "/v1/chat/completions". The replace
    // handler stops invalid UTF-8 in a message from throwing inside dump.
    const auto reply = client.Post ((prefix + "/chat/completions").c_str(), headers, body.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                    "application/json");

    if (! reply)
    {
        // Read errors and connect timeouts are reported as a timeout with its length, and any
        // other transport error is named through httplib's to_string.
        const auto why = reply.error() == httplib::Error::Read || reply.error() == httplib::Error::ConnectionTimeout
                             ? "did not answer within " + std::to_string (settings.timeoutSeconds) + " s"
                             : "could not be reached (" + httplib::to_string (reply.error()) + ")";
        result.error = "The upstream model at " + origin + " " + why + ".";
        return result;
    }

    if (reply->status != 200)
    {
        result.error = withoutSecret ("The upstream model returned status " + std::to_string (reply->status) + ": " + upstreamMessage (reply->body), settings.apiKey);
        return result;
    }

    const auto json = nlohmann::json::parse (reply->body, nullptr, false);
    // Each level is checked before it is indexed, because operator[] on a const json with a
    // missing key is not a lookup that can fail.
    const auto* content = json.is_object() && json.contains ("choices") && json["choices"].is_array() && ! json["choices"].empty()
                                  && json["choices"][0].is_object() && json["choices"][0].contains ("message") && json["choices"][0]["message"].is_object()
                                  && json["choices"][0]["message"].contains ("content")
                              ? &json["choices"][0]["message"]["content"]
                              : nullptr;

    if (content == nullptr || ! content->is_string())
    {
        result.error = "The upstream model's reply has no choices[0].message.content text.";
        return result;
    }

    result.ok = true;
    result.text = content->get<std::string>();
    return result;
}
} // namespace tavrel
