#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrel
{
/** One message of a chat request. */
struct ChatMessage
{
    std::string role;
    std::string content;
};

/** The body the plug-in sends to POST /api/chat. */
struct ChatRequest
{
    int maxTokens = 2500;
    std::vector<ChatMessage> messages;

    /** The system message's text, or empty. */
    std::string systemText() const;

    /** The last user message's text, or empty. */
    std::string latestQuestion() const;
};

/** Parses and checks a request body. On failure, error holds a message for the client. */
std::optional<ChatRequest> parseChatRequest (const std::string& body, std::string& error);

/** A reply body the plug-in's reader understands: {"content":"..."} or {"error":"..."}, compact,
    UTF-8, with backslash-u escapes only where JSON requires them. */
std::string contentReply (const std::string& text);
std::string errorReply (const std::string& text);
} // namespace tavrel
