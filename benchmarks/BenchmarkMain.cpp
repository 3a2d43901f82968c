#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

// The GUI benchmarks build components, which need the framework's message manager.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
