#pragma once

#include "ChatRequest.h"

#include <string>

namespace tavrel
{
/** Where an OpenAI-compatible chat-completions endpoint is and how to reach it. */
struct UpstreamSettings
{
    std::string baseUrl;   // for example https://api.example.com/v1 (the path /chat/completions is appended)
    std::string model;
    std::string apiKey;    // sent as a bearer token; never logged or echoed
    int timeoutSeconds = 45; // shorter than the plug-in's 60 s, so the user gets an error reply, not a dead request
    std::string caCertFile { "/etc/ssl/certs/ca-certificates.crt" };
};

/** The outcome of one forwarded request: the model's text, or an error for the plug-in to show. */
struct UpstreamResult
{
    bool ok = false;
    std::string text;
    std::string error;
};

/** Forwards the plug-in's messages and max_tokens to the endpoint and returns the model's text.
    TLS certificates are verified. No error text ever contains the key. */
UpstreamResult askUpstream (const UpstreamSettings& settings, const ChatRequest& request);
} // namespace tavrel
