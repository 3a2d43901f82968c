#include "PluginEditor.h"

TavrelEditor::TavrelEditor (TavrelProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (1050, 680);
}

TavrelEditor::~TavrelEditor() = default;

void TavrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF0B0B0E));
}
