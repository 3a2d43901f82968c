/*
 * Builds the editor window and runs its conversation with the assistant. A timer pulls telemetry,
 * spectrum and stereo pairs from the processor on each tick. Header buttons switch the processor's
 * suggested EQ on and off. A chat message becomes a request whose system prompt holds the context
 * choices, the live telemetry and the active EQ points, sent together with the whole chat history.
 * The reply is parsed, formatted for the chat by formatAnalysis, and its suggestions are held in
 * pendingSuggestions until they are applied. The session is handed to the processor after each
 * reply and on close, and shown again on open and whenever the processor's session generation
 * changes.
 */
#include "PluginEditor.h"

#include "HostTheme.h"
#include "Palette.h"

#include <charconv>
#include <cmath>

namespace
{
// Every escaped literal in this file is passed through here, so its bytes are read as UTF-8 rather
// than one character per byte.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** Fixed notation with one decimal in the classic locale (as printf rounds). */
juce::String fixedOneDecimal (double value)
{
    // The fixed form of the largest finite double needs about 309 integer digits plus a sign, a
    // point and one decimal, so 400 characters hold any value. If conversion still fails, the text
    // falls back to "0.0".
    char text[400];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, 1);
    return result.ec == std::errc() ? juce::String (text, (size_t) (result.ptr - text)) : juce::String ("0.0");
}

/** One decimal, rounded half away from zero (1.25 gives 1.3). */
juce::String oneDecimalHalfAway (double value)
{
    if (! std::isfinite (value))
        return fixedOneDecimal (value);

    // std::round takes halves away from zero, so 1.25 becomes 12.5, then 13, then 1.3. If value *
    // 10 overflows to infinity, the unrounded value is formatted instead.
    const auto rounded = std::round (value * 10.0) / 10.0;
    return fixedOneDecimal (std::isfinite (rounded) ? rounded : value);
}

/** A gain with its sign, one decimal: "+1.5", "-2.0"; a gain that rounds to zero reads "+0.0",
    whatever the sign of the zero it came from. */
juce::String signedGain (double value)
{
    const auto text = oneDecimalHalfAway (value);

    // NaN and negative texts keep their own sign. For example, -0.04 rounds to -0.0, gives "-0.0",
    // and is returned as "+0.0". A value of 1.5 gives "1.5" and then "+1.5".
    if (std::isnan (value) || text.startsWith ("-"))
        return text == "-0.0" ? juce::String ("+0.0") : text;

    return "+" + text;
}

/** The shortest form with at most six significant digits, as printf's %g writes it. */
juce::String generalFormat (double value)
{
    char text[64];
    // For example, 1234567 gives "1.23457e+06" and 250 gives "250". Sixty-four characters hold any
    // such form; a failed conversion gives "0".
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 6);
    return result.ec == std::errc() ? juce::String (text, (size_t) (result.ptr - text)) : juce::String ("0");
}

const juce::String& focusLine (int trackType)
{
    static const juce::String lines[] = {
        "- You are on the master bus. Focus on overall balance, glue, loudness, and translation.\n",
        "- Vocal track. Focus on clarity, presence, de-essing, compression, and sitting in the mix.\n",
        "- Drums. Focus on punch, transient shaping, stereo placement, and groove.\n",
        "- Guitar. Focus on tone shaping, amp character, saturation, and placement in the stereo field.\n",
        "- Bass. Focus on low-end control, saturation, mid presence for translation on small speakers.\n",
        "- Synth. Focus on sound design texture, stereo width, and frequency carving to fit the arrangement.\n",
        "- Voice memo or field recording. Focus on cleanup, noise reduction, EQ rescue, and making the source usable.\n",
        "- MIDI instrument. Focus on sound selection, articulation, velocity shaping, and mix placement.\n",
    };
    static const int lineByTrackType[] = { 0, 1, 2, 3, 4, 5, 6, 5, 2, 7 };
    return lines[lineByTrackType[trackType]];
}

const char* styleSentence (int focus)
{
    static const char* sentences[] = {
        "Focus on clean, professional, balanced sound. Industry-standard mix quality.",
        "Focus on a lo-fi aesthetic: warm saturation, tape wobble, reduced high-end, vintage character. Imperfection is the goal.",
        "Focus on a blown-out, distorted, aggressive, overdriven sound. Push everything into the red. Clipping, distortion, and chaos are features, not bugs.",
    };
    // focus must lie in 0 to 2; buildContextParagraph checks this before calling.
    return sentences[focus];
}
} // namespace

//==============================================================================
juce::String formatAnalysis (const AIAnalysis& analysis)
{
    juce::String text;

    // Any severity other than "critical" or "warning", including an empty one, gets the INFO
    // heading.
    if (analysis.statusSeverity == "critical")
        text << utf8 ("\xE2\x9A\xA1 CRITICAL");
    else if (analysis.statusSeverity == "warning")
        text << utf8 ("\xE2\x9A\xA0 WARNING");
    else
        text << utf8 ("\xE2\x84\xB9 INFO");

    text << "  " << analysis.summary << "\n\n";

    // Each section below is written only when it has content, so an answer with just a summary
    // gives a single heading line followed by a blank line.
    if (! analysis.eqSuggestions.empty())
    {
        text << utf8 ("\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 EQ SUGGESTIONS \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n");

        for (const auto& s : analysis.eqSuggestions)
        {
            // Each suggestion takes two lines and a blank line. For example, freqHz 250, gainDb -2
            // and q 1.2 read "250 Hz  -2.0 dB  Q: 1.2", followed by the filter type, the channel
            // and then the reason indented on its own line.
            text << utf8 ("  \xE2\x80\xA2 ") << generalFormat (s.freqHz) << " Hz  " << signedGain (s.gainDb)
                 << " dB  " << "Q: " << oneDecimalHalfAway (s.q) << "  " << "[" << s.filterType << "]  " << s.channel << "\n"
                 << "    " << s.reason << "\n\n";
        }
    }

    if (! analysis.overlayTargets.empty())
    {
        text << utf8 ("\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 HIGHLIGHTED ZONES \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n");

        for (const auto& zone : analysis.overlayTargets)
            text << utf8 ("  \xE2\x80\xA2 ") << generalFormat (zone.freqStartHz) << utf8 ("\xE2\x80\x93") << generalFormat (zone.freqEndHz) << " Hz: " << zone.label << "\n";

        text << "\n";
    }

    if (analysis.phaseWarning.isNotEmpty())
        text << utf8 ("\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 PHASE \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n") << analysis.phaseWarning << "\n\n";

    if (analysis.routingAdvice.isNotEmpty())
        text << utf8 ("\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 ROUTING \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n") << analysis.routingAdvice << "\n\n";

    return text;
}

//==============================================================================
TavrelEditor::TavrelEditor (TavrelProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    // The look-and-feel is set before any child is added, so each child picks it up from the
    // start. The destructor clears it before the member is destroyed.
    setLookAndFeel (&lookAndFeel);
    setSize (1050, 680);
    setResizable (true, true);
    setResizeLimits (900, 560, 1600, 1000);

    const auto fonts = HostTheme::getFonts();

    titleLabel.setText (utf8 ("Orvane  \xE2\x80\x94  Tavrel"), juce::dontSendNotification);
    titleLabel.setFont (HostTheme::font (fonts.heading, 12.0f, 1));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0x99FFFFFF));
    addAndMakeVisible (titleLabel);

    statusLabel.setFont (HostTheme::font (fonts.ui, 10.0f));
    statusLabel.setColour (juce::Label::textColourId, OV::textMuted);
    statusLabel.setJustificationType (juce::Justification::right);
    statusLabel.setText ("READY", juce::dontSendNotification);
    addAndMakeVisible (statusLabel);

    // The five header buttons are set up by one loop. addChildComponent leaves them hidden, and
    // only BYPASS and METERS are shown right away. The EQ buttons appear once suggestions or
    // points exist.
    const std::pair<juce::TextButton*, std::function<void()>> buttons[] = {
        { &applyEqButton, [this] { applyEqClicked(); } }, { &addNodesButton, [this] { addNodesClicked(); } },
        { &bypassButton, [this] { bypassClicked(); } },   { &clearButton, [this] { clearClicked(); } },
        { &metersButton, [this] { metersClicked(); } },
    };

    for (const auto& [button, onClick] : buttons)
    {
        button->setColour (juce::TextButton::buttonColourId, OV::surfaceRaised);
        button->setColour (juce::TextButton::textColourOffId, OV::text);
        button->onClick = onClick;
        addChildComponent (*button);
    }

    bypassButton.setVisible (true);
    metersButton.setVisible (true);

    addAndMakeVisible (meterPanel);
    addAndMakeVisible (canvas);
    addAndMakeVisible (strawPanel);

    // The side panel and the chat change only when a choice, a message or the scroll does: they are
    // drawn from cached images meanwhile, so a full repaint of the window stays cheap.
    strawPanel.setBufferedToImage (true);
    chatPanel.setBufferedToImage (true);
    chatPanel.onSubmit = [this] (juce::String text) { handleUserMessage (text); };
    addAndMakeVisible (chatPanel);

    // The generation is recorded before restoring, so the first timer tick does not restore the
    // same session a second time.
    shownSessionGeneration = processor.getSessionGeneration();
    restoreSession (processor.getSession());

    // The timer starts last, when every child and the restored state are in place, because each
    // tick reads the canvas, the meters and the session generation.
    startTimer (timerIntervalMs);
}

TavrelEditor::~TavrelEditor()
{
    // Stopping the timer first keeps a tick from running while the editor is being taken down. The
    // session is then stored, so a reopened editor shows the same conversation and points.
    stopTimer();
    processor.storeSession (captureSession());
    setLookAndFeel (nullptr);
}

//==============================================================================
SessionState TavrelEditor::captureSession() const
{
    SessionState session;
    session.trackType = strawPanel.selectedTrackType;
    session.focus = strawPanel.selectedFocus;

    for (const auto& p : canvas.eqPoints)
        session.eqPoints.push_back ({ p.freqHz, p.gainDb, p.q, p.active, p.fromSuggestion });

    session.history = chatHistory;

    // An invalid analysis leaves latestAnswer empty, and restoreSession then shows a default
    // AIAnalysis.
    if (canvas.analysis.isValid)
        session.latestAnswer = canvas.analysis;

    session.pendingSuggestions = pendingSuggestions;
    return session;
}

void TavrelEditor::restoreSession (const SessionState& session)
{
    // Saved state is outside input: choices and points are brought inside their ranges.
    strawPanel.selectChoices (session.trackType, session.focus);

    // Each saved point goes through withinLimits before it reaches the canvas, so no point outside
    // the canvas's ranges can be shown or sent in a prompt.
    canvas.eqPoints.clear();
    for (const auto& p : session.eqPoints)
        canvas.eqPoints.push_back (AnalyzerCanvas::withinLimits ({ p.freqHz, p.gainDb, p.q, p.active, p.fromSuggestion }));

    chatPanel.clearMessages();
    // The bubbles are cleared here, so no pointer into the old chat is kept.
    thinkingBubble = nullptr;
    chatHistory = session.history;

    for (const auto& message : chatHistory)
    {
        if (message.role == ChatMessage::Role::user)
            chatPanel.addUserMessage (message.content);
        else
            chatPanel.addAssistantMessage (message.content);
    }

    // The zones and other analysis data are taken from the saved latest answer, or from an empty
    // analysis when none was saved.
    canvas.analysis = session.latestAnswer.value_or (AIAnalysis {});
    pendingSuggestions = session.pendingSuggestions;
    // Button visibility comes from the restored suggestions and points, and the button text and
    // status come from the processor's eqActive.
    showEqButtonsForRestoredSession();
    canvas.repaint();
}

void TavrelEditor::showEqButtonsForRestoredSession()
{
    // APPLY EQ and ADD NODES need pending suggestions, and CLEAR needs at least one point. BYPASS
    // keeps its current visibility and text.
    const auto eqOn = processor.eqActive.load();
    applyEqButton.setVisible (! pendingSuggestions.empty());
    addNodesButton.setVisible (! pendingSuggestions.empty());
    clearButton.setVisible (! canvas.eqPoints.empty());
    applyEqButton.setButtonText (eqOn ? "EQ ON  -  CLICK TO BYPASS" : "APPLY EQ");
    setStatus (eqOn ? "EQ ACTIVE" : "READY");
    resized();
}

//==============================================================================
void TavrelEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Each size is capped by the window, so no width or height goes negative in a very small
    // window.
    const auto headerH = juce::jmin (h, 40);
    const auto sideW = juce::jmin (w, 220);
    const auto bodyH = h - headerH;
    // At the default size of 1050 by 680: the header is 40, the side panel 220 and the body 640.
    // The meters take 180 (48 when compact), the chat takes 288 (640 * 0.45), and the canvas gets
    // 650 by 352.
    const auto meterW = juce::jmin (w - sideW, meterPanel.compactMode ? 48 : 180);
    const auto chatH = juce::jmin (bodyH, (int) ((float) bodyH * 0.45f));

    titleLabel.setBounds (14, 0, 300, headerH);
    // The header buttons are placed from the right edge. At width 1050, METERS starts at 330 and
    // APPLY EQ at 700, leaving the status label on their right.
    metersButton.setBounds (w - 720, 6, 70, 28);
    clearButton.setBounds (w - 640, 6, 70, 28);
    bypassButton.setBounds (w - 550, 6, 80, 28);
    addNodesButton.setBounds (w - 460, 6, 100, 28);
    applyEqButton.setBounds (w - 350, 6, 120, 28);
    statusLabel.setBounds (w - 240, 0, 90, headerH);
    strawPanel.setBounds (w - sideW, headerH, sideW, bodyH);
    meterPanel.setBounds (0, headerH, meterW, bodyH);
    canvas.setBounds (meterW, headerH, w - sideW - meterW, bodyH - chatH);
    chatPanel.setBounds (meterW, h - chatH, w - sideW - meterW, chatH);
}

juce::Colour TavrelEditor::hostColour (juce::PluginHostType::HostType host)
{
    using H = juce::PluginHostType;

    struct HostFamily
    {
        std::initializer_list<H::HostType> hosts;
        juce::uint32 rgb;
    };

    // Hosts are matched in table order and the first family that lists the host gives the colour.
    // OR-ing in 0xFF000000 makes that colour fully opaque.
    static const HostFamily families[] = {
        { { H::AbletonLive6, H::AbletonLive7, H::AbletonLive8, H::AbletonLive9, H::AbletonLive10, H::AbletonLive11, H::AbletonLiveGeneric }, 0xF0A030 },
        { { H::AppleGarageBand, H::AppleLogic }, 0x5B9BD5 },
        { { H::AvidProTools, H::SteinbergCubase4, H::SteinbergCubase5, H::SteinbergCubase5Bridged, H::SteinbergCubase6, H::SteinbergCubase7,
            H::SteinbergCubase8, H::SteinbergCubase8_5, H::SteinbergCubase9, H::SteinbergCubase9_5, H::SteinbergCubase10, H::SteinbergCubase10_5,
            H::SteinbergCubaseGeneric },
          0x3B82F6 },
        { { H::BitwigStudio }, 0xEC4899 },
        { { H::FruityLoops }, 0xF97316 },
        { { H::Reaper }, 0x22C55E },
        { { H::StudioOne }, 0x06B6D4 },
    };

    for (const auto& family : families)
        if (std::find (family.hosts.begin(), family.hosts.end(), host) != family.hosts.end())
            return juce::Colour (0xFF000000 | family.rgb);

    // Any host not listed in a family gets this colour.
    return juce::Colour (0xFFA855F7);
}

void TavrelEditor::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Every child fills its own area, so only the header and the lines between are painted here.
    g.setColour (OV::surface);
    // Band height and divider positions are fixed at 40 and 220 to match headerH and sideW in
    // resized while the window is larger than those sizes.
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, 40.0f));
    g.setColour (OV::border);
    g.drawLine (0.0f, 40.0f, w, 40.0f, 1.0f);
    g.setGradientFill (juce::ColourGradient (OV::glassHighlight, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 40.0f, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, 40.0f));

    g.setColour (OV::border);
    g.drawLine (w - 220.0f, 40.0f, w - 220.0f, h, 0.5f);

    if (awaitingReply)
    {
        // The alpha runs from 0.3 to 1.0. |sin| repeats every pi / 0.08, about 39 ticks, which is
        // roughly 0.63 s at 16 ms per tick. Outside a request the dot is dim.
        const auto alpha = std::abs (std::sin ((float) animationTick * 0.08f)) * 0.7f + 0.3f;
        g.setColour (activityColour.withAlpha (alpha));
    }
    else
    {
        g.setColour (OV::textDim);
    }

    // The activity dot sits left of the signal dot. The signal dot pulses at half this rate, about
    // 1.26 s per cycle, and is dimmed when either level reads -100 dB or lower.
    g.fillEllipse (w - 50.0f, 17.0f, 6.0f, 6.0f);

    // Silence (a level at its -100 dB floor) dims the signal dot.
    if (processor.analyzer.rmsLevel.load() <= -100.0f || processor.analyzer.truePeakDb.load() <= -100.0f)
        g.setColour (OV::textDim);
    else
        g.setColour (juce::Colours::cyan.withAlpha (std::abs (std::sin ((float) animationTick * 0.04f)) * 0.7f + 0.3f));

    g.fillEllipse (w - 34.0f, 17.0f, 6.0f, 6.0f);
}

void TavrelEditor::timerCallback()
{
    ++animationTick;

    // The host restored a project or preset while the editor was open.
    if (const auto generation = processor.getSessionGeneration(); generation != shownSessionGeneration && ! awaitingReply)
    {
        // The check is skipped while a reply is awaited, since restoring would clear the chat and
        // the thinking bubble that handleReply later fills. The generation is left unrecorded, so
        // the restore runs on the first tick after the reply.
        shownSessionGeneration = generation;
        restoreSession (processor.getSession());
    }

    // The same telemetry JSON feeds both the canvas and the meter panel, so they show one
    // snapshot.
    const auto json = processor.analyzer.getAnalysisAsJson();
    canvas.updateTelemetry (json);
    meterPanel.updateFromJson (json);

    // The canvas spectrum updates only when the analyzer hands over a new display frame.
    if (processor.analyzer.readDisplaySpectrum (displayLevels))
        canvas.updateSpectrum (displayLevels);

    // Every second tick is 32 ms, so the scope is fed about 31 times a second.
    if (animationTick % 2 == 0)
        feedScope();

    // Only an awaited reply forces a repaint, to animate the activity dot. Otherwise this tick
    // does not repaint the header.
    if (awaitingReply)
        repaint();
}

void TavrelEditor::feedScope()
{
    // The goniometer shows the newest 1024 input pairs, about 30 times a second. A host with long
    // blocks delivers new pairs less often than that, so the last trace stays until about 200 ms
    // pass without any; silence hides it at once.
    const auto position = processor.scope.totalPushed();

    if (position == lastScopePosition)
    {
        // With 32 ms between feeds, the trace is cleared on the seventh feed with no new pairs (7
        // * 32 = 224 ms, while 6 * 32 = 192 ms is still under 200). Each later empty feed clears
        // it again.
        if (++feedsWithoutNewPairs * 2 * timerIntervalMs >= staleTraceMs)
            canvas.updateScope (scopeLeft.data(), scopeRight.data(), 0);

        return;
    }

    lastScopePosition = position;
    feedsWithoutNewPairs = 0;
    // count can be fewer than scopeSize when the processor has pushed fewer pairs since start.
    auto count = processor.scope.copyNewest (scopeLeft.data(), scopeRight.data(), AnalyzerCanvas::scopeSize);
    // A block of exact zeros counts as silence and hides the trace at once, without waiting for
    // the stale time.
    const auto silent = std::all_of (scopeLeft.begin(), scopeLeft.begin() + count, [] (float s) { return juce::exactlyEqual (s, 0.0f); })
                        && std::all_of (scopeRight.begin(), scopeRight.begin() + count, [] (float s) { return juce::exactlyEqual (s, 0.0f); });

    canvas.updateScope (scopeLeft.data(), scopeRight.data(), silent ? 0 : count);
}

//==============================================================================
void TavrelEditor::setStatus (const juce::String& word)
{
    statusLabel.setText (word, juce::dontSendNotification);
}

void TavrelEditor::setInputLocked (bool locked)
{
    // Locks both the input box and the send button, and dims the button as well. handleReply
    // unlocks them on success and on error alike.
    chatPanel.inputBox.setEnabled (! locked);
    chatPanel.sendButton.setEnabled (! locked);
    chatPanel.sendButton.setAlpha (locked ? 0.4f : 1.0f);
}

void TavrelEditor::toggleSuggestedEq (juce::TextButton& button, const char* textWhenOff, const char* statusWhenOff, const char* textWhenOn)
{
    // Each button changes only its own text, so APPLY EQ and BYPASS can disagree after the other
    // one was used.
    if (processor.eqActive.load())
    {
        // Switching off does not need suggestions, so a restored active EQ can always be turned
        // off.
        processor.eqActive = false;
        button.setButtonText (textWhenOff);
        setStatus (statusWhenOff);
        return;
    }

    // With no suggestions to apply, the click does nothing: the text and status stay as they are.
    if (pendingSuggestions.empty())
        return;

    // applyEQ keeps at most eight suggestions and sets eqActive only when at least one is left.
    processor.applyEQ (pendingSuggestions);
    button.setButtonText (textWhenOn);
    setStatus ("EQ ACTIVE");
}

void TavrelEditor::applyEqClicked()
{
    toggleSuggestedEq (applyEqButton, "APPLY EQ", "EQ OFF", "EQ ON  -  CLICK TO BYPASS");
}

void TavrelEditor::addNodesClicked()
{
    // Any points the user placed are replaced by the suggestions, each marked active and
    // fromSuggestion and clamped by withinLimits.
    canvas.eqPoints.clear();

    for (const auto& s : pendingSuggestions)
        canvas.eqPoints.push_back (AnalyzerCanvas::withinLimits ({ s.freqHz, s.gainDb, s.q, true, true }));

    canvas.repaint();
    // Shows only CLEAR and APPLY EQ next to METERS. BYPASS stays hidden until a restore or a new
    // editor shows it again.
    addNodesButton.setVisible (false);
    bypassButton.setVisible (false);
    clearButton.setVisible (true);
    applyEqButton.setVisible (true);
    resized();
}

void TavrelEditor::bypassClicked()
{
    toggleSuggestedEq (bypassButton, "BYPASSED", "EQ BYPASSED", "BYPASS");
}

void TavrelEditor::clearClicked()
{
    canvas.eqPoints.clear();
    // Turns the processor's EQ off but keeps pendingSuggestions, so a later reply or restore can
    // show APPLY EQ again.
    processor.eqActive = false;
    canvas.repaint();
    clearButton.setVisible (false);
    applyEqButton.setVisible (false);
    bypassButton.setVisible (false);
    resized();
}

void TavrelEditor::metersClicked()
{
    // resized reads compactMode, so toggling it moves the meter width between 180 and 48 and hands
    // the difference to the canvas and the chat.
    meterPanel.compactMode = ! meterPanel.compactMode;
    meterPanel.repaint();
    meterPanel.resized();
    resized();
    repaint();
}

//==============================================================================
juce::String TavrelEditor::rulesText()
{
    return utf8 ("RULES:\n"
                 "1. Be direct and technical. Skip pleasantries.\n"
                 "2. Tailor advice to the track type, genre, and focus.\n"
                 "3. Number your tips. Each tip must be discrete and actionable.\n"
                 "4. Include specific frequency ranges, ratios, thresholds, or plugin suggestions.\n"
                 "5. Diagnose before prescribing \xE2\x80\x94 name what is likely causing the problem.\n"
                 "6. Dense signal-to-noise. No filler.\n"
                 "7. If something depends on taste, say so briefly then give the most common pro approach.\n");
}

juce::String TavrelEditor::personaText()
{
    // The persona comes last in the system prompt, after the telemetry and EQ points it refers to.
    return "You are Orvane Core, an expert C++ DSP audio analyzer.\n"
           "Cross-reference: if phase_correlation < 0 and highs are strong -> phase cancellation.\n"
           "If crest_factor < 6dB and true_peak_db > 0 -> over-compression/clipping.\n"
           "If sub_bass_energy is high but sub_bass_correlation < 0.85 -> low-end phase instability.\n"
           "\n"
           "Respond STRICTLY in JSON:\n"
           R"({"summary":"...","status_severity":"info|warning|critical","eq_suggestions":[{"freq_hz":250,"recommended_gain_db":-2.0,"recommended_q":1.2,"filter_type":"Bell","channel":"Mid","reason":"..."}],"visual_overlay_targets":[{"freq_start_hz":200,"freq_end_hz":300,"label":"Mud","color_hex":"#FF5555"}],"phase_warning":"nullable","routing_advice":"nullable"})"
           "\n"
           "JSON ONLY. No markdown, no conversation.";
}

juce::String TavrelEditor::buildContextParagraph (int trackType, int focus, const juce::String& genre)
{
    // Type 0 to 9 and focus 0 to 2 are the only values the two tables hold. Anything else gives
    // "Unknown", leaves out the focus line and gives an empty style sentence.
    const auto knownType = trackType >= 0 && trackType <= 9;
    const auto knownFocus = focus >= 0 && focus <= 2;
    const auto typeName = knownType ? StrawPanel::trackTypeNames()[trackType] : juce::String ("Unknown");
    // Every focus other than 1 or 2, out of range included, is named "Clean".
    const auto focusName = focus == 1 ? "Lo-Fi" : (focus == 2 ? "Blown Out" : "Clean");

    juce::String paragraph;
    // The genre is inserted exactly as given, twice. For example, focus 1 with genre "house" gives
    // "... in a house session." followed by the lo-fi sentence.
    paragraph << "You are placed on a " << typeName << " in a " << genre << " session. " << (knownFocus ? styleSentence (focus) : "")
              << "\n\nTRACK CONTEXT:\n"
              << "- This is a " << typeName << " in a " << genre << " session.\n"
              << "- Focus: " << focusName << "\n";

    if (knownType)
        paragraph << focusLine (trackType);

    return paragraph;
}

juce::String TavrelEditor::buildEqBlock (const std::vector<AnalyzerCanvas::EQPoint>& points)
{
    juce::String list ("[");

    for (const auto& unchecked : points)
    {
        // Only active points are written. The comma goes before every point but the first, since
        // "[" alone has length 1.
        if (! unchecked.active)
            continue;

        if (list.length() > 1)
            list << ",";

        // The prompt must stay JSON whatever a point holds: the canvas's limits apply here too.
        const auto point = AnalyzerCanvas::withinLimits (unchecked);
        // For example, a point with freqHz 250, gain -2 and q 1.2 is written as
        // {"freq_hz":250,"gain_db":-2.0,"q":1.2}.
        list << "{\"freq_hz\":" << saturatingToInt (point.freqHz) << ",\"gain_db\":" << fixedOneDecimal (point.gainDb) << ",\"q\":" << fixedOneDecimal (point.q)
             << "}";
    }

    list << "]";

    // With no active points, the prompt gets no EQ section at all rather than an empty list.
    if (list == "[]")
        return {};

    return "EQ STATE (user has placed these interactive EQ points): " + list + "\n"
           + "Consider these EQ points in your analysis. The user may want you to refine them.\n\n";
}

juce::String TavrelEditor::buildSystemPrompt() const
{
    // Order of the prompt: context paragraph, rules, live telemetry JSON, EQ block (possibly
    // empty), then the persona with its response format.
    return buildContextParagraph (strawPanel.selectedTrackType, strawPanel.selectedFocus, strawPanel.genre) + "\n\n" + rulesText()
           + "\n\n=== LIVE TELEMETRY ===\n" + processor.analyzer.getAnalysisAsJson() + "\n\n" + buildEqBlock (canvas.eqPoints) + personaText();
}

void TavrelEditor::handleUserMessage (const juce::String& text)
{
    // Blank messages and messages sent while a reply is awaited are dropped, so at most one
    // request is in flight.
    if (awaitingReply || text.trim().isEmpty())
        return;

    chatPanel.addUserMessage (text);
    // The message joins chatHistory before sendChat, so the request includes it along with every
    // earlier turn.
    chatHistory.push_back ({ ChatMessage::Role::user, text });
    thinkingBubble = chatPanel.addAIThinking();
    awaitingReply = true;
    setInputLocked (true);
    setStatus ("THINKING");
    repaint();

    // The system prompt is built at send time, so it holds the telemetry and points of this
    // moment.
    processor.apiClient.sendChat (buildSystemPrompt(), chatHistory, [safeThis = juce::Component::SafePointer<TavrelEditor> (this)] (ApiClient::Result result)
    {
        // A result for an editor that has been closed meanwhile is dropped.
        if (safeThis != nullptr)
            safeThis->handleReply (std::move (result));
    });
}

void TavrelEditor::handleReply (ApiClient::Result result)
{
    // The wait ends and the input unlocks whether the request succeeded or failed.
    awaitingReply = false;
    setInputLocked (false);

    if (result.success)
    {
        const auto analysis = parseAnalysis (result.text);
        juce::String chatText;

        // An answer that does not parse as a valid analysis is shown and stored as its raw text,
        // leaving the canvas and suggestions untouched.
        if (analysis.isValid)
        {
            chatText = formatAnalysis (analysis);
            canvas.analysis = analysis;

            // The canvas is repainted here only in view mode 3.
            if (canvas.viewMode == 3)
                canvas.repaint();

            // An answer without suggestions keeps the earlier pendingSuggestions and the buttons
            // as they were.
            if (! analysis.eqSuggestions.empty())
            {
                pendingSuggestions = analysis.eqSuggestions;
                applyEqButton.setVisible (true);
                addNodesButton.setVisible (true);
                resized();
            }
        }
        else
        {
            chatText = result.text;
        }

        chatPanel.finalizeAI (thinkingBubble, chatText);
        // The history stores the formatted text, not the raw reply, so later requests send the
        // assistant's turns in the form the user saw.
        chatHistory.push_back ({ ChatMessage::Role::assistant, chatText });
        setStatus ("READY");
    }
    else
    {
        // Errors are shown in the bubble but never added to chatHistory, so the next request
        // carries no error turns.
        chatPanel.finalizeAI (thinkingBubble, "Error: " + result.error);
        setStatus ("ERROR");
    }

    // The bubble has been finalized in both branches, so the pointer is cleared before a new
    // question can be sent.
    thinkingBubble = nullptr;
    repaint();

    // Saved now too, for hosts that ask for the state from another thread.
    processor.storeSession (captureSession());
}
