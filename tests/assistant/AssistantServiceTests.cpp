// The service over real HTTP on loopback: the contract, bad requests, the upstream engine against a
// fake upstream, and a load of concurrent clients.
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
    explicit RunningService (tavrel::ServiceOptions options)
        : service ((options.port = 0, options), log)
    {
        EXPECT_TRUE (service.bind());
        thread = std::thread ([this] { service.run(); });
        for (int i = 0; i < 500 && ! reachable(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        log.str ({}); // forget the probe's log line
    }

    ~RunningService()
    {
        service.stop();
        thread.join();
    }

    bool reachable()
    {
        httplib::Client client ("127.0.0.1", service.boundPort());
        return static_cast<bool> (client.Get ("/"));
    }

    httplib::Client client() { return httplib::Client ("127.0.0.1", service.boundPort()); }

    std::ostringstream log;
    tavrel::AssistantService service;
    std::thread thread;
};

const std::string validBody = R"({"max_tokens":2500,"messages":[{"role":"system","content":"You are placed on a Master Bus in a  session. \n\n=== LIVE TELEMETRY ===\n{\"bass_energy\":40.0,\"mid_energy\":300.0,\"high_energy\":900.0,\"sub_bass_energy\":20.0,\"phase_correlation\":0.800,\"stereo_width\":0.300,\"integrated_lufs\":-12.0,\"short_term_lufs\":-12.0,\"true_peak_db\":-1.5,\"crest_factor\":10.0,\"rms_level\":-9.0,\"sub_bass_correlation\":0.990}\n"},{"role":"user","content":"How is it?"}]})";
} // namespace

TEST (AssistantService, AnswersWithTheSpellingThePluginReads)
{
    RunningService running ({});
    auto client = running.client();
    const auto reply = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->status, 200);
    EXPECT_EQ (reply->body.rfind ("{\"content\":\"", 0), 0u) << "compact, no blanks";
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
    options.maxBodyBytes = 64 * 1024;
    RunningService running (options);
    auto client = running.client();
    const auto& c = GetParam();

    const auto reply = c.method == "GET"      ? client.Get (c.path.c_str())
                       : c.method == "DELETE" ? client.Delete (c.path.c_str())
                                              : client.Post (c.path.c_str(), c.body, "application/json");
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->status, c.status);
    const auto json = nlohmann::json::parse (reply->body, nullptr, false);
    ASSERT_TRUE (json.is_object()) << reply->body;
    EXPECT_EQ (json.value ("error", ""), c.error);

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
    options.readTimeoutSeconds = 1;
    RunningService running (options);

    const auto slow = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) running.service.boundPort());
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (slow, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    const std::string partial = "POST /api/chat HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"mess";
    ::send (slow, partial.data(), partial.size(), MSG_NOSIGNAL);

    auto client = running.client();
    const auto meanwhile = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (meanwhile);
    EXPECT_EQ (meanwhile->status, 200);

    // The server gives up on the slow client after its read timeout and closes the connection.
    timeval wait { 5, 0 };
    ::setsockopt (slow, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait));
    char buffer[512];
    const auto start = std::chrono::steady_clock::now();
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
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const auto text = quiet.log.str();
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
        server.Post ("/v1/chat/completions", [this] (const httplib::Request& request, httplib::Response& response)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                lastAuthorization = request.get_header_value ("Authorization");
                lastBody = request.body;
            }
            {
                // A slow model; the wait ends early when the test is over.
                std::unique_lock<std::mutex> lock (mutex);
                stopped.wait_for (lock, std::chrono::milliseconds (delayMs.load()), [this] { return stopping; });
            }
            response.status = status.load();
            response.set_content (replyBody, "application/json");
        });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~FakeUpstream()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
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
        o.upstream.baseUrl = "http://127.0.0.1:" + std::to_string (port) + "/v1";
        o.upstream.model = "test-model";
        o.upstream.apiKey = key;
        o.upstream.timeoutSeconds = timeoutSeconds;
        return o;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> status { 200 };
    std::atomic<int> delayMs { 0 };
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
    EXPECT_EQ (nlohmann::json::parse (reply->body)["content"], "{\"summary\":\"from the model \xE2\x80\x94 ok\"}");

    const auto forwarded = nlohmann::json::parse (upstream.lastBody);
    EXPECT_EQ (upstream.lastAuthorization, "Bearer sk-secret-123");
    EXPECT_EQ (forwarded["model"], "test-model");
    EXPECT_EQ (forwarded["max_tokens"], 2500);
    EXPECT_EQ (forwarded["messages"].size(), 2u);
    EXPECT_EQ (forwarded["messages"][1]["content"], "How is it?");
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
    EXPECT_EQ (reply->status, 200);
    const auto error = nlohmann::json::parse (reply->body).value ("error", "");
    EXPECT_EQ (error, "The upstream model returned status 401: Incorrect API key provided: [key]");
    EXPECT_EQ (reply->body.find ("sk-secret"), std::string::npos);
    EXPECT_EQ (running.log.str().find ("sk-secret"), std::string::npos);
}

TEST (UpstreamEngine, ASlowUpstreamTimesOutBeforeThePluginDoes)
{
    FakeUpstream upstream;
    upstream.delayMs = 20000;
    RunningService running (upstream.options ("k", 1));
    auto client = running.client();
    client.set_read_timeout (30, 0);

    const auto start = std::chrono::steady_clock::now();
    const auto reply = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (reply);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10));
    EXPECT_EQ (nlohmann::json::parse (reply->body).value ("error", ""), "The upstream model at http://127.0.0.1:" + std::to_string (upstream.port) + " did not answer within 1 s.");
}

TEST (UpstreamEngine, UnreachableOrMisshapenUpstreamsAreClearErrors)
{
    FakeUpstream upstream;
    upstream.replyBody = R"({"choices":[]})";
    RunningService running (upstream.options ("k"));
    auto client = running.client();
    const auto misshapen = client.Post ("/api/chat", validBody, "application/json");
    ASSERT_TRUE (misshapen);
    EXPECT_EQ (nlohmann::json::parse (misshapen->body).value ("error", ""), "The upstream model's reply has no choices[0].message.content text.");

    tavrel::ServiceOptions notUrl = upstream.options ("k");
    notUrl.upstream.baseUrl = "ftp://example";
    EXPECT_EQ (tavrel::answerChat (notUrl, validBody).body, "{\"error\":\"The upstream model URL is not an http or https URL.\"}");
}

//==============================================================================
TEST (AssistantService, SixteenConcurrentClientsAllGetCorrectAnswers)
{
    RunningService running ({});
    constexpr int clients = 16, requestsEach = 13; // 208 requests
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
                latencies[(size_t) c].push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());

                if (reply && reply->status == 200)
                {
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
    const auto percentile = [&] (double p) { return all[std::min (all.size() - 1, (size_t) (p * (double) all.size()))]; };

    std::cout << "load: " << all.size() << " requests from " << clients << " clients in " << seconds << " s, " << (double) all.size() / seconds
              << " requests/s, latency p50 " << percentile (0.5) << " ms, p90 " << percentile (0.9) << " ms, p99 " << percentile (0.99) << " ms, max " << all.back()
              << " ms" << std::endl;
    EXPECT_EQ (correct.load(), clients * requestsEach);
}
