#pragma once

#include "TelemetryDocuments.h"
#include "TextWriter.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

//==============================================================================
/** Escapes text for a JSON string literal: backslash, double quote, line feed, carriage return and
    tab get their short escapes, every other character below U+0020 a \u00XX escape (so strict
    servers accept the body); everything else, UTF-8 included, is copied as it is. */
juce::String jsonEscape (const juce::String& text);

//==============================================================================
/** One entry of the conversation history. */
struct ChatMessage
{
    enum class Role
    {
        user = 0,
        assistant = 1
    };

    Role role = Role::user;
    juce::String content;
};

//==============================================================================
/** The latest mix-state document. The audio thread hands over the document's values after every
    block (a small record, so a block does not pay for text it rarely needs); the text is written
    when a reader asks for it, from the values of the latest block. */
class MixStateDocument
{
public:
    /** Room for the longest possible document: every number at its widest. */
    static constexpr size_t capacity = 2048;
    using Text = FixedText<capacity>;

    /** Audio thread: fill the returned values, then call publish(). */
    MixStateValues& beginWrite() noexcept { return buffers.writeBuffer(); }

    /** Audio thread. */
    void publish() noexcept { buffers.publish(); }

    /** Any other thread: the document of the latest block, empty before the first block. Readers
        take turns under a lock of their own; the audio thread never waits for them. */
    juce::String read() const;

private:
    mutable TripleBuffer<MixStateValues> buffers;
    mutable std::mutex readerLock;
};

//==============================================================================
/** Carries one question to the assistant server and its answer back to the message thread. */
class ApiClient
{
public:
    /** The outcome of one request. */
    struct Result
    {
        bool success = false;
        juce::String text;
        juce::String error;
    };

    using Callback = std::function<void (Result)>;

    /** The most reply body bytes that are read; a larger reply fails with its own error text. */
    static constexpr size_t maxReplyBytes = 8 * 1024 * 1024;

    explicit ApiClient (juce::String baseUrl);
    ~ApiClient();

    /** Message thread. Queues one request; the callback is called exactly once, on the message
        thread, with the result. Never blocks on the network. */
    void sendChat (const juce::String& systemPrompt, const std::vector<ChatMessage>& history, Callback callback);

    /** The request headers that sendChat sends. */
    juce::String requestHeaders() const;

    /** Message thread. The request body that sendChat would send. */
    juce::String buildRequestBody (const juce::String& systemPrompt, const std::vector<ChatMessage>& history) const;

    /** Turns a reply (status code and body bytes) into a Result, reading the envelope by plain text
        search. Pure; safe for any bytes. */
    static Result readReply (int statusCode, const std::string& body);

    juce::String serverUrl;
    /** Sent as "Authorization: Bearer <token>" when not empty (a service shared over the network
        asks for one); only to the server's own origin, never along a redirect to another. */
    juce::String bearerToken;
    MixStateDocument mixStateJson;
    int maxTokens = 2500;
    juce::ThreadPool pool { juce::ThreadPoolOptions {}.withNumberOfThreads (1) };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApiClient)
};

//==============================================================================
/** One HTTP exchange with the assistant server, run on the client's worker thread. When the pool
    asks it to stop (the processor is being destroyed), the exchange is cancelled at once. */
class ApiRequestJob final : public juce::ThreadPoolJob,
                            private juce::Thread::Listener
{
public:
    ApiRequestJob (juce::URL url, juce::String headers, juce::String body, ApiClient::Callback callback);
    ~ApiRequestJob() override;

    JobStatus runJob() override;

    const juce::URL url;
    const juce::String headers;
    const juce::String body;
    const ApiClient::Callback callback;

private:
    void exitSignalSent() override;
    ApiClient::Result exchange();
    bool wasCancelled();

    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr;
    bool cancelled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApiRequestJob)
};
