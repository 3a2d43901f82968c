#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's editor window. */
class TavrelEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TavrelEditor (TavrelProcessor&);
    ~TavrelEditor() override;

    void paint (juce::Graphics&) override;

private:
    TavrelProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrelEditor)
};
