// How the message thread fares while a question is waiting for its answer: a loopback server
// holds the reply for 3 s, and the loop is turned in 1 ms steps meanwhile. Reported: the editor's
// timer period and its longest gap (from the tick timestamps), and the longest single turn of the
// loop while waiting, which is how long the thread was ever kept from answering the host.
#include "../tests/LoopbackServer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
void BM_MessageThreadDuringRequest (benchmark::State& state)
{
    LoopbackServer server ([] (const httplib::Request&, httplib::Response& response)
    {
        std::this_thread::sleep_for (std::chrono::seconds (3));
        response.set_content (R"({"content":"ok"})", "application/json");
    });

    TavrelProcessor processor;
    processor.apiClient.serverUrl = server.baseUrl();
    processor.prepareToPlay (48000.0, 512);
    TavrelEditor editor (processor);

    std::vector<double> ticks;
    ticks.reserve (1024);
    double longestTurn = 0.0;

    for (auto _ : state)
    {
        editor.handleUserMessage ("take your time");
        auto lastTick = editor.animationTick;

        while (editor.awaitingReply)
        {
            const auto turnStart = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            const auto now = juce::Time::getMillisecondCounterHiRes();

            // The turn that delivers the answer also lays it out; only the waiting counts here.
            if (editor.awaitingReply)
                longestTurn = std::max (longestTurn, now - turnStart);

            if (editor.animationTick != lastTick)
            {
                lastTick = editor.animationTick;
                ticks.push_back (now);
            }
        }
    }

    double longestGap = 0.0;
    for (size_t i = 1; i < ticks.size(); ++i)
        longestGap = std::max (longestGap, ticks[i] - ticks[i - 1]);

    state.counters["ticks"] = (double) ticks.size();
    state.counters["mean_tick_ms"] = ticks.size() > 1 ? (ticks.back() - ticks.front()) / (double) (ticks.size() - 1) : 0.0;
    state.counters["longest_tick_gap_ms"] = longestGap;
    state.counters["longest_loop_turn_ms"] = longestTurn;
}
} // namespace

BENCHMARK (BM_MessageThreadDuringRequest)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
