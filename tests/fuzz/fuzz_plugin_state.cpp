// Any saved state a host hands back (a damaged or hostile project file) must leave the plug-in
// running: no crash, hang, undefined behaviour or runaway allocation, and finite audio after it.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static TavrelProcessor processor;
    static const bool prepared = [] { processor.prepareToPlay (48000.0, 256); return true; }();
    (void) prepared;

    processor.setStateInformation (data, (int) size);

    juce::AudioBuffer<float> block (2, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            block.setSample (ch, i, (float) std::sin (0.05 * i + ch));

    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            if (! std::isfinite (block.getSample (ch, i)))
                std::abort();

    // What was read is saved again without trouble.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return 0;
}
