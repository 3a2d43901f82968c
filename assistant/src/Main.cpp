// tavrel-assistant: the local assistant service for the Tavrel plug-in.
#include "Service.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <pthread.h>
#include <thread>

namespace
{
// Printed for --help, and after the error line for an unknown option.
const char* usage = R"(Usage: tavrel-assistant [options]

Answers the Tavrel plug-in's questions on POST /api/chat.

Options:
  --host ADDRESS       address to listen on (default 127.0.0.1; anything but loopback
                       lets every machine that can reach it use the service)
  --port PORT          port to listen on (default 8787, the plug-in's default)
  --engine NAME        offline (default): a deterministic analyst, no network, no model
                       openai: forward to an OpenAI-compatible chat-completions endpoint
  --config FILE        settings file (default ~/.config/tavrel/assistant.conf)
  --max-body BYTES     largest request body accepted (default 4194304)
  --verbose            also log each question's text
  --help               show this text

Settings for the openai engine, from the settings file (key = value lines) or the
environment (which wins over the file):
  upstream_url      TAVREL_UPSTREAM_URL      base URL, e.g. https://api.openai.com/v1
  upstream_model    TAVREL_UPSTREAM_MODEL    model name
  upstream_api_key  TAVREL_UPSTREAM_API_KEY  API key (never logged)
  upstream_timeout  TAVREL_UPSTREAM_TIMEOUT  seconds, default 45 (below the plug-in's 60)
The engine can also be set with engine = ... or TAVREL_ASSISTANT_ENGINE.

Access (the service refuses requests that name another host, requests from web pages and
bodies not sent as application/json):
  allowed_origins   TAVREL_ALLOWED_ORIGINS   comma-separated browser origins allowed to call
                                             the service, e.g. http://localhost:5173
  access_token      TAVREL_SERVER_TOKEN      token every request must carry as
                                             Authorization: Bearer <token> (never logged);
                                             required with --host beyond loopback and the
                                             openai engine. The plug-in sends it when the
                                             DAW is started with TAVREL_SERVER_TOKEN set.
)";

std::string trim (const std::string& text)
{
    // A line of only whitespace makes first npos and gives an empty string; "  a = b \r" becomes
    // "a = b".
    const auto first = text.find_first_not_of (" \t\r\n");
    const auto last = text.find_last_not_of (" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}

std::map<std::string, std::string> readSettingsFile (const std::string& path)
{
    std::map<std::string, std::string> settings;
    // An unreadable or missing file makes getline fail at once, so the result is an empty map and
    // startup goes on with defaults.
    std::ifstream file (path);

    for (std::string line; std::getline (file, line);)
    {
        line = trim (line);
        const auto equals = line.find ('=');

        // Only lines whose first non-blank character is '#' count as comments, and lines without
        // '=' are ignored silently.
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;

        // The split is at the first '=', so "k = a=b" gives key "k" and value "a=b". A repeated
        // key keeps its last value.
        settings[trim (line.substr (0, equals))] = trim (line.substr (equals + 1));
    }

    return settings;
}

bool parsePositive (const std::string& text, long long& value)
{
    try
    {
        size_t used = 0;
        value = std::stoll (text, &used);
        // used must cover the whole text: "8787x" stops at 4 of 5 characters and fails, as do "0"
        // and "-3". Out-of-range input makes stoll throw, which also gives false.
        return used == text.size() && value > 0;
    }
    catch (const std::exception&)
    {
        return false;
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Holds command-line values keyed without the leading dashes, so "--port 9000" becomes
    // port=9000. A repeated option keeps its last value.
    std::map<std::string, std::string> flags;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return 0;
        }

        if (arg == "--verbose")
        {
            flags["verbose"] = "true";
            continue;
        }

        // An option that needs a value but is last on the line falls through to the error below,
        // with exit code 2.
        if ((arg == "--host" || arg == "--port" || arg == "--engine" || arg == "--config" || arg == "--max-body") && i + 1 < argc)
        {
            flags[arg.substr (2)] = argv[++i];
            continue;
        }

        std::cerr << "tavrel-assistant: unknown or incomplete option " << arg << "\n\n" << usage;
        return 2;
    }

    const auto* home = std::getenv ("HOME");
    // With HOME unset, the default path becomes "/.config/tavrel/assistant.conf".
    const auto configPath = flags.count ("config") ? flags["config"] : std::string (home != nullptr ? home : "") + "/.config/tavrel/assistant.conf";
    auto settings = readSettingsFile (configPath);

    // Environment values overwrite the file's. An empty variable is treated as unset, so it cannot
    // blank a file setting.
    const auto fromEnvironment = [&] (const char* variable, const char* key)
    {
        if (const auto* value = std::getenv (variable); value != nullptr && *value != '\0')
            settings[key] = value;
    };

    fromEnvironment ("TAVREL_ASSISTANT_ENGINE", "engine");
    fromEnvironment ("TAVREL_UPSTREAM_URL", "upstream_url");
    fromEnvironment ("TAVREL_UPSTREAM_MODEL", "upstream_model");
    fromEnvironment ("TAVREL_UPSTREAM_API_KEY", "upstream_api_key");
    fromEnvironment ("TAVREL_UPSTREAM_TIMEOUT", "upstream_timeout");
    fromEnvironment ("TAVREL_ALLOWED_ORIGINS", "allowed_origins");
    fromEnvironment ("TAVREL_SERVER_TOKEN", "access_token");

    // Command-line values are applied last, so the precedence is flags over environment over file.
    // The config path itself is not copied into settings.
    for (const auto& key : { "host", "port", "engine", "max-body", "verbose" })
        if (flags.count (key))
            settings[key] = flags[key];

    tavrel::ServiceOptions options;
    long long number = 0;

    if (settings.count ("host"))
        options.host = settings["host"];

    if (settings.count ("port"))
    {
        // parsePositive already rejects zero and negatives, and the upper bound keeps the port
        // within 16 bits.
        if (! parsePositive (settings["port"], number) || number > 65535)
        {
            std::cerr << "tavrel-assistant: the port must be a number from 1 to 65535\n";
            return 2;
        }
        options.port = (int) number;
    }

    if (settings.count ("max-body"))
    {
        if (! parsePositive (settings["max-body"], number))
        {
            std::cerr << "tavrel-assistant: --max-body must be a positive number of bytes\n";
            return 2;
        }
        options.maxBodyBytes = (size_t) number;
    }

    // Any value other than exactly "true" turns verbose off. "verbose = true" in the file works as
    // well as the flag.
    options.verbose = settings["verbose"] == "true";
    options.allowedOrigins = tavrel::splitList (settings["allowed_origins"]);
    options.accessToken = settings["access_token"];
    // With no engine setting anywhere, the offline analyst is used.
    const auto engine = settings.count ("engine") ? settings["engine"] : std::string ("offline");

    if (engine == "openai")
    {
        options.engine = tavrel::ServiceOptions::Engine::upstream;
        options.upstream.baseUrl = settings["upstream_url"];
        options.upstream.model = settings["upstream_model"];
        options.upstream.apiKey = settings["upstream_api_key"];

        // A timeout that is not a positive integer is ignored and the default kept. Larger values
        // are capped at 55 seconds, so 90 becomes 55.
        if (settings.count ("upstream_timeout") && parsePositive (settings["upstream_timeout"], number))
            options.upstream.timeoutSeconds = (int) std::min (number, 55LL);

        // The URL and model are checked only here; an empty API key is passed on as is.
        if (options.upstream.baseUrl.empty() || options.upstream.model.empty())
        {
            std::cerr << "tavrel-assistant: the openai engine needs upstream_url and upstream_model (see --help)\n";
            return 2;
        }
    }
    else if (engine != "offline")
    {
        std::cerr << "tavrel-assistant: unknown engine " << engine << " (offline or openai)\n";
        return 2;
    }

    // Any non-empty text returned here ends startup with exit code 2 before anything binds.
    if (const auto problem = tavrel::checkStartupOptions (options); ! problem.empty())
    {
        std::cerr << "tavrel-assistant: " << problem << '\n';
        return 2;
    }

    // This case only warns and still starts.
    if (! tavrel::isLoopbackAddress (options.host) && options.accessToken.empty())
        std::cerr << "tavrel-assistant: warning: listening on " << options.host
                  << ", which is not a loopback address, without an access token: anyone who can reach this address can use the service\n";

    // Signals are taken by a thread of their own, which stops the server cleanly.
    sigset_t signals;
    // SIGINT and SIGTERM are blocked before the service exists, so threads started afterwards
    // inherit the mask and the signals stay pending for sigwait instead of killing the process.
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    tavrel::AssistantService service (options, std::cerr);

    // Failing to bind exits with 1, unlike the configuration errors, which exit with 2.
    if (! service.bind())
    {
        std::cerr << "tavrel-assistant: cannot listen on " << options.host << ':' << options.port << '\n';
        return 1;
    }

    std::thread signalWaiter ([&]
    {
        int received = 0;
        // Blocks until SIGINT or SIGTERM arrives, then asks the service to stop, which lets run()
        // below return.
        sigwait (&signals, &received);
        service.stop();
    });

    std::cerr << "tavrel-assistant: " << (engine == "openai" ? "forwarding to " + options.upstream.baseUrl : std::string ("offline analyst")) << ", listening on http://"
              << options.host << ':' << service.boundPort() << "/api/chat" << std::endl;

    service.run();
    // If run() returned without a signal, the waiter is still blocked in sigwait. Sending it
    // SIGTERM wakes it so that join does not hang.
    pthread_kill (signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return 0;
}
