// The offline analyst's answer time for a request as the plug-in sends it (the goal is well
// under 5 ms at the median).
#include "Service.h"

#include <benchmark/benchmark.h>

namespace
{
const std::string request = R"({"max_tokens":2500,"messages":[{"role":"system","content":"You are placed on a Vocal (Audio) in a  session. \n\nTRACK CONTEXT:\n- This is a Vocal (Audio) in a  session.\n- Focus: Clean\n\n=== LIVE TELEMETRY ===\n{\"bass_energy\":400.0,\"mid_energy\":3000.0,\"high_energy\":9000.0,\"sub_bass_energy\":900.0,\"phase_correlation\":0.800,\"stereo_width\":0.300,\"integrated_lufs\":-16.0,\"short_term_lufs\":-16.0,\"true_peak_db\":-3.5,\"crest_factor\":12.0,\"rms_level\":-13.0,\"sub_bass_correlation\":0.990}\n"},)"
                            R"({"role":"user","content":"Why does it sound harsh?"},{"role":"assistant","content":"Earlier answer."},{"role":"user","content":"and the low end?"}]})";
} // namespace

static void BM_OfflineAnalystAnswer (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (tavrel::answerChat ({}, request));
}

BENCHMARK (BM_OfflineAnalystAnswer)->Unit (benchmark::kMicrosecond);
