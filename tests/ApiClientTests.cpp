/*
 * Exercises ApiClient against a loopback HTTP server or a raw socket server. It checks the exact
 * request body the client posts, how each reply, status and redirect becomes a Result, and how
 * queued and cancelled requests behave. Each network test builds a server, points a client at its
 * base URL and sends through the ask helper. It then inspects both the Result and the requests the
 * server recorded. Callbacks arrive through the JUCE message loop, so every wait pumps it with
 * pumpUntil instead of blocking, and readReply is also called directly on malformed bodies.
 */
#include "ApiClient.h"
#include "LoopbackServer.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace
{
/** Sends one question and pumps the message loop until its callback has run. */
ApiClient::Result ask (ApiClient& client, const juce::String& system = "SYSTEM", std::vector<ChatMessage> history = { { ChatMessage::Role::user, "hi" } })
{
    // Filled by the callback. If the 15 s wait times out it stays empty and the default Result is
    // returned, so the caller's checks fail instead of throwing.
    std::optional<ApiClient::Result> result;
    int calls = 0;
    client.sendChat (system, history, [&] (ApiClient::Result r)
    {
        ++calls;
        result = std::move (r);
    });

    EXPECT_TRUE (pumpUntil ([&] { return result.has_value(); }, 15000));
    // Keeps pumping for 50 ms after the result arrived, so a second, unexpected callback would
    // show in the count below.
    pumpUntil ([] { return false; }, 50);
    EXPECT_EQ (calls, 1);
    return result.value_or (ApiClient::Result {});
}

LoopbackServer::Handler replyWith (int status, std::string body)
{
    // Captures status and body by value because the returned handler is used after this function
    // has returned.
    return [=] (const httplib::Request&, httplib::Response& response)
    {
        response.status = status;
        response.set_content (body, "application/json");
    };
}
} // namespace

//==============================================================================
TEST (ApiClient, PostsTheExactBodyWithHistoryInOrder)
{
    LoopbackServer server (replyWith (200, R"({"content":"fine"})"));
    ApiClient client (server.baseUrl());

    // Quotes, a newline, a backslash and the tab in the system prompt all have to reach the server
    // as JSON escapes, in the order given.
    const std::vector<ChatMessage> history { { ChatMessage::Role::user, "first \"q\"" },
                                             { ChatMessage::Role::assistant, "answer\nline" },
                                             { ChatMessage::Role::user, "second\\" } };
    const auto result = ask (client, "You are\ta tester.", history);
    EXPECT_TRUE (result.success);

    const auto received = server.received();
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].path, "/api/chat");
    EXPECT_EQ (received[0].contentType, "application/json");
    // The system prompt is sent as the first message, ahead of the history, and max_tokens comes
    // before messages. The comparison is byte for byte, so key order and the absence of spaces are
    // part of what is pinned.
    EXPECT_EQ (received[0].body,
               R"({"max_tokens":2500,"messages":[{"role":"system","content":"You are\ta tester."},)"
               R"({"role":"user","content":"first \"q\""},{"role":"assistant","content":"answer\nline"},)"
               R"({"role":"user","content":"second\\"}]})");
    // Separately confirms the body is valid JSON, not only equal to the expected text.
    EXPECT_NO_THROW ((void) nlohmann::json::parse (received[0].body));
}

TEST (ApiClient, AppendsTheMixStateOnceAudioHasRun)
{
    LoopbackServer server (replyWith (200, R"({"content":"ok"})"));
    TavrelProcessor processor;
    processor.apiClient.serverUrl = server.baseUrl();

    // The first question goes out before any audio block, while the mix state is still empty, so
    // the system prompt is sent unchanged.
    ask (processor.apiClient, "PROMPT");
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::MidiBuffer midi;
    // One silent block is enough for the processor to publish a mix-state document.
    processor.processBlock (block, midi);
    ask (processor.apiClient, "PROMPT");

    const auto received = server.received();
    ASSERT_EQ (received.size(), 2u);
    const auto first = nlohmann::json::parse (received[0].body);
    const auto second = nlohmann::json::parse (received[1].body);
    EXPECT_EQ (first["messages"][0]["content"], "PROMPT");
    // After the block, the prompt gains a blank line, the marker line and the document exactly as
    // mixStateJson holds it.
    EXPECT_EQ (second["messages"][0]["content"], "PROMPT\n\n[CURRENT MIX STATE]\n" + processor.apiClient.mixStateJson.read().toStdString());
}

//==============================================================================
struct ReplyCase
{
    // Used as the generated test name, so it may hold only letters, digits and underscores.
    const char* name;
    int status;
    std::string body;
    bool success;
    std::string text;
    std::string error;
};

// In the byte strings, literals are split after \xFF and \xBD because a hex escape would otherwise
// swallow the following b. The invalid_utf8_and_nul body is built with an explicit length of 18 so
// that it keeps the embedded NUL and ends just before the closing brace.
class Replies : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P (Replies, BecomeTheDocumentedResult)
{
    const auto& c = GetParam();
    LoopbackServer server (replyWith (c.status, c.body));
    ApiClient client (server.baseUrl());
    const auto result = ask (client);

    EXPECT_EQ (result.success, c.success);
    EXPECT_EQ (result.text.toStdString(), c.text);
    EXPECT_EQ (result.error.toStdString(), c.error);
}

INSTANTIATE_TEST_SUITE_P (
    Envelopes,
    Replies,
    ::testing::Values (
        ReplyCase { "content", 200, R"({"id":1,"content":"Cut \"mud\"\nnow\\ok\ttab\/x"})", true, "Cut \"mud\"\nnow\\ok\ttab/x", "" },
        ReplyCase { "content_never_closed", 200, R"({"content":"runs to the end)", true, "runs to the end", "" },
        ReplyCase { "blank_after_colon", 200, R"({"content": "spaced"})", false, "", "Could not parse proxy response." },
        ReplyCase { "error_key", 200, R"({"error":"quota \"exceeded"})", false, "", "quota \\" },
        ReplyCase { "empty_error_value", 200, R"({"error":""})", false, "", "The server reported an error without a message." },
        ReplyCase { "content_wins_over_error", 200, R"({"error":"e","content":"c"})", true, "c", "" },
        ReplyCase { "neither_key", 200, R"({"answer":"x"})", false, "", "Could not parse proxy response." },
        ReplyCase { "unicode_escapes", 200, R"({"content":"a \u2014 b \u00e9 \ud83c\udfb8"})", true, "a \xE2\x80\x94 b \xC3\xA9 \xF0\x9F\x8E\xB8", "" },
        ReplyCase { "invalid_unicode_escapes", 200, R"({"content":"\u12G4 \ud800x \udc00 \u0000"})", true, "u12G4 ud800x udc00 u0000", "" },
        ReplyCase { "raw_utf8", 200, "{\"content\":\"\xE2\x80\x94\"}", true, "\xE2\x80\x94", "" },
        ReplyCase { "invalid_utf8_and_nul", 200, std::string ("{\"content\":\"a\xFF" "b\0c\"}", 18), true, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c", "" },
        ReplyCase { "server_error", 500, "boom", false, "", "API returned status 500: boom" },
        ReplyCase { "not_found_cut_at_300", 404, std::string (1000, 'x'), false, "", "API returned status 404: " + std::string (300, 'x') }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (ApiClient, NoServerListeningIsANetworkError)
{
    std::string url;
    {
        // Binding a RawServer and letting it go out of scope yields a local port with nothing
        // listening on it.
        RawServer closed ("");
        url = closed.baseUrl();
    } // the port is free again

    ApiClient client (url);
    const auto result = ask (client);
    EXPECT_FALSE (result.success);
    // The message names the full address the client tried: the base URL plus /api/chat.
    EXPECT_EQ (result.error.toStdString(), "Network error: could not connect to " + url + "/api/chat");
}

TEST (ApiClient, AStreamWithoutAStatusLineIsNotASuccess)
{
    // Bytes that are not an HTTP response. Only the failure and a non-empty message are pinned,
    // not the wording.
    RawServer server ("this is not HTTP\r\n\r\n");
    ApiClient client (server.baseUrl());
    const auto result = ask (client);
    EXPECT_FALSE (result.success);
    EXPECT_FALSE (result.error.isEmpty());
}

struct RedirectCase
{
    int hops;
    int status;
    bool arrives;
};

class Redirects : public ::testing::TestWithParam<RedirectCase>
{
};

TEST_P (Redirects, AreFollowedUpToFiveWithTheQuestion)
{
    const auto hops = GetParam().hops;
    const auto status = GetParam().status;
    LoopbackServer server ([hops, status] (const httplib::Request& request, httplib::Response& response)
    {
        // The first request arrives at /api/chat and counts as hop 0. Later ones arrive at /hop/N,
        // where substr (5) drops the /hop/ prefix and leaves N.
        const auto hop = request.path == "/api/chat" ? 0 : std::stoi (request.path.substr (5));
        // Redirects with the case's status until hop reaches hops. With hops = 2 the path is
        // /api/chat, then /hop/1, then /hop/2, which answers.
        if (hop < hops)
        {
            response.status = status;
            response.set_header ("Location", "/hop/" + std::to_string (hop + 1));
            return;
        }
        response.set_content (R"({"content":"arrived"})", "application/json");
    });

    ApiClient client (server.baseUrl());
    const auto result = ask (client, "SYSTEM", { { ChatMessage::Role::user, "the question" } });
    EXPECT_EQ (result.success, GetParam().arrives) << result.error;
    EXPECT_EQ (result.text, GetParam().arrives ? "arrived" : "");

    const auto received = server.received();
    if (GetParam().arrives)
    {
        // There is one request per hop plus the original. The question body is resent unchanged at
        // every hop, including after a 303. messages[1] is the user turn because messages[0] is
        // the system prompt.
        ASSERT_EQ (received.size(), (size_t) hops + 1);
        EXPECT_EQ (received.back().path, "/hop/" + std::to_string (hops));
        EXPECT_EQ (received.back().body, received.front().body) << "the last hop receives the question";
        EXPECT_EQ (nlohmann::json::parse (received.back().body)["messages"][1]["content"], "the question");
    }
    else
    {
        EXPECT_EQ (result.error, "Too many redirects: the server redirected the question more than 5 times.");
    }
}

// Five redirects still arrive and a sixth fails; each of 301, 302, 303, 307 and 308 is followed.
INSTANTIATE_TEST_SUITE_P (Hops, Redirects,
                          ::testing::Values (RedirectCase { 1, 302, true }, RedirectCase { 5, 302, true }, RedirectCase { 6, 302, false }, RedirectCase { 1, 301, true },
                                             RedirectCase { 2, 303, true }, RedirectCase { 1, 307, true }, RedirectCase { 1, 308, true }));

TEST (ApiClient, BaseUrlEndingInASlashGivesADoubleSlashPath)
{
    LoopbackServer server (replyWith (200, R"({"content":"ok"})"));
    // The trailing slash is not trimmed: the base URL and the path are joined as text.
    ApiClient client (server.baseUrl() + "/");
    ask (client);
    ASSERT_EQ (server.received().size(), 1u);
    EXPECT_EQ (server.received()[0].path, "//api/chat");
}

TEST (ApiClient, QueuedQuestionsRunInOrderWithOneCallbackEach)
{
    std::atomic<int> served { 0 };
    // Each reply takes 200 ms and echoes its question, so a reply delivered to the wrong callback,
    // or out of order, shows in the collected order.
    LoopbackServer server ([&] (const httplib::Request& request, httplib::Response& response)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        const auto body = nlohmann::json::parse (request.body);
        response.set_content (R"({"content":")" + body["messages"][1]["content"].get<std::string>() + R"("})", "application/json");
        ++served;
    });

    ApiClient client (server.baseUrl());
    std::vector<std::string> order;
    for (const auto* question : { "one", "two", "three" })
        client.sendChat ("S", { { ChatMessage::Role::user, question } }, [&] (ApiClient::Result r) { order.push_back (r.text.toStdString()); });

    ASSERT_TRUE (pumpUntil ([&] { return order.size() == 3; }, 15000));
    // A further 100 ms of pumping would let a duplicate callback append a fourth entry, which the
    // equality check then rejects.
    pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (order, (std::vector<std::string> { "one", "two", "three" }));
}

TEST (ApiClient, OversizedRepliesFailWithTheirOwnError)
{
    // The content string alone is ten bytes over maxReplyBytes, so the whole reply exceeds the
    // limit.
    LoopbackServer server (replyWith (200, "{\"content\":\"" + std::string (ApiClient::maxReplyBytes + 10, 'a') + "\"}"));
    ApiClient client (server.baseUrl());
    const auto result = ask (client);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.error, "Reply too large: the server sent more than 8 MB.");
}

TEST (ApiClient, DestroyingTheProcessorCancelsARequestThatNeverGetsAnAnswer)
{
    RawServer silent ("", false);
    auto processor = std::make_unique<TavrelProcessor>();
    processor->apiClient.serverUrl = silent.baseUrl();
    processor->apiClient.sendChat ("S", { { ChatMessage::Role::user, "hello?" } }, [] (ApiClient::Result) {});

    // Waits until the client has connected, then sleeps so the request is blocked reading a reply
    // that never comes.
    ASSERT_TRUE (pumpUntil ([&] { return silent.acceptedConnections() > 0; }, 5000));
    juce::Thread::sleep (300); // the request is now waiting for an answer

    // Only destruction is timed; finishing under 2 s shows the pending request was cancelled
    // rather than left to run out.
    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    EXPECT_LT (elapsed, 2.0) << "the worker must be cancelled, not waited for and killed";
    pumpUntil ([] { return false; }, 100); // the cancelled job's result is dropped harmlessly
}

TEST (ApiClient, ReadReplyNeverFailsOnHostileBodies)
{
    // Truncated keys and escapes, a lone surrogate, embedded NULs (length 14 keeps all three),
    // 100000 opening brackets, 5000 backslashes and raw high bytes.
    const std::vector<std::string> bodies {
        "", "\"", "\"content\":\"", "\"content\":\"\\", "\"content\":\"\\u", "\"content\":\"\\ud83c\\u", "\"error\":\"",
        std::string ("\"content\":\"\0\0\0", 14), std::string (100000, '['), "\"content\":\"" + std::string (5000, '\\'),
        "\xF4\x90\x80\x80\xC0\xAF\xED\xA0\x80",
    };

    for (const auto& body : bodies)
        for (const auto status : { 0, 200, 404 })
        {
            // Called directly, with no server, for statuses 0, 200 and 404. The rule is that every
            // Result either succeeds or carries a message.
            const auto result = ApiClient::readReply (status, body);
            EXPECT_TRUE (result.success || result.error.isNotEmpty());
        }
}
