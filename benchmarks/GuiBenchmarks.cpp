// Painting costs with the software renderer: the canvas (650 x 352) in each view and the meter
// card, one whole editor frame at 1050 x 680 with signal flowing, the editor's open time, and the
// chat's layout with 500 bubbles.
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
const char* analysisWithSignal = R"({"bass_energy":-8.0,"mid_energy":-22.0,"high_energy":-38.0,"sub_bass_energy":-4.0,"phase_correlation":0.620,)"
                                 R"("stereo_width":0.410,"integrated_lufs":-13.2,"short_term_lufs":-13.2,"true_peak_db":-0.6,"crest_factor":9.4,)"
                                 R"("rms_level":-10.2,"sub_bass_correlation":0.910})";

/** Wall time per iteration in milliseconds, as a counter beside the benchmark's own figures. */
benchmark::Counter millisecondsPerIteration (const benchmark::State& state)
{
    return benchmark::Counter ((double) state.iterations() * 1.0e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void paintInto (juce::Component& component, juce::Image& image)
{
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
}

void feedSignal (TavrelProcessor& processor)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int n = 0; n < 40; ++n)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto t = (double) (n * 512 + i) / 48000.0;
            block.setSample (0, i, (float) (0.4 * std::sin (6.283 * 110.0 * t) + 0.2 * std::sin (6.283 * 2200.0 * t)));
            block.setSample (1, i, (float) (0.35 * std::sin (6.283 * 110.0 * t + 0.3) + 0.2 * std::sin (6.283 * 3300.0 * t)));
        }
        processor.processBlock (block, midi);
    }
}

/** One frame of an animated component: its easing timer step, then a full paint at its size. */
template <typename AnimatedComponent>
void measureFrames (benchmark::State& state, AnimatedComponent& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        component.timerCallback();
        paintInto (component, image);
    }
    state.counters["ms_per_frame"] = millisecondsPerIteration (state);
}

void BM_CanvasFrame (benchmark::State& state)
{
    AnalyzerCanvas canvas;
    canvas.setBounds (0, 0, 650, 352);
    canvas.updateTelemetry (analysisWithSignal);
    canvas.displaySpectrum = canvas.targetSpectrum;
    canvas.viewMode = (int) state.range (0);
    canvas.analysis = parseAnalysis (R"({"visual_overlay_targets":[{"freq_start_hz":200,"freq_end_hz":400,"label":"Mud"},{"freq_start_hz":6000,"freq_end_hz":16000,"label":"Air"}]})");
    canvas.eqPoints = { { 280.0f, -3.0f, 1.2f, true, true }, { 2500.0f, 4.5f, 1.0f, true, false } };
    std::vector<float> scope (1024);
    for (size_t i = 0; i < scope.size(); ++i)
        scope[i] = 0.5f * std::sin ((float) i * 0.05f);
    canvas.updateScope (scope.data(), scope.data(), 1024);

    measureFrames (state, canvas);
}

void BM_MeterFrame (benchmark::State& state)
{
    KivoBoxMeter meter;
    meter.setBounds (0, 0, 180, 280);
    meter.updateFromJson (analysisWithSignal);
    measureFrames (state, meter);
}

/** A processor with signal flowing and its editor open. */
struct EditorWithSignal
{
    EditorWithSignal()
    {
        processor.prepareToPlay (48000.0, 512);
        feedSignal (processor);
    }

    /** The audio of one editor frame, then the editor's and the canvas's timers. */
    void nextFrame()
    {
        feedSignal (processor);
        editor.timerCallback();
        editor.canvas.timerCallback();
    }

    TavrelProcessor processor;
    TavrelEditor editor { processor };
};

void BM_EditorFrame (benchmark::State& state)
{
    EditorWithSignal session;
    auto& editor = session.editor;
    editor.chatPanel.addUserMessage ("How is my mix?");
    editor.chatPanel.finalizeAI (editor.chatPanel.addAIThinking(), "1. Cut 300 Hz\n-> route pads to a bus\nPlain advice line.");
    juce::Image image (juce::Image::ARGB, 1050, 680, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        state.PauseTiming();
        session.nextFrame();
        editor.meterPanel.timerCallback();
        state.ResumeTiming();
        paintInto (editor, image);
    }
    state.counters["ms_per_frame"] = millisecondsPerIteration (state);
}

/** What the canvas's own 60 Hz repaint costs the window: the editor painted with the canvas's
    area as the dirty region. Opaque children spare the editor's own paint behind them. */
void BM_EditorCanvasRepaint (benchmark::State& state)
{
    EditorWithSignal session;
    auto& editor = session.editor;
    juce::Image image (juce::Image::ARGB, 1050, 680, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        state.PauseTiming();
        session.nextFrame();
        state.ResumeTiming();

        juce::Graphics g (image);
        g.reduceClipRegion (editor.canvas.getBounds());
        editor.paintEntireComponent (g, false);
    }
    state.counters["ms_per_frame"] = millisecondsPerIteration (state);
}

void BM_EditorOpen (benchmark::State& state)
{
    TavrelProcessor processor;
    juce::Image image (juce::Image::ARGB, 1050, 680, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        TavrelEditor editor (processor);
        paintInto (editor, image);
    }
    state.counters["ms_per_open"] = millisecondsPerIteration (state);
}

void BM_ChatLayout500Bubbles (benchmark::State& state)
{
    ChatComponent chat;
    chat.setBounds (0, 0, 500, 288);
    for (int i = 0; i < 250; ++i)
    {
        chat.addUserMessage ("Question " + juce::String (i) + " about the low end and the vocal level?");
        chat.finalizeAI (chat.addAIThinking(), "1. Cut 300 Hz by 3 dB\n-> Send the pads to a bus\nThe mix is close; the top end needs air.");
    }

    // Below the widest bubble row, every width change is a new text width: every bubble is laid out
    // again.
    int width = 500;
    for (auto _ : state)
    {
        width = width == 500 ? 501 : 500;
        chat.setSize (width, 288);
    }
    state.counters["ms_per_layout"] = millisecondsPerIteration (state);
}
} // namespace

BENCHMARK (BM_CanvasFrame)->DenseRange (0, 3)->ArgName ("view")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MeterFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorFrame)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorCanvasRepaint)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorOpen)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChatLayout500Bubbles)->Unit (benchmark::kMillisecond);
