/*
 * Parses a chat request body into a ChatRequest and builds the JSON reply bodies. parseChatRequest
 * stops at the first problem it finds and leaves a message for the client in error. The accessors
 * then pick texts out of the stored messages.
 */
#include "ChatRequest.h"

#include <nlohmann/json.hpp>

namespace tavrel
{
std::string ChatRequest::systemText() const
{
    // The first system message wins, and any later ones are ignored.
    for (const auto& message : messages)
        if (message.role == "system")
            return message.content;

    return {};
}

std::string ChatRequest::latestQuestion() const
{
    // Walks backwards to return the most recent user turn: for user A, assistant B, user C it
    // returns C.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role == "user")
            return it->content;

    return {};
}

std::optional<ChatRequest> parseChatRequest (const std::string& body, std::string& error)
{
    // Parses without exceptions, so malformed input gives a discarded value instead of throwing.
    const auto json = nlohmann::json::parse (body, nullptr, false);

    if (json.is_discarded())
    {
        error = "The request body is not valid JSON.";
        return std::nullopt;
    }

    if (! json.is_object())
    {
        error = "The request body must be a JSON object.";
        return std::nullopt;
    }

    ChatRequest request;

    if (const auto found = json.find ("max_tokens"); found != json.end())
    {
        // The accepted range is 1 to 1000000, checked as long long so that get<int> below only
        // ever sees values that fit.
        if (! found->is_number_integer() || found->get<long long>() < 1 || found->get<long long>() > 1000000)
        {
            error = "\"max_tokens\" must be a positive integer.";
            return std::nullopt;
        }

        request.maxTokens = found->get<int>();
    }

    const auto messages = json.find ("messages");

    if (messages == json.end() || ! messages->is_array() || messages->empty())
    {
        error = "\"messages\" must be a non-empty array.";
        return std::nullopt;
    }

    for (const auto& message : *messages)
    {
        // find is called only on objects; for anything else end() is used, so the check below
        // rejects the message.
        const auto role = message.is_object() ? message.find ("role") : message.end();
        const auto content = message.is_object() ? message.find ("content") : message.end();

        if (! message.is_object() || role == message.end() || content == message.end() || ! role->is_string() || ! content->is_string())
        {
            error = "Every message needs a \"role\" and a \"content\" string.";
            return std::nullopt;
        }

        const auto roleText = role->get<std::string>();

        if (roleText != "system" && roleText != "user" && roleText != "assistant")
        {
            error = "A message's \"role\" must be system, user or assistant.";
            return std::nullopt;
        }

        // Messages keep the order of the body, which systemText and latestQuestion depend on.
        request.messages.push_back ({ roleText, content->get<std::string>() });
    }

    return request;
}

std::string contentReply (const std::string& text)
{
    // Indent -1 gives compact output, and ensure_ascii false writes UTF-8 as is. The replace
    // handler turns invalid UTF-8 into U+FFFD instead of throwing.
    return nlohmann::json { { "content", text } }.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string errorReply (const std::string& text)
{
    return nlohmann::json { { "error", text } }.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace tavrel
