// tavrel-tools: look at Tavrel without a DAW.
//
//   tavrel-tools render-views <folder>
//       Plays a music-like signal through the processor, then renders the canvas in its four views
//       and the meter card (normal and compact) from what it measured, with a fixed answer's two
//       zones, as PNG files.
//
//   tavrel-tools window <folder> [--reply <file.json>] [--ask <question>]
//       Opens the editor in a real top-level window at (0, 0), plays a music-like signal through the
//       processor, and saves screenshots of the screen (ImageMagick's import) at the default and
//       the minimum size. With --reply, a server on loopback answers every question with the
//       file's text, and --ask types the question into the chat, waits for the answer and then
//       applies its EQ.
#include "MixLikeSignal.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <httplib.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
const char* fixedAnswer = R"({"summary":"Muddy low mids and a dull top.","status_severity":"warning",)"
                          R"("eq_suggestions":[{"freq_hz":280,"recommended_gain_db":-3.0,"recommended_q":1.2,"filter_type":"Bell","channel":"Mid","reason":"Mud"},)"
                          R"({"freq_hz":9000,"recommended_gain_db":2.0,"recommended_q":0.7,"filter_type":"HighShelf","channel":"Side","reason":"Air"}],)"
                          R"("visual_overlay_targets":[{"freq_start_hz":200,"freq_end_hz":400,"label":"Mud","color_hex":"#FF5555"},)"
                          R"({"freq_start_hz":6000,"freq_end_hz":16000,"label":"Air","color_hex":"#55AAFF"}],"phase_warning":null,"routing_advice":null})";

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    const auto ok = stream.openedOk() && png.writeImageToStream (image, stream);
    std::cout << (ok ? "wrote " : "could not write ") << file.getFullPathName() << std::endl;
    return ok;
}

juce::Image snapshot (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xFF0B0B0E)); // the editor's background
    component.paintEntireComponent (g, false);
    return image;
}

/** Two seconds of the music-like signal through a processor, as a host would play it. */
void playMixLikeSignal (TavrelProcessor& processor)
{
    constexpr double rate = 48000.0;
    processor.prepareToPlay (rate, 512);
    MixLikeSignal signal (rate);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int n = 0; n < (int) (2.0 * rate / 512.0); ++n)
    {
        signal.fill (block);
        processor.processBlock (block, midi);
    }
}

int renderViews (const juce::File& folder)
{
    folder.createDirectory();
    auto ok = true;

    TavrelProcessor processor;
    playMixLikeSignal (processor);
    const auto analysis = processor.analyzer.getAnalysisAsJson();

    AnalyzerCanvas canvas;
    canvas.setBounds (0, 0, 650, 352);
    canvas.updateTelemetry (analysis);
    SpectrumScale::DisplayLevels levels;
    if (processor.analyzer.readDisplaySpectrum (levels))
        canvas.updateSpectrum (levels);
    canvas.displaySpectrum = canvas.targetSpectrum;
    canvas.analysis = parseAnalysis (fixedAnswer);
    canvas.eqPoints = { { 280.0f, -3.0f, 1.2f, true, true }, { 2500.0f, 4.5f, 1.0f, true, false } };

    std::vector<float> left (AnalyzerCanvas::scopeSize), right (AnalyzerCanvas::scopeSize);
    const auto pairs = processor.scope.copyNewest (left.data(), right.data(), AnalyzerCanvas::scopeSize);
    canvas.updateScope (left.data(), right.data(), pairs);

    const char* names[] = { "canvas-fft", "canvas-stereo", "canvas-dyn", "canvas-ai" };
    for (int view = 0; view < 4; ++view)
    {
        canvas.viewMode = view;
        ok = writePng (snapshot (canvas), folder.getChildFile (juce::String (names[view]) + ".png")) && ok;
    }

    // The meter column as the editor lays it out: 180 pixels wide, 48 in compact mode.
    KivoBoxMeter meter;
    meter.setBounds (0, 0, 180, 240);
    meter.updateFromJson (analysis);
    for (int tick = 0; tick < 60; ++tick)
        meter.timerCallback();
    ok = writePng (snapshot (meter), folder.getChildFile ("meters.png")) && ok;

    meter.compactMode = true;
    meter.setBounds (0, 0, 48, 120);
    ok = writePng (snapshot (meter), folder.getChildFile ("meters-compact.png")) && ok;

    return ok ? 0 : 1;
}

/** Plays the music-like signal through the processor at about real time, as a host's audio thread
    would. */
class SignalThread final : public juce::Thread
{
public:
    explicit SignalThread (TavrelProcessor& p) : juce::Thread ("Test signal"), processor (p) {}

    void run() override
    {
        constexpr int blockSize = 512;
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        MixLikeSignal signal (rate);

        while (! threadShouldExit())
        {
            signal.fill (block);
            processor.processBlock (block, midi);
            wait ((int) (1000.0 * blockSize / rate));
        }
    }

private:
    TavrelProcessor& processor;
};

bool captureScreen (const juce::File& file, int width, int height)
{
    juce::ChildProcess import;
    const auto command = juce::StringArray { "import", "-window", "root", "-crop", juce::String (width) + "x" + juce::String (height) + "+0+0", "+repage",
                                             file.getFullPathName() };
    if (! import.start (command) || ! import.waitForProcessToFinish (20000) || import.getExitCode() != 0)
    {
        std::cout << "could not capture the screen: " << import.readAllProcessOutput() << std::endl;
        return false;
    }

    std::cout << "wrote " << file.getFullPathName() << std::endl;
    return true;
}

int openWindow (const juce::File& folder, const juce::StringArray& args)
{
    folder.createDirectory();
    const auto replyIndex = args.indexOf ("--reply");
    const auto askIndex = args.indexOf ("--ask");

    std::unique_ptr<httplib::Server> server;
    std::thread serverThread;
    int port = 0;

    if (replyIndex >= 0)
    {
        const auto replyText = juce::File::getCurrentWorkingDirectory().getChildFile (args[replyIndex + 1]).loadFileAsString();
        server = std::make_unique<httplib::Server>();
        server->Post ("/api/chat", [replyText] (const httplib::Request&, httplib::Response& response)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (700));
            // JUCE's JSON writer escapes non-ASCII characters, as many servers do.
            response.set_content ("{\"content\":" + juce::JSON::toString (replyText).toStdString() + "}", "application/json");
        });
        port = server->bind_to_any_port ("127.0.0.1");
        serverThread = std::thread ([&] { server->listen_after_bind(); });
    }

    TavrelProcessor processor;
    if (port != 0)
        processor.apiClient.serverUrl = "http://127.0.0.1:" + juce::String (port);

    processor.prepareToPlay (48000.0, 512);
    SignalThread signal (processor);
    signal.startThread();

    auto editor = std::make_unique<TavrelEditor> (processor);
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    pump (1500);

    auto ok = true;

    if (askIndex >= 0)
    {
        editor->canvas.viewMode = 3;
        editor->chatPanel.inputBox.setText (args[askIndex + 1]);
        editor->chatPanel.inputBox.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pump (300);
        ok = captureScreen (folder.getChildFile ("editor-thinking.png"), editor->getWidth(), editor->getHeight()) && ok;

        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while ((editor->awaitingReply || editor->chatHistory.empty()) && juce::Time::getMillisecondCounter() < deadline)
            pump (20);

        pump (800);
        ok = captureScreen (folder.getChildFile ("editor-answer.png"), editor->getWidth(), editor->getHeight()) && ok;
        ok = ok && ! editor->awaitingReply && editor->chatHistory.size() == 2;

        // The suggestions applied to the audio: the button says how to bypass them again.
        editor->applyEqButton.triggerClick();
        pump (500);
        ok = captureScreen (folder.getChildFile ("editor-eq-on.png"), editor->getWidth(), editor->getHeight()) && ok;
        ok = ok && processor.eqActive.load();
    }
    else
    {
        ok = captureScreen (folder.getChildFile ("editor-default.png"), editor->getWidth(), editor->getHeight()) && ok;
        editor->setSize (900, 560);
        pump (1000);
        ok = captureScreen (folder.getChildFile ("editor-minimum.png"), editor->getWidth(), editor->getHeight()) && ok;
    }

    editor.reset();
    signal.stopThread (2000);

    if (server != nullptr)
    {
        server->stop();
        serverThread.join();
    }

    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() >= 2 && args[0] == "render-views")
        return renderViews (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    if (args.size() >= 2 && args[0] == "window")
        return openWindow (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]), args);

    std::cout << "usage: tavrel-tools render-views <folder>\n"
                 "       tavrel-tools window <folder> [--reply <file.json>] [--ask <question>]\n";
    return 2;
}
