// The service over real HTTP on loopback: the contract, bad requests, the upstream engine against a
// fake upstream, and a load of concurrent clients.
#include "../LoopbackServer.h"
#include "ApiClient.h"
#include "ChatRequest.h"
#include "Service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <sstream>
#include <thread>

namespace
{
/** The service on 127.0.0.1 and an ephemeral port, for one test. */
struct RunningService
{
    // options is taken by value. The comma expression sets its port to 0 before it reaches the
    // service, so every test gets an ephemeral port whatever its options said.
    explicit RunningService (tavrel::ServiceOptions options)
        : service ((options.port = 0, options), log)
    {
        // Binds before starting run on its own thread, so boundPort is known when the probe and
        // clients start.
        EXPECT_TRUE (service.bind());
        thread = std::thread ([this] { service.run(); });
        // Polls up to 500 times at 2 ms each, about one second, until an HTTP request to "/" gets
        // any reply.
        for (int i = 0; i < 500 && ! reachable(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        // After a short settle, the log is cleared so that tests which count log lines see only
        // their own requests.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        log.str ({}); // forget the probe's log line
    }

    ~RunningService()
    {
        // stop must come before join, or run would not return and the join would block.
        service.stop();
        thread.join();
    }

    bool reachable()
    {
        httplib::Client client ("127.0.0.1", service.boundPort());
        // Any response, 404 included, counts as reachable; only a failed connection gives false.
        return static_cast<bool> (client.Get ("/"));
    }

    httplib::Client client() { return httplib::Client ("127.0.0.1", service.boundPort()); }

    // Declared before service because members are built in declaration order and the service is
    // constructed with this stream.
    std::ostringstream log;
    tavrel::AssistantService service;
    std::thread thread;
};

// A complete request as the plug-in sends it: a system message carrying telemetry JSON, then one
// user message. The logging and forwarding tests look for the text "How is it?".
const std::string validBody = R"({"max_tokens":2500,"messages":[{"role":"system","content":"You are placed on a Master Bus in a  session. \n\n=== LIVE TELEMETRY ===\n{\"bass_energy\":40.0,\"mid_energy\":300.0,\"high_energy\":900.0,\"sub_bass_energy\":20.0,\"phase_correlation\":0.800,\"stereo_width\":0.300,\"integrated_lufs\":-12.0,\"short_term_lufs\":-12.0,\"true_peak_db\":-1.5,\"crest_factor\":10.0,\"rms_level\":-9.0,\"sub_bass_correlation\":0.990}\n"},{"role":"user","content":"How is it?"}]})";
} // namespace

TEST (AssistantService, AnswersWithTheSpellingThePluginReads)
{
    RunningService running ({});
    auto client = running.client();
    const auto reply = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->status, 200);
    // rfind at position 0 is a prefix check: the reply must begin with the compact content key,
    // with no blank after the colon.
    EXPECT_EQ (reply->body.rfind ("{\"content\":\"", 0), 0u) << "compact, no blanks";
    // content is itself a JSON string, so it is parsed a second time before the answer's keys are
    // checked.
    const auto content = nlohmann::json::parse (reply->body)["content"].get<std::string>();
    const auto answer = nlohmann::json::parse (content);
    for (const auto* key : { "summary", "status_severity", "eq_suggestions", "visual_overlay_targets", "phase_warning", "routing_advice" })
        EXPECT_TRUE (answer.contains (key)) << key;
}

TEST (AssistantService, WritesUnicodeAsUtf8AndEscapesOnlyWhatJsonNeeds)
{
    const auto reply = tavrel::contentReply ("Cut \xE2\x80\x94 \"mud\"\n\x01 \xF0\x9F\x8E\xB8");
    EXPECT_EQ (reply, "{\"content\":\"Cut \xE2\x80\x94 \\\"mud\\\"\\n\\u0001 \xF0\x9F\x8E\xB8\"}");
}

struct BadRequestCase
{
    const char* name;
    std::string method, path, body;
    int status;
    const char* error;
};

class BadRequests : public ::testing::TestWithParam<BadRequestCase>
{
};

TEST_P (BadRequests, GetClearErrorsAndTheServiceKeepsRunning)
{
    tavrel::ServiceOptions options;
    // 64 * 1024 = 65536, the figure quoted in the body_too_large message; that case sends 100 *
    // 1024 = 102400 bytes.
    options.maxBodyBytes = 64 * 1024;
    RunningService running (options);
    auto client = running.client();
    const auto& c = GetParam();

    // Any method other than GET or DELETE is sent as a POST with the case's body.
    const auto reply = c.method == "GET"      ? client.Get (c.path.c_str())
                       : c.method == "DELETE" ? client.Delete (c.path.c_str())
                                              : client.Post (c.path.c_str(), c.body, "application/json");
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->status, c.status);
    // Parses without exceptions; a body that is not JSON yields a discarded value and fails the
    // is_object check.
    const auto json = nlohmann::json::parse (reply->body, nullptr, false);
    ASSERT_TRUE (json.is_object()) << reply->body;
    EXPECT_EQ (json.value ("error", ""), c.error);

    // Reuses the same client, showing that the bad request neither stopped the service nor spoiled
    // the connection.
    const auto after = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (after);
    EXPECT_EQ (after->status, 200);
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    BadRequests,
    ::testing::Values (
        BadRequestCase { "invalid_json", "POST", "/api/chat", "{not json", 400, "The request body is not valid JSON." },
        BadRequestCase { "not_an_object", "POST", "/api/chat", "[1,2]", 400, "The request body must be a JSON object." },
        BadRequestCase { "missing_messages", "POST", "/api/chat", "{\"max_tokens\":10}", 400, "\"messages\" must be a non-empty array." },
        BadRequestCase { "messages_not_array", "POST", "/api/chat", "{\"messages\":\"hi\"}", 400, "\"messages\" must be a non-empty array." },
        BadRequestCase { "content_not_string", "POST", "/api/chat", "{\"messages\":[{\"role\":\"user\",\"content\":5}]}", 400,
                         "Every message needs a \"role\" and a \"content\" string." },
        BadRequestCase { "unknown_role", "POST", "/api/chat", "{\"messages\":[{\"role\":\"tool\",\"content\":\"x\"}]}", 400,
                         "A message's \"role\" must be system, user or assistant." },
        BadRequestCase { "body_too_large", "POST", "/api/chat", std::string (100 * 1024, 'x'), 413, "The request body is larger than 65536 bytes." },
        BadRequestCase { "unknown_path", "GET", "/elsewhere", "", 404, "Not found: the assistant answers POST /api/chat." },
        BadRequestCase { "wrong_method", "GET", "/api/chat", "", 405, "Method not allowed: use POST /api/chat." },
        BadRequestCase { "delete", "DELETE", "/api/chat", "", 405, "Method not allowed: use POST /api/chat." }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (AssistantService, ASlowClientIsDroppedAndOthersAreStillServed)
{
    tavrel::ServiceOptions options;
    // A one-second read timeout bounds how long a half-sent request can hold its connection.
    options.readTimeoutSeconds = 1;
    RunningService running (options);

    const auto slow = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) running.service.boundPort());
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (slow, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // Content-Length promises 100 bytes but only six follow, so the server is left waiting on this
    // connection.
    const std::string partial = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"mess";
    ::send (slow, partial.data(), partial.size(), MSG_NOSIGNAL);

    auto client = running.client();
    // This request must be served while the slow connection is still waiting, so one stalled
    // client does not block the others.
    const auto meanwhile = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (meanwhile);
    EXPECT_EQ (meanwhile->status, 200);

    // The server gives up on the slow client after its read timeout and closes the connection.
    timeval wait { 5, 0 };
    ::setsockopt (slow, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait));
    char buffer[512];
    const auto start = std::chrono::steady_clock::now();
    // recv returns 0 when the server closes the connection and -1 when the 5 s receive timeout
    // expires. Only a close within about a second keeps the elapsed time under 4 s.
    while (::recv (slow, buffer, sizeof (buffer), 0) > 0)
    {
    }
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (4));
    ::close (slow);
}

TEST (AssistantService, LogsOneLinePerRequestWithoutContentUnlessVerbose)
{
    RunningService quiet ({});
    auto client = quiet.client();
    client.Post ("/api/chat", validBody, "application/json");
    client.Get ("/nowhere");
    // Gives the service time to write its log lines after the replies have gone out.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const auto text = quiet.log.str();
    // Exactly two newline-terminated lines, one per request, and neither holds the user's message
    // text.
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE (text.find ("POST /api/chat 200"), std::string::npos) << text;
    EXPECT_NE (text.find ("GET /nowhere 404"), std::string::npos) << text;
    EXPECT_EQ (text.find ("How is it?"), std::string::npos);

    tavrel::ServiceOptions verboseOptions;
    verboseOptions.verbose = true;
    RunningService verbose (verboseOptions);
    auto verboseClient = verbose.client();
    verboseClient.Post ("/api/chat", validBody, "application/json");
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    // With verbose on, the message content does appear in the log.
    EXPECT_NE (verbose.log.str().find ("How is it?"), std::string::npos);
}

TEST (AssistantService, LoopbackAddressesAreRecognised)
{
    EXPECT_TRUE (tavrel::isLoopbackAddress ("127.0.0.1"));
    EXPECT_TRUE (tavrel::isLoopbackAddress ("localhost"));
    EXPECT_TRUE (tavrel::isLoopbackAddress ("::1"));
    EXPECT_FALSE (tavrel::isLoopbackAddress ("0.0.0.0"));
    EXPECT_FALSE (tavrel::isLoopbackAddress ("192.168.1.2"));
}

//==============================================================================
namespace
{
/** An OpenAI-compatible endpoint on loopback, written for the test. */
struct FakeUpstream
{
    FakeUpstream()
    {
        // The handler runs on the server's thread and records the last Authorization header and
        // body for the test to inspect.
        server.Post ("/v1/chat/completions", [this] (const httplib::Request& request, httplib::Response& response)
        {
            {
                // The values are recorded under the mutex because the test thread reads them once
                // the reply arrives.
                const std::lock_guard<std::mutex> lock (mutex);
                lastAuthorization = request.get_header_value ("Authorization");
                lastBody = request.body;
            }
            {
                // A slow model; the wait ends early when the test is over.
                std::unique_lock<std::mutex> lock (mutex);
                // Waits delayMs, or less if stopping turns true. The predicate keeps a spurious
                // wake-up from ending the wait early.
                stopped.wait_for (lock, std::chrono::milliseconds (delayMs.load()), [this] { return stopping; });
            }
            response.status = status.load();
            response.set_content (replyBody, "application/json");
        });
        // Binds an ephemeral loopback port, listens on its own thread, and spins until the server
        // reports running, so options() is usable at once.
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~FakeUpstream()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // stopping is set under the same mutex the handler waits on, then every waiter is
            // woken. A handler sitting in a 20 s delay returns at once, so stop and join do not
            // wait it out.
            stopping = true;
        }
        stopped.notify_all();
        server.stop();
        thread.join();
    }

    tavrel::ServiceOptions options (const std::string& key, int timeoutSeconds = 5) const
    {
        tavrel::ServiceOptions o;
        o.engine = tavrel::ServiceOptions::Engine::upstream;
        // The base URL ends in /v1 and the handler is registered at /v1/chat/completions, so the
        // service must append /chat/completions to the base it is given.
        o.upstream.baseUrl = "http://127.0.0.1:" + std::to_string (port) + "/v1";
        o.upstream.model = "test-model";
        o.upstream.apiKey = key;
        o.upstream.timeoutSeconds = timeoutSeconds;
        return o;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    // status and delayMs are atomic because tests change them while the handler thread reads them.
    std::atomic<int> status { 200 };
    std::atomic<int> delayMs { 0 };
    // Tests assign replyBody before sending requests; the handler reads it on the server thread.
    std::string replyBody = R"({"choices":[{"message":{"role":"assistant","content":"{\"summary\":\"from the model \u2014 ok\"}"}}]})";
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::string lastAuthorization, lastBody;
};
} // namespace

TEST (UpstreamEngine, ForwardsMessagesAndReturnsTheModelsText)
{
    FakeUpstream upstream;
    RunningService running (upstream.options ("sk-secret-123"));
    auto client = running.client();
    const auto reply = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->status, 200);
    // The model's text comes back unchanged as the content, and the JSON escape in replyBody
    // arrives as raw UTF-8 bytes.
    EXPECT_EQ (nlohmann::json::parse (reply->body)["content"], "{\"summary\":\"from the model \xE2\x80\x94 ok\"}");

    const auto forwarded = nlohmann::json::parse (upstream.lastBody);
    EXPECT_EQ (upstream.lastAuthorization, "Bearer sk-secret-123");
    EXPECT_EQ (forwarded["model"], "test-model");
    // The model name comes from the options; max_tokens is carried over from the plug-in's
    // request.
    EXPECT_EQ (forwarded["max_tokens"], 2500);
    // Both messages are forwarded, in order.
    EXPECT_EQ (forwarded["messages"].size(), 2u);
    EXPECT_EQ (forwarded["messages"][1]["content"], "How is it?");
    // The key reaches the upstream's Authorization header but never the service log.
    EXPECT_EQ (running.log.str().find ("sk-secret-123"), std::string::npos);
}

TEST (UpstreamEngine, FailuresBecomeErrorRepliesThatNeverShowTheKey)
{
    FakeUpstream upstream;
    upstream.status = 401;
    upstream.replyBody = R"({"error":{"message":"Incorrect API key provided: sk-secret-123"}})";
    tavrel::ServiceOptions options = upstream.options ("sk-secret-123");
    options.verbose = true;
    RunningService running (options);
    auto client = running.client();

    const auto reply = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (reply);
    // An upstream failure still gets HTTP 200 from the service, with an error field in place of
    // content.
    EXPECT_EQ (reply->status, 200);
    const auto error = nlohmann::json::parse (reply->body).value ("error", "");
    // The key's text inside the upstream's message is replaced by "[key]" before the error leaves
    // the service.
    EXPECT_EQ (error, "The upstream model returned status 401: Incorrect API key provided: [key]");
    EXPECT_EQ (reply->body.find ("sk-secret"), std::string::npos);
    // The key stays out of the log even with verbose on.
    EXPECT_EQ (running.log.str().find ("sk-secret"), std::string::npos);
}

TEST (UpstreamEngine, ASlowUpstreamTimesOutBeforeThePluginDoes)
{
    FakeUpstream upstream;
    // A 20 s upstream delay against a 1 s upstream timeout. The client's 30 s read timeout ensures
    // it is the service, not the client, that gives up.
    upstream.delayMs = 20000;
    RunningService running (upstream.options ("k", 1));
    auto client = running.client();
    client.set_read_timeout (30, 0);

    const auto start = std::chrono::steady_clock::now();
    const auto reply = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (reply);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10));
    // The error names the upstream's host and port and the 1 s limit.
    EXPECT_EQ (nlohmann::json::parse (reply->body).value ("error", ""), "The upstream model at http://127.0.0.1:" + std::to_string (upstream.port) + " did not answer within 1 s.");
}

TEST (UpstreamEngine, UnreachableOrMisshapenUpstreamsAreClearErrors)
{
    FakeUpstream upstream;
    // An empty choices array leaves no message text to return.
    upstream.replyBody = R"({"choices":[]})";
    RunningService running (upstream.options ("k"));
    auto client = running.client();
    const auto misshapen = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (misshapen);
    EXPECT_EQ (nlohmann::json::parse (misshapen->body).value ("error", ""), "The upstream model's reply has no choices[0].message.content text.");

    tavrel::ServiceOptions notUrl = upstream.options ("k");
    notUrl.upstream.baseUrl = "ftp://example";
    // Calls answerChat directly; the URL's scheme is rejected before any request is made.
    EXPECT_EQ (tavrel::answerChat (notUrl, validBody).body, "{\"error\":\"The upstream model URL is not an http or https URL.\"}");
}

//==============================================================================
TEST (AssistantService, SixteenConcurrentClientsAllGetCorrectAnswers)
{
    RunningService running ({});
    // Each thread opens its own client and sends its requests one after another.
    constexpr int clients = 16, requestsEach = 13; // 208 requests
    // One latency vector per thread, indexed by c, so no two threads push into the same vector;
    // the count of correct answers is atomic.
    std::vector<std::vector<double>> latencies (clients);
    std::atomic<int> correct { 0 };

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
    {
        threads.emplace_back ([&, c]
        {
            auto client = running.client();
            for (int r = 0; r < requestsEach; ++r)
            {
                const auto t0 = std::chrono::steady_clock::now();
                const auto reply = client.Post ("/api/chat", validBody, "application/json");
                // A latency is recorded for every request, failed or not, so all always holds 208
                // entries and percentile never indexes an empty vector.
                latencies[(size_t) c].push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());

                if (reply && reply->status == 200)
                {
                    // The inner parse does not throw, so a malformed content string is counted as
                    // wrong rather than aborting the thread.
                    const auto answer = nlohmann::json::parse (nlohmann::json::parse (reply->body)["content"].get<std::string>(), nullptr, false);
                    if (answer.is_object() && answer.contains ("summary"))
                        ++correct;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert (all.end(), l.begin(), l.end());
    std::sort (all.begin(), all.end());
    // The index is p * size truncated and capped at size - 1. For 208 entries, p 0.5 gives 104,
    // 0.9 gives 187 and 0.99 gives 205.
    const auto percentile = [&] (double p) { return all[std::min (all.size() - 1, (size_t) (p * (double) all.size()))]; };

    std::cout << "load: " << all.size() << " requests from " << clients << " clients in " << seconds << " s, " << (double) all.size() / seconds
              << " requests/s, latency p50 " << percentile (0.5) << " ms, p90 " << percentile (0.9) << " ms, p99 " << percentile (0.99) << " ms, max " << all.back()
              << " ms" << std::endl;
    EXPECT_EQ (correct.load(), clients * requestsEach);
}

//==============================================================================
// A web page in the user's browser must not be able to drive the service.
namespace
{
struct WebCase
{
    const char* name;
    std::string method;
    httplib::Headers headers;
    std::string contentType;
    int status;
    std::string error; // "{port}" stands for the bound port
};

class WebPageRequests : public ::testing::TestWithParam<WebCase>
{
};

// OPTIONS goes out as a preflight with the case's headers; any other method posts the valid body
// with the case's content type.
httplib::Result send (httplib::Client& client, const std::string& method, const httplib::Headers& headers, const std::string& contentType)
{
    if (method == "OPTIONS")
        return client.Options ("/api/chat", headers);

    return client.Post ("/api/chat", headers, validBody, contentType.c_str());
}

// Replaces only the first "{port}"; 6 is the length of that marker.
std::string withPort (std::string text, int port)
{
    if (const auto at = text.find ("{port}"); at != std::string::npos)
        text.replace (at, 6, std::to_string (port));
    return text;
}
} // namespace

TEST_P (WebPageRequests, AreRefusedWithAClearError)
{
    const auto& c = GetParam();
    tavrel::ServiceOptions options;
    // Only this one origin is listed, so every other Origin value must be refused.
    options.allowedOrigins = { "http://localhost:5173" };
    RunningService running (options);
    auto client = running.client();
    auto headers = c.headers;
    // The port is substituted into header values only now, because it is known only after the
    // service binds.
    for (auto& [key, value] : headers)
        value = withPort (value, running.service.boundPort());

    const auto reply = send (client, c.method, headers, c.contentType);
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->status, c.status);
    EXPECT_EQ (nlohmann::json::parse (reply->body, nullptr, false).value ("error", ""), withPort (c.error, running.service.boundPort())) << reply->body;
    // Refused requests must carry no CORS grant header.
    EXPECT_FALSE (reply->has_header ("Access-Control-Allow-Origin")) << "nothing is granted";
    // Refused requests must carry no answer body either.
    EXPECT_EQ (reply->body.find ("content"), std::string::npos) << "no answer leaves";
}

const std::string misdirected = "This service answers only requests addressed to it (Host 127.0.0.1:{port} or a loopback name); the request named another host.";
const std::string fromWebPage = "Requests from web pages are refused: the origin https://evil.example is not listed in allowed_origins.";
const std::string notJson = "The request body must be sent as Content-Type: application/json.";

// The rebinding case has a foreign Host, an Origin and text/plain, yet gets 421;
// foreign_origin_text_plain gets 403. So Host is checked before Origin, and Origin before
// Content-Type.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    WebPageRequests,
    ::testing::Values (
        WebCase { "foreign_host", "POST", { { "Host", "evil.example" } }, "application/json", 421, misdirected },
        WebCase { "foreign_host_with_our_port", "POST", { { "Host", "evil.example:{port}" } }, "application/json", 421, misdirected },
        WebCase { "loopback_name_other_port", "POST", { { "Host", "127.0.0.1:1" } }, "application/json", 421, misdirected },
        WebCase { "rebinding_simple_request", "POST", { { "Host", "rebind.evil.example:{port}" }, { "Origin", "http://rebind.evil.example:{port}" } }, "text/plain", 421, misdirected },
        WebCase { "foreign_origin", "POST", { { "Origin", "https://evil.example" } }, "application/json", 403, fromWebPage },
        WebCase { "foreign_origin_text_plain", "POST", { { "Origin", "https://evil.example" } }, "text/plain", 403, fromWebPage },
        WebCase { "null_origin", "POST", { { "Origin", "null" } }, "application/json", 403,
                  "Requests from web pages are refused: the origin null is not listed in allowed_origins." },
        WebCase { "text_plain", "POST", {}, "text/plain", 415, notJson },
        WebCase { "form", "POST", {}, "application/x-www-form-urlencoded", 415, notJson },
        WebCase { "no_content_type", "POST", {}, "", 415, notJson },
        WebCase { "preflight_from_foreign_origin", "OPTIONS", { { "Origin", "https://evil.example" }, { "Access-Control-Request-Method", "POST" } }, "", 403,
                  fromWebPage }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (AssistantService, AcceptsLoopbackNamesAndAListedOrigin)
{
    tavrel::ServiceOptions options;
    options.allowedOrigins = { "http://localhost:5173" };
    RunningService running (options);
    auto client = running.client();
    const auto port = std::to_string (running.service.boundPort());

    // Accepted hosts include port-qualified loopback names, an upper-case name, bracketed IPv6,
    // and an address with no port. A charset parameter on the JSON content type is accepted too.
    for (const auto& host : { "127.0.0.1:" + port, "localhost:" + port, "LOCALHOST:" + port, "[::1]:" + port, std::string ("127.0.0.1") })
    {
        const auto reply = client.Post ("/api/chat", { { "Host", host } }, validBody, "application/json; charset=utf-8");
        ASSERT_TRUE (reply);
        EXPECT_EQ (reply->status, 200) << host;
    }

    // A preflight from the listed origin gets 204, with that origin and POST granted.
    const auto preflight = client.Options ("/api/chat", { { "Origin", "http://localhost:5173" }, { "Access-Control-Request-Method", "POST" } });
    ASSERT_TRUE (preflight);
    EXPECT_EQ (preflight->status, 204);
    EXPECT_EQ (preflight->get_header_value ("Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_EQ (preflight->get_header_value ("Access-Control-Allow-Methods"), "POST");

    const auto listed = client.Post ("/api/chat", { { "Origin", "http://localhost:5173" } }, validBody, "application/json");
    ASSERT_TRUE (listed);
    EXPECT_EQ (listed->status, 200);
    EXPECT_EQ (listed->get_header_value ("Access-Control-Allow-Origin"), "http://localhost:5173");

    // An OPTIONS request without an Origin still gets 204 but grants nothing.
    const auto plain = client.Options ("/api/chat");
    ASSERT_TRUE (plain);
    EXPECT_EQ (plain->status, 204);
    EXPECT_FALSE (plain->has_header ("Access-Control-Allow-Origin"));
}

TEST (AssistantService, HostHeadersNameTheListeningAddress)
{
    // A default policy, which accepts only loopback names and addresses.
    tavrel::AccessPolicy loopback;
    EXPECT_TRUE (tavrel::isAcceptedHostHeader (loopback, 8787, "127.0.0.1:8787"));
    EXPECT_TRUE (tavrel::isAcceptedHostHeader (loopback, 8787, "localhost"));
    EXPECT_FALSE (tavrel::isAcceptedHostHeader (loopback, 8787, "192.168.1.20:8787"));
    // A foreign name that merely begins with localhost is refused.
    EXPECT_FALSE (tavrel::isAcceptedHostHeader (loopback, 8787, "localhost.evil.example:8787"));
    EXPECT_FALSE (tavrel::isAcceptedHostHeader (loopback, 8787, ""));
    // An empty header and a port with no host are both refused.
    EXPECT_FALSE (tavrel::isAcceptedHostHeader (loopback, 8787, ":8787"));

    // Bound to one LAN address, the policy accepts only that literal, not other addresses.
    tavrel::AccessPolicy studio { "192.168.1.20", {}, "token" };
    EXPECT_TRUE (tavrel::isAcceptedHostHeader (studio, 8787, "192.168.1.20:8787"));
    EXPECT_FALSE (tavrel::isAcceptedHostHeader (studio, 8787, "10.0.0.5:8787"));

    // On every address, names other than the loopback ones are refused (DNS rebinding needs a
    // name), IP literals are not.
    tavrel::AccessPolicy everywhere { "0.0.0.0", {}, "token" };
    EXPECT_TRUE (tavrel::isAcceptedHostHeader (everywhere, 8787, "10.0.0.5:8787"));
    EXPECT_TRUE (tavrel::isAcceptedHostHeader (everywhere, 8787, "[fe80::1]:8787"));
    EXPECT_FALSE (tavrel::isAcceptedHostHeader (everywhere, 8787, "studio.evil.example:8787"));
}

TEST (AssistantService, TheModelEngineBeyondLoopbackNeedsAToken)
{
    tavrel::ServiceOptions options;
    options.engine = tavrel::ServiceOptions::Engine::upstream;
    options.host = "0.0.0.0";
    // checkStartupOptions returns an empty string when the options are acceptable and a message
    // otherwise. The upstream engine on the wildcard address without a token is refused.
    EXPECT_NE (tavrel::checkStartupOptions (options), "");

    options.accessToken = "s3cret";
    EXPECT_EQ (tavrel::checkStartupOptions (options), "");

    options.accessToken.clear();
    options.host = "127.0.0.1";
    // On loopback the upstream engine needs no token.
    EXPECT_EQ (tavrel::checkStartupOptions (options), "");

    options.engine = tavrel::ServiceOptions::Engine::offline;
    options.host = "0.0.0.0";
    // The offline engine may listen on every address without a token.
    EXPECT_EQ (tavrel::checkStartupOptions (options), "");
}

namespace
{
/** Asks through the plug-in's own client and waits for the answer. */
ApiClient::Result askWithThePluginsClient (const std::string& baseUrl, const juce::String& token)
{
    ApiClient client (baseUrl);
    client.bearerToken = token;
    std::optional<ApiClient::Result> result;
    // The callback fills result; pumpUntil is given 15000 as its limit. If no answer arrives,
    // value_or hands back a default Result.
    client.sendChat ("You are placed on a Master Bus in a  session.", { { ChatMessage::Role::user, "How is it?" } }, [&] (ApiClient::Result r) { result = r; });
    EXPECT_TRUE (pumpUntil ([&] { return result.has_value(); }, 15000));
    return result.value_or (ApiClient::Result {});
}
} // namespace

TEST (AssistantService, ThePluginsOwnRequestIsAccepted)
{
    RunningService running ({});
    const auto result = askWithThePluginsClient ("http://127.0.0.1:" + std::to_string (running.service.boundPort()), {});
    EXPECT_TRUE (result.success) << result.error;
    EXPECT_TRUE (result.text.contains ("summary"));
}

TEST (AssistantService, ATokenIsRequiredWhenConfiguredAndNeverShown)
{
    const std::string token = "tvrl-0123456789abcdef";
    const std::string key = "sk-upstream-key-never-shown";
    FakeUpstream upstream;
    auto options = upstream.options (key);
    options.accessToken = token;
    options.verbose = true;
    RunningService running (options);
    const auto baseUrl = "http://127.0.0.1:" + std::to_string (running.service.boundPort());
    auto client = running.client();
    std::string everything;

    // ASSERT_TRUE inside the lambda returns only from the lambda, so the remaining calls still
    // run.
    const auto expectRefused = [&] (const httplib::Headers& headers)
    {
        const auto reply = client.Post ("/api/chat", headers, validBody, "application/json");
        ASSERT_TRUE (reply);
        EXPECT_EQ (reply->status, 401);
        EXPECT_EQ (reply->get_header_value ("WWW-Authenticate"), "Bearer");
        EXPECT_EQ (nlohmann::json::parse (reply->body).value ("error", ""),
                   "This service needs its access token: send Authorization: Bearer <token> (the plug-in sends TAVREL_SERVER_TOKEN).");
        everything += reply->body;
    };

    expectRefused ({});
    expectRefused ({ { "Authorization", "Bearer wrong" } });
    // The token with one extra character is refused, so a match on a prefix is not enough.
    expectRefused ({ { "Authorization", "Bearer " + token + "x" } });
    // The right token under the Basic scheme is still refused; only Bearer is accepted.
    expectRefused ({ { "Authorization", "Basic " + token } });

    const auto refused = askWithThePluginsClient (baseUrl, {});
    EXPECT_FALSE (refused.success);
    // The plug-in's client reports the 401 as an error starting with "API returned status 401".
    EXPECT_TRUE (refused.error.startsWith ("API returned status 401"));

    const auto accepted = askWithThePluginsClient (baseUrl, token);
    EXPECT_TRUE (accepted.success) << accepted.error;
    EXPECT_TRUE (accepted.text.contains ("from the model"));
    everything += accepted.text.toStdString() + refused.error.toStdString();

    upstream.status = 401;
    // The upstream now fails with the key itself inside its error message.
    upstream.replyBody = R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})";
    const auto upstreamFailure = askWithThePluginsClient (baseUrl, token);
    EXPECT_FALSE (upstreamFailure.success);
    everything += upstreamFailure.error.toStdString();

    // Lets the log catch up before it is searched.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    everything += running.log.str();
    // Neither the access token nor the upstream key may appear in any reply, error or log line
    // gathered above.
    EXPECT_EQ (everything.find (token), std::string::npos) << everything;
    EXPECT_EQ (everything.find (key), std::string::npos) << everything;
    // The refused requests are still logged, with their 401 status.
    EXPECT_NE (running.log.str().find ("POST /api/chat 401"), std::string::npos) << running.log.str();
}
